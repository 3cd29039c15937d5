// Gauss-Legendre rules: exactness on polynomials, symmetry and weight sums of the finite rule,
// the tangent map onto half-infinite and infinite intervals, refusals, and the weighted sum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "case_names.hpp"
#include "expect_stop.hpp"
#include "subr_gaussint.hpp"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kInf = 1e20;  // beyond the 5e19 threshold: an infinite end

struct Rule {
    std::vector<double> x, w;
};

Rule rule(double a, double b, double scale, int npt) {
    Rule r{std::vector<double>(200, -777.0), std::vector<double>(200, -777.0)};
    gausabnew(r.x.data(), r.w.data(), a, b, scale, npt);
    r.x.resize(npt > 0 ? npt : 0);
    r.w.resize(npt > 0 ? npt : 0);
    return r;
}

// Legendre polynomial P_d(t) by the three-term recurrence.
double legendre(int d, double t) {
    double p0 = 1.0, p1 = t;
    if (d == 0) return p0;
    for (int k = 2; k <= d; ++k) {
        const double p2 = ((2.0 * k - 1.0) * t * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
    }
    return p1;
}

double weighted_sum(const Rule& r, auto f) {
    double s = 0.0;
    for (std::size_t i = 0; i < r.x.size(); ++i) s += r.w[i] * f(r.x[i]);
    return s;
}

TEST(GaussFinite, NinetySixPointsOnRadialInterval) {
    const Rule r = rule(0.0, 25.0, 1.0, 96);
    ASSERT_EQ(r.x.size(), 96u);
    EXPECT_GT(r.x.front(), 0.0);
    EXPECT_LT(r.x.back(), 25.0);
    double wsum = 0.0;
    for (int i = 0; i < 96; ++i) {
        if (i > 0) {
            EXPECT_LT(r.x[i - 1], r.x[i]) << i;
        }
        EXPECT_GT(r.w[i], 0.0);
        EXPECT_NEAR(r.x[i] + r.x[95 - i], 25.0, 1e-13) << i;
        EXPECT_EQ(r.w[i], r.w[95 - i]) << i;
        wsum += r.w[i];
    }
    EXPECT_NEAR(wsum, 25.0, 25.0 * 1e-14);
    EXPECT_NEAR(weighted_sum(r, [](double x) { return x * x; }), 15625.0 / 3.0, 15625.0 / 3.0 * 1e-14);
}

// Gauss exactness up to degree 191: the squares of the Legendre polynomials up to P_95 on
// the mapped variable integrate to 25/(2d+1), and products of different ones to 0.
TEST(GaussFinite, NinetySixPointsExactToDegree191) {
    const Rule r = rule(0.0, 25.0, 1.0, 96);
    auto t = [](double x) { return (2.0 * x - 25.0) / 25.0; };
    for (int d : {0, 1, 2, 17, 48, 80, 95}) {
        const double sq = weighted_sum(r, [&](double x) { return std::pow(legendre(d, t(x)), 2); });
        EXPECT_NEAR(sq, 25.0 / (2.0 * d + 1.0), 1e-13) << "d=" << d;
    }
    for (auto [d1, d2] : {std::pair{94, 95}, std::pair{60, 95}, std::pair{0, 95}, std::pair{3, 90}}) {
        const double cross = weighted_sum(r, [&](double x) { return legendre(d1, t(x)) * legendre(d2, t(x)); });
        EXPECT_NEAR(cross, 0.0, 1e-13) << d1 << "," << d2;
    }
    // The nodes are the zeros of P_96: a Newton step from each node moves it by rounding only.
    for (double x : r.x) {
        const double tx = t(x);
        const double dp = 96.0 * (legendre(95, tx) - tx * legendre(96, tx)) / (1.0 - tx * tx);
        EXPECT_LT(std::fabs(legendre(96, tx) / dp), 3e-16) << x;
    }
    // Monomials up to degree 191, relative to their integral.
    for (int d : {3, 50, 120, 191}) {
        const double exact = std::pow(25.0, d + 1) / (d + 1);
        EXPECT_NEAR(weighted_sum(r, [&](double x) { return std::pow(x, d); }) / exact, 1.0, 1e-12) << d;
    }
}

// Other orders and intervals: weights add up to b - a and the rule is exact to degree 2 npt - 1.
class GaussOrder : public ::testing::TestWithParam<std::tuple<int, double, double>> {};

TEST_P(GaussOrder, WeightsAndHighestExactDegree) {
    const auto [npt, a, b] = GetParam();
    const Rule r = rule(a, b, 1.0, npt);
    for (int i = 1; i < npt; ++i) EXPECT_LT(r.x[i - 1], r.x[i]);
    EXPECT_NEAR(weighted_sum(r, [](double) { return 1.0; }), b - a, 1e-13 * (b - a));
    const int d = 2 * npt - 1;
    const double exact = (std::pow(b, d + 1) - std::pow(a, d + 1)) / (d + 1);
    EXPECT_NEAR(weighted_sum(r, [&](double x) { return std::pow(x, d); }), exact, 1e-12 * std::fabs(exact));
}

INSTANTIATE_TEST_SUITE_P(Orders, GaussOrder,
                         ::testing::Values(std::tuple{2, -1.0, 1.0}, std::tuple{4, 0.0, 1.0}, std::tuple{8, 1.0, 3.0},
                                           std::tuple{20, 0.5, 2.5}, std::tuple{48, 0.0, 2.0},
                                           std::tuple{98, 0.0, 25.0}), NamedByText());

TEST(GaussFinite, TwoPointRuleIsAnalytic) {
    const Rule r = rule(-1.0, 1.0, 1.0, 2);
    EXPECT_NEAR(r.x[0], -1.0 / std::sqrt(3.0), 1e-15);
    EXPECT_NEAR(r.x[1], 1.0 / std::sqrt(3.0), 1e-15);
    EXPECT_NEAR(r.w[0], 1.0, 4e-15);
    EXPECT_NEAR(r.w[1], 1.0, 4e-15);
}

TEST(GaussFinite, ReversedIntervalGivesNegativeWeights) {
    const Rule r = rule(25.0, 0.0, 1.0, 96);
    const Rule f = rule(0.0, 25.0, 1.0, 96);
    double wsum = 0.0;
    for (int i = 0; i < 96; ++i) {
        if (i > 0) {
            EXPECT_GT(r.x[i - 1], r.x[i]);
        }
        EXPECT_LT(r.w[i], 0.0);
        EXPECT_NEAR(r.x[i], f.x[95 - i], 1e-13);
        wsum += r.w[i];
    }
    EXPECT_NEAR(wsum, -25.0, 1e-13);
}

TEST(GaussFinite, NonPositiveEvenCountWritesNothing) {
    for (int npt : {0, -2}) {
        std::vector<double> x(4, -777.0), w(4, -777.0);
        gausabnew(x.data(), w.data(), 0.0, 25.0, 1.0, npt);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(x[i], -777.0);
            EXPECT_EQ(w[i], -777.0);
        }
    }
}

// [1, inf) with scale 2: nodes 1 + 2 tan((t_k + 1) pi/4) over the Legendre zeros t_k. The map
// makes atan((x-1)/2)^m * 2/(4 + (x-1)^2) a polynomial of degree m in the angle, integrated
// exactly for m <= 15.
TEST(GaussInfinite, HalfLineTangentMap) {
    const Rule r = rule(1.0, kInf, 2.0, 8);
    const Rule legendre8 = rule(-1.0, 1.0, 1.0, 8);
    for (int k = 0; k < 8; ++k) {
        const double theta = (legendre8.x[k] + 1.0) * kPi / 4.0;
        EXPECT_NEAR(r.x[k], 1.0 + 2.0 * std::tan(theta), 1e-12 * r.x[k]) << k;
        EXPECT_NEAR(r.w[k], 2.0 * legendre8.w[k] * (kPi / 4.0) / std::pow(std::cos(theta), 2), 1e-12 * r.w[k]);
    }
    EXPECT_NEAR(r.x[7], 65.1, 0.05);
    for (int m : {0, 1, 7, 15}) {
        const double got = weighted_sum(r, [&](double x) {
            const double y = x - 1.0;
            return std::pow(std::atan(y / 2.0), m) * 2.0 / (4.0 + y * y);
        });
        EXPECT_NEAR(got, std::pow(kPi / 2.0, m + 1) / (m + 1), 1e-13 * std::pow(kPi / 2.0, m + 1)) << m;
    }
    EXPECT_NEAR(weighted_sum(r, [](double x) { return std::exp(-(x - 1.0)); }), 1.0, 2e-4);
}

TEST(GaussInfinite, LowerHalfLineMirrorsUpper) {
    const Rule up = rule(0.0, kInf, 1.0, 8);
    const Rule down = rule(-kInf, 3.0, 1.0, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(down.x[i], 3.0 - up.x[7 - i]);
        EXPECT_EQ(down.w[i], up.w[7 - i]);
    }
}

TEST(GaussInfinite, WholeLineMirrorsHalfRule) {
    const Rule whole = rule(-kInf, kInf, 1.0, 8);
    const Rule half = rule(0.0, kInf, 1.0, 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(whole.x[4 + k], half.x[k]);
        EXPECT_EQ(whole.w[4 + k], half.w[k]);
        EXPECT_EQ(whole.x[3 - k], -half.x[k]);
        EXPECT_EQ(whole.w[3 - k], half.w[k]);
    }
    EXPECT_NEAR(weighted_sum(whole, [](double x) { return 1.0 / (1.0 + x * x); }), kPi, 1e-13);
}

TEST(GaussRefusal, FiniteAndHalfInfiniteCounts) {
    std::vector<double> x(200), w(200);
    for (int npt : {100, 95}) {
        EXPECT_STOP(gausabnew(x.data(), w.data(), 0.0, 25.0, 1.0, npt), "^ NPT should be even and less than 100\\.\n");
    }
    EXPECT_STOP(gausabnew(x.data(), w.data(), 0.0, kInf, 1.0, 7), "^ NPT should be even and less than 100\\.\n");
    EXPECT_STOP(gausabnew(x.data(), w.data(), -kInf, 0.0, 1.0, 100), "^ NPT should be even and less than 100\\.\n");
}

// npt/2 odd, too many points, and an odd npt (whose second half would need a node more than
// the half rule has).
TEST(GaussRefusal, WholeLineCounts) {
    std::vector<double> x(200), w(200);
    for (int npt : {10, 198, 9}) {
        EXPECT_STOP(gausabnew(x.data(), w.data(), -kInf, kInf, 1.0, npt),
                    "^ NPT/2 should be even and less than 100\\.\n");
    }
}

TEST(GaussRefusal, NegativeScaleGivesNegativeWeight) {
    std::vector<double> x(200), w(200);
    EXPECT_STOP(gausabnew(x.data(), w.data(), 0.0, kInf, -1.0, 8), "^ Wrong weight\\.\n");
}

TEST(GaussSum, EmptyOrNegativeCountIsZero) {
    const double f[1] = {3.0};
    const double w[1] = {2.0};
    for (int n : {0, -3}) {
        double result = 7.0;
        gaussmain(f, w, n, result);
        EXPECT_EQ(result, 0.0);
    }
}

// One fused multiply-add per term, in index order: (1 + 2^-30)(1 - 2^-30) = 1 - 2^-60 keeps its
// low part against the running sum -1; and 1 + 2^53 rounds to 2^53 before -2^53 is added.
TEST(GaussSum, FusedTermsInIndexOrder) {
    const double e = std::ldexp(1.0, -30);
    const double f1[2] = {1.0, 1.0 + e};
    const double w1[2] = {-1.0, 1.0 - e};
    double r1 = 0.0;
    gaussmain(f1, w1, 2, r1);
    EXPECT_EQ(r1, -std::ldexp(1.0, -60));

    const double big = std::ldexp(1.0, 53);
    const double f2[3] = {1.0, big, -big};
    const double w2[3] = {1.0, 1.0, 1.0};
    double r2 = -1.0;
    gaussmain(f2, w2, 3, r2);
    EXPECT_EQ(r2, 0.0);
}

// Sums side by side give, each, the bits of gaussmain: values of mixed signs and magnitudes where
// the order and the fusing of every term show, for one to four sums and several lengths.
TEST(GaussSum, SideBySideSumsAreEachTheSingleSum) {
    unsigned long long state = 12345;
    auto next = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double u = static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
        return std::ldexp(u - 0.5, static_cast<int>(state % 61) - 30);
    };
    for (const int n : {0, 1, 7, 96}) {
        for (const int k : {1, 2, 3, 4}) {
            std::vector<std::vector<double>> f(static_cast<std::size_t>(k), std::vector<double>(97));
            std::vector<double> w(97);
            for (auto& v : f)
                for (double& x : v) x = next();
            for (double& x : w) x = next();
            std::vector<const double*> p;
            for (const auto& v : f) p.push_back(v.data());
            std::vector<double> got(static_cast<std::size_t>(k), -1.0);
            gaussmain_side_by_side(k, p.data(), w.data(), n, got.data());
            for (int j = 0; j < k; ++j) {
                double one = -2.0;
                gaussmain(p[static_cast<std::size_t>(j)], w.data(), n, one);
                EXPECT_EQ(std::memcmp(&one, &got[static_cast<std::size_t>(j)], sizeof one), 0)
                    << "n " << n << " k " << k << " sum " << j;
            }
        }
    }
}

// Sums of products, columns side by side: every column of every term has the bits of gaussmain on
// the rounded products A(i) C(i, c), for one to three terms, column counts that fill the lanes
// partly or wholly, row strides at the lane multiple and beyond, and several lengths; the columns
// beyond ncols are left alone. The lane version and the one-column version are both checked.
TEST(GaussSum, ProductSumsAreEachTheSingleSumOfTheProducts) {
    unsigned long long state = 987654321;
    auto next = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double u = static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
        return std::ldexp(u - 0.5, static_cast<int>(state % 61) - 30);
    };
    using Sums = void (*)(int, const double* const*, const double* const*, std::size_t, const double*, int, int,
                          double* const*);
    const struct {
        const char* name;
        Sums sums;
    } versions[] = {{"lanes", gauss_product_sums}, {"scalar", gauss_product_sums_scalar}};
    constexpr int L = product_sum_lanes;
    for (const auto& version : versions) {
        for (const int n : {0, 1, 5, 96}) {
            for (const int k : {1, 2, 3}) {
                for (const int ncols : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 16, 19}) {
                    for (const int extra : {0, L}) {
                        const std::size_t stride = static_cast<std::size_t>((ncols + L - 1) / L * L + extra);
                        std::vector<std::vector<double>> A(3, std::vector<double>(96)), C(3);
                        std::vector<double> w(96);
                        for (int j = 0; j < k; ++j) {
                            for (double& v : A[static_cast<std::size_t>(j)]) v = next();
                            C[static_cast<std::size_t>(j)].resize(96 * stride);
                            for (double& v : C[static_cast<std::size_t>(j)]) v = next();
                        }
                        for (double& v : w) v = next();
                        const double sentinel = -123.0;
                        std::vector<std::vector<double>> got(3, std::vector<double>(stride + 1, sentinel));
                        const double* pa[3] = {A[0].data(), A[1].data(), A[2].data()};
                        const double* pc[3] = {C[0].data(), C[1].data(), C[2].data()};
                        double* pr[3] = {got[0].data(), got[1].data(), got[2].data()};
                        version.sums(k, pa, pc, stride, w.data(), n, ncols, pr);
                        for (int j = 0; j < k; ++j) {
                            const auto ju = static_cast<std::size_t>(j);
                            for (int c = 0; c < ncols; ++c) {
                                std::vector<double> f(96);
                                for (int i = 0; i < 96; ++i)
                                    f[static_cast<std::size_t>(i)] =
                                        A[ju][static_cast<std::size_t>(i)] *
                                        C[ju][static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(c)];
                                double one = -2.0;
                                gaussmain(f.data(), w.data(), n, one);
                                EXPECT_EQ(std::memcmp(&one, &got[ju][static_cast<std::size_t>(c)], sizeof one), 0)
                                    << version.name << " n " << n << " k " << k << " ncols " << ncols << " stride "
                                    << stride << " term " << j << " column " << c;
                            }
                            for (std::size_t c = static_cast<std::size_t>(ncols); c <= stride; ++c)
                                EXPECT_EQ(got[ju][c], sentinel) << version.name << " ncols " << ncols << " column " << c;
                        }
                    }
                }
            }
        }
    }
}

// ln Gamma against the C library, in the range the rules use and beyond it.
TEST(LogGamma, MatchesLibrary) {
    for (double W : {0.25, 0.5, 0.6, 1.0, 1.5, 2.0, 3.25, 5.0, 6.0, 6.5, 7.0, 12.0}) {
        EXPECT_NEAR(FLGAMA(W), std::lgamma(W), 1e-14 * std::max(1.0, std::fabs(std::lgamma(W)))) << W;
    }
}

// The kept rules are copies of what gausabnew makes for the same arguments, whatever the order of
// the calls and however many different rules have been asked for in between.
TEST(GaussKept, SameNodesAndWeightsAsAFreshRule) {
    struct Args {
        double a, b, scale;
        int npt;
    };
    const std::vector<Args> args{{0.0, 25.0, 1.0, 96}, {0.0, 20.0, 1.0, 96}, {0.0, 25.0, 1.0, 48},
                                 {-1.0, 1.0, 1.0, 8},  {1.0, 1e30, 2.0, 8},  {-1e30, 1e30, 1.0, 8},
                                 {0.0, 25.0, 2.0, 96}, {2.0, 3.0, 1.0, 2},   {0.0, 24.999999999999996, 1.0, 96},
                                 {5.0, 1.0, 1.0, 10}};
    for (int round = 0; round < 3; ++round) {
        for (const Args& g : args) {
            std::vector<double> xk(g.npt, -7.0), wk(g.npt, -7.0), xf(g.npt, -9.0), wf(g.npt, -9.0);
            gausabnew_kept(xk.data(), wk.data(), g.a, g.b, g.scale, g.npt);
            gausabnew(xf.data(), wf.data(), g.a, g.b, g.scale, g.npt);
            EXPECT_EQ(0, std::memcmp(xk.data(), xf.data(), sizeof(double) * g.npt)) << g.a << " " << g.b << " " << g.npt;
            EXPECT_EQ(0, std::memcmp(wk.data(), wf.data(), sizeof(double) * g.npt)) << g.a << " " << g.b << " " << g.npt;
        }
    }
}

}  // namespace
