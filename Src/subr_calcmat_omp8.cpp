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

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "fortran_io.hpp"
#include "kind_block_teams.hpp"
#include "shf_common.hpp"
#include "solver_path.hpp"
#include "subr_densities.hpp"
#include "subr_fields.hpp"
#include "subr_gaussint.hpp"
#include "subr_misc.hpp"

namespace {

constexpr int ng = basis_ngauss;
// Work below which a loop of the iteration runs on the calling thread. The team waits passively,
// so every region wakes sleeping threads; on a two-core machine that others use as well, a region
// of less than about a million instructions of work comes out slower on two threads than on one.
// Products summed over the nodes by the matrix elements of one routine (about 4 instructions each):
constexpr long long element_team_threshold = 250000;
// Matrix elements nlj ndim^2 read by the node densities (about 1900 instructions each):
constexpr long long density_team_threshold = 600;

enum class Fn { R, dR, P };

// The 96 values of one basis function at the nodes: from the tables when there are any,
// otherwise evaluated into buf.
const double* node_values(const BasisNodeTables* t, Fn fn, int n, int l, double b, const double* x, double* buf) {
    if (t != nullptr) {
        const std::vector<double>& c = fn == Fn::R ? t->cR : fn == Fn::dR ? t->cdR : t->cP;
        for (int k = 0; k < ng; ++k) buf[k] = c[t->column_offset(l) + static_cast<std::size_t>(k) * t->ndimp + n];
        return buf;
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

// sums[p] = weighted_sum(parts[p], w) for p < n: one sum after the other on the straightforward
// path, side by side on the fast one (the same numbers).
void weighted_sums(int n, const double* const* parts, const double* w, double* sums) {
    if constexpr (straightforward_build) {
        for (int p = 0; p < n; ++p) sums[p] = weighted_sum(parts[p], w);
    } else {
        gaussmain_side_by_side(n, parts, w, ng, sums);
    }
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
    const double* parts[3] = {f1, f2, f3};
    double sums[3];
    weighted_sums(3, parts, w, sums);
    const double i1 = sums[0], i2 = sums[1], i3 = sums[2];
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
    const double* parts[2] = {f1, f2};
    double sums[2];
    weighted_sums(2, parts, w, sums);
    const double v1 = sums[0], v2 = sums[1];
    return v1 + v2;
}

void store_pair(double* m, int a, int c, int lj, int ndim, double v) {
    m[at3(a + 1, c + 1, lj, ndim, ndim)] = v;
    m[at3(c + 1, a + 1, lj, ndim, ndim)] = v;
}

void free_blocks(const OscillatorBasis& basis, const double* x, const double* w, const BasisNodeTables* tab,
                 double* tfree_p, double* tfree_n) {
    const int nlj = basis.nlj, ndim = basis.ndim;
    const double b = basis.b;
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
void kinetic_block(int lj, const OscillatorBasis& basis, const double* x, const double* w, const double* f,
                   const double* df, const BasisNodeTables* tab, double* tkin) {
    const int ndim = basis.ndim;
    const double b = basis.b;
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

void potential_block(int lj, const OscillatorBasis& basis, const double* x, const double* w, const double* U,
                     const double* W, const BasisNodeTables* tab, double* vmat) {
    const int ndim = basis.ndim;
    const double b = basis.b;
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
// f, df: the kinetic factor and its derivative of protons (0) and neutrons (1) at the nodes.
void kinetic_both_kinds(const OscillatorBasis& basis, const double* x, const double* w, const double* const (&f)[2],
                        const double* const (&df)[2], const BasisNodeTables* tab, double* tkin_p, double* tkin_n) {
    for_kinds_and_blocks(basis.nlj, 0, BlockSchedule::static_chunks, [&](int q, int lj, double*) {
        if (q == 1)
            kinetic_block(lj, basis, x, w, f[0], df[0], tab, tkin_p);
        else
            kinetic_block(lj, basis, x, w, f[1], df[1], tab, tkin_n);
    });
}

// U, W: the central potential and the spin-orbit form factor of protons (0) and neutrons (1).
void potential_both_kinds(const OscillatorBasis& basis, const double* x, const double* w, const double* const (&U)[2],
                          const double* const (&W)[2], const BasisNodeTables* tab, double* vmat_p, double* vmat_n) {
    for_kinds_and_blocks(basis.nlj, 0, BlockSchedule::static_chunks, [&](int q, int lj, double*) {
        if (q == 1)
            potential_block(lj, basis, x, w, U[0], W[0], tab, vmat_p);
        else
            potential_block(lj, basis, x, w, U[1], W[1], tab, vmat_n);
    });
}

}  // namespace

void basis_radial_rule(double* x, double* w) { gausabnew_kept(x, w, 0.0, radial_quadrature_end, 1.0, ng); }

BasisResolution basis_resolution(const OscillatorBasis& basis) {
    const int ndim = basis.ndim;
    const double b = basis.b;
    double x[ng];
    double w[ng];
    basis_radial_rule(x, w);
    BasisResolution res;
    const int ncol = density_basis_columns(basis.nlj);
    for (int n = 0; n < ndim; ++n) {
        for (int l = 0; l < ncol; ++l) {
            double R[ng];  // rnl(n, l, b, x[k])
            for (int k = 0; k < ng; k += radial_lanes)
                radial_values_lanes(n, l, b, x + k, std::min(radial_lanes, ng - k), R + k, nullptr, nullptr, nullptr);
            double norm = 0.0;
            for (int k = 0; k < ng; ++k) {
                const double r = R[k];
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

// Which l < ncol the blocks have.
std::vector<bool> waves_present(int nlj, int ncol) {
    std::vector<bool> present(static_cast<std::size_t>(ncol), false);
    for (int lj = 1; lj <= nlj; ++lj) present[static_cast<std::size_t>(llist[lj - 1])] = true;
    return present;
}

bool tables_fit(const BasisNodeTables& t, const OscillatorBasis& basis, int ncol, const double* x) {
    return t.ndim == basis.ndim && t.ncol == ncol && std::memcmp(&t.b, &basis.b, sizeof basis.b) == 0 &&
           std::memcmp(t.x.data(), x, sizeof(double) * ng) == 0 && t.waves == waves_present(basis.nlj, ncol);
}

std::shared_ptr<BasisNodeTables> make_tables(const OscillatorBasis& basis, int ncol, const double* x) {
    const int ndim = basis.ndim;
    const double b = basis.b;
    auto t = std::make_shared<BasisNodeTables>();
    t->ndim = ndim;
    t->ncol = ncol;
    t->b = b;
    t->x.assign(x, x + ng);
    const std::size_t n = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(ncol) * ng;
    t->ndimp = (ndim + product_sum_lanes - 1) / product_sum_lanes * product_sum_lanes;
    const std::size_t ncolumn = static_cast<std::size_t>(ncol) * ng * static_cast<std::size_t>(t->ndimp);
    for (std::vector<double>* v : {&t->cR, &t->cdR, &t->cP}) v->assign(ncolumn, 0.0);
    static_assert(ng % node_lanes == 0 && node_lanes == radial_lanes);
    const std::size_t nelem = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(ncol);
    for (std::vector<double>* v : {&t->lR, &t->ldR, &t->ld2R}) v->assign(nelem * ng + node_lanes, 0.0);
    NodeLanes* lR = BasisNodeTables::lanes(t->lR);
    NodeLanes* ldR = BasisNodeTables::lanes(t->ldR);
    NodeLanes* ld2R = BasisNodeTables::lanes(t->ld2R);
    BasisNodeTables& tab = *t;
    // The values density_basis_values gives at the nodes, each function evaluated once (at the
    // node_lanes nodes of a lane group side by side) for the lane and the column layouts.
    for_points(ng / node_lanes, [&](int g) {
        const int k0 = node_lanes * g;
        for (int l = 0; l < ncol; ++l) {
            for (int nn = 0; nn < ndim; ++nn) {
                double v[4][radial_lanes];
                radial_values_lanes(nn, l, b, x + k0, radial_lanes, v[0], v[1], v[2], v[3]);
                const std::size_t o = static_cast<std::size_t>(g) * nelem + at2(nn + 1, l + 1, ndim);
                for (int i = 0; i < radial_lanes; ++i) {
                    lR[o][i] = v[0][i];
                    ldR[o][i] = v[1][i];
                    ld2R[o][i] = v[2][i];
                    const std::size_t oc = tab.column_offset(l) + static_cast<std::size_t>(k0 + i) * tab.ndimp + nn;
                    tab.cR[oc] = v[0][i];
                    tab.cdR[oc] = v[1][i];
                    tab.cP[oc] = v[3][i];
                }
            }
        }
    });
    for (std::vector<double>* v : {&t->x2R, &t->cent}) v->assign(n, 0.0);
    t->waves = waves_present(basis.nlj, ncol);
    for (int l = 0; l < ncol; ++l) {
        if (!t->waves[static_cast<std::size_t>(l)]) continue;  // no element reads them
        const double dl = static_cast<double>(l);
        const double dl1 = static_cast<double>(l + 1);
        for (int nn = 0; nn < ndim; ++nn) {
            const std::size_t ob = BasisNodeTables::block_offset(nn, l, ndim);
            for (int k = 0; k < ng; ++k) {
                const std::size_t oc = t->column_offset(l) + static_cast<std::size_t>(k) * t->ndimp + nn;
                const double x2 = x[k] * x[k];
                const double x2R = x2 * t->cR[oc];
                t->x2R[ob + k] = x2R;
                t->cent[ob + k] = x2R * dl * dl1 / x2;
            }
        }
    }
    return t;
}

}  // namespace

std::shared_ptr<const BasisNodeTables> basis_node_tables(const OscillatorBasis& basis, const double* x) {
    static std::mutex guard;
    static std::shared_ptr<const BasisNodeTables> kept;
    const OscillatorBasis nonnegative{basis.nlj, basis.ndim < 0 ? 0 : basis.ndim, basis.b};
    const int ncol = density_basis_columns(basis.nlj);
    const std::lock_guard<std::mutex> lock(guard);
    if (!kept || !tables_fit(*kept, nonnegative, ncol, x)) kept = make_tables(nonnegative, ncol, x);
    return kept;
}

namespace {

struct DensityKey {
    int nlj = -1, ndim = -1;
    double b = 0.0;
    std::vector<double> dp, dn;
};

bool same_bits(const double* a, const std::vector<double>& b) {
    return b.empty() || std::memcmp(a, b.data(), sizeof(double) * b.size()) == 0;
}

bool key_fits(const DensityKey& k, const OscillatorBasis& basis, const double* dp, const double* dn) {
    return k.nlj == basis.nlj && k.ndim == basis.ndim && std::memcmp(&k.b, &basis.b, sizeof basis.b) == 0 &&
           same_bits(dp, k.dp) && same_bits(dn, k.dn);
}

}  // namespace

std::shared_ptr<const BasisNodeDensities> basis_node_densities(const OscillatorBasis& basis, const double* rhomat_p,
                                                               const double* rhomat_n) {
    static std::mutex guard;
    static DensityKey key;
    static std::shared_ptr<const BasisNodeDensities> kept;
    const std::lock_guard<std::mutex> lock(guard);
    if (kept && key_fits(key, basis, rhomat_p, rhomat_n)) return kept;
    const int nlj = basis.nlj, ndim = basis.ndim;

    double x[ng];
    double w[ng];
    basis_radial_rule(x, w);
    const std::shared_ptr<const BasisNodeTables> tables = basis_node_tables(basis, x);
    const BasisNodeTables& tab = *tables;
    auto made = std::make_shared<BasisNodeDensities>();
    made->values.assign(static_cast<std::size_t>(18) * ng, 0.0);
    double* v = made->values.data();
    // node_lanes nodes at a time; every lane is computed as the kernel computes its node alone.
    const std::size_t nelem = static_cast<std::size_t>(tab.ndim) * static_cast<std::size_t>(tab.ncol);
    constexpr int ngroups = ng / node_lanes;
    const bool team = static_cast<long long>(nlj) * ndim * ndim >= density_team_threshold;
    for_points(
        ngroups,
        [&](int g) {
        const std::size_t o = static_cast<std::size_t>(g) * nelem;
        NodeLanes r;
        for (int k = 0; k < node_lanes; ++k) r[k] = x[node_lanes * g + k];
        NodeLanes out[18];
        density_all_lanes_from(basis, rhomat_p, rhomat_n, r,
                               {BasisNodeTables::lanes(tab.lR) + o, BasisNodeTables::lanes(tab.ldR) + o,
                                BasisNodeTables::lanes(tab.ld2R) + o},
                               out);
        for (int q = 0; q < 18; ++q)
            for (int k = 0; k < node_lanes; ++k) v[static_cast<std::size_t>(q) * ng + node_lanes * g + k] = out[q][k];
        },
        BlockSchedule::static_chunks, team);

    const std::size_t nmat = static_cast<std::size_t>(ndim < 0 ? 0 : ndim) * static_cast<std::size_t>(ndim < 0 ? 0 : ndim) *
                             static_cast<std::size_t>(nlj < 0 ? 0 : nlj);
    key.nlj = nlj;
    key.ndim = ndim;
    key.b = basis.b;
    key.dp.assign(rhomat_p, rhomat_p + nmat);
    key.dn.assign(rhomat_n, rhomat_n + nmat);
    kept = std::move(made);
    return kept;
}

// ---------------------------------------------------------------------------------------
// Straightforward versions.

void calcfree_reference(int nlj, const int*, int ndim, double b, double* tfree_p, double* tfree_n) {
    double x[ng];
    double w[ng];
    basis_radial_rule(x, w);
    free_blocks({nlj, ndim, b}, x, w, nullptr, tfree_p, tfree_n);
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
    for_points(ng, [&](int k) {
        kinefact(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, x[k], fp[k], fn[k]);
        ddrkinef(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, x[k], dfp[k], dfn[k]);
    });

    kinetic_both_kinds({nlj, ndim, b}, x, w, {fp, fn}, {dfp, dfn}, nullptr, tkin_p, tkin_n);
}

void calcvmat_reference(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
                        const double* rhomat_n, double* vmat_p, double* vmat_n) {
    double x[ng];
    double w[ng];
    basis_radial_rule(x, w);

    double rhopg[ng];
    for_points(ng, [&](int k) {
        double rn = 0.0;
        double rt = 0.0;
        density_rho(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, x[k], rhopg[k], rn, rt);
    });

    double Up[ng];  // U_p + V_C
    double Un[ng];
    double Wp[ng];
    double Wn[ng];
    for_points(ng, [&](int k) {
        double up = 0.0;
        potential_u(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, ng, x, w, rhopg, x[k], Up[k], Un[k], up);
        potential_w(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, x[k], Wp[k], Wn[k]);
    });

    potential_both_kinds({nlj, ndim, b}, x, w, {Up, Un}, {Wp, Wn}, nullptr, vmat_p, vmat_n);
}

// ---------------------------------------------------------------------------------------
// Table-driven versions.

namespace {

// The partial waves of the blocks: every l a block has, in order of first appearance, with the
// blocks that have it. The free and the kinetic matrices depend on l alone, and the central part
// of the potential matrix as well; those are formed once per wave and stored into each of its blocks.
struct Waves {
    std::vector<int> l;
    std::vector<std::vector<int>> blocks;
};

Waves waves_of(int nlj) {
    Waves v;
    for (int lj = 1; lj <= nlj; ++lj) {
        const int l = llist[lj - 1];
        const auto it = std::find(v.l.begin(), v.l.end(), l);
        if (it == v.l.end()) {
            v.l.push_back(l);
            v.blocks.push_back({lj});
        } else {
            v.blocks[static_cast<std::size_t>(it - v.l.begin())].push_back(lj);
        }
    }
    return v;
}

// The element integrands are products (A_a)(x_k) C_c(x_k) of a factor of the row function a and
// a basis function of the column c, grouped as in the element formulas above: the row factors A
// are formed at the nodes once per row, the sums of a row over its columns c <= a side by side.
const double* block_row(const std::vector<double>& v, const BasisNodeTables& t, int a, int l) {
    return v.data() + BasisNodeTables::block_offset(a, l, t.ndim);
}
const double* columns(const std::vector<double>& v, const BasisNodeTables& t, int l) {
    return v.data() + t.column_offset(l);
}

// Free kinetic elements of wave l times hbar^2/2m of both kinds, stored into its blocks.
void free_wave(const BasisNodeTables& t, int l, const std::vector<int>& blocks, const double* x, const double* w,
               double hb_p, double hb_n, double* tfree_p, double* tfree_n) {
    const int ndim = t.ndim;
    const double dl = static_cast<double>(l);
    const double dl1 = static_cast<double>(l + 1);
    std::vector<double> s(2 * static_cast<std::size_t>(t.ndimp));
    double A2[ng];
    const double* C[2] = {columns(t.cP, t, l), columns(t.cR, t, l)};
    double* out[2] = {s.data(), s.data() + t.ndimp};
    for (int a = 0; a < ndim; ++a) {
        const double* xR = block_row(t.x2R, t, a, l);
        for (int k = 0; k < ng; ++k) {
            const double x2 = x[k] * x[k];
            A2[k] = xR[k] * (dl * dl1 / x2);
        }
        const double* A[2] = {xR, A2};
        gauss_product_sums(2, A, C, static_cast<std::size_t>(t.ndimp), w, ng, a + 1, out);
        for (int c = 0; c <= a; ++c) {
            const double e = out[0][c] + out[1][c];
            for (const int lj : blocks) {
                store_pair(tfree_p, a, c, lj, ndim, hb_p * e);
                store_pair(tfree_n, a, c, lj, ndim, hb_n * e);
            }
        }
    }
}

// Kinetic elements of wave l of one kind (f = hbar^2/2m*, df its derivative), stored into its blocks.
void kinetic_wave(const BasisNodeTables& t, int l, const std::vector<int>& blocks, const double* w, const double* f,
                  const double* df, double* tkin) {
    const int ndim = t.ndim;
    std::vector<double> s(3 * static_cast<std::size_t>(t.ndimp));
    double A1[ng];
    double A2[ng];
    double A3[ng];
    const double* C[3] = {columns(t.cP, t, l), columns(t.cR, t, l), columns(t.cdR, t, l)};
    const double* A[3] = {A1, A2, A3};
    double* out[3] = {s.data(), s.data() + t.ndimp, s.data() + 2 * t.ndimp};
    for (int a = 0; a < ndim; ++a) {
        const double* xR = block_row(t.x2R, t, a, l);
        const double* ce = block_row(t.cent, t, a, l);
        for (int k = 0; k < ng; ++k) {
            A1[k] = xR[k] * f[k];
            A2[k] = ce[k] * f[k];
            A3[k] = xR[k] * df[k];
        }
        gauss_product_sums(3, A, C, static_cast<std::size_t>(t.ndimp), w, ng, a + 1, out);
        for (int c = 0; c <= a; ++c) {
            const double e = out[0][c] + out[1][c] - out[2][c];
            for (const int lj : blocks) store_pair(tkin, a, c, lj, ndim, e);
        }
    }
}

// Potential elements of the blocks of wave l of one kind (U central, Wx = W/x at the nodes).
void potential_wave(const BasisNodeTables& t, int l, const std::vector<int>& blocks, const double* w, const double* U,
                    const double* Wx, double* vmat) {
    const int ndim = t.ndim;
    const std::size_t nterms = 1 + blocks.size();
    std::vector<double> A(nterms * ng);
    std::vector<double> s(nterms * static_cast<std::size_t>(t.ndimp));
    std::vector<double> so(blocks.size());
    for (std::size_t j = 0; j < blocks.size(); ++j) so[j] = spin_orbit_factor(jmult[blocks[j] - 1], l);
    double B[ng];
    const double* cR = columns(t.cR, t, l);
    for (int a = 0; a < ndim; ++a) {
        const double* xR = block_row(t.x2R, t, a, l);
        for (int k = 0; k < ng; ++k) {
            A[static_cast<std::size_t>(k)] = xR[k] * U[k];
            B[k] = xR[k] * Wx[k];
        }
        for (std::size_t j = 0; j < blocks.size(); ++j) {
            double* Aj = A.data() + (j + 1) * ng;
            for (int k = 0; k < ng; ++k) Aj[k] = B[k] * so[j];
        }
        for (std::size_t first = 0; first < nterms; first += 3) {
            const int k = static_cast<int>(std::min<std::size_t>(3, nterms - first));
            const double* Ak[3];
            const double* Ck[3] = {cR, cR, cR};
            double* out[3];
            for (int i = 0; i < k; ++i) {
                Ak[i] = A.data() + (first + static_cast<std::size_t>(i)) * ng;
                out[i] = s.data() + (first + static_cast<std::size_t>(i)) * static_cast<std::size_t>(t.ndimp);
            }
            gauss_product_sums(k, Ak, Ck, static_cast<std::size_t>(t.ndimp), w, ng, a + 1, out);
        }
        for (std::size_t j = 0; j < blocks.size(); ++j) {
            const double* v1 = s.data();
            const double* v2 = s.data() + (j + 1) * static_cast<std::size_t>(t.ndimp);
            for (int c = 0; c <= a; ++c) store_pair(vmat, a, c, blocks[j], ndim, v1[c] + v2[c]);
        }
    }
}

// body(q, i) for the kinds q = 1, 2 and the waves i, each pair on one thread; over the team when
// `parallel`, otherwise on the calling thread.
template <class Body>
void for_kinds_and_waves(int nwaves, bool parallel, const Body& body) {
    const int nunits = 2 * nwaves;
    if (!parallel) {
        for (int u = 0; u < nunits; ++u) body(u / nwaves + 1, u % nwaves);
        return;
    }
    for_points(nunits, [&](int u) { body(u / nwaves + 1, u % nwaves); }, BlockSchedule::dynamic_one);
}

// Whether the elements of nwaves waves with `terms` sums each are worth the team.
bool elements_in_parallel(int nwaves, int ndim, int terms) {
    const long long work = static_cast<long long>(nwaves) * terms * ndim * (ndim + 1) / 2 * ng;
    return work >= element_team_threshold;
}

void calcfree_tabulated(int nlj, const int*, int ndim, double b, double* tfree_p, double* tfree_n) {
    double x[ng];
    double w[ng];
    basis_radial_rule(x, w);
    const std::shared_ptr<const BasisNodeTables> tables = basis_node_tables({nlj, ndim, b}, x);
    const BasisNodeTables& tab = *tables;
    const double hb_p = constant.hbarc * constant.hbarc / (2.0 * mass.mass_p);
    const double hb_n = constant.hbarc * constant.hbarc / (2.0 * mass.mass_n);
    const Waves waves = waves_of(nlj);
    for (std::size_t i = 0; i < waves.l.size(); ++i)
        free_wave(tab, waves.l[i], waves.blocks[i], x, w, hb_p, hb_n, tfree_p, tfree_n);
}

// What the matrices of one iteration read: the rule of the basis stage, the basis functions at its
// nodes and the densities of the density matrices there.
struct NodeInputs {
    double x[ng];
    double w[ng];
    std::shared_ptr<const BasisNodeTables> tables;
    std::shared_ptr<const BasisNodeDensities> densities;
};

void node_inputs(const OscillatorBasis& basis, const double* rhomat_p, const double* rhomat_n, NodeInputs& in) {
    basis_radial_rule(in.x, in.w);
    in.tables = basis_node_tables(basis, in.x);
    in.densities = basis_node_densities(basis, rhomat_p, rhomat_n);
}

void calckine_tabulated(int nlj, const int*, const int*, int ndim, double b, const double* rhomat_p,
                        const double* rhomat_n, double* tkin_p, double* tkin_n) {
    NodeInputs in;
    node_inputs({nlj, ndim, b}, rhomat_p, rhomat_n, in);
    const double* w = in.w;
    const BasisNodeTables& tab = *in.tables;
    const BasisNodeDensities* dens = in.densities.get();
    using D = BasisNodeDensities;
    const double* rho[3] = {dens->of(D::rho, 0), dens->of(D::rho, 1), dens->of(D::rho, 2)};
    const double* drho[3] = {dens->of(D::ddrrho, 0), dens->of(D::ddrrho, 1), dens->of(D::ddrrho, 2)};
    double fp[ng];
    double fn[ng];
    double dfp[ng];
    double dfn[ng];
    for (int k = 0; k < ng; ++k) {
        kinefact_formula(rho[2][k], rho[0][k], rho[1][k], fp[k], fn[k]);
        ddrkinef_formula(drho[2][k], drho[0][k], drho[1][k], dfp[k], dfn[k]);
    }

    const Waves waves = waves_of(nlj);
    const int nwaves = static_cast<int>(waves.l.size());
    for_kinds_and_waves(nwaves, elements_in_parallel(nwaves, ndim, 3), [&](int q, int i) {
        const std::size_t iw = static_cast<std::size_t>(i);
        if (q == 1)
            kinetic_wave(tab, waves.l[iw], waves.blocks[iw], w, fp, dfp, tkin_p);
        else
            kinetic_wave(tab, waves.l[iw], waves.blocks[iw], w, fn, dfn, tkin_n);
    });
}

void calcvmat_tabulated(int nlj, const int*, const int*, int ndim, double b, const double* rhomat_p,
                        const double* rhomat_n, double* vmat_p, double* vmat_n, CoulombNumerators& coulomb) {
    NodeInputs in;
    node_inputs({nlj, ndim, b}, rhomat_p, rhomat_n, in);
    const double* x = in.x;
    const double* w = in.w;
    const BasisNodeTables& tab = *in.tables;
    const BasisNodeDensities& dens = *in.densities;
    using D = BasisNodeDensities;
    const double* rhopg = dens.of(D::rho, 0);

    double Up[ng];  // U_p + V_C
    double Un[ng];
    double Wp[ng];
    double Wn[ng];
    // A few hundred thousand instructions whatever ndim: on the calling thread.
    on_calling_thread([&] {
        for (int k = 0; k < ng; ++k) {
            auto at = [&dens, k](int d, int c) { return dens.of(d, c)[k]; };
            double up = 0.0;
            const LocalDensities local{at(D::rho, 2),    at(D::rho, 0),    at(D::rho, 1),    at(D::tau, 2),
                                       at(D::tau, 0),    at(D::tau, 1),    at(D::laprho, 2), at(D::laprho, 0),
                                       at(D::laprho, 1), at(D::divJ, 2),   at(D::divJ, 0),   at(D::divJ, 1)};
            potential_u_from(local, CoulombTable{ng, x, w, rhopg}, x[k], Up[k], Un[k], up, &coulomb);
            potential_w_formula(at(D::ddrrho, 2), at(D::ddrrho, 0), at(D::ddrrho, 1), at(D::J, 2), at(D::J, 0),
                                at(D::J, 1), Wp[k], Wn[k]);
        }
    });
    double Wxp[ng];
    double Wxn[ng];
    for (int k = 0; k < ng; ++k) {
        Wxp[k] = Wp[k] / x[k];
        Wxn[k] = Wn[k] / x[k];
    }

    const Waves waves = waves_of(nlj);
    const int nwaves = static_cast<int>(waves.l.size());
    for_kinds_and_waves(nwaves, elements_in_parallel(nwaves, ndim, 3), [&](int q, int i) {
        const std::size_t iw = static_cast<std::size_t>(i);
        if (q == 1)
            potential_wave(tab, waves.l[iw], waves.blocks[iw], w, Up, Wxp, vmat_p);
        else
            potential_wave(tab, waves.l[iw], waves.blocks[iw], w, Un, Wxn, vmat_n);
    });
}

}  // namespace

void calcfree(int nlj, const int* llist, int ndim, double b, double* tfree_p, double* tfree_n) {
    if constexpr (straightforward_build)
        calcfree_reference(nlj, llist, ndim, b, tfree_p, tfree_n);
    else
        calcfree_tabulated(nlj, llist, ndim, b, tfree_p, tfree_n);
}

void calckine(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
              const double* rhomat_n, double* tkin_p, double* tkin_n) {
    if constexpr (straightforward_build)
        calckine_reference(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, tkin_p, tkin_n);
    else
        calckine_tabulated(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, tkin_p, tkin_n);
}

void calcvmat(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
              const double* rhomat_n, double* vmat_p, double* vmat_n) {
    CoulombNumerators coulomb;  // for this call alone
    calcvmat(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, vmat_p, vmat_n, coulomb);
}

void calcvmat(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
              const double* rhomat_n, double* vmat_p, double* vmat_n, CoulombNumerators& coulomb) {
    if constexpr (straightforward_build)
        calcvmat_reference(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, vmat_p, vmat_n);
    else
        calcvmat_tabulated(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, vmat_p, vmat_n, coulomb);
}
