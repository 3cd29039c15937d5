// Hartree-Fock and rearrangement energies from the orbitals on the mesh.
#pragma once

void HFenergy_RK(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                 int nr, const double* rr, const double* wfrk, const double* esp, double& ehf);
void rearrange_RK(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                  int nr, const double* rr, const double* wfrk, double& erearr);
