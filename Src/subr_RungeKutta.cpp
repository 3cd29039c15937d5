// Classical fourth-order Runge-Kutta step and the fixed-step driver that tabulates the solution.
#include "subr_RungeKutta.hpp"

#include <cstddef>
#include <cstring>

#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "search_workspace.hpp"
#include "vector_lanes.hpp"

namespace {
constexpr int kMaxVars = 50;  // size of the work vectors of one step
}

void rk4(const RkContext& ctx, const double* y, const double* dydx, int n, double x, double h, double* yout,
         RhsFunction rhs) {
    double yt[kMaxVars] = {};             // the state handed to rhs
    double dym[kMaxVars], dyt[kMaxVars];  // entries 0..n-1 are written by rhs before they are read
    const double hh = 0.5 * h;
    const double h6 = h / 6.0;
    const double xh = x + hh;
    for (int i = 0; i < n; ++i) yt[i] = y[i] + hh * dydx[i];
    rhs(ctx, xh, yt, dyt);
    for (int i = 0; i < n; ++i) yt[i] = y[i] + hh * dyt[i];
    rhs(ctx, xh, yt, dym);
    for (int i = 0; i < n; ++i) {
        yt[i] = y[i] + h * dym[i];
        dym[i] = dyt[i] + dym[i];
    }
    rhs(ctx, x + h, yt, dyt);
    for (int i = 0; i < n; ++i) yout[i] = y[i] + h6 * (dydx[i] + dyt[i] + 2.0 * dym[i]);
}

void rkdumb(const RkContext& ctx, double x1, double x2, int nstep, const double* vstart, RhsFunction rhs, double* xx,
            double* y) {
    const int rows = (nstep > 0 ? nstep : 0) + 1;
    auto Y = [&](int k, int c) -> double& { return y[static_cast<std::size_t>(k - 1) + static_cast<std::size_t>(rows) * (c - 1)]; };
    double v[2] = {vstart[0], vstart[1]};
    double dv[2] = {0.0, 0.0};
    double x = x1;
    xx[0] = x1;
    Y(1, 1) = v[0];
    Y(1, 2) = v[1];
    if (nstep > 0) {
        const double h = (x2 - x1) / static_cast<double>(nstep);
        for (int k = 1; k <= nstep; ++k) {
            rhs(ctx, x, v, dv);
            rk4(ctx, v, dv, 2, x, h, v, rhs);
            if (x + h == x) ftn::notice(ftn::ld("stepsize not significant in rkdumb"));
            x = x + h;
            xx[k] = x;
            Y(k + 1, 1) = v[0];
            Y(k + 1, 2) = v[1];
            Y(k, 3) = dv[1];
        }
    }
    rhs(ctx, x2, v, dv);
    Y(rows, 3) = dv[1];
}

void rkdumb_radii(double x1, double x2, int nstep, std::vector<double>& radii) {
    if (nstep > 0) {
        const double h = (x2 - x1) / static_cast<double>(nstep);
        const double hh = 0.5 * h;
        double x = x1;
        for (int k = 1; k <= nstep; ++k) {
            radii.push_back(x);
            radii.push_back(x + hh);
            radii.push_back(x + h);
            x = x + h;
        }
    }
    radii.push_back(x2);
}

void add_integration_path(RkFieldTable& table, double x1, double x2, int nstep) {
    std::vector<double> radii;
    rkdumb_radii(x1, x2, nstep, radii);
    RkFieldTable::Path path{x1, x2, nstep, {}};
    path.pos.reserve(radii.size());
    for (const double r : radii) {
        const int k = find_field_radius(table, r);
        if (k < 0) return;
        path.pos.push_back(k);
    }
    table.paths.push_back(std::move(path));
}

namespace {

bool same_bits(double u, double v) { return std::memcmp(&u, &v, sizeof u) == 0; }

// One integration from a gathered path at one energy, held in locals of the integrating loop:
// coefficients, step sizes, state, alpha at the start of the next step, and the output columns
// (y2, y3 and xx written only when all columns are wanted).
struct Lane {
    const double *s, *k, *b;
    double E, h, hh, h6;
    double v0, v1, a0;
    double *y1, *y2, *y3;
};

template <bool All>
inline __attribute__((always_inline)) Lane start_lane(const GatheredPath& g, double E, const double* vstart, double* xx, double* y) {
    const std::size_t rows = static_cast<std::size_t>(g.nstep) + 1;
    Lane r{g.s.data(), g.k.data(), g.beta.data(), E, g.h, g.hh, g.h6, vstart[0], vstart[1], 0.0, y, y + rows,
           y + 2 * rows};
    r.a0 = (r.s[0] - E) / r.k[0];
    r.y1[0] = r.v0;
    if constexpr (All) {
        std::memcpy(xx, g.xx.data(), sizeof(double) * rows);
        r.y2[0] = r.v1;
    }
    return r;
}

// Step j (0-based) of the integration: rk4 with derivs written out for the two variables u, u'.
// T is double for one lane, or a vector of doubles for integrations with the same number of
// steps side by side, each lane with the operations of the scalar step.
template <class T>
struct Step {
    T v0, v1, dv1;
};
template <class T>
inline __attribute__((always_inline)) Step<T> rk_step(T v0, T v1, T a0, T a1, T a2, T b0, T b1, T b2, T h, T hh, T h6) {
    const T dv0 = v1;
    const T dv1 = a0 * v0 + b0 * v1;
    T yt0 = v0 + hh * dv0;
    T yt1 = v1 + hh * dv1;
    const T dyt0 = yt1;
    const T dyt1 = a1 * yt0 + b1 * yt1;
    yt0 = v0 + hh * dyt0;
    yt1 = v1 + hh * dyt1;
    T dym0 = yt1;
    T dym1 = a1 * yt0 + b1 * yt1;
    yt0 = v0 + h * dym0;
    yt1 = v1 + h * dym1;
    dym0 = dyt0 + dym0;
    dym1 = dyt1 + dym1;
    const T dyu0 = yt1;
    const T dyu1 = a2 * yt0 + b2 * yt1;
    v0 = v0 + h6 * (dv0 + dyu0 + 2.0 * dym0);
    v1 = v1 + h6 * (dv1 + dyu1 + 2.0 * dym1);
    return {v0, v1, dv1};
}

template <bool All>
inline __attribute__((always_inline)) void run_lane(Lane& r, int from, int to) {
    Lane l = r;  // locals: nothing written through y aliases them
    for (int j = from; j < to; ++j) {
        const std::size_t p = 2 * static_cast<std::size_t>(j);
        // alpha at the half step and at the end; independent of the chain, so they overlap it.
        const double a1 = (l.s[p + 1] - l.E) / l.k[p + 1];
        const double a2 = (l.s[p + 2] - l.E) / l.k[p + 2];
        const Step<double> st = rk_step<double>(l.v0, l.v1, l.a0, a1, a2, l.b[p], l.b[p + 1], l.b[p + 2], l.h, l.hh,
                                                l.h6);
        l.y1[j + 1] = st.v0;
        if constexpr (All) {
            l.y2[j + 1] = st.v1;
            l.y3[j] = st.dv1;
        }
        l.v0 = st.v0;
        l.v1 = st.v1;
        l.a0 = a2;
    }
    r = l;
}

// Steps from..to-1 of N lanes together, each with its own path, energy and state.
template <int N, bool All>
inline __attribute__((always_inline)) void run_group(Lane (&r)[N], int from, int to) {
    using V = typename LanesOf<N>::type;
    const Lane* l = r;
    V E, h, hh, h6, v0, v1, a0;
    for (int i = 0; i < N; ++i) {
        E[i] = l[i].E;
        h[i] = l[i].h;
        hh[i] = l[i].hh;
        h6[i] = l[i].h6;
        v0[i] = l[i].v0;
        v1[i] = l[i].v1;
        a0[i] = l[i].a0;
    }
    for (int j = from; j < to; ++j) {
        const std::size_t p = 2 * static_cast<std::size_t>(j);
        V s1, k1, s2, k2, b0, b1, b2;
        for (int i = 0; i < N; ++i) {
            s1[i] = l[i].s[p + 1];
            k1[i] = l[i].k[p + 1];
            s2[i] = l[i].s[p + 2];
            k2[i] = l[i].k[p + 2];
            b0[i] = l[i].b[p];
            b1[i] = l[i].b[p + 1];
            b2[i] = l[i].b[p + 2];
        }
        const V a1 = (s1 - E) / k1;
        const V a2 = (s2 - E) / k2;
        const Step<V> st = rk_step<V>(v0, v1, a0, a1, a2, b0, b1, b2, h, hh, h6);
        for (int i = 0; i < N; ++i) {
            l[i].y1[j + 1] = st.v0[i];
            if constexpr (All) {
                l[i].y2[j + 1] = st.v1[i];
                l[i].y3[j] = st.dv1[i];
            }
        }
        v0 = st.v0;
        v1 = st.v1;
        a0 = a2;
    }
    for (int i = 0; i < N; ++i) {
        r[i].v0 = v0[i];
        r[i].v1 = v1[i];
        r[i].a0 = a0[i];
    }
}

template <bool All>
inline __attribute__((always_inline)) void finish_lane(const GatheredPath& g, const Lane& r) {
    for (int i = 0; i < g.notices; ++i) ftn::notice(ftn::ld("stepsize not significant in rkdumb"));
    const std::size_t last = 2 * static_cast<std::size_t>(g.nstep) + 1;
    if constexpr (All) {
        r.y3[g.nstep] = ((r.s[last] - r.E) / r.k[last]) * r.v0 + r.b[last] * r.v1;
    } else {
        r.y2[g.nstep] = r.v1;
    }
}

// Integrations runs[0..count-1] (count <= N) in N lanes; lanes past count repeat the last
// integration, which writes the same numbers to the same places again, and are not finished.
template <int N, bool All>
inline __attribute__((always_inline)) void integrate_group(const PathIntegration* runs, const double* E, int count) {
    Lane r[N];
    int common = runs[0].path->nstep;
    for (int l = 0; l < N; ++l) {
        const int k = l < count ? l : count - 1;
        r[l] = start_lane<All>(*runs[k].path, E[k], runs[k].vstart, runs[k].xx, runs[k].y);
        if (runs[k].path->nstep < common) common = runs[k].path->nstep;
    }
    run_group<N, All>(r, 0, common);
    for (int l = 0; l < count; ++l) run_lane<All>(r[l], common, runs[l].path->nstep);
    for (int l = 0; l < count; ++l) finish_lane<All>(*runs[l].path, r[l]);
}

// Two integrations at one energy side by side (the outward and inward ones of an evaluation).
template <bool All>
inline __attribute__((always_inline)) void integrate_two(const GatheredPath& a, const double* vstarta, double* xxa,
                                                         double* ya, const GatheredPath& b, const double* vstartb,
                                                         double* xxb, double* yb, double E) {
    const PathIntegration runs[2] = {{&a, vstarta, xxa, ya}, {&b, vstartb, xxb, yb}};
    const double energies[2] = {E, E};
    integrate_group<2, All>(runs, energies, 2);
}

template <bool All>
inline __attribute__((always_inline)) void integrate_many(const PathIntegration* runs, const double* E, int count) {
    if (count <= 4)
        integrate_group<4, All>(runs, E, count);
    else
        integrate_group<8, All>(runs, E, count);
}

}  // namespace

bool gather_path(const RkContext& ctx, double x1, double x2, int nstep, GatheredPath& g) {
    if (ctx.fields == nullptr || (ctx.q != 1 && ctx.q != 2)) return false;
    const RkFieldTable& t = *ctx.fields;
    const RkFieldTable::Path* path = nullptr;
    for (const RkFieldTable::Path& p : t.paths)
        if (p.nstep == nstep && same_bits(p.x1, x1) && same_bits(p.x2, x2)) path = &p;
    if (path == nullptr) return false;
    const int n = nstep > 0 ? nstep : 0;
    const std::size_t nn = static_cast<std::size_t>(n);
    const std::vector<int>& pos = path->pos;
    if (pos.size() != 3 * nn + 1) return false;
    // The end of every step but the last is the start of the next: one radius, one table entry.
    for (std::size_t j = 0; j + 1 < nn; ++j)
        if (pos[3 * j + 2] != pos[3 * j + 3]) return false;
    const std::size_t nrad = t.r.size();
    const std::size_t q = static_cast<std::size_t>(ctx.q - 1);
    const double* S = t.coef_s.data() + nrad * (static_cast<std::size_t>(ctx.lj - 1) +
                                                 static_cast<std::size_t>(t.nblocks) * q);
    const double* beta = t.coef_beta.data() + nrad * q;
    g.s.resize(2 * nn + 2);
    g.k.resize(2 * nn + 2);
    g.beta.resize(2 * nn + 2);
    auto take = [&](std::size_t e, std::size_t i) {
        const std::size_t k = static_cast<std::size_t>(pos[i]);
        g.s[e] = S[k];
        g.k[e] = t.values[k * kRkFieldCount + 4 + q];
        g.beta[e] = beta[k];
    };
    for (std::size_t j = 0; j < nn; ++j) {
        take(2 * j, 3 * j);
        take(2 * j + 1, 3 * j + 1);
    }
    take(2 * nn, nn > 0 ? 3 * nn - 1 : 0);
    take(2 * nn + 1, 3 * nn);
    g.nstep = n;
    g.x1 = x1;
    g.h = g.hh = g.h6 = 0.0;
    if (nstep > 0) {
        g.h = (x2 - x1) / static_cast<double>(nstep);
        g.hh = 0.5 * g.h;
        g.h6 = g.h / 6.0;
    }
    if (g.radii_made && g.radii_steps == nstep && same_bits(g.radii_x1, x1) && same_bits(g.radii_x2, x2))
        return true;
    g.xx.resize(nn + 1);
    g.notices = 0;
    double x = x1;
    g.xx[0] = x;
    for (std::size_t k = 1; k <= nn; ++k) {
        if (x + g.h == x) ++g.notices;
        x = x + g.h;
        g.xx[k] = x;
    }
    g.radii_made = true;
    g.radii_x1 = x1;
    g.radii_x2 = x2;
    g.radii_steps = nstep;
    return true;
}

// The processor's three-operand vector instructions are used where it has them; the operations
// of every lane are the same either way.
SHF_CLONES_AVX2 void integrate_gathered(const PathIntegration& a, const PathIntegration& b, double E,
                                        bool all_columns) {
    if (all_columns)
        integrate_two<true>(*a.path, a.vstart, a.xx, a.y, *b.path, b.vstart, b.xx, b.y, E);
    else
        integrate_two<false>(*a.path, a.vstart, a.xx, a.y, *b.path, b.vstart, b.xx, b.y, E);
}

SHF_CLONES_AVX512_AVX2 void integrate_gathered_many(
    const PathIntegration* runs, const double* E, int count, bool all_columns) {
    for (int first = 0; first < count; first += 8) {
        const int n = count - first < 8 ? count - first : 8;
        if (all_columns)
            integrate_many<true>(runs + first, E + first, n);
        else
            integrate_many<false>(runs + first, E + first, n);
    }
}

bool rkdumb_along_path(const RkContext& ctx, const RkIntegration& run) {
    GatheredPath own;  // coefficient storage of a context without a workspace
    GatheredPath& g = ctx.work != nullptr ? ctx.work->paths[0] : own;
    if (!gather_path(ctx, run.x1, run.x2, run.nstep, g)) return false;
    Lane r = start_lane<true>(g, ctx.E, run.vstart, run.xx, run.y);
    run_lane<true>(r, 0, g.nstep);
    finish_lane<true>(g, r);
    return true;
}

bool rkdumb_two_along_paths(const RkContext& ctx, const RkIntegration& a, const RkIntegration& b) {
    GatheredPath own[2];  // coefficient storage of a context without a workspace
    GatheredPath* g = ctx.work != nullptr ? ctx.work->paths : own;
    GatheredPath& ga = g[0];
    GatheredPath& gb = g[1];
    if (!gather_path(ctx, a.x1, a.x2, a.nstep, ga) || !gather_path(ctx, b.x1, b.x2, b.nstep, gb)) return false;
    integrate_two<true>(ga, a.vstart, a.xx, a.y, gb, b.vstart, b.xx, b.y, ctx.E);
    return true;
}
