// One self-consistent iteration of the coordinate-space stage: every bound orbital of both kinds
// is searched anew in the fields of the previous orbitals, then mixed into the stored ones.
#include "subr_updatewf_omp8.hpp"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "shf_common.hpp"
#include "subr_Newton.hpp"
#include "subr_RungeKutta.hpp"
#include "subr_densities_RK.hpp"
#include "subr_derivs.hpp"
#include "subr_gaussint.hpp"

void updatewf_fields(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                     const double* rhox_n, double rmin, double rmax, double rmatch, int nstep_out, int nstep_in,
                     double resid, const double* rr, double mix_rk, double* esp, double* wfrk, bool tabulated_fields) {
    const int nr = nstep_out + nstep_in + 1;
    const std::size_t nesp = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj) * 2;
    const std::size_t nwf = static_cast<std::size_t>(nr) * 3 * nesp;
    std::vector<double> esp_new(std::max<std::size_t>(nesp, 1));
    std::vector<double> wf_new(std::max<std::size_t>(nwf, 1));

    // Coulomb table: proton density at the Gauss abscissae of the box.
    if (rr[nr - 1] < 25.0) ftn::notice(ftn::ld("Upper-end of integration is adjusted in updatewf."));
    constexpr int ngauss = 96;
    std::vector<double> xg(ngauss), wg(ngauss), rhopg(ngauss);
    gausabnew(xg.data(), wg.data(), 0.0, std::min(rr[nr - 1], 25.0), 1.0, ngauss);

    MeshDensityTable dens;
    RkFieldTable fields;
    if (tabulated_fields) tabulate_mesh_densities(nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, dens);
    for (int i = 0; i < ngauss; ++i) {
        double rn = 0.0, rt = 0.0;
        if (tabulated_fields) {
            density_RK_from_table(dens, MeshDensity::rho, rr, xg[i], rhopg[i], rn, rt);
        } else {
            density_rho_RK(nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, xg[i], rhopg[i], rn, rt);
        }
    }
    if (tabulated_fields) {
        // Every radius the two integrations of fofe visit (the outward one ends on the matching
        // point of the mesh, where fofe also takes the kinetic factor).
        std::vector<double> radii;
        rkdumb_radii(rmin, rmatch, nstep_out, radii);
        rkdumb_radii(rmax, rmatch, nstep_in, radii);
        tabulate_fields_rk(nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, ngauss, xg.data(), wg.data(),
                           rhopg.data(), &dens, std::move(radii), fields);
    }
    const RkFieldTable* field_table = tabulated_fields ? &fields : nullptr;
    const double* xgp = xg.data();
    const double* wgp = wg.data();
    const double* rhopgp = rhopg.data();
    double* esp_new_p = esp_new.data();
    double* wf_new_p = wf_new.data();
    const double* wfrk_old = wfrk;
    const double* esp_old = esp;

    // Protons and neutrons side by side, each with four threads handing out the blocks one at a
    // time. Every search reads only the old orbitals; each (i, lj, q) slot has one writer.
    omp_set_nested(1);
#pragma omp parallel for num_threads(2) schedule(static) default(none)                                              \
    shared(nlj, jmult, llist, ndim, rhox_p, rhox_n, rmin, rmax, rmatch, nstep_out, nstep_in, resid, rr, nr, xgp, wgp, \
               rhopgp, field_table, esp_new_p, wf_new_p, wfrk_old, esp_old)
    for (int q = 1; q <= 2; ++q) {
#pragma omp parallel num_threads(4) default(none)                                                                   \
    shared(nlj, jmult, llist, ndim, rhox_p, rhox_n, rmin, rmax, rmatch, nstep_out, nstep_in, resid, rr, nr, xgp, wgp, \
               rhopgp, field_table, esp_new_p, wf_new_p, wfrk_old, esp_old) firstprivate(q)
        {
            std::vector<double> work(static_cast<std::size_t>(nr));  // rebuilt mesh, discarded
#pragma omp for schedule(dynamic, 1)
            for (int lj = 1; lj <= nlj; ++lj) {
                for (int i = 1; i <= ndim; ++i) {
                    const std::size_t ie = at3(i, lj, q, ndim, nlj);
                    const std::size_t iw = at5(1, 1, i, lj, q, nr, 3, ndim, nlj);
                    const double e0 = esp_old[ie];
                    if (e0 >= 0.0) {
                        esp_new_p[ie] = e0;
                        std::copy(wfrk_old + iw, wfrk_old + iw + 3 * static_cast<std::size_t>(nr), wf_new_p + iw);
                    } else {
                        const RkContext ctx{nlj,    jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk_old,
                                            ngauss, xgp,   wgp,   rhopgp, q,    lj,     e0, field_table};
                        newton(ctx, rmin, rmax, rmatch, nstep_out, nstep_in, resid, esp_new_p[ie], work.data(),
                               wf_new_p + iw);
                    }
                }
            }
        }
    }

    const double w = mix_rk;
    for (std::size_t k = 0; k < nesp; ++k) esp[k] = (1.0 - w) * esp[k] + w * esp_new[k];
    for (std::size_t k = 0; k < nwf; ++k) wfrk[k] = (1.0 - w) * wfrk[k] + w * wf_new[k];
}

void updatewf(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
              double rmin, double rmax, double rmatch, int nstep_out, int nstep_in, double resid, const double* rr,
              double mix_rk, double* esp, double* wfrk) {
#ifdef SHF_REFERENCE_PATH
    constexpr bool tabulated = false;
#else
    constexpr bool tabulated = true;
#endif
    updatewf_fields(nlj, jmult, llist, ndim, rhox_p, rhox_n, rmin, rmax, rmatch, nstep_out, nstep_in, resid, rr,
                    mix_rk, esp, wfrk, tabulated);
}
