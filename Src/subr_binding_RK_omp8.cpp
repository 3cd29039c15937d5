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
constexpr int kGauss = 96;
}

void HFenergy_RK(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                 int nr, const double* rr, const double* wfrk, const double* esp, double& ehf) {
    if (rr[nr - 1] < 25.0) ftn::notice(ftn::ld("Upper-end of integration is adjusted in HFenergy_RK."));
    std::vector<double> xg(kGauss), wg(kGauss), fg(kGauss);
    gausabnew_kept(xg.data(), wg.data(), 0.0, std::min(rr[nr - 1], 25.0), 1.0, kGauss);

    // Kinetic-energy density at the abscissae; each thread fills its own contiguous block.
    const double* x = xg.data();
    double* integrand = fg.data();
    const double pi = constant.pi;
    const double hbarc = constant.hbarc;
    const double mass_p = mass.mass_p;
    const double mass_n = mass.mass_n;
#pragma omp parallel for num_threads(team_threads(8)) schedule(static) default(none) \
    shared(nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, x, integrand, pi, hbarc, mass_p, mass_n)
    for (int i = 0; i < kGauss; ++i) {
        double tp = 0.0, tn = 0.0, tt = 0.0;
        density_tau_RK(nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, x[i], tp, tn, tt);
        integrand[i] =
            4.0 * pi * (x[i] * x[i]) * (hbarc * hbarc) * (tp / (2.0 * mass_p) + tn / (2.0 * mass_n));
        ftn::gather_thread_flags();
    }
    double T = 0.0;
    gaussmain(fg.data(), wg.data(), kGauss, T);

    // Occupied single-particle energies with their 2j+1 degeneracy.
    double S = 0.0;
    for (int lj = 1; lj <= nlj; ++lj) {
        for (int i = 1; i <= ndim; ++i) {
            S = S + static_cast<double>(jmult[lj - 1]) *
                        (rhox_p[at3(i, i, lj, ndim, ndim)] * esp[at3(i, lj, 1, ndim, nlj)] +
                         rhox_n[at3(i, i, lj, ndim, ndim)] * esp[at3(i, lj, 2, ndim, nlj)]);
        }
    }
    const double A = static_cast<double>(number.mass_number);
    ehf = 0.5 * ((1.0 - 1.0 / A) * T + S);
}

void rearrange_RK(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                  int nr, const double* rr, const double* wfrk, double& erearr) {
    if (rr[nr - 1] < 25.0) ftn::notice(ftn::ld("Upper-end of integration is adjusted in rearrange_RK."));
    std::vector<double> xg(kGauss), wg(kGauss), fg(kGauss);
    gausabnew_kept(xg.data(), wg.data(), 0.0, std::min(rr[nr - 1], 25.0), 1.0, kGauss);

    const double* x = xg.data();
    double* integrand = fg.data();
    const double pi = constant.pi;
    const double alpha = skyrme_parameter.alpha;
    const double x3 = skyrme_parameter.x3;
#pragma omp parallel for num_threads(team_threads(8)) schedule(static) default(none) \
    shared(nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, x, integrand, pi, alpha, x3)
    for (int i = 0; i < kGauss; ++i) {
        double rp = 0.0, rn = 0.0, rt = 0.0;
        density_rho_RK(nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, x[i], rp, rn, rt);
        if (rp < 1.0e-25 || rn < 1.0e-25 || rt < 1.0e-25) {
            integrand[i] = 0.0;
        } else {
            integrand[i] = 4.0 * pi * (x[i] * x[i]) * std::pow(rt, alpha) *
                           ((x3 + 2.0) * (rt * rt) - (2.0 * x3 + 1.0) * (rp * rp + rn * rn));
        }
        ftn::gather_thread_flags();
    }
    double I = 0.0;
    gaussmain(fg.data(), wg.data(), kGauss, I);
    erearr = -(skyrme_parameter.t3 * skyrme_parameter.alpha / 48.0) * I;
}
