// One self-consistent iteration of the coordinate-space stage.
#pragma once

#include "subr_densities_RK.hpp"

void updatewf(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
              double rmin, double rmax, double rmatch, int nstep_out, int nstep_in, double resid, const double* rr,
              double mix_rk, double* esp, double* wfrk);

// The same iteration with the choice of field evaluation made explicit: with tabulated_fields the
// densities are summed once per mesh point and the mean fields once per integration radius before
// the searches start; without, every right-hand side evaluates them afresh. Both give the same
// numbers; updatewf tabulates unless built with SHF_REFERENCE_PATH.
void updatewf_fields(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                     const double* rhox_n, double rmin, double rmax, double rmatch, int nstep_out, int nstep_in,
                     double resid, const double* rr, double mix_rk, double* esp, double* wfrk, bool tabulated_fields);

// The tabulating iteration with the mesh-point sums of the incoming wfrk already made
// (tabulate_mesh_densities); the numbers are those of updatewf.
void updatewf_table(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                    double rmin, double rmax, double rmatch, int nstep_out, int nstep_in, double resid,
                    const double* rr, double mix_rk, const MeshDensityTable& dens, double* esp, double* wfrk);
