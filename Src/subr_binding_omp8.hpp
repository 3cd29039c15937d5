// Hartree-Fock and rearrangement energies in the oscillator basis.
#pragma once

void hfenergy(int nlj, const int* jmult, int ndim, const double* rhox_p, const double* rhox_n, const double* rhomat_p,
              const double* rhomat_n, const double* tfree_p, const double* tfree_n, const double* esp_p,
              const double* esp_n, double& ehf);
void rearrange(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
               const double* rhomat_n, double& erearr);

// rearrange with the densities from the public density routine at every node; rearrange gives
// the same result bit for bit and is this routine on the straightforward path.
void rearrange_reference(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
                         const double* rhomat_n, double& erearr);
