// The Broyden mixer on linear fixed-point problems x = M x + b: Broyden's method reaches the fixed
// point of an n-dimensional linear map in at most 2n steps (Gay, 1979), where linear mixing needs
// hundreds; the regularisation w0 may cost a step or two beyond that.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "broyden.hpp"

namespace {

// x -> M x + b with M = S diag(lambda) S^-1 for a fixed well-conditioned S; lambda in (-1, 1) so
// that the fixed point exists.
struct LinearMap {
    int n;
    std::vector<double> M, b;
    std::vector<double> apply(const std::vector<double>& x) const {
        std::vector<double> y(b);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) y[i] += M[i * n + j] * x[j];
        return y;
    }
};

LinearMap make_map(const std::vector<double>& lambda) {
    const int n = static_cast<int>(lambda.size());
    LinearMap m{n, std::vector<double>(n * n, 0.0), std::vector<double>(n)};
    // S = I + 0.3 * (upper triangle of ones): S^-1 is known in closed form through back substitution;
    // build M = S D S^-1 column by column by solving S y = e_j.
    auto S = [&](int i, int j) { return i == j ? 1.0 : (j > i ? 0.3 : 0.0); };
    std::vector<double> Sinv(n * n, 0.0);
    for (int j = 0; j < n; ++j) {
        for (int i = n - 1; i >= 0; --i) {
            double v = i == j ? 1.0 : 0.0;
            for (int k = i + 1; k < n; ++k) v -= S(i, k) * Sinv[k * n + j];
            Sinv[i * n + j] = v;
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double v = 0.0;
            for (int k = 0; k < n; ++k) v += S(i, k) * lambda[k] * Sinv[k * n + j];
            m.M[i * n + j] = v;
        }
    for (int i = 0; i < n; ++i) m.b[i] = 1.0 + 0.5 * i;
    return m;
}

// Iterations until max |F(x) - x| < tol, at most `limit`.
int steps_to_converge(const LinearMap& map, BroydenSettings s, double tol, int limit) {
    std::vector<double> x(map.n, 0.0);
    BroydenHistory h = broyden_history(static_cast<std::size_t>(map.n), s);
    for (int it = 1; it <= limit; ++it) {
        const std::vector<double> y = map.apply(x);
        double r = 0.0;
        for (int k = 0; k < map.n; ++k) r = std::max(r, std::fabs(y[k] - x[k]));
        if (r < tol) return it;
        EXPECT_TRUE(broyden_mix(h, x.data(), y.data(), x.data()));
        EXPECT_EQ(h.residual, r);
    }
    return limit + 1;
}

TEST(BroydenMixer, SolvesALinearMapInAtMostTwiceItsDimension) {
    const LinearMap m3 = make_map({0.95, -0.6, 0.3});
    const LinearMap m6 = make_map({0.97, 0.9, -0.8, 0.5, 0.2, -0.1});
    BroydenSettings s;
    s.alpha = 0.5;
    s.history = 10;
    EXPECT_LE(steps_to_converge(m3, s, 1e-10, 200), 2 * 3 + 2);
    EXPECT_LE(steps_to_converge(m6, s, 1e-10, 200), 2 * 6 + 2);
    // Without a history it is linear mixing: a contraction of 0.975 per step for the slow mode.
    s.history = 0;
    EXPECT_GT(steps_to_converge(m3, s, 1e-10, 200), 200);
}

TEST(BroydenMixer, FirstStepIsLinearMixingAndNonFiniteValuesAreRefused) {
    BroydenHistory h = broyden_history(2, BroydenSettings{0.25, 5, 0.01});
    const double in[2] = {1.0, 2.0}, out[2] = {3.0, -2.0};
    double next[2];
    ASSERT_TRUE(broyden_mix(h, in, out, next));
    EXPECT_EQ(next[0], 1.0 + 0.25 * 2.0);
    EXPECT_EQ(next[1], 2.0 + 0.25 * -4.0);
    const double bad[2] = {std::numeric_limits<double>::quiet_NaN(), 0.0};
    double untouched[2] = {7.0, 8.0};
    EXPECT_FALSE(broyden_mix(h, in, bad, untouched));
    EXPECT_EQ(untouched[0], 7.0);
}

}  // namespace
