// Hartree-Fock and rearrangement energies from the orbitals on the mesh.
#pragma once

#include "subr_densities_RK.hpp"

// The routines of the method. The partial-wave tables they take are the program's own, which
// the sums read directly.
// The integrals run over the 96-point rule on [0, min(rr(nr), 25)] fm, or, when mesh_weights is
// given (the nr weights of mesh_rule_weights, the simpson quadrature), over the mesh points rr
// themselves with these weights.
void HFenergy_RK(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                 int nr, const double* rr, const double* wfrk, const double* esp, double& ehf,
                 const double* mesh_weights = nullptr);
void rearrange_RK(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                  int nr, const double* rr, const double* wfrk, double& erearr, const double* mesh_weights = nullptr);

// The same energies with the densities interpolated from the mesh-point sums of wfrk
// (tabulate_mesh_densities); the numbers and notices are those of the routines above.
// dens holds the sums of the given orbitals.
void HFenergy_RK_table(const MeshOrbitals& orbitals, const MeshDensityTable& dens, const double* esp, double& ehf,
                       const double* mesh_weights = nullptr);
void rearrange_RK_table(int nr, const double* rr, const MeshDensityTable& dens, double& erearr,
                        const double* mesh_weights = nullptr);
