// Energies of the basis stage: the Hartree-Fock energy from the free kinetic matrices, the
// density matrices and the single-particle levels, and the rearrangement energy of the
// density-dependent t3 term by radial quadrature.
#include "subr_binding_omp8.hpp"

#include <omp.h>

#include <cmath>
#include <cstddef>
#include <memory>

#include "fortran_io.hpp"
#include "kind_block_teams.hpp"
#include "shf_common.hpp"
#include "solver_path.hpp"
#include "subr_calcmat_omp8.hpp"
#include "subr_densities.hpp"
#include "subr_gaussint.hpp"

namespace {

constexpr int ng = basis_ngauss;

// 4 pi r^2 rho^alpha ((x3 + 2) rho^2 - (2 x3 + 1)(rho_p^2 + rho_n^2))
double rearrangement_integrand(double r, double rho_p, double rho_n, double rho) {
    const double x3 = skyrme_parameter.x3;
    return 4.0 * constant.pi * (r * r) * std::pow(rho, skyrme_parameter.alpha) *
           ((x3 + 2.0) * (rho * rho) - (2.0 * x3 + 1.0) * (rho_p * rho_p + rho_n * rho_n));
}

// E_R = -(alpha t3 / 48) * integral, summed on the calling thread in node order.
double rearrangement_energy(const double* f, const double* w) {
    constexpr double one_48th = 1.0 / 48.0;
    double integral = 0.0;
    gaussmain(f, w, ng, integral);
    return -(integral * (skyrme_parameter.t3 * one_48th) * skyrme_parameter.alpha);
}

}  // namespace

void hfenergy(int nlj, const int* jmult, int ndim, const double* rhox_p, const double* rhox_n, const double* rhomat_p,
              const double* rhomat_n, const double* tfree_p, const double* tfree_n, const double* esp_p,
              const double* esp_n, double& ehf) {
    // Kinetic part: sum over blocks of (2j+1) trace(tfree rhomat), both kinds.
    double kin = 0.0;
    for (int lj = 1; lj <= nlj; ++lj) {
        const double g = static_cast<double>(jmult[lj - 1]);
        for (int c = 1; c <= ndim; ++c) {
            for (int a = 1; a <= ndim; ++a) {
                const std::size_t ca = at3(c, a, lj, ndim, ndim);
                const std::size_t ac = at3(a, c, lj, ndim, ndim);
                kin = kin + g * tfree_p[ca] * rhomat_p[ac] + g * tfree_n[ca] * rhomat_n[ac];
            }
        }
    }
    // Single-particle part over the levels occupied in the starting pattern.
    double lev = 0.0;
    for (int lj = 1; lj <= nlj; ++lj) {
        const double g = static_cast<double>(jmult[lj - 1]);
        for (int k = 1; k <= ndim; ++k) {
            const std::size_t kk = at3(k, k, lj, ndim, ndim);
            const std::size_t kl = at2(k, lj, ndim);
            lev = lev + g * esp_p[kl] * rhox_p[kk] + g * esp_n[kl] * rhox_n[kk];
        }
    }
    const double a = static_cast<double>(number.mass_number);
    ehf = 0.5 * (kinetic_factor(a) * kin + lev);
}

void rearrange_reference(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
                         const double* rhomat_n, double& erearr) {
    double x[ng];
    double w[ng];
    basis_radial_rule(x, w);
    double f[ng];
    for_points(ng, [&](int k) {
        double rp = 0.0;
        double rn = 0.0;
        double rt = 0.0;
        density_rho(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, x[k], rp, rn, rt);
        f[k] = rearrangement_integrand(x[k], rp, rn, rt);
    });
    erearr = rearrangement_energy(f, w);
}

namespace {

// rearrange from the densities at the nodes of the rule, formed once for all nodes.
void rearrange_tabulated(int nlj, const int*, const int*, int ndim, double b, const double* rhomat_p,
                         const double* rhomat_n, double& erearr) {
    double x[ng];
    double w[ng];
    basis_radial_rule(x, w);
    const std::shared_ptr<const BasisNodeDensities> dens =
        basis_node_densities({nlj, ndim, b}, rhomat_p, rhomat_n);
    const double* rp = dens->of(BasisNodeDensities::rho, 0);
    const double* rn = dens->of(BasisNodeDensities::rho, 1);
    const double* rt = dens->of(BasisNodeDensities::rho, 2);
    double f[ng];
    for (int k = 0; k < ng; ++k) f[k] = rearrangement_integrand(x[k], rp[k], rn[k], rt[k]);
    erearr = rearrangement_energy(f, w);
}

}  // namespace

void rearrange(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
               const double* rhomat_n, double& erearr) {
    if constexpr (straightforward_build)
        rearrange_reference(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, erearr);
    else
        rearrange_tabulated(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, erearr);
}
