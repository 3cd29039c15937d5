// Occupations by energy (the filling approximation) on constructed spectra, and the shell-model
// start of a nucleus filled by energy.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "nucleus_choice.hpp"
#include "occupation.hpp"
#include "shf_common.hpp"

namespace {

// Three blocks (s1/2, p1/2, p3/2) of two levels each, energies in MeV, by block (at2(i, lj, 2)).
struct SpectrumCase {
    const char* name;
    std::vector<double> esp;     // s1/2: levels 1, 2; p1/2: 1, 2; p3/2: 1, 2
    int particles;
    std::vector<double> weights;  // expected, same layout
};

void PrintTo(const SpectrumCase& c, std::ostream* os) { *os << c.name; }

constexpr int ndim = 2;
constexpr int nlj = 3;
const std::vector<double> spectrum{-30.0, -10.0, -20.0, 0.0, -22.0, -5.0};

class FillByEnergy : public ::testing::TestWithParam<SpectrumCase> {};

TEST_P(FillByEnergy, FillsLevelsInOrderOfEnergy) {
    const SpectrumCase& c = GetParam();
    std::vector<double> w(c.esp.size(), -1.0);  // every weight is written
    fill_by_energy(nlj, ndim, c.esp.data(), c.particles, w.data());
    EXPECT_EQ(w, c.weights);
    // The weights hold the nucleons the capacity allows.
    double held = 0.0, capacity = 0.0;
    for (int lj = 1; lj <= nlj; ++lj)
        for (int i = 1; i <= ndim; ++i) {
            held += w[at2(i, lj, ndim)] * jmult[lj - 1];
            capacity += jmult[lj - 1];
        }
    EXPECT_EQ(held, std::min<double>(c.particles, capacity));
}

const double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Spectra, FillByEnergy,
    ::testing::Values(
        // Order: 0s1/2 (-30, 2), 0p3/2 (-22, 4), 0p1/2 (-20, 2), 1s1/2 (-10, 2), 1p3/2 (-5, 4), 1p1/2 (0, 2).
        SpectrumCase{"no_nucleons", spectrum, 0, {0, 0, 0, 0, 0, 0}},
        SpectrumCase{"one_nucleon_shares_the_lowest_level", spectrum, 1, {0.5, 0, 0, 0, 0, 0}},
        SpectrumCase{"whole_shells", spectrum, 8, {1, 0, 1, 0, 1, 0}},
        SpectrumCase{"odd_number_in_a_j_3_2_level", spectrum, 3, {1, 0, 0, 0, 0.25, 0}},
        SpectrumCase{"last_level_half_filled", spectrum, 7, {1, 0, 0.5, 0, 1, 0}},
        SpectrumCase{"a_level_above_an_empty_block", spectrum, 9, {1, 0.5, 1, 0, 1, 0}},
        SpectrumCase{"every_level", spectrum, 16, {1, 1, 1, 1, 1, 1}},
        SpectrumCase{"more_than_the_levels_hold", spectrum, 20, {1, 1, 1, 1, 1, 1}},
        // Equal energies: the earlier block first (p1/2 before p3/2), whatever the level index.
        SpectrumCase{"tie_goes_to_the_earlier_block", {-30, -10, -20, 0, -20, -5}, 4, {1, 0, 1, 0, 0, 0}},
        SpectrumCase{"tie_within_the_partial_level", {-30, -10, -20, 0, -20, -5}, 5, {1, 0, 1, 0, 0.25, 0}},
        // A level whose energy is not a number is filled last.
        SpectrumCase{"nan_energy_comes_last", {nan, -10, -20, 0, -22, -5}, 9, {0, 1, 1, 0, 1, 0.25}}),
    [](const auto& info) { return std::string(info.param.name); });

// The shell-model start holds Z or N nucleons for every number the partial waves support, and closes
// whole orbitals at the magic numbers.
TEST(FillByShells, HoldsEveryNucleonAndClosesTheMagicShells) {
    constexpr int nd = 6;
    std::vector<double> w(static_cast<std::size_t>(nd) * nlj_max);
    for (int particles = 1; particles <= N_largest; ++particles) {
        fill_by_shells(nlj_max, nd, particles, w.data());
        double held = 0.0;
        int partial = 0;
        for (int lj = 1; lj <= nlj_max; ++lj)
            for (int i = 1; i <= nd; ++i) {
                const double x = w[at2(i, lj, nd)];
                held += x * jmult[lj - 1];
                if (x != 0.0 && x != 1.0) ++partial;
            }
        ASSERT_EQ(held, particles);
        EXPECT_LE(partial, 1) << particles;
        for (const SpinOrbitShell& s : spin_orbit_shells) {
            if (s.closure == particles) {
                EXPECT_EQ(partial, 0) << particles;
            }
        }
    }
    // 22 neutrons (42Ca): the sd shell full and two in 0f7/2, a quarter of its eight states.
    fill_by_shells(nlj_max, nd, 22, w.data());
    EXPECT_EQ(w[at2(1, 7, nd)], 0.25);
    EXPECT_EQ(w[at2(2, 1, nd)], 1.0);
    EXPECT_EQ(w[at2(1, 4, nd)], 1.0);
    EXPECT_EQ(w[at2(1, 6, nd)], 0.0);
}

TEST(OccupationPattern, WeightsGoOntoTheDiagonalAndBack) {
    constexpr int nd = 3, nb = 2;
    std::vector<double> rhox(nd * nd * nb, 7.0), w{0.5, 1.0, 0.0, 0.25, 0.0, 1.0}, back(w.size());
    set_occupation_pattern(nb, nd, w.data(), rhox.data());
    occupation_weights(nb, nd, rhox.data(), back.data());
    EXPECT_EQ(back, w);
    EXPECT_EQ(rhox[at3(1, 2, 1, nd, nd)], 7.0);  // the off-diagonal elements are left alone
}

}  // namespace
