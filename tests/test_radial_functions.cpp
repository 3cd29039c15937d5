// Oscillator radial functions: orthonormality by quadrature, derivatives against finite
// differences, the oscillator equation, values at the origin and at the cut-off, and the
// factorial and gamma helpers with their stops.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "case_names.hpp"
#include "expect_stop.hpp"
#include "subr_gaussint.hpp"
#include "subr_misc.hpp"

namespace {

// G is the constant the routines put where the computed square root of pi would stand;
// HalfIntGamma(0) must return exactly this literal and HalfIntGamma(1) exactly G/2.
constexpr double G = 1.772453850880186;
// kSqrtPi comes from std::sqrt rather than a literal, so kSqrtPi / G below is whatever ratio the
// two doubles actually have, not an assumed 1.
const double kSqrtPi = std::sqrt(3.141592653589793);
// Every basis function carries G instead of sqrt(pi) in its normalisation: R^2 integrates to
// sqrt(pi)/G and R itself is scaled by the square root of that.
const double kNormSquared = kSqrtPi / G;
// Multiplying the exact-gamma formula by kNormScale puts the reference on the same normalisation
// the routines use, so origin values can be compared to 1e-14 relative.
const double kNormScale = std::sqrt(kSqrtPi / G);

// N c_0 with the exact gamma function: R_nl(r) / x^l at the origin.
double origin_coefficient(int n, int l, double b) {
    // g_top appears under the square root in N and as a full factor in c_0, so the result grows
    // only as sqrt(Gamma(n+l+3/2)); it is computed once for both.
    const double g_top = std::tgamma(n + l + 1.5);
    // tgamma(n + 1.0) is n!; N = sqrt(2 n! / Gamma(n+l+3/2) / b^3).
    const double N = std::sqrt(2.0 * std::tgamma(n + 1.0) / g_top / (b * b * b));
    // Worked case n = 0, l = 0: N = sqrt(2 / Gamma(1.5) / b^3), c_0 = 1, and Gamma(1.5) =
    // sqrt(pi)/2, so the result reduces to sqrt(2 / (G/2) / b^3), the closed form checked in
    // ValuesAtTheOrigin.
    return N * g_top / std::tgamma(l + 1.5) / std::tgamma(n + 1.0) * kNormScale;
}

// Every pair n2 >= n1 is integrated once for each l from 0 to 4, with the same 96 nodes x and
// weights w reused throughout.
TEST(RadialFunctions, OrthonormalByQuadrature) {
    const double b = 1.8;
    std::vector<double> x(96), w(96);
    gausabnew(x.data(), w.data(), 0.0, 25.0, 1.0, 96);
    for (int l = 0; l <= 4; ++l) {
        for (int n1 = 0; n1 <= 7; ++n1) {
            for (int n2 = n1; n2 <= 7; ++n2) {
                std::vector<double> f(96);
                // The r^2 factor is the radial measure; without it the functions are not
                // orthogonal.
                for (int i = 0; i < 96; ++i) f[i] = rnl(n1, l, b, x[i]) * rnl(n2, l, b, x[i]) * x[i] * x[i];
                double overlap = 0.0;
                gaussmain(f.data(), w.data(), 96, overlap);
                // The diagonal must equal kNormSquared rather than 1 because of G in the
                // normalisation; the off-diagonal overlaps must vanish to 2e-13 absolute.
                EXPECT_NEAR(overlap, n1 == n2 ? kNormSquared : 0.0, 2e-13) << "l=" << l << " n=" << n1 << "," << n2;
            }
        }
    }
}

// (n, l, b)
class RadialDerivatives : public ::testing::TestWithParam<std::tuple<int, int, double>> {};

// Five-point central difference with error of order h^4; the auto parameter lets it take any
// lambda.
double central_difference(auto f, double r, double h) {
    return (8.0 * (f(r + h) - f(r - h)) - (f(r + 2.0 * h) - f(r - 2.0 * h))) / (12.0 * h);
}

TEST_P(RadialDerivatives, AgainstFiniteDifferences) {
    const auto [n, l, b] = GetParam();
    // b^-1.5 is the size of R (N carries b^-3/2) and (4n+2l+3)/b^2 the size of R''/R, so
    // tolerances grow with the state; for n = 0, l = 0, b = 1.8 the scale is about 0.414 * 0.926 =
    // 0.383.
    const double scale = std::pow(b, -1.5) * (4.0 * n + 2.0 * l + 3.0) / (b * b);
    // The step is a fixed fraction of b, so every b is sampled alike; at x = 0.2 the stencil
    // reaches r - 2h = 0.198 b, still positive.
    const double h = 1e-3 * b;
    for (double x : {0.2, 0.7, 1.3, 2.0, 3.1}) {
        const double r = x * b;
        const double d1 = central_difference([&](double s) { return rnl(n, l, b, s); }, r, h);
        // d2 differences ddrrnl, so d2dr2rnl is checked against the first-derivative routine
        // rather than against rnl twice.
        const double d2 = central_difference([&](double s) { return ddrrnl(n, l, b, s); }, r, h);
        EXPECT_NEAR(ddrrnl(n, l, b, r), d1, 1e-9 * scale) << "r=" << r;
        EXPECT_NEAR(d2dr2rnl(n, l, b, r), d2, 1e-9 * scale) << "r=" << r;
    }
}

// The radial oscillator equation: p^2 R + l(l+1)/r^2 R + r^2/b^4 R = (4n + 2l + 3)/b^2 R,
// with p^2 R = -(R'' + 2R'/r) as pr2rnl returns it.
TEST_P(RadialDerivatives, OscillatorEquationAndKineticOperator) {
    const auto [n, l, b] = GetParam();
    const double scale = std::pow(b, -1.5) * (4.0 * n + 2.0 * l + 3.0) / (b * b);
    // Starting at x = 0.1 exercises the 2/r and l(l+1)/r^2 terms where they are largest.
    for (double x : {0.1, 0.5, 1.0, 1.7, 2.4, 3.3}) {
        const double r = x * b;
        const double R = rnl(n, l, b, r);
        const double p2 = pr2rnl(n, l, b, r);
        // No difference quotient is involved, so this identity is held to 1e-12 of the scale.
        EXPECT_NEAR(p2, -(d2dr2rnl(n, l, b, r) + 2.0 / r * ddrrnl(n, l, b, r)), 1e-12 * scale) << "r=" << r;
        // Left side of the oscillator equation; equating it to the eigenvalue times R tests rnl,
        // ddrrnl, d2dr2rnl and pr2rnl together.
        const double lhs = p2 + l * (l + 1.0) / (r * r) * R + r * r / (b * b * b * b) * R;
        EXPECT_NEAR(lhs, (4.0 * n + 2.0 * l + 3.0) / (b * b) * R, 1e-11 * scale) << "r=" << r;
    }
}

// Each tuple is (n, l, b); the cases reach n = 7, l = 4 and b from 1.5 to 2.3.
INSTANTIATE_TEST_SUITE_P(States, RadialDerivatives,
                         ::testing::Values(std::tuple{0, 0, 1.8}, std::tuple{0, 1, 1.8}, std::tuple{1, 0, 1.8},
                                           std::tuple{1, 2, 2.1}, std::tuple{2, 1, 1.8}, std::tuple{3, 3, 1.8},
                                           std::tuple{4, 0, 1.5}, std::tuple{5, 2, 1.8}, std::tuple{7, 4, 1.8},
                                           std::tuple{7, 0, 2.3}), NamedByText());

TEST(RadialFunctions, ValuesAtTheOrigin) {
    const double b = 1.8;
    // Closed form of origin_coefficient(0, 0, b), so this check does not rely on tgamma.
    EXPECT_DOUBLE_EQ(rnl(0, 0, b, 0.0), std::sqrt(2.0 / (G / 2.0) / (b * b * b)));
    for (int n = 0; n <= 7; ++n) {
        EXPECT_NEAR(rnl(n, 0, b, 0.0), origin_coefficient(n, 0, b), 1e-14 * origin_coefficient(n, 0, b)) << n;
        // For l = 1, R behaves like N c_0 r / b near the origin, so R'(0) = N c_0 / b.
        EXPECT_NEAR(ddrrnl(n, 1, b, 0.0), origin_coefficient(n, 1, b) / b, 1e-14 * origin_coefficient(n, 1, b))
            << n;
        for (int l = 0; l <= 4; ++l) {
            // The factor r^l makes R(0) exactly zero for every l > 0.
            if (l > 0) {
                EXPECT_EQ(rnl(n, l, b, 0.0), 0.0) << n << "," << l;
            }
            // R'(0) is exactly zero except for l = 1: for l = 0 the series has only even powers,
            // and for l >= 2 the factor r^l kills it.
            if (l != 1) {
                EXPECT_EQ(ddrrnl(n, l, b, 0.0), 0.0) << n << "," << l;
            }
            // R'' has a finite limit at the origin for every l, even though R' / r appears in
            // pr2rnl.
            EXPECT_TRUE(std::isfinite(d2dr2rnl(n, l, b, 0.0))) << n << "," << l;
        }
    }
    // R'' at the origin: 2 N c_0 / b^2 for l = 2.
    EXPECT_NEAR(d2dr2rnl(3, 2, b, 0.0), 2.0 * origin_coefficient(3, 2, b) / (b * b), 1e-13);
    // At r = 0 with l = 0, the term 2/r times R'(0) = 0 gives NaN, and pr2rnl must report it
    // rather than a limit.
    EXPECT_TRUE(std::isnan(pr2rnl(0, 0, b, 0.0)));
}

// With b = 1.8 the cut-off radius 36 is 20 b; the Gaussian there is exp(-(36/1.8)^2 / 2) =
// exp(-200).
TEST(RadialFunctions, CutOffBeyondTwentyLengths) {
    const double b = 1.8;
    // past is the next double above 36, so the cut is strict: values are nonzero at exactly 20 b
    // and zero from the next representable radius.
    const double past = std::nextafter(36.0, 100.0);
    EXPECT_NEAR(rnl(0, 0, b, 36.0), origin_coefficient(0, 0, b) * std::exp(-200.0),
                1e-12 * origin_coefficient(0, 0, b) * std::exp(-200.0));
    for (int n : {0, 3}) {
        for (int l : {0, 2, 4}) {
            // Nonzero at 36 shows that the cut-off has not already been applied at that radius.
            EXPECT_NE(rnl(n, l, b, 36.0), 0.0);
            EXPECT_NE(ddrrnl(n, l, b, 36.0), 0.0);
            EXPECT_NE(d2dr2rnl(n, l, b, 36.0), 0.0);
            EXPECT_NE(pr2rnl(n, l, b, 36.0), 0.0);
            for (double r : {past, 50.0}) {
                EXPECT_EQ(rnl(n, l, b, r), 0.0);
                EXPECT_EQ(ddrrnl(n, l, b, r), 0.0);
                EXPECT_EQ(d2dr2rnl(n, l, b, r), 0.0);
                EXPECT_EQ(pr2rnl(n, l, b, r), 0.0);
            }
        }
    }
}

// n = -1 must give exact zeros from all four routines, at any l and radius.
TEST(RadialFunctions, NegativeRadialNumberGivesZero) {
    for (int l : {0, 1, 4}) {
        for (double r : {0.5, 3.0}) {
            EXPECT_EQ(rnl(-1, l, 1.8, r), 0.0);
            EXPECT_EQ(ddrrnl(-1, l, 1.8, r), 0.0);
            EXPECT_EQ(d2dr2rnl(-1, l, 1.8, r), 0.0);
            EXPECT_EQ(pr2rnl(-1, l, 1.8, r), 0.0);
        }
    }
}

// Up to 20! the product fits in uint64_t, so Factrial is compared with == against an exact
// integer.
TEST(Factorials, FactrialAndIntGamma) {
    std::uint64_t exact = 1;
    for (int n = 0; n <= 20; ++n) {
        if (n > 0) exact *= static_cast<std::uint64_t>(n);
        EXPECT_EQ(Factrial(n), static_cast<double>(exact)) << n;
    }
    EXPECT_EQ(Factrial(19), 121645100408832000.0);
    // Past 20 only a relative match with tgamma is required.
    for (int n = 21; n <= 30; ++n) EXPECT_NEAR(Factrial(n) / std::tgamma(n + 1.0), 1.0, 1e-14) << n;
    EXPECT_EQ(IntGamma(1), 1.0);
    // IntGamma(n) must be exactly (n-1)!, bit for bit, with IntGamma(1) = 0! = 1.
    for (int n = 1; n <= 30; ++n) EXPECT_EQ(IntGamma(n), Factrial(n - 1)) << n;
}

TEST(Factorials, HalfIntGamma) {
    EXPECT_EQ(HalfIntGamma(0), 1.772453850880186);
    EXPECT_EQ(HalfIntGamma(1), G / 2.0);
    EXPECT_EQ(HalfIntGamma(2), 3.0 * G / 4.0);
    for (int n = 0; n <= 30; ++n) {
        // The recurrence Gamma(x+1) = x Gamma(x) at x = n + 1/2; for example HalfIntGamma(2) = 1.5
        // * G/2 = 3G/4.
        EXPECT_NEAR(HalfIntGamma(n + 1) / ((n + 0.5) * HalfIntGamma(n)), 1.0, 1e-15) << n;
        // HalfIntGamma(n) is Gamma(n + 1/2) scaled by G / sqrt(pi), the same substitution as in
        // the radial functions.
        EXPECT_NEAR(HalfIntGamma(n) / (std::tgamma(n + 0.5) * G / kSqrtPi), 1.0, 1e-14) << n;
    }
}

// The kept gamma values are those HalfIntGamma forms, inside the kept range and beyond it.
TEST(Factorials, KeptHalfIntGammaIsHalfIntGamma) {
    for (int n = 0; n <= 130; ++n) {
        const double kept = HalfIntGammaKept(n);
        const double formed = HalfIntGamma(n);
        // memcmp compares bit patterns, so even a different zero sign or last bit fails.
        EXPECT_EQ(std::memcmp(&kept, &formed, sizeof kept), 0) << n;
    }
}

TEST(Factorials, StopsOnArgumentsOutOfRange) {
    EXPECT_STOP(Factrial(-1), "^ Negative input in Factrial\\. n= +-1\n");
    EXPECT_STOP(IntGamma(0), "^ Negative or zero input in IntGamma\\. n= +0\n");
    EXPECT_STOP(IntGamma(-4), "^ Negative or zero input in IntGamma\\. n= +-4\n");
    EXPECT_STOP(HalfIntGamma(-1), "^ Negative input in HalfIntGamma\\. n= +-1\n");
}

// The shared evaluation used to build tables must give the four routines' values bit for bit,
// also at the origin, on and beyond the cut-off, and for n = -1; any subset may be asked for.
TEST(RadialFunctions, SharedEvaluationMatchesTheFourRoutinesBitForBit) {
    // Bitwise equality; a NaN on both sides is accepted separately because NaN bit patterns may
    // differ.
    auto same = [](double u, double v) { return std::memcmp(&u, &v, sizeof u) == 0; };
    // These radii are scaled by b / 1.8 on use, so 36.0 always lands on 20 b and its neighbours
    // straddle the cut-off for every b.
    const double radii[] = {0.0, 1e-15, 1e-3, 0.37, 1.0, 1.8, 2.5, 4.1, 6.5, 9.3, 17.0, 35.999999, 36.0, 36.000001};
    for (const double b : {1.7, 1.8, 2.2}) {
        for (int l = 0; l <= 4; ++l) {
            for (int n = -1; n <= 21; ++n) {
                for (const double r0 : radii) {
                    const double r = r0 * b / 1.8;
                    // Outputs start at 1.0, so an output left unwritten cannot match by chance a
                    // result of zero.
                    double R = 1.0, dR = 1.0, d2R = 1.0, P = 1.0;
                    radial_values(n, l, b, r, &R, &dR, &d2R, &P);
                    const double want[] = {rnl(n, l, b, r), ddrrnl(n, l, b, r), d2dr2rnl(n, l, b, r),
                                           pr2rnl(n, l, b, r)};
                    const double got[] = {R, dR, d2R, P};
                    for (int f = 0; f < 4; ++f)
                        EXPECT_TRUE(same(got[f], want[f]) || (std::isnan(got[f]) && std::isnan(want[f])))
                            << "function " << f << " n=" << n << " l=" << l << " b=" << b << " r=" << r << ": "
                            << got[f] << " vs " << want[f];
                    double only_d2 = 0.0;
                    // With nullptr for the other outputs, only d2R is requested, and it must still
                    // match d2dr2rnl.
                    radial_values(n, l, b, r, nullptr, nullptr, &only_d2, nullptr);
                    EXPECT_TRUE(same(only_d2, want[2]) || (std::isnan(only_d2) && std::isnan(want[2])));
                }
            }
        }
    }
}

// Radii side by side: every value bit for bit that of radial_values at its radius, for one to four
// radii, mixes of radii inside and beyond the cut-off, the origin and n = -1, any subset of the
// outputs; no output past count is written; the raised flags are those of the one-radius calls.
TEST(RadialFunctions, RadiiSideBySideMatchOneAtATime) {
    // FE_INEXACT is left out: it is raised by almost any arithmetic.
    constexpr int watched = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;
    // 36.5 and 40.0 lie past the cut-off for b = 1.8, so a window of radii can mix inside and
    // outside.
    const double radii[] = {0.0, 1e-3, 0.37, 36.5, 1.8, 2.5, 40.0, 9.3, 17.0, 35.999999, 1e-300, 6.5};
    constexpr int nradii = sizeof radii / sizeof radii[0];
    auto same = [](double u, double v) { return std::memcmp(&u, &v, sizeof u) == 0; };
    for (const double b : {1.8, 2.2}) {
        for (int l = 0; l <= 4; ++l) {
            for (int n = -1; n <= 19; n += 4) {
                // Each count up to radial_lanes, with the window slid across the list, gives every
                // mix of neighbours.
                for (int count = 1; count <= radial_lanes; ++count) {
                    for (int start = 0; start + count <= nradii; ++start) {
                        for (const bool all : {true, false}) {
                            const double* r = radii + start;
                            // One extra column per output, filled with -7.0, shows any write past
                            // count.
                            double got[4][radial_lanes + 1];
                            for (auto& g : got)
                                for (double& v : g) v = -7.0;
                            std::feclearexcept(FE_ALL_EXCEPT);
                            radial_values_lanes(n, l, b, r, count, got[0], all ? got[1] : nullptr,
                                                all ? got[2] : nullptr, all ? got[3] : nullptr);
                            const int flags = std::fetestexcept(watched);
                            std::feclearexcept(FE_ALL_EXCEPT);
                            double want[4][radial_lanes];
                            for (int i = 0; i < count; ++i)
                                radial_values(n, l, b, r[i], &want[0][i], all ? &want[1][i] : nullptr,
                                              all ? &want[2][i] : nullptr, all ? &want[3][i] : nullptr);
                            EXPECT_EQ(flags, std::fetestexcept(watched))
                                << "n=" << n << " l=" << l << " count " << count << " start " << start;
                            for (int q = 0; q < (all ? 4 : 1); ++q) {
                                for (int i = 0; i < count; ++i)
                                    EXPECT_TRUE(same(got[q][i], want[q][i]))
                                        << "output " << q << " n=" << n << " l=" << l << " b=" << b << " r=" << r[i]
                                        << ": " << got[q][i] << " vs " << want[q][i];
                                EXPECT_EQ(got[q][count], -7.0);
                            }
                            if (!all) {
                                // With only R requested, slot 0 of the other outputs must keep its
                                // -7.0.
                                for (int q = 1; q < 4; ++q) EXPECT_EQ(got[q][0], -7.0);
                            }
                        }
                    }
                }
            }
        }
    }
    // Clears the flags so later tests do not start with them raised.
    std::feclearexcept(FE_ALL_EXCEPT);
}

// The shared evaluation raises no floating-point flag that the routines it stands for do not
// raise, and all of theirs: R alone as rnl (no 2/r at the origin), everything as the four.
TEST(RadialFunctions, SharedEvaluationRaisesTheFlagsOfTheRoutines) {
    constexpr int watched = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;
    // b = 0.05 with r = 1e-300 drives intermediates toward overflow and underflow, where raised
    // flags can differ.
    for (const double b : {0.05, 1.8}) {
        for (const int l : {0, 3}) {
            for (const int n : {0, 4}) {
                for (const double r : {0.0, 1e-300, 0.7, 1.9}) {
                    std::feclearexcept(FE_ALL_EXCEPT);
                    // volatile keeps the call from being dropped, so its flags are really raised.
                    volatile double sink = rnl(n, l, b, r);
                    const int want_R = std::fetestexcept(watched);
                    std::feclearexcept(FE_ALL_EXCEPT);
                    double R = 0.0;
                    radial_values(n, l, b, r, &R, nullptr, nullptr, nullptr);
                    EXPECT_EQ(std::fetestexcept(watched), want_R) << "R, n=" << n << " l=" << l << " b=" << b << " r=" << r;

                    std::feclearexcept(FE_ALL_EXCEPT);
                    sink = rnl(n, l, b, r) + ddrrnl(n, l, b, r) + d2dr2rnl(n, l, b, r) + pr2rnl(n, l, b, r);
                    const int want_all = std::fetestexcept(watched);
                    std::feclearexcept(FE_ALL_EXCEPT);
                    double dR = 0.0, d2R = 0.0, P = 0.0;
                    radial_values(n, l, b, r, &R, &dR, &d2R, &P);
                    EXPECT_EQ(std::fetestexcept(watched), want_all)
                        << "all four, n=" << n << " l=" << l << " b=" << b << " r=" << r;
                    (void)sink;
                }
            }
        }
    }
    // Flags from the last case are cleared for later tests.
    std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace
