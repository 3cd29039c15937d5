// The BCS equations of one kind: the Fermi energy from the number equation (Newton kept inside a
// bracket), the gap from the gap equation (regula falsi on a bracket, the Fermi energy solved anew
// for every trial gap).
#include "bcs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Hard limits on the iterations: each equation is monotonic on its bracket, so they are never
// reached unless an input is not finite.
constexpr int max_steps = 400;

double occupation_probability(double e, double lambda, double delta) {
    const double d = e - lambda;
    const double E = std::sqrt(d * d + delta * delta);
    return 0.5 * (1.0 - d / E);
}

// lambda with 2 sum Omega v^2 = n at the given gap; false when n is outside (0, 2 sum Omega) or an
// input is not finite.
bool solve_lambda(const std::vector<BcsLevel>& levels, double n, double delta, double start, double& lambda) {
    double capacity = 0.0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const BcsLevel& l : levels) {
        capacity += 2.0 * l.pairs;
        lo = std::min(lo, l.e);
        hi = std::max(hi, l.e);
    }
    if (!(n > 0.0 && n < capacity) || !std::isfinite(lo) || !std::isfinite(hi) || !(delta > 0.0)) return false;
    // The number is 0 far below the levels and the capacity far above them: widen until it brackets n.
    double width = 1.0 + delta;
    lo -= width;
    hi += width;
    for (int k = 0; k < 200 && bcs_number(levels, lo, delta) > n; ++k) lo -= (width *= 2.0);
    for (int k = 0; k < 200 && bcs_number(levels, hi, delta) < n; ++k) hi += (width *= 2.0);
    double x = std::isfinite(start) && start > lo && start < hi ? start : 0.5 * (lo + hi);
    const double tol_n = bcs_tolerance * 1.0e-2 * std::max(1.0, n);
    for (int step = 0; step < max_steps; ++step) {
        double slope = 0.0;
        const double f = bcs_number(levels, x, delta, &slope) - n;
        if (std::fabs(f) <= tol_n) {
            lambda = x;
            return true;
        }
        if (f < 0.0)
            lo = x;
        else
            hi = x;
        double next = slope > 0.0 ? x - f / slope : 0.5 * (lo + hi);
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        if (!(next > lo && next < hi)) {
            // The bracket holds no double between its ends: lambda is as exact as it can be.
            lambda = x;
            return std::fabs(f) <= 1.0e3 * tol_n;
        }
        x = next;
    }
    lambda = x;
    return false;
}

void fill_v2(const std::vector<BcsLevel>& levels, BcsSolution& s) {
    s.v2.resize(levels.size());
    for (std::size_t k = 0; k < levels.size(); ++k) s.v2[k] = occupation_probability(levels[k].e, s.lambda, s.delta);
}

// Whether the pairs fill every level or none: no pairing is possible (a single hole or particle
// outside a closed core once its level is blocked).
bool space_full_or_empty(const std::vector<BcsLevel>& levels, double n) {
    double capacity = 0.0;
    for (const BcsLevel& l : levels) capacity += 2.0 * l.pairs;
    return n <= 0.0 || n >= capacity;
}

}  // namespace

double bcs_number(const std::vector<BcsLevel>& levels, double lambda, double delta, double* slope) {
    double n = 0.0, dn = 0.0;
    for (const BcsLevel& l : levels) {
        const double d = l.e - lambda;
        const double E = std::sqrt(d * d + delta * delta);
        n += 2.0 * l.pairs * 0.5 * (1.0 - d / E);
        dn += l.pairs * delta * delta / (E * E * E);
    }
    if (slope != nullptr) *slope = dn;
    return n;
}

double bcs_gap_sum(const std::vector<BcsLevel>& levels, double lambda, double delta) {
    double s = 0.0;
    for (const BcsLevel& l : levels) {
        const double d = l.e - lambda;
        s += l.pairs / std::sqrt(d * d + delta * delta);
    }
    return s;
}

BcsSolution bcs_constant_gap(const std::vector<BcsLevel>& levels, double n, double delta, double lambda_start) {
    BcsSolution s;
    if (space_full_or_empty(levels, n)) {
        s.converged = true;  // delta 0: the levels are filled by energy
        return s;
    }
    s.delta = delta;
    s.converged = solve_lambda(levels, n, delta, lambda_start, s.lambda);
    s.G = 2.0 / bcs_gap_sum(levels, s.lambda, delta);
    fill_v2(levels, s);
    return s;
}

BcsSolution bcs_constant_strength(const std::vector<BcsLevel>& levels, double n, double G, double lambda_start,
                                  double delta_start) {
    BcsSolution s;
    s.G = G;
    if (space_full_or_empty(levels, n)) {
        s.converged = true;
        return s;
    }
    double lambda = lambda_start;
    // h(Delta) = (G/2) sum Omega/E - 1 at the lambda of that Delta: positive for a gap too small.
    // While the gap is searched, lambda is as close as doubles allow; only the final one must meet
    // the tolerance (at a tiny trial gap the number equation is too steep for it).
    bool ok = true;
    auto h = [&](double delta) {
        double capacity = 0.0;
        for (const BcsLevel& l : levels) capacity += 2.0 * l.pairs;
        ok = ok && n > 0.0 && n < capacity;
        solve_lambda(levels, n, delta, lambda, lambda);
        return 0.5 * G * bcs_gap_sum(levels, lambda, delta) - 1.0;
    };
    constexpr double smallest_gap = 1.0e-7;
    double a = smallest_gap;
    double ha = h(a);
    if (!ok || !(G > 0.0) || !(ha > 0.0)) {
        // No gap: the strength is below the critical one (or the space cannot pair at all).
        s.lambda = lambda;
        s.delta = 0.0;
        s.converged = ok;
        return s;
    }
    double b = std::isfinite(delta_start) && delta_start > smallest_gap ? delta_start : 1.0;
    double hb = h(b);
    for (int k = 0; k < 200 && hb > 0.0; ++k) {
        a = b;
        ha = hb;
        b *= 2.0;
        hb = h(b);
    }
    // Regula falsi with the Illinois correction on [a, b], h(a) > 0 > h(b).
    double x = b, side = 0.0;
    for (int step = 0; step < max_steps && ok; ++step) {
        x = (a * hb - b * ha) / (hb - ha);
        if (!(x > std::min(a, b) && x < std::max(a, b))) x = 0.5 * (a + b);
        const double hx = h(x);
        if (hx == 0.0 || std::fabs(b - a) <= bcs_tolerance * 1.0e-2) break;
        if (hx > 0.0) {
            a = x;
            ha = hx;
            if (side > 0.0) hb *= 0.5;
            side = 1.0;
        } else {
            b = x;
            hb = hx;
            if (side < 0.0) ha *= 0.5;
            side = -1.0;
        }
        if (std::fabs(hx) <= 1.0e-14) break;
    }
    s.delta = x;
    ok = ok && solve_lambda(levels, n, x, lambda, lambda);
    s.lambda = lambda;
    s.converged = ok;
    fill_v2(levels, s);
    return s;
}

double bcs_pairing_energy(const BcsSolution& s) { return s.delta > 0.0 ? -(s.delta * s.delta) / s.G : 0.0; }

double bcs_pairing_energy_v4(const std::vector<BcsLevel>& levels, const BcsSolution& s) {
    double sum = 0.0;
    for (std::size_t k = 0; k < levels.size() && k < s.v2.size(); ++k) sum += levels[k].pairs * s.v2[k] * s.v2[k];
    return -s.G * sum;
}
