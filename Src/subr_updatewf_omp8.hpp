// One self-consistent iteration of the coordinate-space stage.
#pragma once

#include <vector>

#include "rk_mesh.hpp"
#include "search_workspace.hpp"
#include "subr_densities_RK.hpp"
#include "subr_derivs.hpp"
#include "subr_fields.hpp"
#include "subr_gaussint.hpp"

// The routine of the method with its argument list; the partial-wave tables it takes are the
// program's own (shf_common.hpp).
void updatewf(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
              double rmin, double rmax, double rmatch, int nstep_out, int nstep_in, double resid, const double* rr,
              double mix_rk, double* esp, double* wfrk);

// Below updatewf the arguments are records: the stored orbitals (with their occupation pattern and
// mesh points rr, stored.nr = mesh.nr()) and the coordinate mesh; the levels esp and the orbitals
// are updated in place, wfrk being the storage of stored.wfrk.

// The iteration of the straightforward path (what updatewf is in the programs key_ref): every
// right-hand side evaluates the densities and fields afresh, one search at a time on nested
// teams of 2 x 4 threads. The same numbers as updatewf, bit for bit.
void updatewf_straightforward(const MeshOrbitals& stored, const RkMesh& mesh, double mix_rk, double* esp,
                              double* wfrk);

// The same iteration with the choice of field evaluation made explicit: with tabulated_fields the
// densities are summed once per mesh point and the mean fields once per integration radius before
// the searches start; without, every right-hand side evaluates them afresh. Both give the same
// numbers; updatewf tabulates on the fast path. The searches run in the thread layout of the
// build's path.
void updatewf_fields(const MeshOrbitals& stored, const RkMesh& mesh, double mix_rk, double* esp, double* wfrk,
                     bool tabulated_fields);

// The tabulating iteration with the mesh-point sums of the incoming wfrk already made
// (tabulate_mesh_densities); the numbers are those of updatewf. The searches reuse the storage of
// `work` (one record per thread), which the caller keeps from one iteration to the next.
void updatewf_table(const MeshOrbitals& stored, const RkMesh& mesh, const MeshDensityTable& dens, double mix_rk,
                    double* esp, double* wfrk, UpdateWorkspace& work);

// The Coulomb table (proton density at the Gauss abscissae of the box) and the mean fields at every
// radius the integrations visit: what every search of one update reads besides the old orbitals.
struct PreparedFields {
    static constexpr int ngauss = radial_gauss_points;
    std::vector<double> xg, wg, rhopg;
    MeshDensityTable made;
    RkFieldTable fields;
    const RkFieldTable* table = nullptr;  // &fields once tabulated
    CoulombTable coulomb() const { return {ngauss, xg.data(), wg.data(), rhopg.data()}; }
};

// The fields of the densities dens (the mesh-point sums of `orbitals`, or any table on their mesh)
// at the radii of the mesh's integrations.
void prepare_fields(const MeshOrbitals& orbitals, const RkMesh& mesh, const MeshDensityTable& dens,
                    PreparedFields& fields);
// The iteration in fields made beforehand (for instance mixed by another rule than the orbitals'):
// every level searched in them, then mixed into the stored ones with mix_rk.
void updatewf_prepared(const MeshOrbitals& stored, const RkMesh& mesh, const PreparedFields& fields, double mix_rk,
                       double* esp, double* wfrk, UpdateWorkspace& work);
