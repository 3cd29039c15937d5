// Simpson's rule on the coordinate mesh and Gauss-Legendre rules on panels.
#include "mesh_rule.hpp"

#include <cstddef>

#include "subr_gaussint.hpp"

// Weights are added, never assigned, so two calls whose points overlap sum at the shared point.
void add_simpson_weights(int nsteps, double h, double* w) {
    if (nsteps <= 0) return;
    if (nsteps == 1) {
        w[0] += 0.5 * h;
        w[1] += 0.5 * h;
        return;
    }
    // Simpson on the first `even` steps, then the three-eighths rule on the last three steps.
    const int even = nsteps % 2 == 0 ? nsteps : nsteps - 3;
    // With nsteps = 5, even = 2: Simpson gives h/3, 4h/3, h/3 to points 0..2, then the
    // three-eighths rule adds 3h/8, 9h/8, 9h/8, 3h/8 to points 2..5, so point 2 holds h/3 + 3h/8.
    for (int k = 0; k < even; k += 2) {
        w[k] += h / 3.0;
        w[k + 1] += 4.0 * h / 3.0;
        w[k + 2] += h / 3.0;
    }
    if (even < nsteps) {
        const double e = 3.0 * h / 8.0;
        w[even] += e;
        w[even + 1] += 3.0 * e;
        w[even + 2] += 3.0 * e;
        w[even + 3] += e;
    }
}

// A negative step count gives all zeros; the inward part writes from index nstep_out, the matching
// point, which so sums both parts' weights.
std::vector<double> mesh_rule_weights(const RkMesh& mesh) {
    std::vector<double> w(static_cast<std::size_t>(mesh.nr() > 0 ? mesh.nr() : 0), 0.0);
    if (mesh.nstep_out < 0 || mesh.nstep_in < 0) return w;
    auto part = [](int steps, double length, double* at) {
        if (steps > 0) add_simpson_weights(steps, length / static_cast<double>(steps), at);
    };
    part(mesh.nstep_out, mesh.rmatch - mesh.rmin, w.data());
    part(mesh.nstep_in, mesh.rmax - mesh.rmatch, w.data() + mesh.nstep_out);
    return w;
}

// With panels = 2, points = 3 on [0, 4]: length is 2, the nodes are t and 2 + 2t for each node t
// of [0, 1], each weight twice its unit one; a non-positive count gives empty vectors.
void panel_gauss_rule(int panels, int points, double a, double b, std::vector<double>& x, std::vector<double>& w) {
    const std::size_t n = static_cast<std::size_t>(points > 0 ? points : 0);
    const std::size_t total = static_cast<std::size_t>(panels > 0 ? panels : 0) * n;
    x.assign(total, 0.0);
    w.assign(total, 0.0);
    if (total == 0) return;
    std::vector<double> t(n), wt(n);
    gausabnew_kept(t.data(), wt.data(), 0.0, 1.0, 1.0, points);
    const double length = (b - a) / static_cast<double>(panels);
    for (int p = 0; p < panels; ++p) {
        const double start = a + static_cast<double>(p) * length;
        for (std::size_t k = 0; k < n; ++k) {
            x[static_cast<std::size_t>(p) * n + k] = start + length * t[k];
            w[static_cast<std::size_t>(p) * n + k] = length * wt[k];
        }
    }
}
