// The term-by-term energy of the functional on Gaussian densities, whose integrals are known in
// closed form, and the level list of the results file on a small fixture.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "functional_energy.hpp"
#include "level_check.hpp"
#include "results_file.hpp"
#include "subr_Newton.hpp"
#include "subr_gaussint.hpp"

namespace {

const double pi = constant.pi;

// rho_q = N_q (a/pi)^(3/2) exp(-a r^2) (a filled 1s oscillator shell of length a^(-1/2)), its
// kinetic density a^2 r^2 rho_q, its derivative -2 a r rho_q, and a spin-orbit density k_q r rho_q.
struct Gaussian {
    double a, Np, Nn, kp, kn;
    double c(int q) const { return (q == 0 ? Np : Nn) * std::pow(a / pi, 1.5); }
    double k(int q) const { return q == 0 ? kp : kn; }
};

struct Nodes {
    std::vector<double> r, w, v[8];
    NodeDensities d;
};

// One Gauss-Legendre rule of `points` nodes on [0, rmax], or (panel > 0) `points` / panel
// intervals of equal length with a rule of `panel` nodes each.
void fill(Nodes& n, const Gaussian& g, int points, double rmax, int panel = 0) {
    n.r.resize(points);
    n.w.resize(points);
    if (panel == 0) {
        gausabnew(n.r.data(), n.w.data(), 0.0, rmax, 1.0, points);
    } else {
        const double h = rmax / (points / panel);
        for (int k = 0; k < points / panel; ++k)
            gausabnew(n.r.data() + k * panel, n.w.data() + k * panel, k * h, (k + 1) * h, 1.0, panel);
    }
    for (auto& col : n.v) col.resize(points);
    for (int i = 0; i < points; ++i) {
        const double r = n.r[i];
        for (int q = 0; q < 2; ++q) {
            const double rho = g.c(q) * std::exp(-g.a * r * r);
            n.v[0 + q][i] = rho;
            n.v[2 + q][i] = g.a * g.a * r * r * rho;
            n.v[4 + q][i] = g.k(q) * r * rho;
            n.v[6 + q][i] = -2.0 * g.a * r * rho;
        }
    }
    n.d = NodeDensities{points,          n.r.data(),    n.w.data(),    n.v[0].data(), n.v[1].data(), n.v[2].data(),
                        n.v[3].data(),  n.v[4].data(), n.v[5].data(), n.v[6].data(), n.v[7].data(), panel};
}

FunctionalConstants sly4_constants(bool coulomb, bool exchange, double A) {
    FunctionalConstants c;
    c.force = {1.0 / 6.0, -2488.91, 486.818, -546.395, 13777.0, 0.834, -0.344, -1.0, 1.354, 123.0};
    c.hbar2_2m_p = constant.hbarc * constant.hbarc / (2.0 * 939.0);
    c.hbar2_2m_n = c.hbar2_2m_p;
    c.com_factor = 1.0 - 1.0 / A;
    c.e2 = constant.hbarc / 137.036;
    c.coulomb = coulomb;
    c.exchange = exchange;
    return c;
}

struct TermCase {
    const char* name;
    std::function<double(const FunctionalTerms&)> term;
    std::function<double(const Gaussian&, const FunctionalConstants&)> exact;
    double rel_tol;
};

// Integrals of products of two Gaussians of the same width: int exp(-2 a r^2) d^3r and with r^2.
double m0(double a) { return std::pow(pi / (2.0 * a), 1.5); }
double m2(double a) { return 3.0 / (4.0 * a) * m0(a); }

const std::vector<TermCase> term_cases = {
    {"kinetic", [](const FunctionalTerms& t) { return t.kinetic; },
     [](const Gaussian& g, const FunctionalConstants& c) {
         return c.com_factor * 1.5 * g.a * (c.hbar2_2m_p * g.Np + c.hbar2_2m_n * g.Nn);
     },
     1e-12},
    {"t0", [](const FunctionalTerms& t) { return t.t0; },
     [](const Gaussian& g, const FunctionalConstants& c) {
         const auto& f = c.force;
         const double cp = g.c(0), cn = g.c(1), cr = cp + cn;
         return f.t0 / 4.0 * ((f.x0 + 2.0) * cr * cr - (2.0 * f.x0 + 1.0) * (cp * cp + cn * cn)) * m0(g.a);
     },
     1e-12},
    {"t3", [](const FunctionalTerms& t) { return t.t3; },
     [](const Gaussian& g, const FunctionalConstants& c) {
         const auto& f = c.force;
         const double cp = g.c(0), cn = g.c(1), cr = cp + cn;
         const double vol = std::pow(pi / ((f.alpha + 2.0) * g.a), 1.5);
         return f.t3 / 24.0 * std::pow(cr, f.alpha) * ((f.x3 + 2.0) * cr * cr - (2.0 * f.x3 + 1.0) * (cp * cp + cn * cn)) *
                vol;
     },
     1e-12},
    {"rho_tau", [](const FunctionalTerms& t) { return t.rho_tau; },
     [](const Gaussian& g, const FunctionalConstants& c) {
         const auto& f = c.force;
         const double C_rho = (f.t1 * (f.x1 + 2.0) + f.t2 * (f.x2 + 2.0)) / 8.0;
         const double C_q = (f.t2 * (2.0 * f.x2 + 1.0) - f.t1 * (2.0 * f.x1 + 1.0)) / 8.0;
         const double cp = g.c(0), cn = g.c(1), cr = cp + cn;
         return g.a * g.a * (C_rho * cr * cr + C_q * (cp * cp + cn * cn)) * m2(g.a);
     },
     1e-12},
    {"gradient", [](const FunctionalTerms& t) { return t.gradient; },
     [](const Gaussian& g, const FunctionalConstants& c) {
         const auto& f = c.force;
         const double sum2 = 3.0 * f.t1 * (f.x1 + 2.0) - f.t2 * (f.x2 + 2.0);
         const double sumq = 3.0 * f.t1 * (2.0 * f.x1 + 1.0) + f.t2 * (2.0 * f.x2 + 1.0);
         const double cp = g.c(0), cn = g.c(1), cr = cp + cn;
         return 4.0 * g.a * g.a * (sum2 / 32.0 * cr * cr - sumq / 32.0 * (cp * cp + cn * cn)) * m2(g.a);
     },
     1e-12},
    {"spin_orbit", [](const FunctionalTerms& t) { return t.spin_orbit; },
     [](const Gaussian& g, const FunctionalConstants& c) {
         const double cp = g.c(0), cn = g.c(1);
         const double kJ = g.kp * cp + g.kn * cn;  // J / r rho-shape
         return 0.5 * c.force.W0 * -2.0 * g.a * ((cp + cn) * kJ + cp * g.kp * cp + cn * g.kn * cn) * m2(g.a);
     },
     1e-12},
    {"spin_current", [](const FunctionalTerms& t) { return t.spin_current; },
     [](const Gaussian& g, const FunctionalConstants& c) {
         const auto& f = c.force;
         const double jp = g.kp * g.c(0), jn = g.kn * g.c(1);
         return ((f.t1 - f.t2) / 16.0 * (jp * jp + jn * jn) - (f.t1 * f.x1 + f.t2 * f.x2) / 16.0 * (jp + jn) * (jp + jn)) *
                m2(g.a);
     },
     1e-12},
    // The self-energy of a Gaussian charge Z: Z^2 e^2 sqrt(a / (2 pi)).
    {"coulomb_direct", [](const FunctionalTerms& t) { return t.coulomb_direct; },
     [](const Gaussian& g, const FunctionalConstants& c) { return g.Np * g.Np * c.e2 * std::sqrt(g.a / (2.0 * pi)); },
     1e-10},
    {"coulomb_exchange", [](const FunctionalTerms& t) { return t.coulomb_exchange; },
     [](const Gaussian& g, const FunctionalConstants& c) {
         return -0.75 * std::cbrt(3.0 / pi) * c.e2 * std::pow(g.c(0), 4.0 / 3.0) * std::pow(3.0 * pi / (4.0 * g.a), 1.5);
     },
     1e-12},
};

const Gaussian shapes[] = {
    {0.35, 8.0, 8.0, 0.0, 0.0},      // 16O-like, spin saturated
    {0.12, 20.0, 28.0, 0.05, -0.03}, // neutron rich, with spin-orbit densities of both signs
};

// The rules: 96 nodes on [0, 25] fm (the basis stage's), and 4 nodes in each of 200 intervals
// (the coordinate-space mesh's), whose Coulomb potential is built panel by panel.
struct RuleCase {
    int points;
    int panel;
};
const RuleCase rules[] = {{96, 0}, {800, 4}};

TEST(FunctionalEnergy, EachTermMatchesItsClosedFormOnGaussians) {
    for (const RuleCase& rule : rules)
    for (const Gaussian& g : shapes) {
        SCOPED_TRACE(rule.panel);
        Nodes n;
        fill(n, g, rule.points, 25.0, rule.panel);
        const FunctionalConstants c = sly4_constants(true, true, g.Np + g.Nn);
        const FunctionalTerms t = functional_energy(n.d, c);
        double sum = 0.0;
        for (const TermCase& tc : term_cases) {
            const double exact = tc.exact(g, c);
            sum += tc.term(t);
            EXPECT_NEAR(tc.term(t), exact, tc.rel_tol * std::fabs(exact) + 1e-12) << tc.name << " a = " << g.a;
        }
        EXPECT_DOUBLE_EQ(t.total, sum);
    }
}

TEST(FunctionalEnergy, CoulombTermsFollowTheSwitches) {
    Nodes n;
    fill(n, shapes[1], 96, 25.0);
    const FunctionalTerms direct = functional_energy(n.d, sly4_constants(true, false, 48.0));
    EXPECT_GT(direct.coulomb_direct, 0.0);
    EXPECT_EQ(direct.coulomb_exchange, 0.0);
    const FunctionalTerms off = functional_energy(n.d, sly4_constants(false, false, 48.0));
    EXPECT_EQ(off.coulomb_direct, 0.0);
    EXPECT_EQ(off.coulomb_exchange, 0.0);
    EXPECT_NEAR(direct.total - off.total, direct.coulomb_direct, 1e-9);
}

TEST(FunctionalEnergy, VolumeIntegralCountsTheParticles) {
    const Gaussian g = shapes[1];
    Nodes n;
    fill(n, g, 96, 25.0);
    EXPECT_NEAR(volume_integral(96, n.r.data(), n.w.data(), n.v[0].data()), g.Np, 1e-12);
    EXPECT_NEAR(volume_integral(96, n.r.data(), n.w.data(), n.v[1].data()), g.Nn, 1e-12);
}

// Three partial waves (s1/2, p1/2, p3/2), three levels each (labels by their radial nodes: 0s1/2,
// 1s1/2, ...). Protons fill 0s1/2 and 0p3/2; the empty 1s1/2 and 0p1/2 lie below the occupied
// 0p3/2, the empty 1p3/2 above it.
TEST(LevelList, LabelsOccupationsAndEmptyLevelsBelowTheLastOccupied) {
    const int nlj = 3, ndim = 3;
    const double esp[ndim * nlj] = {-30.0, -9.0, 4.0,     // s1/2
                                    -12.0, 1.0, 6.0,      // p1/2
                                    -8.0, -2.0, 3.0};     // p3/2
    double rhox[ndim * ndim * nlj] = {};
    rhox[0] = 1.0;                                        // (1,1) of s1/2
    rhox[2 * ndim * ndim] = 1.0;                          // (1,1) of p3/2
    const int nodes[ndim * nlj] = {0, 1, 2, 0, 1, 2, 0, 1, 2};
    const LevelSummary s = summarize_levels(nlj, ndim, esp, rhox, nodes);
    ASSERT_EQ(s.levels.size(), 9u);
    const char* labels[] = {"0s1/2", "1s1/2", "2s1/2", "0p1/2", "1p1/2", "2p1/2", "0p3/2", "1p3/2", "2p3/2"};
    const int occupation[] = {2, 0, 0, 0, 0, 0, 4, 0, 0};
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(s.levels[k].label, labels[k]);
        EXPECT_EQ(s.levels[k].occupation, occupation[k]) << labels[k];
        EXPECT_EQ(s.levels[k].energy, esp[k]);
        EXPECT_EQ(s.levels[k].nodes, nodes[k]);
    }
    ASSERT_GE(s.last_occupied, 0);
    EXPECT_EQ(s.levels[s.last_occupied].label, "0p3/2");
    ASSERT_GE(s.first_empty, 0);
    EXPECT_EQ(s.levels[s.first_empty].label, "0p1/2");
    ASSERT_EQ(s.empty_below_occupied.size(), 2u);
    EXPECT_EQ(s.levels[s.empty_below_occupied[0]].label, "0p1/2");  // by energy
    EXPECT_EQ(s.levels[s.empty_below_occupied[1]].label, "1s1/2");

    // Nothing occupied: no last occupied level and nothing below it; no node counts: -1.
    const double none[ndim * ndim * nlj] = {};
    const LevelSummary e = summarize_levels(nlj, ndim, esp, none, nullptr);
    EXPECT_EQ(e.last_occupied, -1);
    EXPECT_TRUE(e.empty_below_occupied.empty());
    EXPECT_EQ(e.levels[s.first_empty].nodes, -1);
    EXPECT_EQ(e.levels[e.first_empty].label, "0s1/2");
}

// Node counts: the sign changes among the values beyond 1e-6 of the largest magnitude, counted
// plainly, against the counting of the results file, on orbitals with gaps near their nodes,
// values at the floor, zeros, a NaN, lengths that are not multiples of the vector width, and
// random sequences.
int plain_sign_changes(const std::vector<double>& u, double floor) {
    int changes = 0;
    bool have = false, positive = false;
    for (const double v : u) {
        if (!(std::fabs(v) > floor)) continue;
        changes += (have && (v > 0.0) != positive) ? 1 : 0;
        positive = v > 0.0;
        have = true;
    }
    return changes;
}

int plain_nodes(const std::vector<double>& u) {
    double peak = 0.0;
    for (const double v : u) peak = std::fabs(v) > peak ? std::fabs(v) : peak;
    return plain_sign_changes(u, 1.0e-6 * peak);
}

TEST(LevelList, NodeCountsAreTheSignChangesBeyondTheFloor) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> u;
        int nodes;
    };
    std::vector<Case> cases = {
        {"empty", {}, 0},
        {"all zero", {0.0, 0.0, 0.0, 0.0, 0.0}, 0},
        {"one value", {0.0, 1.0, 0.0}, 0},
        {"two signs", {0.0, 1.0, 2.0, -1.0, -2.0}, 1},
        {"gap at a node", {0.0, 1.0, 0.5, 1e-9, -1e-9, -0.5, -1.0, 0.2, 0.3}, 2},
        {"gap without a change", {1.0, 1e-9, -1e-9, 1e-9, 1.0, 2.0, 3.0, 4.0}, 0},
        {"at the floor is below", {1.0, -1e-6, 1.0, 1.0, 1.0}, 0},
        {"just beyond the floor", {1.0, -1.0000001e-6, 1.0, 1.0, 1.0}, 2},
        {"NaN passed over", {1.0, nan, -1.0, nan, -1.0, 1.0}, 2},
        {"tail below the floor", {0.0, 0.3, 0.9, -0.4, -1e-8, 1e-9, -1e-10, 1e-11}, 1},
    };
    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::uniform_int_distribution<int> scale(0, 9);
    for (int n = 0; n < 200; ++n) {
        std::vector<double> u(static_cast<std::size_t>(n % 37 + 1));
        for (double& v : u) v = value(gen) * std::pow(10.0, -scale(gen));
        cases.push_back({"random", u, plain_nodes(u)});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(plain_nodes(c.u), c.nodes) << c.name;
        EXPECT_EQ(orbital_nodes(static_cast<int>(c.u.size()), c.u.data()), c.nodes) << c.name;
        // The search's node count is the same counting with the floor at zero.
        EXPECT_EQ(count_nodes(static_cast<int>(c.u.size()), c.u.data()), plain_sign_changes(c.u, 0.0)) << c.name;
    }
}

// The check of the occupied levels: which are unbound, which have a node count unlike their
// label, the lines on standard output (only when a level is unbound) and the results file's lists.
// Protons and neutrons each fill 0s1/2 and 0p3/2 of the three partial waves above.
struct LevelCheckCase {
    const char* name;
    double esp_p[9], esp_n[9];
    int nodes_p[9];
    std::vector<std::string> notices;
    bool bound;
    std::vector<std::string> unbound_p, nodes_unlike_p;
};

void PrintTo(const LevelCheckCase& c, std::ostream* os) { *os << c.name; }

class LevelCheckTable : public ::testing::TestWithParam<LevelCheckCase> {};

TEST_P(LevelCheckTable, NamesUnboundLevelsAndNodeCountsUnlikeTheLabels) {
    const LevelCheckCase& c = GetParam();
    const int nlj = 3, ndim = 3;
    double rhox[ndim * ndim * nlj] = {};
    rhox[0] = 1.0;              // 0s1/2
    rhox[2 * ndim * ndim] = 1.0;  // 0p3/2
    const int nodes_n[9] = {0, 1, 2, 0, 1, 2, 0, 1, 2};
    const LevelSummary kinds[2] = {summarize_levels(nlj, ndim, c.esp_p, rhox, c.nodes_p),
                                   summarize_levels(nlj, ndim, c.esp_n, rhox, nodes_n)};
    EXPECT_EQ(level_check_notices(kinds), c.notices);
    EXPECT_EQ(occupied_levels_bound(kinds), c.bound);
    nlohmann::ordered_json levels = {{"proton", nlohmann::ordered_json::object()},
                                     {"neutron", nlohmann::ordered_json::object()}};
    add_level_check(levels, kinds);
    EXPECT_EQ(levels["occupied_bound"], c.bound);
    EXPECT_EQ(levels["proton"]["unbound_occupied"].get<std::vector<std::string>>(), c.unbound_p);
    EXPECT_EQ(levels["proton"]["nodes_unlike_label"].get<std::vector<std::string>>(), c.nodes_unlike_p);
    EXPECT_TRUE(levels["neutron"]["nodes_unlike_label"].empty());
}

const double nan_value = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Levels, LevelCheckTable,
    ::testing::Values(
        // Empty levels above zero are the box's states: nothing to say.
        LevelCheckCase{"bound",
                       {-30.0, -9.0, 4.0, -12.0, 1.0, 6.0, -8.0, -2.0, 3.0},
                       {-31.0, -9.0, 4.0, -12.0, 1.0, 6.0, -8.5, -2.0, 3.0},
                       {0, 1, 2, 0, 1, 2, 0, 1, 2},
                       {},
                       true,
                       {},
                       {}},
        // A tail that still changes sign before convergence: listed in the file, no notice.
        LevelCheckCase{"bound_with_a_node_unlike_the_label",
                       {-30.0, -9.0, 4.0, -12.0, 1.0, 6.0, -8.0, -2.0, 3.0},
                       {-31.0, -9.0, 4.0, -12.0, 1.0, 6.0, -8.5, -2.0, 3.0},
                       {1, 1, 2, 0, 1, 2, 0, 1, 2},
                       {},
                       true,
                       {},
                       {"0s1/2"}},
        // An unphysical force: occupied levels above zero whose orbitals are box states.
        LevelCheckCase{"unbound_with_nodes_unlike_the_labels",
                       {9.1, 12.0, 14.0, 11.0, 15.0, 16.0, 8.9, 13.0, 17.0},
                       {4.4, 12.0, 14.0, 11.0, 15.0, 16.0, -0.5, 13.0, 17.0},
                       {3, 4, 5, 0, 1, 2, 1, 1, 2},
                       {" Occupied levels at or above zero energy (unbound): proton 0s1/2 0p3/2; neutron 0s1/2",
                        " Occupied levels whose orbital has another node count than its label: proton 0s1/2 (3 "
                        "nodes) 0p3/2 (1 node)"},
                       false,
                       {"0s1/2", "0p3/2"},
                       {"0s1/2", "0p3/2"}},
        // Zero and NaN are no bound energies either; node counts that agree give no second line.
        LevelCheckCase{"zero_and_nan",
                       {0.0, -9.0, 4.0, -12.0, 1.0, 6.0, nan_value, -2.0, 3.0},
                       {-31.0, -9.0, 4.0, -12.0, 1.0, 6.0, -8.5, -2.0, 3.0},
                       {0, 1, 2, 0, 1, 2, 0, 1, 2},
                       {" Occupied levels at or above zero energy (unbound): proton 0s1/2 0p3/2"},
                       false,
                       {"0s1/2", "0p3/2"},
                       {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LevelList, LabelsOfTheHighPartialWaves) {
    EXPECT_EQ(level_label(9, 1), "0g9/2");
    EXPECT_EQ(level_label(10, 2), "1h9/2");
    EXPECT_EQ(level_label(11, 1), "0h11/2");
    EXPECT_EQ(level_label(13, 3), "2i13/2");
}

}  // namespace
