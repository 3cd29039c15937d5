// Hartree-Fock and rearrangement energies of the orbitals on the mesh, by 96-point Gauss
// quadrature over the box.
#include "subr_binding_RK_omp8.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "kind_block_teams.hpp"
#include "shf_common.hpp"
#include "subr_densities_RK.hpp"
#include "subr_gaussint.hpp"

namespace {

constexpr int kGauss = radial_gauss_points;

double kinetic_integrand(double x, double tp, double tn) {
    return 4.0 * constant.pi * (x * x) * (constant.hbarc * constant.hbarc) *
           (tp / (2.0 * mass.mass_p) + tn / (2.0 * mass.mass_n));
}

// Occupied single-particle energies with their 2j+1 degeneracy, and E_HF from the kinetic integral.
double hf_energy_of(const MeshOrbitals& o, const double* esp, double T) {
    const int nlj = o.nlj, ndim = o.ndim;
    const double* rhox_p = o.rhox_p;
    const double* rhox_n = o.rhox_n;
    double S = 0.0;
    for (int lj = 1; lj <= nlj; ++lj) {
        for (int i = 1; i <= ndim; ++i) {
            S = S + static_cast<double>(jmult[lj - 1]) *
                        (rhox_p[at3(i, i, lj, ndim, ndim)] * esp[at3(i, lj, 1, ndim, nlj)] +
                         rhox_n[at3(i, i, lj, ndim, ndim)] * esp[at3(i, lj, 2, ndim, nlj)]);
        }
    }
    const double A = static_cast<double>(number.mass_number);
    return 0.5 * (kinetic_factor(A) * T + S);
}

double rearrangement_integrand_rk(double x, double rp, double rn, double rt) {
    if (rp < 1.0e-25 || rn < 1.0e-25 || rt < 1.0e-25) return 0.0;
    const double alpha = skyrme_parameter.alpha;
    const double x3 = skyrme_parameter.x3;
    return 4.0 * constant.pi * (x * x) * std::pow(rt, alpha) *
           ((x3 + 2.0) * (rt * rt) - (2.0 * x3 + 1.0) * (rp * rp + rn * rn));
}

double rearrangement_of(const double* fg, const double* wg) {
    double I = 0.0;
    gaussmain(fg, wg, kGauss, I);
    return -(skyrme_parameter.t3 * skyrme_parameter.alpha / 48.0) * I;
}

// The rule on [0, min(rr(nr), 25)] (announced as `where` when the mesh ends short of 25 fm), its
// weights to wg and f(x, proton, neutron, total) of one density at its abscissae to fg, the density
// summed over the orbitals at each abscissa; each thread fills a contiguous block of abscissae.
template <class Integrand>
void direct_integrand(const MeshOrbitals& orbitals, MeshDensity density, const char* where, Integrand f, double* wg,
                      double* fg) {
    double xg[kGauss];
    gausabnew_kept(xg, wg, 0.0, mesh_quadrature_end(orbitals.rr, orbitals.nr, where), 1.0, kGauss);
    for_points(kGauss, [&](int i) {
        double p = 0.0, n = 0.0, t = 0.0;
        mesh_density_at(orbitals, density, xg[i], p, n, t);
        fg[i] = f(xg[i], p, n, t);
    });
}

}  // namespace

void HFenergy_RK(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                 const double* rr, const double* wfrk, const double* esp, double& ehf) {
    const MeshOrbitals orbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk};
    double wg[kGauss], fg[kGauss];
    direct_integrand(orbitals, MeshDensity::tau, "in HFenergy_RK",
                     [](double x, double tp, double tn, double) { return kinetic_integrand(x, tp, tn); }, wg, fg);
    double T = 0.0;
    gaussmain(fg, wg, kGauss, T);
    ehf = hf_energy_of(orbitals, esp, T);
}

void rearrange_RK(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                  const double* rr, const double* wfrk, double& erearr) {
    double wg[kGauss], fg[kGauss];
    direct_integrand(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, MeshDensity::rho, "in rearrange_RK",
                     rearrangement_integrand_rk, wg, fg);
    erearr = rearrangement_of(fg, wg);
}

namespace {

// The rule of direct_integrand (announced as `where`) and f of one tabulated density at its
// abscissae.
template <class Integrand>
void table_integrand(int nr, const double* rr, const MeshDensityTable& dens, MeshDensity which, const char* where,
                     Integrand f, double* wg, double* fg) {
    double xg[kGauss];
    gausabnew_kept(xg, wg, 0.0, mesh_quadrature_end(rr, nr, where), 1.0, kGauss);
    MeshCursor cursor;
    for (int i = 0; i < kGauss; ++i) {
        double p = 0.0, n = 0.0, t = 0.0;
        density_RK_from_table(dens, which, rr, xg[i], p, n, t, cursor);
        fg[i] = f(xg[i], p, n, t);
    }
}

}  // namespace

void HFenergy_RK_table(const MeshOrbitals& orbitals, const MeshDensityTable& dens, const double* esp, double& ehf) {
    double wg[kGauss], fg[kGauss];
    table_integrand(orbitals.nr, orbitals.rr, dens, MeshDensity::tau, "in HFenergy_RK",
                    [](double x, double tp, double tn, double) { return kinetic_integrand(x, tp, tn); }, wg, fg);
    double T = 0.0;
    gaussmain(fg, wg, kGauss, T);
    ehf = hf_energy_of(orbitals, esp, T);
}

void rearrange_RK_table(int nr, const double* rr, const MeshDensityTable& dens, double& erearr) {
    double wg[kGauss], fg[kGauss];
    table_integrand(nr, rr, dens, MeshDensity::rho, "in rearrange_RK", rearrangement_integrand_rk, wg, fg);
    erearr = rearrangement_of(fg, wg);
}
