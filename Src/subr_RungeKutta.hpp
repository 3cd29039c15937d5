// Classical fourth-order Runge-Kutta: one step, and a fixed-step driver that tabulates the
// solution with its second derivative.
#pragma once

#include <vector>

#include "subr_derivs.hpp"

using RhsFunction = void (*)(const RkContext& ctx, double x, const double* y, double* dydx);

void rk4(const RkContext& ctx, const double* y, const double* dydx, int n, double x, double h, double* yout,
         RhsFunction rhs);
// xx(1..nstep+1), y(1..nstep+1, 1..3) column-major: u, du/dr, d2u/dr2.
void rkdumb(const RkContext& ctx, double x1, double x2, int nstep, const double* vstart, RhsFunction rhs, double* xx,
            double* y);

// Appends every radius at which rkdumb(x1, x2, nstep) evaluates the right-hand side: the
// accumulated step starts, the half-step and full-step points of each step, and x2 itself.
void rkdumb_radii(double x1, double x2, int nstep, std::vector<double>& radii);
