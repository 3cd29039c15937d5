// The fourth-order Runge-Kutta step and driver against analytic solutions, and the coefficients
// of the radial equation assembled from the mean fields.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "case_names.hpp"
#include "expect_stop.hpp"
#include "oscillator_orbitals.hpp"
#include "nine_partial_waves.hpp"
#include "shf_common.hpp"
#include "subr_RungeKutta.hpp"
#include "subr_Skyrme_params.hpp"
#include "subr_derivs.hpp"
#include "subr_gaussint.hpp"
#include "subr_makewf.hpp"
#include "subr_set_IniRhox.hpp"

// The switch pair, printed for the names of the cases that take it (found through the type's own
// namespace).
void PrintTo(const CoulombOnoffRecord& c, std::ostream* os) {
    *os << "coulomb " << c.coulomb_on << " exchange " << c.exchange_on;
}

namespace {

// Radii at which the right-hand side was called (per thread; the tests run on one thread).
thread_local std::vector<double> g_calls;

// u'' = -E u: harmonic motion with omega^2 = ctx.E.
void harmonic(const RkContext& ctx, double x, const double* y, double* dydx) {
    g_calls.push_back(x);
    dydx[0] = y[1];
    dydx[1] = -ctx.E * y[0];
}
// u'' = -x u: the coefficient depends on the radius.
void airy(const RkContext&, double x, const double* y, double* dydx) {
    g_calls.push_back(x);
    dydx[0] = y[1];
    dydx[1] = -x * y[0];
}
// y' = E y, one variable.
void growth(const RkContext& ctx, double x, const double* y, double* dydx) {
    g_calls.push_back(x);
    dydx[0] = ctx.E * y[0];
}

RkContext bare_context(double E) {
    RkContext c{};
    c.E = E;
    return c;
}

struct Solution {
    std::vector<double> xx, y;
    int rows;
    double col(int k, int c) const { return y[static_cast<std::size_t>(k - 1) + static_cast<std::size_t>(rows) * (c - 1)]; }
};
Solution run_rkdumb(RhsFunction rhs, double E, double x1, double x2, int nstep, double u0, double du0) {
    Solution r;
    r.rows = std::max(nstep, 0) + 1;
    r.xx.assign(static_cast<std::size_t>(r.rows), -99.0);
    r.y.assign(3 * static_cast<std::size_t>(r.rows), -99.0);
    const double v[2] = {u0, du0};
    g_calls.clear();
    rkdumb(bare_context(E), x1, x2, nstep, v, rhs, r.xx.data(), r.y.data());
    return r;
}

struct Span {
    double x1, x2;
    int nstep;
};
void PrintTo(const Span& s, std::ostream* os) { *os << s.x1 << " to " << s.x2 << " in " << s.nstep; }
class RkdumbHarmonic : public ::testing::TestWithParam<Span> {};

TEST_P(RkdumbHarmonic, FollowsTheAnalyticSolutionInEitherDirection) {
    const auto [x1, x2, nstep] = GetParam();
    const double w2 = 0.64, w = 0.8, u0 = 0.7, du0 = -0.4;
    const Solution r = run_rkdumb(&harmonic, w2, x1, x2, nstep, u0, du0);
    const double h = (x2 - x1) / nstep;
    for (int k = 1; k <= nstep + 1; ++k) {
        const double x = r.xx[static_cast<std::size_t>(k - 1)];
        if (k > 1) {
            EXPECT_EQ(x, r.xx[static_cast<std::size_t>(k - 2)] + h);  // accumulated x + h
        }
        const double t = x - x1;
        EXPECT_NEAR(r.col(k, 1), u0 * std::cos(w * t) + du0 / w * std::sin(w * t), 1e-4);
        EXPECT_NEAR(r.col(k, 2), -u0 * w * std::sin(w * t) + du0 * std::cos(w * t), 1e-4);
        EXPECT_EQ(r.col(k, 3), -w2 * r.col(k, 1));  // second derivative of the same row
    }
    EXPECT_EQ(r.xx[0], x1);
    EXPECT_EQ(g_calls.size(), static_cast<std::size_t>(4 * nstep + 1));
    EXPECT_EQ(g_calls.back(), x2);
}

INSTANTIATE_TEST_SUITE_P(Spans, RkdumbHarmonic,
                         ::testing::Values(Span{0.0, 3.0, 60}, Span{3.0, 0.0, 60}, Span{25.0, 6.5, 100},
                                           Span{1e-30, 6.5, 100}), NamedByText());

TEST(Rkdumb, ErrorFallsWithTheFourthPowerOfTheStep) {
    const double w = 2.0;
    auto err = [&](int n) {
        const Solution r = run_rkdumb(&harmonic, w * w, 0.0, 4.0, n, 1.0, 0.0);
        return std::fabs(r.col(n + 1, 1) - std::cos(w * 4.0));
    };
    for (int n : {20, 40, 80}) {
        const double ratio = err(n) / err(2 * n);
        EXPECT_GT(ratio, 14.0) << n;
        EXPECT_LT(ratio, 18.0) << n;
    }
}

TEST(Rkdumb, LastSecondDerivativeIsTakenAtExactlyTheEndRadius) {
    // (6.5 - 1e-30)/100 accumulated 100 times overshoots 6.5 slightly.
    const Solution r = run_rkdumb(&airy, 0.0, 1e-30, 6.5, 100, 1e-30, 1.0);
    ASSERT_NE(r.xx[100], 6.5);
    EXPECT_EQ(r.col(101, 3), -6.5 * r.col(101, 1));
    EXPECT_EQ(r.col(100, 3), -r.xx[99] * r.col(100, 1));
}

TEST(Rkdumb, EqualEndsRepeatTheStartAndWarnEveryStep) {
    ::testing::internal::CaptureStdout();
    const Solution r = run_rkdumb(&harmonic, 1.0, 2.0, 2.0, 5, 0.3, 0.1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::string expected;
    for (int k = 0; k < 5; ++k) expected += " stepsize not significant in rkdumb\n";
    EXPECT_EQ(out, expected);
    for (int k = 1; k <= 6; ++k) {
        EXPECT_EQ(r.xx[static_cast<std::size_t>(k - 1)], 2.0);
        EXPECT_EQ(r.col(k, 1), 0.3);
        EXPECT_EQ(r.col(k, 2), 0.1);
        EXPECT_EQ(r.col(k, 3), -0.3);
    }
}

TEST(Rkdumb, NoStepsLeaveTheStartAndTheDerivativeAtTheEnd) {
    for (int nstep : {0, -3}) {
        ::testing::internal::CaptureStdout();
        const Solution r = run_rkdumb(&airy, 0.0, 1.0, 4.0, nstep, 0.5, 0.25);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        ASSERT_EQ(r.rows, 1);
        EXPECT_EQ(r.xx[0], 1.0);
        EXPECT_EQ(r.col(1, 1), 0.5);
        EXPECT_EQ(r.col(1, 2), 0.25);
        EXPECT_EQ(r.col(1, 3), -4.0 * 0.5);
        EXPECT_EQ(g_calls, std::vector<double>{4.0});
    }
}

TEST(Rkdumb, ListedRadiiAreExactlyThoseEvaluated) {
    for (const Span s : {Span{1e-30, 6.5, 100}, Span{25.0, 6.5, 100}, Span{0.3, 0.1, 7}}) {
        run_rkdumb(&harmonic, 1.0, s.x1, s.x2, s.nstep, 1.0, 0.0);
        std::vector<double> listed;
        rkdumb_radii(s.x1, s.x2, s.nstep, listed);
        std::vector<double> called = g_calls;
        for (auto* v : {&called, &listed}) {
            std::sort(v->begin(), v->end());
            v->erase(std::unique(v->begin(), v->end()), v->end());
        }
        EXPECT_EQ(called, listed);
    }
}

TEST(Rk4, OneStepOfExponentialGrowthIsTheFourthOrderTaylorPolynomial) {
    for (const double z : {0.1, -0.3, 1.0}) {
        const double x = 2.0, h = 0.5, lambda = z / h;
        double y[1] = {3.0}, dydx[1] = {lambda * 3.0};
        g_calls.clear();
        rk4(bare_context(lambda), y, dydx, 1, x, h, y, &growth);  // output over the input
        const double taylor = 1.0 + z + z * z / 2.0 + z * z * z / 6.0 + z * z * z * z / 24.0;
        EXPECT_NEAR(y[0], 3.0 * taylor, 1e-14 * std::fabs(3.0 * taylor));
        EXPECT_EQ(g_calls, (std::vector<double>{x + 0.5 * h, x + 0.5 * h, x + h}));
    }
}

// ---------------------------------------------------------------------------------------------
// Coefficients of the radial equation.

using FieldSystem = OscillatorOrbitals;

// The set-up of the field-table tests: the mesh densities of a system, its fields at given radii
// (through those densities, or evaluated directly with none), and the table of its two
// integrations (outward from rmin in each of the given step counts, inward from rmax in 100 steps,
// all to rmatch) with their paths.
MeshDensityTable mesh_densities(const FieldSystem& sys) {
    MeshDensityTable dens;
    tabulate_mesh_densities(sys.orbitals(), dens);
    return dens;
}

RkFieldTable fields_at(const FieldSystem& sys, const std::vector<double>& radii, const MeshDensityTable* dens) {
    RkFieldTable table;
    tabulate_fields_rk(sys.orbitals(), sys.coulomb(), dens, radii, table);
    return table;
}

std::vector<double> integration_radii(std::initializer_list<int> outward_steps) {
    std::vector<double> radii;
    for (const int steps : outward_steps) rkdumb_radii(FieldSystem::rmin, FieldSystem::rmatch, steps, radii);
    rkdumb_radii(FieldSystem::rmax, FieldSystem::rmatch, 100, radii);
    return radii;
}

RkFieldTable integration_table(const FieldSystem& sys, const MeshDensityTable* dens,
                               std::initializer_list<int> outward_steps = {100}) {
    RkFieldTable table = fields_at(sys, integration_radii(outward_steps), dens);
    for (const int steps : outward_steps) add_integration_path(table, FieldSystem::rmin, FieldSystem::rmatch, steps);
    add_integration_path(table, FieldSystem::rmax, FieldSystem::rmatch, 100);
    return table;
}

struct Coefficient {
    int q, lj;
    double r;
};
void PrintTo(const Coefficient& c, std::ostream* os) { *os << "q" << c.q << " lj" << c.lj << " r " << c.r; }
class AlphaBeta : public ::testing::TestWithParam<Coefficient> {};

TEST_P(AlphaBeta, SolvesTheRadialEquationForTheSecondDerivative) {
    static const FieldSystem sys;
    const auto [q, lj, r] = GetParam();
    const double E = -12.5;
    const RkContext ctx = sys.context(q, lj, E);
    double alpha = 0.0, beta = 0.0;
    alphabeta(ctx, r, alpha, beta);

    double upc, un, up, wp, wn, kp, kn, dkp, dkn;
    const auto* P = sys.rhox_p.data();
    const auto* N = sys.rhox_n.data();
    potential_u_rk(nlj, jmult, llist, sys.ndim, P, N, sys.nr, sys.rr.data(), sys.wfrk.data(), 96, sys.xg.data(),
                   sys.wg.data(), sys.rhopg.data(), r, upc, un, up);
    potential_w_rk(nlj, jmult, llist, sys.ndim, P, N, sys.nr, sys.rr.data(), sys.wfrk.data(), r, wp, wn);
    kinefact_rk(nlj, jmult, llist, sys.ndim, P, N, sys.nr, sys.rr.data(), sys.wfrk.data(), r, kp, kn);
    ddrkinef_rk(nlj, jmult, llist, sys.ndim, P, N, sys.nr, sys.rr.data(), sys.wfrk.data(), r, dkp, dkn);
    const double U = q == 1 ? upc : un, W = q == 1 ? wp : wn, K = q == 1 ? kp : kn, dK = q == 1 ? dkp : dkn;
    ASSERT_NE(up, upc);  // Coulomb acts on protons
    const int l = llist[lj - 1];
    const double j = (jmult[lj - 1] - 1) / 2.0, ls = j * (j + 1) - l * (l + 1) - 0.75;
    const double rs = r == 0.0 ? 1e-30 : r;
    // -(K u')' + (U + l(l+1) K/r^2 + K'/r + ls W/r) u = E u
    const double expected = (U + l * (l + 1) * K / (rs * rs) + dK / rs + ls * W / rs - E) / K;
    EXPECT_NEAR(alpha, expected, 1e-12 * std::fabs(expected));
    EXPECT_EQ(beta, -dK / K);
}

INSTANTIATE_TEST_SUITE_P(KindsBlocksRadii, AlphaBeta,
                         ::testing::Values(Coefficient{1, 1, 2.0}, Coefficient{2, 1, 2.0}, Coefficient{1, 3, 3.3},
                                           Coefficient{2, 2, 3.3}, Coefficient{2, 9, 5.0}, Coefficient{1, 6, 9.0},
                                           Coefficient{1, 3, 0.0}, Coefficient{2, 1, 0.0}), NamedByText());

TEST(AlphaBetaKind, AnyOtherKindStops) {
    static const FieldSystem sys;
    for (int q : {0, 3}) {
        EXPECT_STOP(
            {
                double ab[2];
                alphabeta(sys.context(q, 1, -5.0), 2.0, ab[0], ab[1]);
            },
            "^ Wrong ii in alphabeta\\.\n");
    }
}

// Fields tabulated at the integration radii give the coefficients bit for bit, and radii missing
// from the table fall back to direct evaluation; with the Coulomb potential off, direct only, and
// with exchange.
class AlphaBetaTableSwitches : public ::testing::TestWithParam<CoulombOnoffRecord> {
protected:
    void SetUp() override { coulomb_onoff = GetParam(); }
    void TearDown() override { coulomb_onoff = {0, 0}; }
};

TEST_P(AlphaBetaTableSwitches, TabulatedFieldsGiveIdenticalCoefficients) {
    static const FieldSystem sys;
    const MeshDensityTable dens = mesh_densities(sys);
    const std::vector<double> radii = integration_radii({100});
    const RkFieldTable tabled = fields_at(sys, radii, &dens);
    const RkFieldTable direct = fields_at(sys, radii, nullptr);
    ASSERT_EQ(tabled.r, direct.r);
    ASSERT_TRUE(std::is_sorted(tabled.r.begin(), tabled.r.end()));
    EXPECT_EQ(std::memcmp(tabled.values.data(), direct.values.data(), tabled.values.size() * sizeof(double)), 0);

    std::vector<double> probe(radii.begin(), radii.begin() + 40);
    probe.insert(probe.end(), {6.5, 3.14159, 24.0});  // 3.14159 and 24.0 are not integration radii
    EXPECT_EQ(find_field_radius(tabled, 3.14159), -1);
    for (int q = 1; q <= 2; ++q) {
        for (int lj : {1, 4, 9}) {
            RkContext plain = sys.context(q, lj, -7.0);
            RkContext fast = plain;
            fast.fields = &tabled;
            for (double r : probe) {
                double a1, b1, a2, b2;
                alphabeta(plain, r, a1, b1);
                alphabeta(fast, r, a2, b2);
                EXPECT_EQ(std::memcmp(&a1, &a2, sizeof a1), 0) << "r=" << r;
                EXPECT_EQ(std::memcmp(&b1, &b2, sizeof b1), 0) << "r=" << r;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CoulombSwitches, AlphaBetaTableSwitches,
                         ::testing::Values(CoulombOnoffRecord{0, 0}, CoulombOnoffRecord{1, 0},
                                           CoulombOnoffRecord{1, 1}),
                         [](const auto& info) {
                             return std::string("coulomb") + std::to_string(info.param.coulomb_on) + "exchange" +
                                    std::to_string(info.param.exchange_on);
                         });

// The table holds the radii in increasing order without repeats, and the same fields, whatever the
// order they are given in: an increasing run then a decreasing one (the two integrations, also
// with end points that rounding puts just behind the last steps), the reverse, two increasing
// runs, scattered, zigzag, with repeats, a single radius.
TEST(AlphaBetaTable, RadiiInAnyOrderGiveTheSameTable) {
    static const FieldSystem sys;
    const MeshDensityTable dens = mesh_densities(sys);
    const std::vector<double> out = {1e-30, 0.5, 1.0, 2.5, 4.0, 6.5};
    const std::vector<double> in = {25.0, 20.0, 12.5, 6.6, 6.5};
    auto join = [](std::vector<double> a, const std::vector<double>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto reversed = [](std::vector<double> a) {
        std::reverse(a.begin(), a.end());
        return a;
    };
    struct Case {
        const char* name;
        std::vector<double> radii;
    };
    const std::vector<Case> cases = {
        {"up then down", join(out, in)},
        {"down then up", join(in, out)},
        {"two increasing runs", join(out, reversed(in))},
        {"scattered", {6.5, 1e-30, 20.0, 0.5, 12.5, 2.5, 25.0, 1.0, 6.6, 4.0}},
        {"up, down, up", join(join(out, in), {0.5, 3.0})},
        {"end points just behind the last steps",
         join(join(out, {6.5000000000000009, 6.5}), join(in, {6.4999999999999991, 6.5}))},
        {"zigzag, more runs than are merged", {1.0, 0.5, 2.0, 1.5, 3.0, 2.5, 4.0, 3.5, 5.0, 4.5, 6.0, 5.5, 7.0, 6.5,
                                               8.0, 7.5, 9.0, 8.5, 10.0, 9.5}},
        {"single", {4.0}},
    };
    for (const Case& c : cases) {
        std::vector<double> want = c.radii;
        std::sort(want.begin(), want.end());
        want.erase(std::unique(want.begin(), want.end()), want.end());
        const RkFieldTable got = fields_at(sys, c.radii, &dens);
        const RkFieldTable one_by_one = fields_at(sys, want, &dens);
        EXPECT_EQ(got.r, want) << c.name;
        ASSERT_EQ(got.values.size(), one_by_one.values.size()) << c.name;
        EXPECT_EQ(std::memcmp(got.values.data(), one_by_one.values.data(), got.values.size() * sizeof(double)), 0)
            << c.name;
        for (double r : want) EXPECT_GE(find_field_radius(got, r), 0) << c.name << " r=" << r;
    }
}

// Integrating along a tabulated path is rkdumb with derivs, bit for bit, in both directions and
// for both kinds; a path that is not in the table, or an invalid kind, is left to rkdumb.
TEST(AlphaBetaTable, IntegrationAlongTheTablePathIsRkdumbBitForBit) {
    static const FieldSystem sys;
    const MeshDensityTable dens = mesh_densities(sys);
    RkFieldTable table = integration_table(sys, &dens);
    add_integration_path(table, 1e-30, 6.5, 50);  // its radii are not tabulated: no path
    ASSERT_EQ(table.paths.size(), 2u);

    struct Run {
        double x1, x2;
        double v0, v1;
    };
    for (const Run& run : {Run{1e-30, 6.5, 1e-30, 1.0}, Run{25.0, 6.5, 0.0, -1e-10}}) {
        for (int q = 1; q <= 2; ++q) {
            for (int lj : {1, 3, 8}) {
                for (double E : {-40.0, -7.5, -0.3}) {
                    RkContext ctx = sys.context(q, lj, E);
                    ctx.fields = &table;
                    const double start[2] = {run.v0, run.v1};
                    std::vector<double> xx1(101), y1(303), xx2(101, -1.0), y2(303, -1.0);
                    rkdumb(ctx, run.x1, run.x2, 100, start, &derivs, xx1.data(), y1.data());
                    ASSERT_TRUE(rkdumb_along_path(ctx, {run.x1, run.x2, 100, start, xx2.data(), y2.data()}));
                    EXPECT_EQ(std::memcmp(xx1.data(), xx2.data(), xx1.size() * sizeof(double)), 0);
                    EXPECT_EQ(std::memcmp(y1.data(), y2.data(), y1.size() * sizeof(double)), 0)
                        << "q=" << q << " lj=" << lj << " E=" << E << " from " << run.x1;
                }
            }
        }
    }
    // Outward and inward side by side: each the bits of its own integration along its path.
    for (int q = 1; q <= 2; ++q) {
        for (int lj : {1, 3, 8}) {
            for (double E : {-40.0, -7.5, -0.3}) {
                RkContext ctx = sys.context(q, lj, E);
                ctx.fields = &table;
                const double so[2] = {1e-30, 1.0}, si[2] = {0.0, -1e-10};
                std::vector<double> xo1(101), yo1(303), xi1(101), yi1(303);
                std::vector<double> xo2(101, -1.0), yo2(303, -1.0), xi2(101, -1.0), yi2(303, -1.0);
                ASSERT_TRUE(rkdumb_along_path(ctx, {1e-30, 6.5, 100, so, xo1.data(), yo1.data()}));
                ASSERT_TRUE(rkdumb_along_path(ctx, {25.0, 6.5, 100, si, xi1.data(), yi1.data()}));
                ASSERT_TRUE(rkdumb_two_along_paths(ctx, {1e-30, 6.5, 100, so, xo2.data(), yo2.data()},
                                                   {25.0, 6.5, 100, si, xi2.data(), yi2.data()}));
                EXPECT_EQ(std::memcmp(xo1.data(), xo2.data(), xo1.size() * sizeof(double)), 0);
                EXPECT_EQ(std::memcmp(yo1.data(), yo2.data(), yo1.size() * sizeof(double)), 0) << q << " " << lj;
                EXPECT_EQ(std::memcmp(xi1.data(), xi2.data(), xi1.size() * sizeof(double)), 0);
                EXPECT_EQ(std::memcmp(yi1.data(), yi2.data(), yi1.size() * sizeof(double)), 0) << q << " " << lj;
            }
        }
    }
    RkContext other = sys.context(1, 1, -5.0);
    other.fields = &table;
    std::vector<double> xx(51), y(153), xx2(101, -1.0), y2(303, -1.0);
    const double start[2] = {1e-30, 1.0};
    EXPECT_FALSE(rkdumb_along_path(other, {1e-30, 6.5, 50, start, xx.data(), y.data()}));
    // One of the two without a path: nothing is written.
    EXPECT_FALSE(rkdumb_two_along_paths(other, {1e-30, 6.5, 100, start, xx2.data(), y2.data()},
                                        {1e-30, 6.5, 50, start, xx.data(), y.data()}));
    EXPECT_EQ(xx2[0], -1.0);
    other.q = 3;
    EXPECT_FALSE(rkdumb_along_path(other, {1e-30, 6.5, 100, start, xx.data(), y.data()}));
}

// The integrations from gathered paths: with all columns they are those of the two paths side by
// side; with u alone, column 1 and u' at the end carry the same bits and nothing else is written.
// Paths the table does not hold are not gathered.
TEST(AlphaBetaTable, GatheredPathsGiveTheBitsOfTheIntegrationAlongThePaths) {
    static const FieldSystem sys;
    const RkFieldTable table = integration_table(sys, nullptr);
    const double so[2] = {1e-30, 1.0}, si[2] = {0.0, -1e-10};
    auto same = [](const double* a, const double* b, std::size_t n) { return std::memcmp(a, b, n * sizeof(double)) == 0; };
    for (int q = 1; q <= 2; ++q) {
        for (int lj : {1, 2, 6, 9}) {
            RkContext ctx = sys.context(q, lj, 0.0);
            ctx.fields = &table;
            GatheredPath go, gi;
            ASSERT_TRUE(gather_path(ctx, 1e-30, 6.5, 100, go));
            ASSERT_TRUE(gather_path(ctx, 25.0, 6.5, 100, gi));
            for (double E : {-45.0, -12.5, -0.7, 3.0}) {
                ctx.E = E;
                std::vector<double> xo(101), yo(303), xi(101), yi(303);
                ASSERT_TRUE(rkdumb_two_along_paths(ctx, {1e-30, 6.5, 100, so, xo.data(), yo.data()},
                                                   {25.0, 6.5, 100, si, xi.data(), yi.data()}));
                std::vector<double> xo2(101, -1.0), yo2(303, -1.0), xi2(101, -1.0), yi2(303, -1.0);
                integrate_gathered({&go, so, xo2.data(), yo2.data()}, {&gi, si, xi2.data(), yi2.data()}, E, true);
                EXPECT_TRUE(same(xo.data(), xo2.data(), 101) && same(xi.data(), xi2.data(), 101));
                EXPECT_TRUE(same(yo.data(), yo2.data(), 303) && same(yi.data(), yi2.data(), 303))
                    << "q=" << q << " lj=" << lj << " E=" << E;
                std::vector<double> yo3(303, -1.0), yi3(303, -1.0);
                integrate_gathered({&go, so, nullptr, yo3.data()}, {&gi, si, nullptr, yi3.data()}, E, false);
                EXPECT_TRUE(same(yo.data(), yo3.data(), 101) && same(yi.data(), yi3.data(), 101))
                    << "q=" << q << " lj=" << lj << " E=" << E;
                EXPECT_TRUE(same(&yo[201], &yo3[201], 1) && same(&yi[201], &yi3[201], 1));
                EXPECT_EQ(yo3[200], -1.0);  // the rest of column 2 and column 3 are not written
                EXPECT_EQ(yi3[302], -1.0);
            }
        }
    }
    GatheredPath g;
    RkContext ctx = sys.context(1, 1, -5.0);
    EXPECT_FALSE(gather_path(ctx, 1e-30, 6.5, 100, g));  // no table
    ctx.fields = &table;
    EXPECT_FALSE(gather_path(ctx, 1e-30, 6.5, 50, g));  // no such path
    ctx.q = 3;
    EXPECT_FALSE(gather_path(ctx, 1e-30, 6.5, 100, g));
}

// Integrations side by side (in groups of four and eight lanes, partly filled, and more than
// eight), blocks of both kinds at different energies, one path shorter than the others: each
// carries the bits of its own integration, with all columns and with u alone.
TEST(AlphaBetaTable, GatheredIntegrationsSideBySideGiveTheBitsOfTheirOwn) {
    static const FieldSystem sys;
    const RkFieldTable table = integration_table(sys, nullptr, {100, 60});
    const double so[2] = {1e-30, 1.0}, si[2] = {0.0, -1e-10};
    // Pairs (outward, inward) of five blocks; the third goes outward in 60 steps.
    const struct {
        int q, lj, out_steps;
        double E;
    } blocks[] = {{1, 2, 100, -45.0}, {2, 6, 100, -12.5}, {1, 9, 60, -0.7}, {2, 1, 100, 3.0}, {1, 4, 100, -20.0}};
    std::vector<GatheredPath> paths(10);
    std::vector<int> steps;
    std::vector<double> energy;
    for (int b = 0; b < 5; ++b) {
        RkContext ctx = sys.context(blocks[b].q, blocks[b].lj, 0.0);
        ctx.fields = &table;
        ASSERT_TRUE(gather_path(ctx, 1e-30, 6.5, blocks[b].out_steps, paths[2 * b]));
        ASSERT_TRUE(gather_path(ctx, 25.0, 6.5, 100, paths[2 * b + 1]));
        steps.insert(steps.end(), {blocks[b].out_steps, 100});
        energy.insert(energy.end(), {blocks[b].E, blocks[b].E});
    }
    for (const bool all : {true, false}) {
        for (const int count : {3, 4, 7, 8, 10}) {
            std::vector<std::vector<double>> x1(10), y1(10), xs(10), ys(10);
            std::vector<PathIntegration> runs(10);
            for (int l = 0; l < count; ++l) {
                const std::size_t rows = static_cast<std::size_t>(steps[l]) + 1;
                x1[l].assign(rows, -1.0);
                y1[l].assign(3 * rows, -1.0);
                xs[l] = x1[l];
                ys[l] = y1[l];
                runs[l] = {&paths[l], l % 2 == 0 ? so : si, xs[l].data(), ys[l].data()};
            }
            for (int l = 0; l + 1 < count; l += 2)
                integrate_gathered({&paths[l], so, all ? x1[l].data() : nullptr, y1[l].data()},
                                   {&paths[l + 1], si, all ? x1[l + 1].data() : nullptr, y1[l + 1].data()}, energy[l],
                                   all);
            if (count % 2 == 1) {
                // The odd one alone: paired with a scratch copy of itself.
                std::vector<double> x(x1[count - 1]), y(y1[count - 1]);
                integrate_gathered({&paths[count - 1], so, all ? x1[count - 1].data() : nullptr, y1[count - 1].data()},
                                   {&paths[count - 1], so, all ? x.data() : nullptr, y.data()}, energy[count - 1],
                                   all);
            }
            integrate_gathered_many(runs.data(), energy.data(), count, all);
            for (int l = 0; l < count; ++l) {
                EXPECT_EQ(std::memcmp(y1[l].data(), ys[l].data(), y1[l].size() * sizeof(double)), 0)
                    << "integration " << l << " of " << count << (all ? ", all columns" : ", u alone");
                if (all) {
                    EXPECT_EQ(std::memcmp(x1[l].data(), xs[l].data(), x1[l].size() * sizeof(double)), 0) << l;
                }
            }
        }
    }
}

}  // namespace
