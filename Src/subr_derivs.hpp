// Mean fields at any radius from the orbitals on the mesh, and the radial Hartree-Fock equation
// u'' = alpha u + beta u' of one orbital as a first-order system.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "subr_densities_RK.hpp"
#include "subr_fields.hpp"

// Allocator of numbers that are all written after the storage is sized: sizing leaves the
// elements uninitialised instead of zeroing them first.
template <class T>
struct WrittenAfterSizing : std::allocator<T> {
    using value_type = T;
    WrittenAfterSizing() = default;
    template <class U>
    WrittenAfterSizing(const WrittenAfterSizing<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T>
using WrittenVector = std::vector<T, WrittenAfterSizing<T>>;

// Mean fields of both kinds tabulated at the radii an integration visits, for orbitals that stay
// fixed: per radius U_p + V_C, U_n, W_p, W_n, K_p, K_n, dK_p/dr, dK_n/dr, computed by the same
// routines as the direct evaluation. The radii are ascending and distinct.
// Alongside, the coefficients of the radial equation that do not depend on the trial energy:
// for every kind q, block lj and radius, S = U + l(l+1) K/r^2 + K'/r + ls W/r (so that
// alpha = (S - E)/K with the same rounding as the direct formula) and beta = -K'/K. Radii are
// found by exact value through a uniform bucket index over [r.front(), r.back()].
struct RkFieldTable {
    std::vector<double> r;
    WrittenVector<double> values;  // kRkFieldCount per radius
    int nblocks = 0;
    WrittenVector<double> coef_s;     // S at (radius, lj, q): index k + nr * ((lj-1) + nblocks * (q-1))
    WrittenVector<double> coef_beta;  // beta at (radius, q)
    WrittenVector<int> bucket_first;  // first table position of each bucket, one extra at the end
    double bucket_scale = 0.0;      // buckets per fm
    // Integrations whose every radius is in the table, with the table positions in the order
    // rkdumb visits them (see rkdumb_radii).
    struct Path {
        double x1, x2;
        int nstep;
        std::vector<int> pos;
    };
    std::vector<Path> paths;
};
inline constexpr int kRkFieldCount = 8;

struct SearchWorkspace;  // search_workspace.hpp

// Read-only equation context handed from the eigenvalue search through the integrator to the
// right-hand side: orbitals of the previous iteration, Coulomb table, kind, block, trial energy.
struct RkContext {
    MeshOrbitals orbitals;
    CoulombTable coulomb;
    int q;     // 1 proton, 2 neutron
    int lj;    // block 1..9
    double E;  // trial energy [MeV]
    // Fields tabulated at the integration radii (nullptr: every field evaluated where needed).
    const RkFieldTable* fields = nullptr;
    // Storage of the calling thread that the search and the integrator reuse (nullptr: their own).
    SearchWorkspace* work = nullptr;
};

// The routines of the method with their argument lists; the partial-wave tables they take are the
// program's own (shf_common.hpp), which the density sums read directly.
void kinefact_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                 int nr, const double* rr, const double* wfrk, double r, double& kp, double& kn);
void ddrkinef_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                 int nr, const double* rr, const double* wfrk, double r, double& dkp, double& dkn);
void mstar_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n, int nr,
              const double* rr, const double* wfrk, double r, double& mp, double& mn);
void potential_w_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                    int nr, const double* rr, const double* wfrk, double r, double& wp, double& wn);
void potential_un_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                     int nr, const double* rr, const double* wfrk, double r, double& un);
void potential_up_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                     int nr, const double* rr, const double* wfrk, int ngauss, const double* xg, const double* wg,
                     const double* rhopg, double r, double& upc, double& up);
void potential_u_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                    int nr, const double* rr, const double* wfrk, int ngauss, const double* xg, const double* wg,
                    const double* rhopg, double r, double& upc, double& un, double& up);

// The same fields with the densities interpolated from the mesh-point sums of the orbitals (and,
// with kept, the Coulomb potential by coulomb_kept).
void potential_u_rk_table(const MeshDensityTable& dens, const double* rr, const CoulombTable& coulomb, double r,
                          double& upc, double& un, double& up, CoulombNumerators* kept = nullptr);
void potential_w_rk_table(const MeshDensityTable& dens, const double* rr, double r, double& wp, double& wn);
void mstar_rk_table(const MeshDensityTable& dens, const double* rr, double r, double& mp, double& mn);

void alphabeta(const RkContext& ctx, double r, double& alpha, double& beta);
void derivs(const RkContext& ctx, double x, const double* y, double* dydx);

// Fields at the given radii (any order, duplicates allowed) into table, sorted and deduplicated.
// With dens the densities come from the precomputed mesh-point sums, otherwise from the
// interpolating routines; the numbers are the same either way.
void tabulate_fields_rk(const MeshOrbitals& orbitals, const CoulombTable& coulomb, const MeshDensityTable* dens,
                        std::vector<double> radii, RkFieldTable& table);
// The parts of the equation that follow from the field values of the table (the energy-independent
// coefficients) and its radius index, made anew after the values have been changed in place.
void refresh_field_coefficients(RkFieldTable& table, int nlj);
// Position of r (exact value) in the table, or -1.
int find_field_radius(const RkFieldTable& table, double r);
