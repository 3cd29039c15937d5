// Local densities from orbitals tabulated on the radial mesh: exact sums at a mesh point (_sub)
// and quadratic Lagrange interpolation between three mesh points (_RK). Each returns the proton
// value, the neutron value and their sum.
#pragma once

#include <vector>

#define SHF_MESH_ARGS                                                                                       \
    int nlj, const int *jmult, const int *llist, int ndim, const double *rhox_p, const double *rhox_n, int nr, \
        const double *rr, const double *wfrk

void density_rho_sub(SHF_MESH_ARGS, int ir, double& vp, double& vn, double& vt);
void density_tau_sub(SHF_MESH_ARGS, int ir, double& vp, double& vn, double& vt);
void density_j_sub(SHF_MESH_ARGS, int ir, double& vp, double& vn, double& vt);
void density_ddrrho_sub(SHF_MESH_ARGS, int ir, double& vp, double& vn, double& vt);
void density_laprho_sub(SHF_MESH_ARGS, int ir, double& vp, double& vn, double& vt);
void density_divj_sub(SHF_MESH_ARGS, int ir, double& vp, double& vn, double& vt);

void density_rho_RK(SHF_MESH_ARGS, double r, double& vp, double& vn, double& vt);
void density_tau_RK(SHF_MESH_ARGS, double r, double& vp, double& vn, double& vt);
void density_J_RK(SHF_MESH_ARGS, double r, double& vp, double& vn, double& vt);
void density_ddrrho_RK(SHF_MESH_ARGS, double r, double& vp, double& vn, double& vt);
void density_laprho_RK(SHF_MESH_ARGS, double r, double& vp, double& vn, double& vt);
void density_divJ_RK(SHF_MESH_ARGS, double r, double& vp, double& vn, double& vt);

// The six local densities, in the order of the mesh-point routines above.
enum class MeshDensity : int { rho = 0, tau = 1, J = 2, ddrrho = 3, laprho = 4, divJ = 5 };

// Three-point Lagrange rule on the mesh: the triple (i1, i2, i3) around the mesh point nearest to
// r (ties to the lower point; never below (lowest, lowest+1, lowest+2), never above
// (nr-2, nr-1, nr)) and the weights L1, L2, L3 at r. No range check.
void lagrange_triple(int nr, const double* rr, double r, int lowest, int& i1, int& i2, int& i3, double& L1,
                     double& L2, double& L3);

// Where the last look-up on the mesh ended (the number of mesh points below its radius). Radii
// mostly come in increasing order, so a search that starts there is short; the triple never
// depends on it. A loop over radii keeps one per thread and hands it to every look-up.
struct MeshCursor {
    int below = 0;
};
// lagrange_triple searching from the cursor, which then holds this look-up.
void lagrange_triple(MeshCursor& cursor, int nr, const double* rr, double r, int lowest, int& i1, int& i2, int& i3,
                     double& L1, double& L2, double& L3);

// The mesh-point sums of all six densities at every mesh point, computed once by the routines
// above (same order, same arithmetic) while the orbitals stay fixed: value(component, density, ir)
// with component 0 = proton, 1 = neutron, 2 = total.
struct MeshDensityTable {
    int nr = 0;
    std::vector<double> values;  // 3 x 6 x nr, first index fastest
    double at(int comp, MeshDensity d, int ir) const {
        return values[static_cast<std::size_t>(comp) +
                      3 * (static_cast<std::size_t>(d) + 6 * static_cast<std::size_t>(ir - 1))];
    }
};
void tabulate_mesh_densities(SHF_MESH_ARGS, MeshDensityTable& table);

// Interpolation from the table: the same triples, weights and message as density_*_RK.
void density_RK_from_table(const MeshDensityTable& table, MeshDensity d, const double* rr, double r, double& vp,
                           double& vn, double& vt);
// The same, searching the mesh from the cursor.
void density_RK_from_table(const MeshDensityTable& table, MeshDensity d, const double* rr, double r, double& vp,
                           double& vn, double& vt, MeshCursor& cursor);

// The lowest triple of a density (1 for rho and J, 3 for the quantities with derivatives of u/r).
int lowest_triple(MeshDensity d);

// Interpolation from the table at a radius r within the mesh with the triple and weights that
// lagrange_triple gives for r and lowest_triple(d): the numbers of density_RK_from_table.
void density_RK_from_table_weights(const MeshDensityTable& table, MeshDensity d, int i1, double L1, double L2,
                                   double L3, double& vp, double& vn, double& vt);

// All six densities with one triple and weights (valid for all six where the triples of both
// lowest points agree): value[3 d + c] is component c of MeshDensity d, the number that
// density_RK_from_table_weights gives.
void densities_RK_from_table_weights(const MeshDensityTable& table, int i1, double L1, double L2, double L3,
                                     double* value);

#undef SHF_MESH_ARGS
