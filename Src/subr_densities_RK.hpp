// Local densities from orbitals tabulated on the radial mesh: exact sums at a mesh point (_sub)
// and quadratic Lagrange interpolation between three mesh points (_RK). Each returns the proton
// value, the neutron value and their sum.
#pragma once

#include <vector>

// The orbitals of both kinds on the radial mesh with the occupation pattern that weighs them:
// everything the densities on the mesh read besides the partial-wave tables jmult and llist of
// shf_common.hpp (the first nlj entries).
struct MeshOrbitals {
    int nlj;               // partial-wave blocks
    int ndim;              // states per block
    const double* rhox_p;  // occupation pattern ndim x ndim x nlj per kind (the diagonal is read)
    const double* rhox_n;
    int nr;                // mesh points
    const double* rr;      // the mesh rr(1..nr), increasing
    const double* wfrk;    // orbitals nr x 3 x ndim x nlj x 2: u, du/dr, d2u/dr2
};

// The routines of the method, one per density, with its argument list. The partial-wave tables
// they take are those of shf_common.hpp (the program has no others); the sums read them there.
void density_rho_sub(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                     const double* rhox_n, int nr, const double* rr, const double* wfrk, int ir, double& vp,
                     double& vn, double& vt);
void density_tau_sub(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                     const double* rhox_n, int nr, const double* rr, const double* wfrk, int ir, double& vp,
                     double& vn, double& vt);
void density_j_sub(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                   int nr, const double* rr, const double* wfrk, int ir, double& vp, double& vn, double& vt);
void density_ddrrho_sub(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                        const double* rhox_n, int nr, const double* rr, const double* wfrk, int ir, double& vp,
                        double& vn, double& vt);
void density_laprho_sub(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                        const double* rhox_n, int nr, const double* rr, const double* wfrk, int ir, double& vp,
                        double& vn, double& vt);
void density_divj_sub(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                      const double* rhox_n, int nr, const double* rr, const double* wfrk, int ir, double& vp,
                      double& vn, double& vt);

void density_rho_RK(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                    const double* rhox_n, int nr, const double* rr, const double* wfrk, double r, double& vp,
                    double& vn, double& vt);
void density_tau_RK(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                    const double* rhox_n, int nr, const double* rr, const double* wfrk, double r, double& vp,
                    double& vn, double& vt);
void density_J_RK(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                  int nr, const double* rr, const double* wfrk, double r, double& vp, double& vn, double& vt);
void density_ddrrho_RK(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                       const double* rhox_n, int nr, const double* rr, const double* wfrk, double r, double& vp,
                       double& vn, double& vt);
void density_laprho_RK(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                       const double* rhox_n, int nr, const double* rr, const double* wfrk, double r, double& vp,
                       double& vn, double& vt);
void density_divJ_RK(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                     const double* rhox_n, int nr, const double* rr, const double* wfrk, double r, double& vp,
                     double& vn, double& vt);

// The six local densities, in the order of the mesh-point routines above.
enum class MeshDensity : int { rho = 0, tau = 1, J = 2, ddrrho = 3, laprho = 4, divJ = 5 };

// Density d of the orbitals: the sum at mesh point ir (the numbers of the density_*_sub routine
// of d), and the value interpolated at r (those of the density_*_RK routine of d, whose message
// stops the run beyond the mesh).
void mesh_density_sum(const MeshOrbitals& orbitals, MeshDensity d, int ir, double& vp, double& vn, double& vt);
void mesh_density_at(const MeshOrbitals& orbitals, MeshDensity d, double r, double& vp, double& vn, double& vt);

// Three-point Lagrange rule at a radius r: the mesh points i1, i1 + 1, i1 + 2 and their weights.
struct LagrangeRule {
    int i1;
    double L1, L2, L3;
};
// The rule around the mesh point nearest to r (ties to the lower point; never below the triple
// (lowest, lowest+1, lowest+2), never above (nr-2, nr-1, nr)). No range check.
LagrangeRule lagrange_triple(int nr, const double* rr, double r, int lowest);

// Where the last look-up on the mesh ended (the number of mesh points below its radius). Radii
// mostly come in increasing order, so a search that starts there is short; the triple never
// depends on it. A loop over radii keeps one per thread and hands it to every look-up.
struct MeshCursor {
    int below = 0;
};
// lagrange_triple searching from the cursor, which then holds this look-up.
LagrangeRule lagrange_triple(MeshCursor& cursor, int nr, const double* rr, double r, int lowest);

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
void tabulate_mesh_densities(const MeshOrbitals& orbitals, MeshDensityTable& table);

// Interpolation from the table: the same triples, weights and message as density_*_RK.
void density_RK_from_table(const MeshDensityTable& table, MeshDensity d, const double* rr, double r, double& vp,
                           double& vn, double& vt);
// The same, searching the mesh from the cursor.
void density_RK_from_table(const MeshDensityTable& table, MeshDensity d, const double* rr, double r, double& vp,
                           double& vn, double& vt, MeshCursor& cursor);

// The lowest triple of a density (1 for rho and J, 3 for the quantities with derivatives of u/r).
int lowest_triple(MeshDensity d);

// Interpolation from the table at a radius r within the mesh with the rule that lagrange_triple
// gives for r and lowest_triple(d): the numbers of density_RK_from_table.
void density_RK_from_table_weights(const MeshDensityTable& table, MeshDensity d, const LagrangeRule& rule, double& vp,
                                   double& vn, double& vt);

// All six densities with one rule (valid for all six where the triples of both lowest points
// agree): value[3 d + c] is component c of MeshDensity d, the number that
// density_RK_from_table_weights gives.
void densities_RK_from_table_weights(const MeshDensityTable& table, const LagrangeRule& rule, double* value);
