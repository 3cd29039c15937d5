// The rules of the simpson quadrature of the coordinate-space stage (rk_mesh.hpp): Simpson's rule on
// the points of the mesh, and Gauss-Legendre rules on consecutive panels for the direct Coulomb
// potential.
#pragma once

#include <vector>

#include "rk_mesh.hpp"

// Adds the weights of the composite Simpson rule on nsteps equal steps of length h (points 0 ..
// nsteps) to w[0 .. nsteps]. An odd count of three or more ends with Simpson's three-eighths rule
// on its last three steps, a single step is the trapezoid; both are exact for cubics (the trapezoid
// for straight lines).
void add_simpson_weights(int nsteps, double h, double* w);

// The weights of Simpson's rule at the nr() points of the mesh: the outward part (rmin to rmatch,
// nstep_out steps) and the inward part (rmatch to rmax, nstep_in steps) each on its own, the
// matching point taking its weight from both. Integrals from rmin, not from 0: below rmin =
// 1e-30 fm every integrand of the stage is below any rounding.
std::vector<double> mesh_rule_weights(const RkMesh& mesh);

// The nodes and weights of `panels` Gauss-Legendre rules of `points` nodes on the equal parts of
// [a, b], in increasing order: the rule of [0, 1] scaled onto each part.
void panel_gauss_rule(int panels, int points, double a, double b, std::vector<double>& x, std::vector<double>& w);
