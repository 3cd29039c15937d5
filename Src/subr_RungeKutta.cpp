// Classical fourth-order Runge-Kutta step and the fixed-step driver that tabulates the solution.
#include "subr_RungeKutta.hpp"

#include "fortran_format.hpp"
#include "fortran_io.hpp"

namespace {
constexpr int kMaxVars = 50;  // size of the work vectors of one step
}

void rk4(const RkContext& ctx, const double* y, const double* dydx, int n, double x, double h, double* yout,
         RhsFunction rhs) {
    double dym[kMaxVars] = {}, dyt[kMaxVars] = {}, yt[kMaxVars] = {};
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
