// The BCS equations against cases with closed forms: one degenerate level, two levels placed
// symmetrically about the Fermi energy, and the number equation over a range of gaps.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "bcs.hpp"

namespace {

// One level of Omega pairs holding n particles: v^2 = n / (2 Omega); with a gap Delta,
// e - lambda = Delta (1 - 2v^2) / (2 u v) and G = Delta / (Omega u v); with a strength G,
// Delta = G Omega u v and E_pair = -G (n/2) (Omega - n/2) (the seniority result without its +1).
struct OneLevelCase {
    double omega;
    double n;
};

void PrintTo(const OneLevelCase& c, std::ostream* os) { *os << "Omega" << c.omega << "_n" << c.n; }

class OneLevel : public ::testing::TestWithParam<OneLevelCase> {};

TEST_P(OneLevel, ConstantGapHasTheClosedForm) {
    const OneLevelCase& c = GetParam();
    const double e = -7.5, delta = 1.3;
    const std::vector<BcsLevel> levels{{e, c.omega}};
    const BcsSolution s = bcs_constant_gap(levels, c.n, delta, -20.0);
    ASSERT_TRUE(s.converged);
    const double v2 = c.n / (2.0 * c.omega), uv = std::sqrt(v2 * (1.0 - v2));
    EXPECT_NEAR(s.v2[0], v2, 1e-12);
    EXPECT_NEAR(e - s.lambda, delta * (1.0 - 2.0 * v2) / (2.0 * uv), 1e-10);
    EXPECT_NEAR(s.G, delta / (c.omega * uv), 1e-12);
    EXPECT_NEAR(bcs_pairing_energy(s), -delta * c.omega * uv, 1e-12);
}

TEST_P(OneLevel, ConstantStrengthHasTheSeniorityEnergy) {
    const OneLevelCase& c = GetParam();
    const double G = 0.25;
    const std::vector<BcsLevel> levels{{-3.0, c.omega}};
    const BcsSolution s = bcs_constant_strength(levels, c.n, G, 0.0, 1.0);
    ASSERT_TRUE(s.converged);
    const double v2 = c.n / (2.0 * c.omega), uv = std::sqrt(v2 * (1.0 - v2));
    EXPECT_NEAR(s.delta, G * c.omega * uv, 1e-10);
    EXPECT_NEAR(bcs_pairing_energy(s), -G * (c.n / 2.0) * (c.omega - c.n / 2.0), 1e-10);
    EXPECT_NEAR(bcs_number(levels, s.lambda, s.delta), c.n, 1e-10);
}

INSTANTIATE_TEST_SUITE_P(Levels, OneLevel,
                         ::testing::Values(OneLevelCase{1.0, 1.0}, OneLevelCase{3.0, 2.0}, OneLevelCase{6.0, 2.0},
                                           OneLevelCase{6.0, 6.0}, OneLevelCase{6.0, 11.0}, OneLevelCase{8.0, 5.0}),
                         ::testing::PrintToStringParamName());

// Two levels of Omega pairs at -d and +d, half filled: lambda = 0; with a gap, G = E / Omega; with a
// strength above d / Omega, Delta = sqrt((G Omega)^2 - d^2), below it pairing collapses.
TEST(TwoLevels, SymmetricAboutTheFermiEnergy) {
    const double d = 1.5, omega = 4.0;
    const std::vector<BcsLevel> levels{{-d, omega}, {d, omega}};
    const BcsSolution gap = bcs_constant_gap(levels, 2.0 * omega, 0.8, 0.3);
    EXPECT_NEAR(gap.lambda, 0.0, 1e-11);
    EXPECT_NEAR(gap.G, std::sqrt(d * d + 0.8 * 0.8) / omega, 1e-12);
    EXPECT_NEAR(gap.v2[0] + gap.v2[1], 1.0, 1e-12);

    const double G = 0.6;
    const BcsSolution strong = bcs_constant_strength(levels, 2.0 * omega, G, 0.2, 0.1);
    ASSERT_TRUE(strong.converged);
    EXPECT_NEAR(strong.lambda, 0.0, 1e-10);
    EXPECT_NEAR(strong.delta, std::sqrt(G * omega * G * omega - d * d), 1e-10);

    const BcsSolution weak = bcs_constant_strength(levels, 2.0 * omega, 0.9 * d / omega, 0.0, 1.0);
    EXPECT_EQ(weak.delta, 0.0);
    EXPECT_EQ(bcs_pairing_energy(weak), 0.0);
}

// A spectrum like that of the neutron shell 50-82: the number equation holds to the tolerance from
// very small to very large gaps, and as the gap closes the Fermi energy goes to the level that the
// filling leaves partly occupied.
TEST(NumberEquation, HoldsForSmallAndLargeGaps) {
    const std::vector<BcsLevel> levels{{-11.0, 1.0}, {-10.2, 4.0}, {-9.1, 3.0}, {-8.6, 2.0}, {-8.3, 1.0}, {-7.4, 6.0}};
    const double n = 14.0;  // filled in order, the -9.1 level holds 4 of its 6 places
    for (const double delta : {1e-4, 1e-2, 0.5, 1.0, 5.0, 50.0}) {
        const BcsSolution s = bcs_constant_gap(levels, n, delta, -9.0);
        ASSERT_TRUE(s.converged) << delta;
        double held = 0.0;
        for (std::size_t k = 0; k < levels.size(); ++k) held += 2.0 * levels[k].pairs * s.v2[k];
        EXPECT_NEAR(held, n, 1e-10) << delta;
        if (delta <= 1e-2) {
            EXPECT_NEAR(s.lambda, -9.1, 10.0 * delta) << delta;
        }
    }
    // A large gap spreads the particles evenly: every v^2 near n over the capacity.
    const BcsSolution wide = bcs_constant_gap(levels, n, 1e4, 0.0);
    for (const double v2 : wide.v2) EXPECT_NEAR(v2, n / 34.0, 1e-3);
}

// Pairs that fill every level or none cannot pair: no gap, and the caller fills by energy.
TEST(NumberEquation, FullOrEmptySpaceHasNoGap) {
    const std::vector<BcsLevel> levels{{-5.0, 2.0}, {-3.0, 1.0}};
    for (const double n : {0.0, 6.0, 7.0}) {
        for (const BcsSolution& s : {bcs_constant_gap(levels, n, 1.0, 0.0), bcs_constant_strength(levels, n, 0.5, 0.0, 1.0)}) {
            EXPECT_TRUE(s.converged) << n;
            EXPECT_EQ(s.delta, 0.0) << n;
            EXPECT_EQ(bcs_pairing_energy(s), 0.0) << n;
        }
    }
}

}  // namespace
