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

// One integration of rkdumb: from x1 to x2 in nstep steps from the start values vstart, the radii
// to xx and the solution to y (as rkdumb writes them).
struct RkIntegration {
    double x1, x2;
    int nstep;
    const double* vstart;
    double* xx;
    double* y;
};

// rkdumb(ctx, x1, x2, nstep, vstart, derivs, xx, y) of the integration for a context whose field
// table holds it as a path: the same operations in the same order, with the coefficients of the
// equation read along the path instead of looked up at every evaluation, so the same numbers.
// Returns false, having done nothing, when there is no such path (or the kind index is invalid).
bool rkdumb_along_path(const RkContext& ctx, const RkIntegration& run);

// One path of a field table with the coefficients of one kind and block gathered along it, for
// integrations at many trial energies. Entry 2j holds the start of step j (j = 0..nstep - 1) and
// 2j + 1 its half step; 2 nstep the accumulated end of the last step (the start of a step is the
// end of the one before: the same radius, so the same table entry) and 2 nstep + 1 the end x2
// itself. alpha = (s - E) / k there, with the rounding of the direct formula. Nothing here
// depends on the energy: the radii after each step (the xx of rkdumb) and the number of steps
// that leave the radius unchanged (a notice of rkdumb each) are kept too.
struct GatheredPath {
    int nstep = 0;
    double x1 = 0.0, h = 0.0, hh = 0.0, h6 = 0.0;
    std::vector<double> s, k, beta;
    std::vector<double> xx;
    int notices = 0;
    // The integration (x1, x2, steps) whose radii xx and notices hold, so that gathering the same
    // integration again (another block, other fields) only gathers the coefficients.
    bool radii_made = false;
    double radii_x1 = 0.0, radii_x2 = 0.0;
    int radii_steps = 0;
};
// Gathers the path of the context's table that rkdumb(x1, x2, nstep) follows for the context's
// kind and block. Returns false when there is no such path (or no table, or an invalid kind).
bool gather_path(const RkContext& ctx, double x1, double x2, int nstep, GatheredPath& g);

// One integration from a gathered path: start values, and the outputs of integrate_gathered.
struct PathIntegration {
    const GatheredPath* path = nullptr;
    const double* vstart = nullptr;
    double* xx = nullptr;
    double* y = nullptr;
};

// The integrations of rkdumb_two_along_paths at energy E from two gathered paths, the notices
// included (those of a first). With all_columns, xx and the three columns of y are written as
// there; without, only column 1 (u at every radius) and the last row of column 2 (u' at the end),
// with the same numbers: what the mismatch of the logarithmic derivatives and the norm need.
void integrate_gathered(const PathIntegration& a, const PathIntegration& b, double E, bool all_columns);
// Integrations runs[0..count-1] of integrate_gathered side by side (up to eight in one loop),
// integration l at energy E[l], each with the numbers of its own call; the notices of each in
// their order.
void integrate_gathered_many(const PathIntegration* runs, const double* E, int count, bool all_columns);
// Two integrations along paths of the same context, e.g. outward and inward to the matching
// point, advanced side by side in one loop: each gives the numbers of its own
// rkdumb_along_path call, and the notices of the first come before those of the second.
// Returns false, having done nothing, unless both are paths of the table.
bool rkdumb_two_along_paths(const RkContext& ctx, const RkIntegration& a, const RkIntegration& b);
