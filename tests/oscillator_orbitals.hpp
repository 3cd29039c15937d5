// A realistic set of orbitals for the coordinate-space tests: oscillator functions (b = 2.2 fm,
// three per partial wave) of the Kilvo occupation tabulated on the program's mesh, with SLy4 and
// the Coulomb interaction with exchange, and the Coulomb table of their proton density.
#pragma once

#include <cstddef>
#include <vector>

#include "nine_partial_waves.hpp"
#include "shf_common.hpp"
#include "subr_RungeKutta.hpp"
#include "subr_Skyrme_params.hpp"
#include "subr_densities_RK.hpp"
#include "subr_derivs.hpp"
#include "subr_gaussint.hpp"
#include "subr_makewf.hpp"
#include "subr_set_IniRhox.hpp"

struct OscillatorOrbitals {
    static constexpr double rmin = 1e-30, rmax = 25.0, rmatch = 6.5;
    static constexpr int nstep_out = 100, nstep_in = 100;
    int ndim = 3;
    int nr = 201;
    std::vector<double> rhox_p, rhox_n, rr, wfrk, xg, wg, rhopg;

    OscillatorOrbitals() {
        auto& s = skyrme_parameter;
        skyrme_params("SLy4", s.alpha, s.t0, s.t1, s.t2, s.t3, s.x0, s.x1, s.x2, s.x3, s.W0);
        coulomb_onoff = {1, 1};
        const std::size_t nb = static_cast<std::size_t>(ndim * ndim * nlj);
        rhox_p.assign(nb, 0.0);
        rhox_n.assign(nb, 0.0);
        set_IniRhox("Kilvo", nlj, ndim, rhox_p.data(), rhox_n.data(), number);
        std::vector<double> vec(nb, 0.0);
        for (int lj = 1; lj <= nlj; ++lj)
            for (int i = 1; i <= ndim; ++i) vec[at3(i, i, lj, ndim, ndim)] = 1.0;
        rr.assign(static_cast<std::size_t>(nr), 0.0);
        wfrk.assign(static_cast<std::size_t>(nr) * 3 * nb / ndim * 2, 0.0);
        makewf(nlj, llist, ndim, 2.2, vec.data(), vec.data(), rmin, rmax, rmatch, nstep_out, nstep_in, rr.data(),
               wfrk.data());
        xg.assign(96, 0.0);
        wg = xg;
        rhopg = xg;
        gausabnew(xg.data(), wg.data(), 0.0, 25.0, 1.0, 96);
        for (int i = 0; i < 96; ++i) {
            double n, t;
            density_rho_RK(nlj, jmult, llist, ndim, rhox_p.data(), rhox_n.data(), nr, rr.data(), wfrk.data(), xg[i],
                           rhopg[i], n, t);
        }
    }

    // Fields at every radius of the two integrations of the eigenvalue search, evaluated directly.
    void tabulate_fields(RkFieldTable& fields) const {
        std::vector<double> radii;
        rkdumb_radii(rmin, rmatch, nstep_out, radii);
        rkdumb_radii(rmax, rmatch, nstep_in, radii);
        tabulate_fields_rk(orbitals(), coulomb(), nullptr, radii, fields);
    }

    MeshOrbitals orbitals() const { return {nlj, ndim, rhox_p.data(), rhox_n.data(), nr, rr.data(), wfrk.data()}; }
    CoulombTable coulomb() const { return {96, xg.data(), wg.data(), rhopg.data()}; }

    RkContext context(int q, int lj, double E, const RkFieldTable* fields = nullptr) const {
        return RkContext{orbitals(), coulomb(), q, lj, E, fields};
    }
};
