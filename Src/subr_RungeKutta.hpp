// Classical fourth-order Runge-Kutta: one step, and a fixed-step driver that tabulates the
// solution with its second derivative.
#pragma once

#include "subr_derivs.hpp"

using RhsFunction = void (*)(const RkContext& ctx, double x, const double* y, double* dydx);

void rk4(const RkContext& ctx, const double* y, const double* dydx, int n, double x, double h, double* yout,
         RhsFunction rhs);
// xx(1..nstep+1), y(1..nstep+1, 1..3) column-major: u, du/dr, d2u/dr2.
void rkdumb(const RkContext& ctx, double x1, double x2, int nstep, const double* vstart, RhsFunction rhs, double* xx,
            double* y);
