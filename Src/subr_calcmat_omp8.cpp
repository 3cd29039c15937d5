// Hamiltonian matrix elements of every partial-wave block in the oscillator basis: the free
// kinetic matrices, the kinetic matrices with the density-dependent effective mass and the
// mean-field potential matrices (central, Coulomb for protons, spin-orbit).
//
// Two versions of each routine share the element formulas. The *_reference routines evaluate
// every radial function at the 96 nodes again for every matrix element and every field through
// the public density and field routines. The table-driven routines take the basis functions at
// the nodes from tables made once for the run's ndim and b, and feed the stored values to the
// same element formulas and to the density kernels; they perform the same floating-point
// operations in the same order and so give bit-identical results.
#include "subr_calcmat_omp8.hpp"

#include <omp.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "fortran_io.hpp"
#include "kind_block_teams.hpp"
#include "shf_common.hpp"
#include "subr_densities.hpp"
#include "subr_fields.hpp"
#include "subr_gaussint.hpp"
#include "subr_misc.hpp"

namespace {

constexpr int ng = basis_ngauss;
constexpr int point_threads = 8;   // team of the loops over the nodes

enum class Fn { R, dR, P };

// The 96 values of one basis function at the nodes: from the tables when there are any,
// otherwise evaluated into buf.
const double* node_values(const BasisNodeTables* t, Fn fn, int n, int l, double b, const double* x, double* buf) {
    if (t != nullptr) {
        const std::size_t o = BasisNodeTables::block_offset(n, l, t->ndim);
        switch (fn) {
            case Fn::R: return t->bR.data() + o;
            case Fn::dR: return t->bdR.data() + o;
            case Fn::P: return t->bP.data() + o;
        }
    }
    for (int k = 0; k < ng; ++k) {
        switch (fn) {
            case Fn::R: buf[k] = rnl(n, l, b, x[k]); break;
            case Fn::dR: buf[k] = ddrrnl(n, l, b, x[k]); break;
            case Fn::P: buf[k] = pr2rnl(n, l, b, x[k]); break;
        }
    }
    return buf;
}

// j(j+1) - l(l+1) - 3/4 with j = (g - 1)/2: l for j = l + 1/2, -(l+1) for j = l - 1/2.
double spin_orbit_factor(int g, int l) {
    const double j = (static_cast<double>(g) - 1.0) * 0.5;
    const double dl = static_cast<double>(l);
    return j * (j + 1.0) - dl * (dl + 1.0) - 0.75;
}

double weighted_sum(const double* f, const double* w) {
    double s = 0.0;
    gaussmain(f, w, ng, s);
    return s;
}

// Free kinetic element without the factor hbar^2/2m: <a| -(d2/dr2 + (2/r) d/dr) + l(l+1)/r^2 |c>.
double free_element(const double* x, const double* w, int l, const double* Ra, const double* Rc, const double* Pc) {
    const double dl = static_cast<double>(l);
    const double dl1 = static_cast<double>(l + 1);
    double f1[ng];
    double f2[ng];
    for (int k = 0; k < ng; ++k) {
        const double x2 = x[k] * x[k];
        f1[k] = x2 * Ra[k] * Pc[k];
        f2[k] = x2 * Ra[k] * (dl * dl1 / x2) * Rc[k];
    }
    const double i1 = weighted_sum(f1, w);
    const double i2 = weighted_sum(f2, w);
    return i1 + i2;
}

// Kinetic element <a| -div(f grad) |c> with f = hbar^2/2m* tabulated at the nodes. In the
// centrifugal term l and l+1 enter the running product one after the other, left to right:
// ((((x^2 R_a) l) (l+1)) / x^2) f R_c.
double kinetic_element(const double* x, const double* w, int l, const double* Ra, const double* Rc,
                       const double* Pc, const double* dRc, const double* f, const double* df) {
    const double dl = static_cast<double>(l);
    const double dl1 = static_cast<double>(l + 1);
    double f1[ng];
    double f2[ng];
    double f3[ng];
    for (int k = 0; k < ng; ++k) {
        const double x2 = x[k] * x[k];
        f1[k] = x2 * Ra[k] * f[k] * Pc[k];
        f2[k] = x2 * Ra[k] * dl * dl1 / x2 * f[k] * Rc[k];
        f3[k] = x2 * Ra[k] * df[k] * dRc[k];
    }
    const double i1 = weighted_sum(f1, w);
    const double i2 = weighted_sum(f2, w);
    const double i3 = weighted_sum(f3, w);
    return i1 + i2 - i3;
}

// Potential element <a| U + (W/r) s_lj |c>.
double potential_element(const double* x, const double* w, double s, const double* Ra, const double* Rc,
                         const double* U, const double* W) {
    double f1[ng];
    double f2[ng];
    for (int k = 0; k < ng; ++k) {
        const double x2 = x[k] * x[k];
        f1[k] = x2 * Ra[k] * U[k] * Rc[k];
        f2[k] = x2 * Ra[k] * (W[k] / x[k]) * s * Rc[k];
    }
    const double v1 = weighted_sum(f1, w);
    const double v2 = weighted_sum(f2, w);
    return v1 + v2;
}

void store_pair(double* m, int a, int c, int lj, int ndim, double v) {
    m[at3(a + 1, c + 1, lj, ndim, ndim)] = v;
    m[at3(c + 1, a + 1, lj, ndim, ndim)] = v;
}

void free_blocks(int nlj, const int* llist, int ndim, double b, const double* x, const double* w,
                 const BasisNodeTables* tab, double* tfree_p, double* tfree_n) {
    const double hb_p = constant.hbarc * constant.hbarc / (2.0 * mass.mass_p);
    const double hb_n = constant.hbarc * constant.hbarc / (2.0 * mass.mass_n);
    double bufRa[ng];
    double bufRc[ng];
    double bufPc[ng];
    for (int lj = 1; lj <= nlj; ++lj) {
        const int l = llist[lj - 1];
        for (int a = 0; a < ndim; ++a) {
            const double* Ra = node_values(tab, Fn::R, a, l, b, x, bufRa);
            for (int c = 0; c <= a; ++c) {
                const double* Rc = node_values(tab, Fn::R, c, l, b, x, bufRc);
                const double* Pc = node_values(tab, Fn::P, c, l, b, x, bufPc);
                const double e = free_element(x, w, l, Ra, Rc, Pc);
                store_pair(tfree_p, a, c, lj, ndim, hb_p * e);
                store_pair(tfree_n, a, c, lj, ndim, hb_n * e);
            }
        }
    }
}

// One block of one kind.
void kinetic_block(int lj, const int* llist, int ndim, double b, const double* x, const double* w, const double* f,
                   const double* df, const BasisNodeTables* tab, double* tkin) {
    const int l = llist[lj - 1];
    double bufRa[ng];
    double bufRc[ng];
    double bufPc[ng];
    double bufdRc[ng];
    for (int a = 0; a < ndim; ++a) {
        const double* Ra = node_values(tab, Fn::R, a, l, b, x, bufRa);
        for (int c = 0; c <= a; ++c) {
            const double* Rc = node_values(tab, Fn::R, c, l, b, x, bufRc);
            const double* Pc = node_values(tab, Fn::P, c, l, b, x, bufPc);
            const double* dRc = node_values(tab, Fn::dR, c, l, b, x, bufdRc);
            store_pair(tkin, a, c, lj, ndim, kinetic_element(x, w, l, Ra, Rc, Pc, dRc, f, df));
        }
    }
}

void potential_block(int lj, const int* jmult, const int* llist, int ndim, double b, const double* x, const double* w,
                     const double* U, const double* W, const BasisNodeTables* tab, double* vmat) {
    const int l = llist[lj - 1];
    const double s = spin_orbit_factor(jmult[lj - 1], l);
    double bufRa[ng];
    double bufRc[ng];
    for (int a = 0; a < ndim; ++a) {
        const double* Ra = node_values(tab, Fn::R, a, l, b, x, bufRa);
        for (int c = 0; c <= a; ++c) {
            const double* Rc = node_values(tab, Fn::R, c, l, b, x, bufRc);
            store_pair(vmat, a, c, lj, ndim, potential_element(x, w, s, Ra, Rc, U, W));
        }
    }
}

// Protons and neutrons side by side, the blocks of each kind over a team of four.
void kinetic_both_kinds(int nlj, const int* llist, int ndim, double b, const double* x, const double* w,
                        const double* fp, const double* fn, const double* dfp, const double* dfn,
                        const BasisNodeTables* tab, double* tkin_p, double* tkin_n) {
    for_kinds_and_blocks(nlj, 0, BlockSchedule::static_chunks, [&](int q, int lj, double*) {
        if (q == 1)
            kinetic_block(lj, llist, ndim, b, x, w, fp, dfp, tab, tkin_p);
        else
            kinetic_block(lj, llist, ndim, b, x, w, fn, dfn, tab, tkin_n);
    });
}

void potential_both_kinds(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* x,
                          const double* w, const double* Up, const double* Un, const double* Wp, const double* Wn,
                          const BasisNodeTables* tab, double* vmat_p, double* vmat_n) {
    for_kinds_and_blocks(nlj, 0, BlockSchedule::static_chunks, [&](int q, int lj, double*) {
        if (q == 1)
            potential_block(lj, jmult, llist, ndim, b, x, w, Up, Wp, tab, vmat_p);
        else
            potential_block(lj, jmult, llist, ndim, b, x, w, Un, Wn, tab, vmat_n);
    });
}

}  // namespace

void basis_radial_rule(double* x, double* w) { gausabnew_kept(x, w, 0.0, 25.0, 1.0, ng); }

BasisResolution basis_resolution(int nlj, const int* llist, int ndim, double b) {
    double x[ng];
    double w[ng];
    basis_radial_rule(x, w);
    BasisResolution res;
    const int ncol = density_basis_columns(nlj, llist);
    for (int n = 0; n < ndim; ++n) {
        for (int l = 0; l < ncol; ++l) {
            double norm = 0.0;
            for (int k = 0; k < ng; ++k) {
                const double r = rnl(n, l, b, x[k]);
                norm += w[k] * (x[k] * x[k]) * (r * r);
            }
            res.resolved = norm <= 1.0 + basis_norm_excess_limit;
            res.contained = n > 0 || norm >= 1.0 - basis_norm_loss_limit;
            if (!res.resolved || !res.contained) {
                res.n = n;
                res.l = l;
                res.norm = norm;
                return res;
            }
        }
    }
    return res;
}

// ---------------------------------------------------------------------------------------
// Tables of the basis functions at the nodes, kept for the process.

namespace {

bool tables_fit(const BasisNodeTables& t, int ndim, int ncol, double b, const double* x) {
    return t.ndim == ndim && t.ncol == ncol && std::memcmp(&t.b, &b, sizeof b) == 0 &&
           std::memcmp(t.x.data(), x, sizeof(double) * ng) == 0;
}

std::shared_ptr<BasisNodeTables> make_tables(int nlj, const int* llist, int ndim, int ncol, double b,
                                             const double* x) {
    auto t = std::make_shared<BasisNodeTables>();
    t->ndim = ndim;
    t->ncol = ncol;
    t->b = b;
    t->x.assign(x, x + ng);
    const std::size_t n = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(ncol) * ng;
    for (std::vector<double>* v : {&t->R, &t->dR, &t->d2R, &t->bR, &t->bdR, &t->bP}) v->assign(n, 0.0);
    BasisNodeTables& tab = *t;
#pragma omp parallel for num_threads(team_threads(point_threads)) schedule(static) default(none) \
    shared(nlj, llist, ndim, ncol, b, x, tab)
    for (int k = 0; k < ng; ++k) {
        const std::size_t o = tab.node_offset(k);
        density_basis_values(nlj, llist, ndim, b, x[k], tab.R.data() + o, tab.dR.data() + o, tab.d2R.data() + o);
        for (int l = 0; l < ncol; ++l) {
            for (int nn = 0; nn < ndim; ++nn) {
                const std::size_t ob = BasisNodeTables::block_offset(nn, l, ndim) + static_cast<std::size_t>(k);
                radial_values(nn, l, b, x[k], &tab.bR[ob], &tab.bdR[ob], nullptr, &tab.bP[ob]);
            }
        }
        ftn::gather_thread_flags();
    }
    return t;
}

}  // namespace

std::shared_ptr<const BasisNodeTables> basis_node_tables(int nlj, const int* llist, int ndim, double b,
                                                         const double* x) {
    static std::mutex guard;
    static std::shared_ptr<const BasisNodeTables> kept;
    const int nd = ndim < 0 ? 0 : ndim;
    const int ncol = density_basis_columns(nlj, llist);
    const std::lock_guard<std::mutex> lock(guard);
    if (!kept || !tables_fit(*kept, nd, ncol, b, x)) kept = make_tables(nlj, llist, nd, ncol, b, x);
    return kept;
}

// ---------------------------------------------------------------------------------------
// Straightforward versions.

void calcfree_reference(int nlj, const int* llist, int ndim, double b, double* tfree_p, double* tfree_n) {
    double x[ng];
    double w[ng];
    basis_radial_rule(x, w);
    free_blocks(nlj, llist, ndim, b, x, w, nullptr, tfree_p, tfree_n);
}

void calckine_reference(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
                        const double* rhomat_n, double* tkin_p, double* tkin_n) {
    double x[ng];
    double w[ng];
    basis_radial_rule(x, w);

    double fp[ng];
    double fn[ng];
    double dfp[ng];
    double dfn[ng];
#pragma omp parallel for num_threads(team_threads(point_threads)) schedule(static) default(none) \
    shared(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, x, fp, fn, dfp, dfn)
    for (int k = 0; k < ng; ++k) {
        kinefact(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, x[k], fp[k], fn[k]);
        ddrkinef(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, x[k], dfp[k], dfn[k]);
        ftn::gather_thread_flags();
    }

    kinetic_both_kinds(nlj, llist, ndim, b, x, w, fp, fn, dfp, dfn, nullptr, tkin_p, tkin_n);
}

void calcvmat_reference(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
                        const double* rhomat_n, double* vmat_p, double* vmat_n) {
    double x[ng];
    double w[ng];
    basis_radial_rule(x, w);

    double rhopg[ng];
#pragma omp parallel for num_threads(team_threads(point_threads)) schedule(static) default(none) \
    shared(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, x, rhopg)
    for (int k = 0; k < ng; ++k) {
        double rn = 0.0;
        double rt = 0.0;
        density_rho(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, x[k], rhopg[k], rn, rt);
        ftn::gather_thread_flags();
    }

    double Up[ng];  // U_p + V_C
    double Un[ng];
    double Wp[ng];
    double Wn[ng];
#pragma omp parallel for num_threads(team_threads(point_threads)) schedule(static) default(none) \
    shared(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, x, w, rhopg, Up, Un, Wp, Wn)
    for (int k = 0; k < ng; ++k) {
        double up = 0.0;
        potential_u(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, ng, x, w, rhopg, x[k], Up[k], Un[k], up);
        potential_w(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, x[k], Wp[k], Wn[k]);
        ftn::gather_thread_flags();
    }

    potential_both_kinds(nlj, jmult, llist, ndim, b, x, w, Up, Un, Wp, Wn, nullptr, vmat_p, vmat_n);
}

// ---------------------------------------------------------------------------------------
// Table-driven versions.

#ifdef SHF_REFERENCE_PATH

void calcfree(int nlj, const int* llist, int ndim, double b, double* tfree_p, double* tfree_n) {
    calcfree_reference(nlj, llist, ndim, b, tfree_p, tfree_n);
}
void calckine(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
              const double* rhomat_n, double* tkin_p, double* tkin_n) {
    calckine_reference(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, tkin_p, tkin_n);
}
void calcvmat(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
              const double* rhomat_n, double* vmat_p, double* vmat_n) {
    calcvmat_reference(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, vmat_p, vmat_n);
}

#else

void calcfree(int nlj, const int* llist, int ndim, double b, double* tfree_p, double* tfree_n) {
    double x[ng];
    double w[ng];
    basis_radial_rule(x, w);
    const std::shared_ptr<const BasisNodeTables> tab = basis_node_tables(nlj, llist, ndim, b, x);
    free_blocks(nlj, llist, ndim, b, x, w, tab.get(), tfree_p, tfree_n);
}

void calckine(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
              const double* rhomat_n, double* tkin_p, double* tkin_n) {
    double x[ng];
    double w[ng];
    basis_radial_rule(x, w);
    const std::shared_ptr<const BasisNodeTables> tables = basis_node_tables(nlj, llist, ndim, b, x);
    const BasisNodeTables& tab = *tables;

    double fp[ng];
    double fn[ng];
    double dfp[ng];
    double dfn[ng];
#pragma omp parallel for num_threads(team_threads(point_threads)) schedule(static) default(none) \
    shared(nlj, jmult, llist, ndim, rhomat_p, rhomat_n, x, tab, fp, fn, dfp, dfn)
    for (int k = 0; k < ng; ++k) {
        const double* R = tab.R.data() + tab.node_offset(k);
        const double* dR = tab.dR.data() + tab.node_offset(k);
        double vp = 0.0;
        double vn = 0.0;
        double vt = 0.0;
        density_rho_from(nlj, jmult, llist, ndim, rhomat_p, rhomat_n, x[k], R, dR, nullptr, vp, vn, vt);
        kinefact_formula(vt, vp, vn, fp[k], fn[k]);
        density_ddrrho_from(nlj, jmult, llist, ndim, rhomat_p, rhomat_n, x[k], R, dR, nullptr, vp, vn, vt);
        ddrkinef_formula(vt, vp, vn, dfp[k], dfn[k]);
        ftn::gather_thread_flags();
    }

    kinetic_both_kinds(nlj, llist, ndim, b, x, w, fp, fn, dfp, dfn, &tab, tkin_p, tkin_n);
}

void calcvmat(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
              const double* rhomat_n, double* vmat_p, double* vmat_n) {
    double x[ng];
    double w[ng];
    basis_radial_rule(x, w);
    const std::shared_ptr<const BasisNodeTables> tables = basis_node_tables(nlj, llist, ndim, b, x);
    const BasisNodeTables& tab = *tables;

    double rhopg[ng];
#pragma omp parallel for num_threads(team_threads(point_threads)) schedule(static) default(none) \
    shared(nlj, jmult, llist, ndim, rhomat_p, rhomat_n, x, tab, rhopg)
    for (int k = 0; k < ng; ++k) {
        double rn = 0.0;
        double rt = 0.0;
        density_rho_from(nlj, jmult, llist, ndim, rhomat_p, rhomat_n, x[k], tab.R.data() + tab.node_offset(k),
                         nullptr, nullptr, rhopg[k], rn, rt);
        ftn::gather_thread_flags();
    }

    double Up[ng];  // U_p + V_C
    double Un[ng];
    double Wp[ng];
    double Wn[ng];
#pragma omp parallel for num_threads(team_threads(point_threads)) schedule(static) default(none) \
    shared(nlj, jmult, llist, ndim, rhomat_p, rhomat_n, x, w, tab, rhopg, Up, Un, Wp, Wn)
    for (int k = 0; k < ng; ++k) {
        const double* R = tab.R.data() + tab.node_offset(k);
        const double* dR = tab.dR.data() + tab.node_offset(k);
        const double* d2R = tab.d2R.data() + tab.node_offset(k);
        const double r = x[k];
        double rho_p, rho_n, rho;
        double tau_p, tau_n, tau;
        double lap_p, lap_n, lap;
        double div_p, div_n, div;
        density_rho_from(nlj, jmult, llist, ndim, rhomat_p, rhomat_n, r, R, dR, d2R, rho_p, rho_n, rho);
        density_tau_from(nlj, jmult, llist, ndim, rhomat_p, rhomat_n, r, R, dR, d2R, tau_p, tau_n, tau);
        density_laprho_from(nlj, jmult, llist, ndim, rhomat_p, rhomat_n, r, R, dR, d2R, lap_p, lap_n, lap);
        density_divJ_from(nlj, jmult, llist, ndim, rhomat_p, rhomat_n, r, R, dR, d2R, div_p, div_n, div);
        double up = 0.0;
        potential_u_from(rho, rho_p, rho_n, tau, tau_p, tau_n, lap, lap_p, lap_n, div, div_p, div_n, ng, x, w, rhopg,
                         r, Up[k], Un[k], up);
        double drho_p, drho_n, drho;
        double J_p, J_n, J;
        density_ddrrho_from(nlj, jmult, llist, ndim, rhomat_p, rhomat_n, r, R, dR, d2R, drho_p, drho_n, drho);
        density_J_from(nlj, jmult, llist, ndim, rhomat_p, rhomat_n, r, R, dR, d2R, J_p, J_n, J);
        potential_w_formula(drho, drho_p, drho_n, J, J_p, J_n, Wp[k], Wn[k]);
        ftn::gather_thread_flags();
    }

    potential_both_kinds(nlj, jmult, llist, ndim, b, x, w, Up, Un, Wp, Wn, &tab, vmat_p, vmat_n);
}

#endif
