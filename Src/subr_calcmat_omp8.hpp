// Hamiltonian matrix elements in the oscillator basis (ndim x ndim x nlj blocks, symmetric).
#pragma once

void calcfree(int nlj, const int* llist, int ndim, double b, double* tfree_p, double* tfree_n);
void calckine(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
              const double* rhomat_n, double* tkin_p, double* tkin_n);
void calcvmat(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
              const double* rhomat_n, double* vmat_p, double* vmat_n);
