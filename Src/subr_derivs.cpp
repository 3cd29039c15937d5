// Mean fields at any radius from the orbitals on the mesh, and the right-hand side of the radial
// Hartree-Fock equation.
#include "subr_derivs.hpp"

#include <algorithm>

#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "shf_common.hpp"
#include "subr_fields.hpp"

namespace {

// Densities by the interpolating routines, straight from the orbitals.
struct DirectDensities {
    int nlj;
    const int* jmult;
    const int* llist;
    int ndim;
    const double* rhox_p;
    const double* rhox_n;
    int nr;
    const double* rr;
    const double* wfrk;
    void operator()(MeshDensity d, double r, double& p, double& n, double& t) const {
        switch (d) {
            case MeshDensity::rho: density_rho_RK(nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, r, p, n, t); break;
            case MeshDensity::tau: density_tau_RK(nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, r, p, n, t); break;
            case MeshDensity::J: density_J_RK(nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, r, p, n, t); break;
            case MeshDensity::ddrrho: density_ddrrho_RK(nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, r, p, n, t); break;
            case MeshDensity::laprho: density_laprho_RK(nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, r, p, n, t); break;
            case MeshDensity::divJ: density_divJ_RK(nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, r, p, n, t); break;
        }
    }
};

// Densities interpolated from the precomputed mesh-point sums.
struct TabledDensities {
    const MeshDensityTable& table;
    const double* rr;
    void operator()(MeshDensity d, double r, double& p, double& n, double& t) const {
        density_RK_from_table(table, d, rr, r, p, n, t);
    }
};

template <class Dens>
void kinefact_of(const Dens& dens, double r, double& kp, double& kn) {
    double rp, rn, rt;
    dens(MeshDensity::rho, r, rp, rn, rt);
    kinefact_formula(rt, rp, rn, kp, kn);
}

template <class Dens>
void ddrkinef_of(const Dens& dens, double r, double& dkp, double& dkn) {
    double dp, dn, dt;
    dens(MeshDensity::ddrrho, r, dp, dn, dt);
    ddrkinef_formula(dt, dp, dn, dkp, dkn);
}

template <class Dens>
void potential_w_of(const Dens& dens, double r, double& wp, double& wn) {
    double dp, dn, dt, jp, jn, jt;
    dens(MeshDensity::ddrrho, r, dp, dn, dt);
    dens(MeshDensity::J, r, jp, jn, jt);
    potential_w_formula(dt, dp, dn, jt, jp, jn, wp, wn);
}

// Nuclear central potentials of both kinds; rho_p(r) is returned for the Coulomb exchange term.
template <class Dens>
void central_of(const Dens& dens, double r, double& up, double& un, double& rhop) {
    double rp, rn, rt, tp, tn, tt, jp, jn, jt, lp, ln, lt, dp, dn, dt;
    dens(MeshDensity::rho, r, rp, rn, rt);
    dens(MeshDensity::tau, r, tp, tn, tt);
    dens(MeshDensity::J, r, jp, jn, jt);  // evaluated as the direct routines do; not in the formula
    dens(MeshDensity::laprho, r, lp, ln, lt);
    dens(MeshDensity::divJ, r, dp, dn, dt);
    potential_u_formula(rt, rp, rn, tt, tp, tn, lt, lp, ln, dt, dp, dn, up, un);
    rhop = rp;
}

double coulomb_term(int ngauss, const double* xg, const double* wg, const double* rhopg, double r, double rhop) {
    double vc = 0.0;
    if (coulomb_onoff.coulomb_on == 1) {
        double vdir = 0.0, vex = 0.0;
        coulomb(ngauss, xg, wg, rhopg, r, rhop, vc, vdir, vex);
    }
    return vc;
}

[[noreturn]] void wrong_kind() { ftn::stop_run(ftn::ld("Wrong ii in alphabeta.")); }

}  // namespace

#define SHF_DIRECT DirectDensities{nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk}

void kinefact_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                 int nr, const double* rr, const double* wfrk, double r, double& kp, double& kn) {
    kinefact_of(SHF_DIRECT, r, kp, kn);
}

void ddrkinef_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                 int nr, const double* rr, const double* wfrk, double r, double& dkp, double& dkn) {
    ddrkinef_of(SHF_DIRECT, r, dkp, dkn);
}

void mstar_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n, int nr,
              const double* rr, const double* wfrk, double r, double& mp, double& mn) {
    double rp, rn, rt;
    density_rho_RK(nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, r, rp, rn, rt);
    mstar_formula(rt, rp, rn, mp, mn);
}

void potential_w_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                    int nr, const double* rr, const double* wfrk, double r, double& wp, double& wn) {
    potential_w_of(SHF_DIRECT, r, wp, wn);
}

void potential_un_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                     int nr, const double* rr, const double* wfrk, double r, double& un) {
    double up = 0.0, rhop = 0.0;
    central_of(SHF_DIRECT, r, up, un, rhop);
}

void potential_up_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                     int nr, const double* rr, const double* wfrk, int ngauss, const double* xg, const double* wg,
                     const double* rhopg, double r, double& upc, double& up) {
    double un = 0.0, rhop = 0.0;
    central_of(SHF_DIRECT, r, up, un, rhop);
    upc = up + coulomb_term(ngauss, xg, wg, rhopg, r, rhop);
}

void potential_u_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                    int nr, const double* rr, const double* wfrk, int ngauss, const double* xg, const double* wg,
                    const double* rhopg, double r, double& upc, double& un, double& up) {
    double rhop = 0.0;
    central_of(SHF_DIRECT, r, up, un, rhop);
    upc = up + coulomb_term(ngauss, xg, wg, rhopg, r, rhop);
}

#undef SHF_DIRECT

void tabulate_fields_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                        const double* rhox_n, int nr, const double* rr, const double* wfrk, int ngauss,
                        const double* xg, const double* wg, const double* rhopg, const MeshDensityTable* dens,
                        std::vector<double> radii, RkFieldTable& table) {
    std::sort(radii.begin(), radii.end());
    radii.erase(std::unique(radii.begin(), radii.end()), radii.end());
    table.r = std::move(radii);
    table.values.assign(table.r.size() * kRkFieldCount, 0.0);
    auto fill = [&](const auto& src) {
        for (std::size_t k = 0; k < table.r.size(); ++k) {
            const double r = table.r[k];
            double* v = &table.values[k * kRkFieldCount];
            double up = 0.0, un = 0.0, rhop = 0.0;
            central_of(src, r, up, un, rhop);
            v[0] = up + coulomb_term(ngauss, xg, wg, rhopg, r, rhop);
            v[1] = un;
            potential_w_of(src, r, v[2], v[3]);
            kinefact_of(src, r, v[4], v[5]);
            ddrkinef_of(src, r, v[6], v[7]);
        }
    };
    if (dens != nullptr) {
        fill(TabledDensities{*dens, rr});
    } else {
        fill(DirectDensities{nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk});
    }
}

int find_field_radius(const RkFieldTable& table, double r) {
    const auto it = std::lower_bound(table.r.begin(), table.r.end(), r);
    if (it == table.r.end() || *it != r) return -1;
    return static_cast<int>(it - table.r.begin());
}

void alphabeta(const RkContext& ctx, double r, double& alpha, double& beta) {
    const int q = ctx.q;
    if (q != 1 && q != 2) wrong_kind();
    const double rs = (r == 0.0) ? 1.0e-30 : r;  // only the 1/r terms avoid the origin

    double U = 0.0, W = 0.0, K = 0.0, dK = 0.0;
    const int pos = (ctx.fields != nullptr) ? find_field_radius(*ctx.fields, r) : -1;
    if (pos >= 0) {
        const double* v = &ctx.fields->values[static_cast<std::size_t>(pos) * kRkFieldCount];
        U = v[q - 1];
        W = v[2 + q - 1];
        K = v[4 + q - 1];
        dK = v[6 + q - 1];
    } else {
        double other = 0.0;
        if (q == 1) {
            potential_up_rk(ctx.nlj, ctx.jmult, ctx.llist, ctx.ndim, ctx.rhox_p, ctx.rhox_n, ctx.nr, ctx.rr, ctx.wfrk,
                            ctx.ngauss, ctx.xg, ctx.wg, ctx.rhopg, r, U, other);
            potential_w_rk(ctx.nlj, ctx.jmult, ctx.llist, ctx.ndim, ctx.rhox_p, ctx.rhox_n, ctx.nr, ctx.rr, ctx.wfrk, r,
                           W, other);
            kinefact_rk(ctx.nlj, ctx.jmult, ctx.llist, ctx.ndim, ctx.rhox_p, ctx.rhox_n, ctx.nr, ctx.rr, ctx.wfrk, r, K,
                        other);
            ddrkinef_rk(ctx.nlj, ctx.jmult, ctx.llist, ctx.ndim, ctx.rhox_p, ctx.rhox_n, ctx.nr, ctx.rr, ctx.wfrk, r,
                        dK, other);
        } else {
            potential_un_rk(ctx.nlj, ctx.jmult, ctx.llist, ctx.ndim, ctx.rhox_p, ctx.rhox_n, ctx.nr, ctx.rr, ctx.wfrk,
                            r, U);
            potential_w_rk(ctx.nlj, ctx.jmult, ctx.llist, ctx.ndim, ctx.rhox_p, ctx.rhox_n, ctx.nr, ctx.rr, ctx.wfrk, r,
                           other, W);
            kinefact_rk(ctx.nlj, ctx.jmult, ctx.llist, ctx.ndim, ctx.rhox_p, ctx.rhox_n, ctx.nr, ctx.rr, ctx.wfrk, r,
                        other, K);
            ddrkinef_rk(ctx.nlj, ctx.jmult, ctx.llist, ctx.ndim, ctx.rhox_p, ctx.rhox_n, ctx.nr, ctx.rr, ctx.wfrk, r,
                        other, dK);
        }
    }

    const int l = ctx.llist[ctx.lj - 1];
    const double ll1 = static_cast<double>(l * (l + 1));
    const double j = (static_cast<double>(ctx.jmult[ctx.lj - 1]) - 1.0) / 2.0;
    const double ls = j * (j + 1.0) - ll1 - 0.75;
    alpha = (U + ll1 * K / (rs * rs) + dK / rs + ls * W / rs - ctx.E) / K;
    beta = -dK / K;
}

void derivs(const RkContext& ctx, double x, const double* y, double* dydx) {
    double alpha = 0.0, beta = 0.0;
    alphabeta(ctx, x, alpha, beta);
    dydx[0] = y[1];
    dydx[1] = alpha * y[0] + beta * y[1];
}
