// The pieces of the simpson quadrature of the coordinate-space stage against cases known in closed
// form: Simpson's rule on a part and on the whole mesh, the panels of the Coulomb rule, the direct
// Coulomb potential of a Gaussian charge from the running sums, and the norm on the mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "mesh_rule.hpp"
#include "rk_mesh.hpp"
#include "shf_common.hpp"
#include "subr_Newton.hpp"
#include "subr_fields.hpp"
#include "subr_gaussint.hpp"

namespace {

const double pi = constant.pi;

double cubic(double x) { return 2.0 * x * x * x - x * x + 3.0 * x - 1.0; }
double cubic_integral(double a, double b) {
    auto F = [](double x) { return 0.5 * x * x * x * x - x * x * x / 3.0 + 1.5 * x * x - x; };
    return F(b) - F(a);
}

// ---------------------------------------------------------------------------------------------
// Simpson's rule on one part: exact for cubics on every count of steps of two or more (an odd
// count ends with the three-eighths rule), for straight lines on a single step.

struct StepCase {
    const char* name;
    int steps;
    double h;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class SimpsonPart : public ::testing::TestWithParam<StepCase> {};

TEST_P(SimpsonPart, IsExactForCubicsAndAddsToTheWeightsGiven) {
    const StepCase& c = GetParam();
    const double a = 0.7;
    std::vector<double> w(static_cast<std::size_t>(c.steps) + 1, 1.0);  // weights are added to these
    add_simpson_weights(c.steps, c.h, w.data());
    double sum = 0.0, length = 0.0;
    for (int k = 0; k <= c.steps; ++k) {
        const double x = a + c.h * k;
        const double f = c.steps == 1 ? 3.0 * x - 1.0 : cubic(x);
        sum += (w[k] - 1.0) * f;
        length += w[k] - 1.0;
        EXPECT_GT(w[k] - 1.0, 0.0) << k;
    }
    const double b = a + c.h * c.steps;
    const double exact = c.steps == 1 ? 1.5 * (b * b - a * a) - (b - a) : cubic_integral(a, b);
    EXPECT_NEAR(length, b - a, 1e-13 * (b - a));
    EXPECT_NEAR(sum, exact, 1e-12 * std::fabs(exact));
}

INSTANTIATE_TEST_SUITE_P(Steps, SimpsonPart,
                         ::testing::Values(StepCase{"one_step_trapezoid", 1, 0.3}, StepCase{"two", 2, 0.5},
                                           StepCase{"three_three_eighths", 3, 0.25}, StepCase{"four", 4, 0.1},
                                           StepCase{"five", 5, 0.2}, StepCase{"seven", 7, 0.065},
                                           StepCase{"hundred", 100, 0.185}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimpsonPart, NoStepsAddNothing) {
    double w[2] = {1.0, 2.0};
    add_simpson_weights(0, 0.5, w);
    EXPECT_EQ(w[0], 1.0);
    EXPECT_EQ(w[1], 2.0);
}

// ---------------------------------------------------------------------------------------------
// The rule of the whole mesh: both parts, joined at the matching point.

TEST(MeshRule, SpansTheMeshAndJoinsBothPartsAtTheMatchingPoint) {
    for (const int k : {1, 4}) {
        const RkMesh mesh = refined_rk_mesh(k, RadialQuadrature::simpson);
        const std::vector<double> w = mesh_rule_weights(mesh);
        ASSERT_EQ(w.size(), static_cast<std::size_t>(mesh.nr()));
        const double h1 = (mesh.rmatch - mesh.rmin) / mesh.nstep_out;
        const double h2 = (mesh.rmax - mesh.rmatch) / mesh.nstep_in;
        EXPECT_DOUBLE_EQ(w[static_cast<std::size_t>(mesh.nstep_out)], h1 / 3.0 + h2 / 3.0);
        EXPECT_DOUBLE_EQ(w[static_cast<std::size_t>(mesh.nstep_out) - 1], 4.0 * h1 / 3.0);
        EXPECT_DOUBLE_EQ(w[static_cast<std::size_t>(mesh.nstep_out) + 1], 4.0 * h2 / 3.0);
        // A cubic over the whole mesh, on the mesh points of the two parts.
        double sum = 0.0;
        for (int i = 0; i < mesh.nr(); ++i) {
            const double r = i <= mesh.nstep_out ? mesh.rmin + h1 * i : mesh.rmatch + h2 * (i - mesh.nstep_out);
            sum += w[static_cast<std::size_t>(i)] * cubic(r);
        }
        const double exact = cubic_integral(mesh.rmin, mesh.rmax);
        EXPECT_NEAR(sum, exact, 1e-12 * std::fabs(exact)) << k;
    }
}

// The norm of u = 2 l^(-3/2) r exp(-r / l), 1 exactly: the error falls as the fourth power of the
// steps (u^2 has a third derivative at the origin, which sets the leading error).
TEST(MeshRule, NormOfAnOrbitalConvergesAsTheFourthPowerOfTheSteps) {
    const double l = 1.0;
    double error[3];
    int n = 0;
    for (const int k : {1, 2, 4}) {
        const RkMesh mesh = refined_rk_mesh(k, RadialQuadrature::simpson);
        const std::vector<double> w = mesh_rule_weights(mesh);
        const double h1 = (mesh.rmatch - mesh.rmin) / mesh.nstep_out;
        const double h2 = (mesh.rmax - mesh.rmatch) / mesh.nstep_in;
        std::vector<double> u(static_cast<std::size_t>(mesh.nr())), s(u.size());
        for (int i = 0; i < mesh.nr(); ++i) {
            const double r = i <= mesh.nstep_out ? mesh.rmin + h1 * i : mesh.rmatch + h2 * (i - mesh.nstep_out);
            u[static_cast<std::size_t>(i)] = 2.0 * std::pow(l, -1.5) * r * std::exp(-r / l);
        }
        error[n++] = mesh_norm(mesh.nr(), w.data(), u.data(), s.data()) - 1.0;
    }
    EXPECT_LT(std::fabs(error[0]), 1e-5);
    EXPECT_GT(std::fabs(error[0]), 1e-8);
    for (int i = 0; i < 2; ++i) {
        const double ratio = error[i] / error[i + 1];
        EXPECT_GT(ratio, 14.0) << i;
        EXPECT_LT(ratio, 18.0) << i;
    }
}

TEST(MeshRule, NormaliseOnTheMeshScalesAllThreeColumns) {
    const RkMesh mesh = refined_rk_mesh(1, RadialQuadrature::simpson);
    const int nr = mesh.nr();
    const std::vector<double> w = mesh_rule_weights(mesh);
    std::vector<double> orbital(3 * static_cast<std::size_t>(nr)), before;
    for (int i = 0; i < nr; ++i) {
        const double x = 0.1 * i;
        orbital[static_cast<std::size_t>(i)] = 3.0 * x * std::exp(-0.2 * x);
        orbital[static_cast<std::size_t>(nr + i)] = 1.0 + x;
        orbital[static_cast<std::size_t>(2 * nr + i)] = -x;
    }
    before = orbital;
    normalize_on_mesh(nr, w.data(), orbital.data());
    std::vector<double> s(static_cast<std::size_t>(nr));
    EXPECT_NEAR(mesh_norm(nr, w.data(), orbital.data(), s.data()), 1.0, 1e-14);
    const double scale = before[5] / orbital[5];
    for (std::size_t k = 0; k < orbital.size(); ++k)
        EXPECT_NEAR(orbital[k] * scale, before[k], 1e-13 * (1.0 + std::fabs(before[k]))) << k;
}

// ---------------------------------------------------------------------------------------------
// The panels of the Coulomb rule.

TEST(PanelGaussRule, IncreasingNodesOnTheEqualPartsExactForHighPowersInEachPart) {
    const int panels = 8, points = 96;
    std::vector<double> x, w;
    panel_gauss_rule(panels, points, 0.0, 25.0, x, w);
    ASSERT_EQ(x.size(), static_cast<std::size_t>(panels * points));
    ASSERT_EQ(w.size(), x.size());
    for (std::size_t k = 0; k < x.size(); ++k) {
        EXPECT_GT(x[k], 25.0 * static_cast<double>(k / points) / panels) << k;
        EXPECT_LT(x[k], 25.0 * static_cast<double>(k / points + 1) / panels) << k;
        if (k > 0) {
            EXPECT_GT(x[k], x[k - 1]) << k;
        }
    }
    // Each part holds a rule exact to degree 191: x^150 on the last part, and exp(-x) on all.
    double last = 0.0, e = 0.0;
    const double a = 25.0 * 7.0 / 8.0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        if (k >= static_cast<std::size_t>(7 * points)) last += w[k] * std::pow(x[k] / 25.0, 150);
        e += w[k] * std::exp(-x[k]);
    }
    EXPECT_NEAR(last, 25.0 / 151.0 * (1.0 - std::pow(a / 25.0, 151)), 1e-13);
    EXPECT_NEAR(e, 1.0 - std::exp(-25.0), 1e-14);
}

// ---------------------------------------------------------------------------------------------
// The direct Coulomb potential of a Gaussian charge Z (rho_p = Z (a/pi)^(3/2) exp(-a r^2)):
// V_dir = e^2 Z erf(sqrt(a) r) / r. Its integrand 4 pi r'^2 rho_p / max(r, r') has a kink at
// r' = r, which one 96-point rule over [0, 25] fm follows to a few parts in 1e4 and panels the
// closer the shorter they are; their running sums give their direct sums.

struct CoulombFixture : ::testing::Test {
    static constexpr double a = 0.04, Z = 82.0;
    void SetUp() override { coulomb_onoff = {1, 0}; }
    void TearDown() override { coulomb_onoff = {0, 0}; }
    static double rho(double r) { return Z * std::pow(a / pi, 1.5) * std::exp(-a * r * r); }
    static double exact(double r) { return constant.hbarc / elemag.alpha_em_inv * Z * std::erf(std::sqrt(a) * r) / r; }
    // The largest relative error of V_dir over radii 0.3 .. 14 fm.
    static double largest_error(const CoulombTable& t) {
        double worst = 0.0;
        for (double r = 0.3; r < 14.0; r += 0.0537) {
            double vc, vdir, vex;
            coulomb_with(t, r, rho(r), vc, vdir, vex);
            worst = std::max(worst, std::fabs(vdir / exact(r) - 1.0));
        }
        return worst;
    }
};

TEST_F(CoulombFixture, PanelsFollowTheKinkOfTheDirectIntegrand) {
    std::vector<double> x1(96), w1(96), x8, w8;
    gausabnew(x1.data(), w1.data(), 0.0, 25.0, 1.0, 96);
    panel_gauss_rule(8, 96, 0.0, 25.0, x8, w8);
    std::vector<double> r1(x1.size()), r8(x8.size());
    for (std::size_t k = 0; k < x1.size(); ++k) r1[k] = rho(x1[k]);
    for (std::size_t k = 0; k < x8.size(); ++k) r8[k] = rho(x8[k]);
    const double one = largest_error(CoulombTable{96, x1.data(), w1.data(), r1.data()});
    const double eight = largest_error(CoulombTable{768, x8.data(), w8.data(), r8.data(), true});
    std::vector<double> x32, w32;
    panel_gauss_rule(32, 96, 0.0, 25.0, x32, w32);
    std::vector<double> r32(x32.size());
    for (std::size_t k = 0; k < x32.size(); ++k) r32[k] = rho(x32[k]);
    const double many =
        largest_error(CoulombTable{static_cast<int>(x32.size()), x32.data(), w32.data(), r32.data(), true});
    // The error of one rule is the kink's and the Gaussian's; from eight panels on the kink's
    // alone, falling as the square of the panel length.
    EXPECT_LT(eight, one / 20.0) << one << " " << eight;
    EXPECT_LT(many, eight / 12.0) << eight << " " << many;
    EXPECT_GT(many, eight / 20.0) << eight << " " << many;
}

TEST_F(CoulombFixture, RunningSumsGiveTheDirectSumsOfTheSameTable) {
    std::vector<double> x, w;
    panel_gauss_rule(8, 96, 0.0, 25.0, x, w);
    std::vector<double> r(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) r[k] = rho(x[k]);
    const CoulombTable direct{static_cast<int>(x.size()), x.data(), w.data(), r.data()};
    CoulombTable running = direct;
    running.running_sums = true;
    // At 0, at an abscissa, between abscissae, at the end and beyond.
    const std::vector<double> radii = {0.0, 1e-30, x[0], 0.5 * (x[10] + x[11]), x[300], 6.5, 12.0, 25.0, 40.0};
    std::vector<double> d(radii.size()), s(radii.size());
    coulomb_table_sums(direct, static_cast<int>(radii.size()), radii.data(), d.data());
    coulomb_table_sums(running, static_cast<int>(radii.size()), radii.data(), s.data());
    CoulombNumerators kept;
    for (std::size_t j = 0; j < radii.size(); ++j) {
        EXPECT_NEAR(s[j], d[j], 1e-13 * d[j]) << radii[j];
        // One radius at a time, with the sums formed anew or kept, the same number.
        double vc, vdir, vex, kc, kdir, kex;
        coulomb_with(running, radii[j], 0.0, vc, vdir, vex);
        coulomb_kept(kept, running, radii[j], 0.0, kc, kdir, kex);
        double v_from_sum, unused, unused2;
        coulomb_from_direct_sum(s[j], 0.0, v_from_sum, unused, unused2);
        EXPECT_EQ(std::memcmp(&vdir, &v_from_sum, sizeof vdir), 0) << radii[j];
        EXPECT_EQ(std::memcmp(&kdir, &v_from_sum, sizeof kdir), 0) << radii[j];
    }
}

}  // namespace
