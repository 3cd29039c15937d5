// Pairing of one kind: the options, the pairing space, blocking, and the occupations the driver
// puts on the diagonal of the occupation pattern.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "nucleus_choice.hpp"
#include "pairing.hpp"
#include "shf_common.hpp"

namespace {

struct OptionCase {
    const char* name;
    const char* value;
    const char* problem;  // part of the refusal, "" when accepted
    PairingMode mode;
    bool given;
    double p, n;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class PairingOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(PairingOption, IsReadOrRefused) {
    const OptionCase& c = GetParam();
    PairingSettings s;
    const std::string problem = read_pairing_option(c.value, s);
    if (*c.problem != '\0') {
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        return;
    }
    ASSERT_EQ(problem, "");
    EXPECT_EQ(s.mode, c.mode);
    EXPECT_EQ(s.given_values, c.given);
    if (c.given) {
        EXPECT_EQ(s.value[0], c.p);
        EXPECT_EQ(s.value[1], c.n);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, PairingOption,
    ::testing::Values(OptionCase{"gap", "gap", "", PairingMode::gap, false, 0, 0},
                      OptionCase{"G", "G", "", PairingMode::strength, false, 0, 0},
                      OptionCase{"gaps", "gap=1.2,0.9", "", PairingMode::gap, true, 1.2, 0.9},
                      OptionCase{"strengths", "G=0.2,1e-1", "", PairingMode::strength, true, 0.2, 0.1},
                      OptionCase{"zero", "gap=0,0", "", PairingMode::gap, true, 0.0, 0.0},
                      OptionCase{"unknown_mode", "bcs", "is not gap, gap=DP,DN, G or G=GP,GN", {}, false, 0, 0},
                      OptionCase{"lower_case_g", "g", "is not gap", {}, false, 0, 0},
                      OptionCase{"one_kind_only", "gap=1.2", "needs the gaps DP,DN [MeV]", {}, false, 0, 0},
                      OptionCase{"negative", "G=-0.1,0.2", "two numbers of at least 0", {}, false, 0, 0},
                      OptionCase{"not_a_number", "G=x,0.2", "needs the strengths GP,GN", {}, false, 0, 0},
                      OptionCase{"infinite", "gap=inf,1", "needs the gaps", {}, false, 0, 0},
                      OptionCase{"empty_second", "gap=1,", "needs the gaps", {}, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockOption, NamesAKindAndALevel) {
    PairingSettings s;
    EXPECT_EQ(read_block_option("n:0h11/2", s), "");
    EXPECT_EQ(s.block_kind, 2);
    EXPECT_EQ(s.block_i, 1);
    EXPECT_EQ(s.block_lj, 11);
    EXPECT_EQ(read_block_option("p:2s1/2", s), "");
    EXPECT_EQ(s.block_kind, 1);
    EXPECT_EQ(s.block_i, 3);
    EXPECT_EQ(s.block_lj, 1);
    for (const char* bad : {"0h11/2", "x:0h11/2", "n:", "n:0h13/2", "n:0h11/2,", "n:0z1/2", "n0h11/2"}) {
        PairingSettings t;
        EXPECT_NE(read_block_option(bad, t), "") << bad;
    }
}

TEST(PairingMark, NamesModeValuesAndBlockedLevel) {
    PairingSettings s;
    EXPECT_EQ(pairing_mark(s), "");
    read_pairing_option("gap", s);
    EXPECT_EQ(pairing_mark(s), "_pairD");
    read_pairing_option("G=0.2,0.185", s);
    EXPECT_EQ(pairing_mark(s), "_pairG0.2_0.185");
    read_block_option("n:0h11/2", s);
    EXPECT_EQ(pairing_mark(s), "_pairG0.2_0.185_blockn0h11");
}

// The space of N = 70 is every orbital of the shells up to 82: 16 levels from 0s1/2 to 0h11/2.
TEST(PairingSpace, HoldsTheShellsUpToTheFermiLevel) {
    constexpr int nlj = 13, ndim = 4;
    const std::vector<int> space = pairing_space(70, nlj, ndim);
    EXPECT_EQ(space.size(), 16u);
    int places = 0;
    for (const int k : space) places += jmult[k / ndim];
    EXPECT_EQ(places, 82);
    EXPECT_EQ(pairing_space(82, nlj, ndim).size(), 16u);       // a closure: its own shell is the last
    EXPECT_EQ(pairing_space(83, nlj, ndim).size(), 16u + 6u);  // 0h9/2 .. 2p1/2, 0i13/2
    EXPECT_EQ(pairing_space(83, 12, ndim).size(), 16u + 5u);   // 0i13/2 beyond the blocks
}

TEST(PairedKinds, AreNeitherClosedNorWithoutStrength) {
    PairingSettings s;
    read_pairing_option("gap", s);
    EXPECT_FALSE(kind_is_paired(s, 1, 50, 120));
    EXPECT_TRUE(kind_is_paired(s, 2, 70, 120));
    read_pairing_option("gap=1,0", s);
    EXPECT_TRUE(kind_is_paired(s, 1, 51, 121));
    EXPECT_FALSE(kind_is_paired(s, 2, 70, 121));
    EXPECT_NEAR(default_pairing_gap(120), 1.0954451150103321, 1e-15);
    EXPECT_NEAR(default_pairing_strength(120), 1.0 / 6.0, 1e-15);
}

// Levels of the neutron shells of a tin isotope: every orbital up to 82 in shell order, the shell
// 50-82 closer together about -8 MeV, everything else far above.
std::vector<double> tin_levels(int nlj, int ndim) {
    std::vector<double> esp(static_cast<std::size_t>(nlj) * ndim, 10.0);
    int k = 0;
    for (const SpinOrbitShell& shell : spin_orbit_shells) {
        if (shell.closure > 82) break;
        std::string_view list = shell.orbitals;
        Orbital orb{};
        while (next_orbital(list, orb) == OrbitalParse::orbital) esp[at2(orb.i, orb.lj, ndim)] = -40.0 + 2.0 * k++;
    }
    esp[at2(1, 8, ndim)] = -9.0;   // 0g7/2
    esp[at2(2, 5, ndim)] = -8.6;   // 1d5/2
    esp[at2(3, 1, ndim)] = -7.6;   // 2s1/2
    esp[at2(2, 4, ndim)] = -7.4;   // 1d3/2
    esp[at2(1, 11, ndim)] = -7.2;  // 0h11/2
    return esp;
}

double nucleons(const std::vector<double>& w, int nlj, int ndim) {
    double n = 0.0;
    for (int lj = 1; lj <= nlj; ++lj)
        for (int i = 1; i <= ndim; ++i) n += w[at2(i, lj, ndim)] * jmult[lj - 1];
    return n;
}

TEST(PairOccupations, EvenAndOddNumbersAreHeldExactly) {
    constexpr int nlj = 13, ndim = 4;
    const std::vector<double> esp = tin_levels(nlj, ndim);
    for (const char* mode : {"gap", "G"}) {
        PairingSettings s;
        read_pairing_option(mode, s);
        for (int N = 51; N <= 81; ++N) {
            KindPairing state;
            std::vector<double> w(esp.size());
            pair_occupations(s, 2, N, 50 + N, nlj, ndim, esp.data(), state, w.data());
            EXPECT_TRUE(state.active && state.converged) << mode << " " << N;
            EXPECT_NEAR(nucleons(w, nlj, ndim), N, 1e-9) << mode << " " << N;
            EXPECT_EQ(state.blocked >= 0, N % 2 == 1) << mode << " " << N;
            for (const double x : w) EXPECT_TRUE(x >= 0.0 && x <= 1.0);
            // One hole in the shell (81) leaves no pair to spread once its level is blocked, and
            // the weaker default strength cannot pair a single nucleon outside the core (51).
            const bool unpaired = N == 81 || (N == 51 && std::string(mode) == "G");
            if (unpaired)
                EXPECT_EQ(state.e_pair, 0.0) << mode << " " << N;
            else
                EXPECT_LT(state.e_pair, 0.0) << mode << " " << N;
        }
    }
}

// An odd number blocks the level at the Fermi energy unless one is named; the blocked level holds
// its nucleon plus v^2 on each of its other 2j - 1 states.
TEST(PairOccupations, OddNumberBlocksOneLevel) {
    constexpr int nlj = 13, ndim = 4;
    const std::vector<double> esp = tin_levels(nlj, ndim);
    PairingSettings s;
    read_pairing_option("gap=0,1.0", s);
    KindPairing state;
    std::vector<double> w(esp.size());
    // 63 neutrons put 13 in the shell 50-82: 8 in 0g7/2 (-9.0 MeV) and 5 of 6 in 1d5/2 (-8.6 MeV),
    // the level at the Fermi energy, 1 MeV below the next (2s1/2).
    pair_occupations(s, 2, 63, 113, nlj, ndim, esp.data(), state, w.data());
    EXPECT_EQ(state.blocked, static_cast<int>(at2(2, 5, ndim)));
    EXPECT_NEAR(nucleons(w, nlj, ndim), 63.0, 1e-9);

    read_block_option("n:0h11/2", s);
    KindPairing named;
    pair_occupations(s, 2, 65, 115, nlj, ndim, esp.data(), named, w.data());
    const int h11 = static_cast<int>(at2(1, 11, ndim));
    EXPECT_EQ(named.blocked, h11);
    EXPECT_NEAR(nucleons(w, nlj, ndim), 65.0, 1e-9);
    EXPECT_GT(w[h11] * 12.0, 1.0);  // at least its odd nucleon
}

TEST(PairOccupations, ClosedShellOrNoStrengthFillsByEnergy) {
    constexpr int nlj = 13, ndim = 4;
    const std::vector<double> esp = tin_levels(nlj, ndim);
    PairingSettings s;
    read_pairing_option("gap=1,0", s);
    KindPairing state;
    std::vector<double> w(esp.size());
    // 64 neutrons: 0g7/2 and 1d5/2 filled, no partial level.
    pair_occupations(s, 2, 64, 114, nlj, ndim, esp.data(), state, w.data());
    EXPECT_FALSE(state.active);
    EXPECT_EQ(state.e_pair, 0.0);
    EXPECT_EQ(nucleons(w, nlj, ndim), 64.0);
    for (const double x : w) EXPECT_TRUE(x == 0.0 || x == 1.0);
}

}  // namespace
