// Hamiltonian matrix elements in the oscillator basis (ndim x ndim x nlj blocks, symmetric).
#pragma once

void calcfree(int nlj, const int* llist, int ndim, double b, double* tfree_p, double* tfree_n);
void calckine(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
              const double* rhomat_n, double* tkin_p, double* tkin_n);
void calcvmat(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
              const double* rhomat_n, double* vmat_p, double* vmat_n);

// The same three routines evaluating every radial function and every field where the formulas
// need it, without tables. calcfree, calckine and calcvmat give bit-identical results; in a
// build with SHF_REFERENCE_PATH defined they are these routines.
void calcfree_reference(int nlj, const int* llist, int ndim, double b, double* tfree_p, double* tfree_n);
void calckine_reference(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
                        const double* rhomat_n, double* tkin_p, double* tkin_n);
void calcvmat_reference(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
                        const double* rhomat_n, double* vmat_p, double* vmat_n);

// Number of nodes of the radial rule of the basis stage, on [0, 25] fm.
inline constexpr int basis_ngauss = 96;

// The basis-stage radial rule: gausabnew(x, w, 0, 25, 1, 96).
void basis_radial_rule(double* x, double* w);
