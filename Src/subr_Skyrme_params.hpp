// The table of Skyrme parameter sets, looked up by name.
#pragma once

#include <string_view>

// Fills the ten parameters of the named force; an unknown name ends the run with
// " Wrong input in subr_skyrme_params.".
void skyrme_params(std::string_view force, double& alpha, double& t0, double& t1, double& t2, double& t3, double& x0,
                   double& x1, double& x2, double& x3, double& W0);

// Row k (0-based) of the table: its name and the ten parameters in the order alpha, t0, t1, t2,
// t3, x0, x1, x2, x3, W0. False past the end of the table.
bool builtin_force_row(int k, std::string_view& name, double (&params)[10]);
