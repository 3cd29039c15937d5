// Classical fourth-order Runge-Kutta step and the fixed-step driver that tabulates the solution.
#include "subr_RungeKutta.hpp"

#include <cstddef>
#include <cstring>

#include "fortran_format.hpp"
#include "fortran_io.hpp"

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

// One integration along a path: coefficients, state and output of rkdumb_along_path.
struct PathRun {
    std::vector<double> a, b;
    const double* vstart;
    double* xx;
    double *Y1, *Y2, *Y3;
    int nstep, rows;
    double v0, v1, x, h, hh, h6;
    int notices = 0;
};

bool prepare_path(const RkContext& ctx, double x1, double x2, int nstep, const double* vstart, double* xx, double* y,
                  PathRun& run) {
    const RkFieldTable& t = *ctx.fields;
    const RkFieldTable::Path* path = nullptr;
    for (const RkFieldTable::Path& p : t.paths)
        if (p.nstep == nstep && same_bits(p.x1, x1) && same_bits(p.x2, x2)) path = &p;
    if (path == nullptr) return false;
    const std::size_t nrad = t.r.size();
    const std::size_t q = static_cast<std::size_t>(ctx.q - 1);
    const double* S = t.coef_s.data() + nrad * (static_cast<std::size_t>(ctx.lj - 1) +
                                                 static_cast<std::size_t>(t.nblocks) * q);
    const double* beta = t.coef_beta.data() + nrad * q;
    const std::size_t npos = path->pos.size();
    run.a.resize(npos);
    run.b.resize(npos);
    for (std::size_t i = 0; i < npos; ++i) {
        const std::size_t k = static_cast<std::size_t>(path->pos[i]);
        run.a[i] = (S[k] - ctx.E) / t.values[k * kRkFieldCount + 4 + q];
        run.b[i] = beta[k];
    }
    run.vstart = vstart;
    run.xx = xx;
    run.nstep = nstep > 0 ? nstep : 0;
    run.rows = run.nstep + 1;
    run.Y1 = y;
    run.Y2 = y + run.rows;
    run.Y3 = y + 2 * static_cast<std::size_t>(run.rows);
    run.v0 = vstart[0];
    run.v1 = vstart[1];
    run.x = x1;
    run.h = run.hh = run.h6 = 0.0;
    if (nstep > 0) {
        run.h = (x2 - x1) / static_cast<double>(nstep);
        run.hh = 0.5 * run.h;
        run.h6 = run.h / 6.0;
    }
    run.notices = 0;
    return true;
}

void start_path(PathRun& r) {
    r.xx[0] = r.x;
    r.Y1[0] = r.v0;
    r.Y2[0] = r.v1;
}

// Step k of the integration: rk4 with derivs written out for the two variables u, u'.
inline void path_step(PathRun& r, int k) {
    const double* a = r.a.data();
    const double* b = r.b.data();
    const double h = r.h, hh = r.hh, h6 = r.h6;
    double v0 = r.v0, v1 = r.v1;
    const std::size_t p = 3 * static_cast<std::size_t>(k - 1);
    const double dv0 = v1;
    const double dv1 = a[p] * v0 + b[p] * v1;
    double yt0 = v0 + hh * dv0;
    double yt1 = v1 + hh * dv1;
    const double dyt0 = yt1;
    const double dyt1 = a[p + 1] * yt0 + b[p + 1] * yt1;
    yt0 = v0 + hh * dyt0;
    yt1 = v1 + hh * dyt1;
    double dym0 = yt1;
    double dym1 = a[p + 1] * yt0 + b[p + 1] * yt1;
    yt0 = v0 + h * dym0;
    yt1 = v1 + h * dym1;
    dym0 = dyt0 + dym0;
    dym1 = dyt1 + dym1;
    const double dyu0 = yt1;
    const double dyu1 = a[p + 2] * yt0 + b[p + 2] * yt1;
    v0 = v0 + h6 * (dv0 + dyu0 + 2.0 * dym0);
    v1 = v1 + h6 * (dv1 + dyu1 + 2.0 * dym1);
    if (r.x + h == r.x) ++r.notices;
    r.x = r.x + h;
    r.xx[k] = r.x;
    r.Y1[k] = v0;
    r.Y2[k] = v1;
    r.Y3[k - 1] = dv1;
    r.v0 = v0;
    r.v1 = v1;
}

void finish_path(PathRun& r) {
    for (int i = 0; i < r.notices; ++i) ftn::notice(ftn::ld("stepsize not significant in rkdumb"));
    const std::size_t last = r.a.size() - 1;
    r.Y3[r.rows - 1] = r.a[last] * r.v0 + r.b[last] * r.v1;
}

}  // namespace

bool rkdumb_along_path(const RkContext& ctx, double x1, double x2, int nstep, const double* vstart, double* xx,
                       double* y) {
    if (ctx.fields == nullptr || (ctx.q != 1 && ctx.q != 2)) return false;
    thread_local PathRun run;  // coefficient storage grown once per thread
    if (!prepare_path(ctx, x1, x2, nstep, vstart, xx, y, run)) return false;
    start_path(run);
    for (int k = 1; k <= run.nstep; ++k) path_step(run, k);
    finish_path(run);
    return true;
}

bool rkdumb_two_along_paths(const RkContext& ctx, double x1a, double x2a, int nstepa, const double* vstarta,
                            double* xxa, double* ya, double x1b, double x2b, int nstepb, const double* vstartb,
                            double* xxb, double* yb) {
    if (ctx.fields == nullptr || (ctx.q != 1 && ctx.q != 2)) return false;
    thread_local PathRun ra, rb;  // coefficient storage grown once per thread
    if (!prepare_path(ctx, x1a, x2a, nstepa, vstarta, xxa, ya, ra) ||
        !prepare_path(ctx, x1b, x2b, nstepb, vstartb, xxb, yb, rb))
        return false;
    start_path(ra);
    start_path(rb);
    const int both = ra.nstep < rb.nstep ? ra.nstep : rb.nstep;
    for (int k = 1; k <= both; ++k) {
        path_step(ra, k);
        path_step(rb, k);
    }
    for (int k = both + 1; k <= ra.nstep; ++k) path_step(ra, k);
    for (int k = both + 1; k <= rb.nstep; ++k) path_step(rb, k);
    finish_path(ra);
    finish_path(rb);
    return true;
}
