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

// Records in the table the integration rkdumb(x1, x2, nstep) as a path of table positions, if
// every radius it visits is tabulated.
void add_integration_path(RkFieldTable& table, double x1, double x2, int nstep);

// rkdumb(ctx, x1, x2, nstep, vstart, derivs, xx, y) for a context whose field table holds that
// integration as a path: the same operations in the same order, with the coefficients of the
// equation read along the path instead of looked up at every evaluation, so the same numbers.
// Returns false, having done nothing, when there is no such path (or the kind index is invalid).
bool rkdumb_along_path(const RkContext& ctx, double x1, double x2, int nstep, const double* vstart, double* xx,
                       double* y);

// Two integrations along paths of the same context, e.g. outward and inward to the matching
// point, advanced side by side in one loop: each gives the numbers of its own
// rkdumb_along_path call, and the notices of the first come before those of the second.
// Returns false, having done nothing, unless both are paths of the table.
bool rkdumb_two_along_paths(const RkContext& ctx, double x1a, double x2a, int nstepa, const double* vstarta,
                            double* xxa, double* ya, double x1b, double x2b, int nstepb, const double* vstartb,
                            double* xxb, double* yb);
