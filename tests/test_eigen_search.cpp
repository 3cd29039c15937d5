// The shooting eigenvalue search in a field-free box, where the orbitals are spherical Bessel
// functions and the energies K0 k^2 with j_l(k R) = 0, and its acceptance and failure rules.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "case_names.hpp"
#include "expect_stop.hpp"
#include "oscillator_orbitals.hpp"
#include "nine_partial_waves.hpp"
#include "shf_common.hpp"
#include "subr_Newton.hpp"
#include "subr_Skyrme_params.hpp"
#include "subr_fields.hpp"
#include "subr_gaussint.hpp"
#include "subr_makewf.hpp"
#include "subr_RungeKutta.hpp"
#include "subr_densities_RK.hpp"
#include "subr_set_IniRhox.hpp"

namespace {

constexpr double kRmin = 1e-30, kRmax = 25.0, kRmatch = 6.5, kResid = 1e-8;
constexpr int kOut = 100, kIn = 100, kNr = 201, kN1 = kOut + 1;
constexpr RkMesh kMesh{kRmin, kRmatch, kRmax, kOut, kIn, kResid};

// No occupied orbital: U = W = K' = 0 and K = K0, the free kinetic factor.
struct FreeBox {
    int ndim = 2;
    std::vector<double> rhox, rr, wfrk, xg, wg, rhopg;
    double K0 = 0.0;
    FreeBox() {
        auto& s = skyrme_parameter;
        skyrme_params("SLy4", s.alpha, s.t0, s.t1, s.t2, s.t3, s.x0, s.x1, s.x2, s.x3, s.W0);
        coulomb_onoff = {0, 0};
        number.mass_number = 118;
        rhox.assign(static_cast<std::size_t>(ndim * ndim * nlj), 0.0);
        rr.assign(kNr, 0.0);
        makexx(kRmin, kRmax, kRmatch, kOut, kIn, rr.data());
        wfrk.assign(static_cast<std::size_t>(kNr) * 3 * ndim * nlj * 2, 0.0);
        xg.assign(96, 0.0);
        wg = xg;
        rhopg = xg;
        gausabnew(xg.data(), wg.data(), 0.0, 25.0, 1.0, 96);
        double kn = 0.0;
        kinefact_formula(0.0, 0.0, 0.0, K0, kn);
    }
    RkContext context(int q, int lj, double E) const {
        return RkContext{{nlj, ndim, rhox.data(), rhox.data(), kNr, rr.data(), wfrk.data()},
                         {96, xg.data(), wg.data(), rhopg.data()},
                         q,
                         lj,
                         E};
    }
};

const FreeBox& box() {
    static const FreeBox b;
    return b;
}

// Oscillator orbitals of the Kilvo occupation (SLy4, Coulomb with exchange): bound levels at
// negative energies. The fields are tabulated at the integration radii to keep the searches fast.
struct BoundSystem : OscillatorOrbitals {
    RkFieldTable fields;
    BoundSystem() { tabulate_fields(fields); }
    RkContext context(int q, int lj, double E) const { return OscillatorOrbitals::context(q, lj, E, &fields); }
};
const BoundSystem& bound() {
    static const BoundSystem b;
    return b;
}

struct Search {
    double E;
    std::vector<double> mesh, orbital;
};
Search run_newton(const RkContext& ctx, double resid = kResid) {
    Search s{0.0, std::vector<double>(kNr), std::vector<double>(3 * kNr)};
    newton(ctx, kRmin, kRmax, kRmatch, kOut, kIn, resid, s.E, s.mesh.data(), s.orbital.data());
    return s;
}
struct Match {
    double f, df;
    std::vector<double> mesh, orbital;
};
Match run_fofe(const RkContext& ctx) {
    Match m{0.0, 0.0, std::vector<double>(kNr), std::vector<double>(3 * kNr)};
    fofe(ctx, kRmin, kRmax, kRmatch, kOut, kIn, m.f, m.df, m.mesh.data(), m.orbital.data());
    return m;
}
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Spherical Bessel functions times kr (u = r j_l(kr) up to a factor) and the first zeros.
double riccati(int l, double x) {
    if (l == 0) return std::sin(x);
    if (l == 1) return std::sin(x) / x - std::cos(x);
    return (3.0 / (x * x) - 1.0) * std::sin(x) - 3.0 * std::cos(x) / x;
}

struct BoxLevel {
    int lj;
    double zero;  // the zero of j_l, x = k R, that Newton reaches from E0
    double E0;    // negative start energy
};
void PrintTo(const BoxLevel& c, std::ostream* os) { *os << "lj " << c.lj << " E0 " << c.E0; }
class BoxSearch : public ::testing::TestWithParam<BoxLevel> {};

TEST_P(BoxSearch, FindsTheBesselLevelWithItsNormalisedOrbital) {
    const auto [lj, zero, E0] = GetParam();
    const int q = lj % 2 + 1;  // both kinds: the free box is the same for protons and neutrons
    const double k = zero / kRmax;
    const Search s = run_newton(box().context(q, lj, E0));
    EXPECT_NEAR(s.E, box().K0 * k * k, 2e-5 * box().K0 * k * k);

    // u = A x j_l(x) / k on the mesh, normalised to 1 over [0, 25].
    const int l = llist[lj - 1];
    double norm = 0.0;
    for (int i = 0; i < 96; ++i) norm += box().wg[i] * std::pow(riccati(l, k * box().xg[i]), 2);
    const double A = 1.0 / std::sqrt(norm);
    for (int i = 1; i <= kNr; i += 5) {
        const double r = s.mesh[static_cast<std::size_t>(i - 1)];
        EXPECT_EQ(r, box().rr[static_cast<std::size_t>(i - 1)]);  // the rebuilt mesh is the program's mesh
        EXPECT_NEAR(s.orbital[static_cast<std::size_t>(i - 1)], A * riccati(l, k * r), 2e-4) << "r=" << r;
    }
    // The returned orbital is the one integrated at the accepted energy.
    const Match m = run_fofe(box().context(q, lj, s.E));
    EXPECT_TRUE(same_bits(m.orbital, s.orbital));
    EXPECT_LT(std::fabs(m.f), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Levels, BoxSearch,
                         ::testing::Values(BoxLevel{1, M_PI, -0.01}, BoxLevel{1, 2 * M_PI, -0.3},
                                           BoxLevel{2, 7.725251836937707, -0.05}, BoxLevel{3, 10.904121659428899, -1.0},
                                           BoxLevel{5, 12.322940970566582, -0.1}), NamedByText());

TEST(Fofe, SlopeAndContinuityAtTheMatchingRadius) {
    const double k = M_PI / kRmax, E = box().K0 * k * k * 1.01;  // slightly off the level
    const Match m = run_fofe(box().context(2, 1, E));
    const double u = m.orbital[kN1 - 1];
    EXPECT_EQ(m.df, 1.0 / (box().K0 * (u * u)));
    EXPECT_GT(m.df, 0.0);
    // Each column of the inward branch is scaled to meet the outward one; f != 0 leaves a kink
    // in du/dr only.
    auto col = [&](int i, int c) { return m.orbital[static_cast<std::size_t>(i - 1 + kNr * (c - 1))]; };
    EXPECT_NEAR(col(kN1 + 1, 1), col(kN1, 1), 0.05 * std::fabs(col(kN1, 1)));
    // Normalised on the Gauss rule of the context.
    double norm = 0.0;
    std::vector<double> s(96);
    for (int i = 0; i < 96; ++i) {
        const double x = box().xg[i];
        int a = 1;
        while (a < kNr - 2 && m.mesh[static_cast<std::size_t>(a)] < x) ++a;  // bracket, then quadratic
        const int i1 = std::max(1, std::min(a - 1, kNr - 2));
        double v = 0.0;
        for (int p = 0; p < 3; ++p) {
            double L = 1.0;
            for (int t = 0; t < 3; ++t)
                if (t != p) L *= (x - m.mesh[static_cast<std::size_t>(i1 - 1 + t)]) /
                                 (m.mesh[static_cast<std::size_t>(i1 - 1 + p)] - m.mesh[static_cast<std::size_t>(i1 - 1 + t)]);
            v += L * col(i1 + p, 1);
        }
        s[static_cast<std::size_t>(i)] = v * v;
    }
    gaussmain(s.data(), box().wg.data(), 96, norm);
    EXPECT_NEAR(norm, 1.0, 1e-6);
}

TEST(Fofe, SlopeTakesTheKineticFactorAtTheMatchingPointOfTheMesh) {
    const BoundSystem& sys = bound();
    for (int q = 1; q <= 2; ++q) {
        RkContext ctx = sys.context(q, 3, -20.0);
        ctx.fields = nullptr;  // direct evaluation throughout
        const Match m = run_fofe(ctx);
        const double rm = m.mesh[kN1 - 1];
        ASSERT_NE(rm, kRmatch);  // the accumulated outward radius
        double kp, kn;
        kinefact_rk(nlj, jmult, llist, sys.ndim, sys.rhox_p.data(), sys.rhox_n.data(), kNr, sys.rr.data(),
                    sys.wfrk.data(), rm, kp, kn);
        const double u = m.orbital[kN1 - 1];
        EXPECT_EQ(m.df, 1.0 / ((q == 1 ? kp : kn) * (u * u)));
    }
}

TEST(Normalize, ScalesAllThreeColumnsByTheGaussNorm) {
    const double k = M_PI / kRmax;
    std::vector<double> orb(3 * kNr);
    for (int i = 0; i < kNr; ++i) {
        const double r = box().rr[static_cast<std::size_t>(i)];
        orb[static_cast<std::size_t>(i)] = 3.0 * std::sin(k * r);
        orb[static_cast<std::size_t>(i + kNr)] = 3.0 * k * std::cos(k * r);
        orb[static_cast<std::size_t>(i + 2 * kNr)] = -3.0 * k * k * std::sin(k * r);
    }
    const std::vector<double> before = orb;
    normalize(96, box().xg.data(), box().wg.data(), kNr, box().rr.data(), orb.data());
    const double scale = before[50] / orb[50];
    EXPECT_NEAR(scale, 3.0 * std::sqrt(12.5), 1e-5);  // integral of sin^2 over the box is 12.5
    for (int i : {0, 17, 100, 101, 150, 200, kNr + 3, kNr + 120, 2 * kNr + 60, 3 * kNr - 1})
        EXPECT_NEAR(before[static_cast<std::size_t>(i)] / scale, orb[static_cast<std::size_t>(i)], 1e-15);
}

// The norm interpolates column 1 quadratically at every abscissa (several at a time where the
// processor allows): the bits of the formula written out, for abscissae (the first of the box's
// rule) whose number is and is not a multiple of four, on the program's mesh and on a second one.
TEST(Normalize, GivesTheBitsOfTheInterpolationFormula) {
    const std::vector<double> other_mesh = [] {
        std::vector<double> m(kNr);
        makexx(kRmin, kRmax, 4.5, 60, 140, m.data());
        return m;
    }();
    for (const std::vector<double>* mesh : {&box().rr, &other_mesh}) {
        for (const int ng : {96, 13, 7, 1}) {
            // The first ng abscissae and weights of the box's rule.
            const std::vector<double> xg(box().xg.begin(), box().xg.begin() + ng);
            const std::vector<double> wg(box().wg.begin(), box().wg.begin() + ng);
            std::vector<double> orb(3 * kNr);
            for (int i = 0; i < 3 * kNr; ++i) orb[static_cast<std::size_t>(i)] = std::sin(0.37 * i + 0.1) * (1.0 + i % 7);
            std::vector<double> s(xg.size());
            for (int i = 0; i < ng; ++i) {
                const LagrangeRule t = lagrange_triple(kNr, mesh->data(), xg[static_cast<std::size_t>(i)], 1);
                const double* o = orb.data();
                const double u = t.L1 * o[t.i1 - 1] + t.L2 * o[t.i1] + t.L3 * o[t.i1 + 1];
                s[static_cast<std::size_t>(i)] = u * u;
            }
            double norm = 0.0;
            gaussmain(s.data(), wg.data(), ng, norm);
            std::vector<double> expected = orb;
            for (double& v : expected) v = v / std::sqrt(norm);
            normalize(ng, xg.data(), wg.data(), kNr, mesh->data(), orb.data());
            EXPECT_TRUE(same_bits(orb, expected)) << "ng=" << ng;
        }
    }
}

TEST(Newton, AcceptedEnergyIncludesTheStepAfterTheTest) {
    const RkContext start = box().context(1, 1, -0.01);
    // A generous bound accepts the first evaluation: E = E0 - f/df, and fofe runs once more there.
    const Match first = run_fofe(start);
    const Search s = run_newton(start, 1e3);
    EXPECT_EQ(s.E, start.E - first.f / first.df);
    EXPECT_TRUE(same_bits(run_fofe(box().context(1, 1, s.E)).orbital, s.orbital));
}

TEST(Newton, ExactStartStillTakesItsStep) {
    const BoundSystem& sys = bound();
    const Search converged = run_newton(sys.context(2, 1, -48.0));
    ASSERT_LT(converged.E, 0.0);
    const Match at = run_fofe(sys.context(2, 1, converged.E));
    ASSERT_LE(std::fabs(at.f), kResid);
    ASSERT_NE(at.f, 0.0);
    const Search again = run_newton(sys.context(2, 1, converged.E));
    EXPECT_EQ(again.E, converged.E - at.f / at.df);
    EXPECT_TRUE(same_bits(run_fofe(sys.context(2, 1, again.E)).orbital, again.orbital));
}

TEST(Newton, NonNegativeStartEnergyIsKept) {
    for (const double E0 : {0.0, 2.5}) {
        const RkContext ctx = box().context(2, 3, E0);
        const Search s = run_newton(ctx);
        EXPECT_EQ(s.E, E0);
        const Match m = run_fofe(ctx);
        EXPECT_GT(std::fabs(m.f), 1e-3);  // not an eigenvalue, yet accepted
        EXPECT_TRUE(same_bits(m.orbital, s.orbital));
        EXPECT_TRUE(same_bits(m.mesh, s.mesh));
    }
}

TEST(NewtonDeath, TenEvaluationsWithoutConvergenceStop) {
    EXPECT_STOP(
        {
            run_newton(box().context(1, 1, -0.3), -1.0);  // no mismatch is ever small enough
        },
        "^ Newton does not converge\\.\n");
}

TEST(NewtonDeath, LargeMismatchStopsWithTheEnergyAndMismatch) {
    // Deep below the box levels f ~ -2 kappa with kappa = sqrt(-E/K0) = 60, so |f| ~ 120.
    const double E0 = -3600.0 * box().K0;
    const Match m = run_fofe(box().context(2, 4, E0));
    ASSERT_GT(std::fabs(m.f), 100.0);
    ASSERT_LT(std::fabs(m.f), 200.0);
    EXPECT_STOP(
        {
            run_newton(box().context(2, 4, E0));
        },
        "^ Runge-Kutta seems to fail\\. Change input or RK conditions\\.\n 4 -[0-9.e+]+ -1[0-9][0-9]\\.[0-9]+\n");
    // The same mismatch stops the single evaluation of a non-negative start: just below the pole
    // where the outward solution has a node at the matching radius.
    const double pole = box().K0 * std::pow(M_PI / kRmatch, 2);
    double E = pole;
    for (int tries = 0; tries < 40 && std::fabs(run_fofe(box().context(2, 1, E)).f) <= 100.0; ++tries)
        E = pole + (E - pole) * 0.5 + 1e-9 * pole;
    ASSERT_GT(std::fabs(run_fofe(box().context(2, 1, E)).f), 100.0);
    EXPECT_STOP(
        {
            run_newton(box().context(2, 1, E));
        },
        "^ Runge-Kutta seems to fail\\. Change input or RK conditions\\.\n 1 ");
}

// ---------------------------------------------------------------------------------------------
// Level search with the node check. In the free box, Newton started at -0.3 MeV walks past the
// lowest s1/2 level (0 nodes) and settles on the second (1 node): right for level 2, wrong for
// level 1.

Search run_search(const RkContext& ctx, int level, double resid = kResid) {
    Search s{0.0, std::vector<double>(kNr), std::vector<double>(3 * kNr)};
    search_level(ctx, level, RkMesh{kRmin, kRmatch, kRmax, kOut, kIn, resid}, s.E, s.mesh.data(), s.orbital.data());
    return s;
}

TEST(SearchLevel, KeepsTheNewtonResultBitForBitWhenItsNodesAreRight) {
    const RkContext ctx = box().context(1, 1, -0.3);
    const Search plain = run_newton(ctx);
    ASSERT_EQ(count_nodes(kNr, plain.orbital.data()), 1);
    const LevelSearchCounts before = level_search_counts();
    const Search s = run_search(ctx, 2);
    EXPECT_EQ(s.E, plain.E);
    EXPECT_TRUE(same_bits(s.orbital, plain.orbital));
    EXPECT_TRUE(same_bits(s.mesh, plain.mesh));
    const LevelSearchCounts after = level_search_counts();
    EXPECT_EQ(after.searches, before.searches + 1);
    EXPECT_EQ(after.bracketed, before.bracketed);
}

TEST(SearchLevel, BracketsTheLevelWhenNewtonReachesTheWrongNodeCount) {
    const LevelSearchCounts before = level_search_counts();
    for (const int q : {1, 2}) {
        const Search s = run_search(box().context(q, 1, -0.3), 1);
        const double k = M_PI / kRmax;
        EXPECT_NEAR(s.E, box().K0 * k * k, 2e-5 * box().K0 * k * k);
        EXPECT_EQ(count_nodes(kNr, s.orbital.data()), 0);
        // The orbital is the one integrated at the accepted energy, and that energy passes the test.
        const Match m = run_fofe(box().context(q, 1, s.E));
        EXPECT_TRUE(same_bits(m.orbital, s.orbital));
        EXPECT_LT(std::fabs(m.f), 1e-6);
    }
    EXPECT_EQ(level_search_counts().bracketed, before.bracketed + 2);
}

// A level above the start: Newton from -0.01 finds the lowest p1/2 level; the third is bracketed
// upwards.
TEST(SearchLevel, BracketsUpwardsForAHigherLevel) {
    const Search s = run_search(box().context(2, 2, -0.01), 3);
    EXPECT_EQ(count_nodes(kNr, s.orbital.data()), 2);
    const Match m = run_fofe(box().context(2, 2, s.E));
    EXPECT_LT(std::fabs(m.f), 1e-6);
    // Third zero of j_1: x = 10.904121659428899.
    const double k = 10.904121659428899 / kRmax;
    EXPECT_NEAR(s.E, box().K0 * k * k, 2e-5 * box().K0 * k * k);
}

TEST(SearchLevelDeath, StopsWithTheNewtonMessageWhenEvenTheBracketFails) {
    EXPECT_STOP(
        {
            run_search(box().context(1, 1, -0.3), 1, -1.0);  // no mismatch is ever small enough
        },
        "^ Newton does not converge\\.\n");
}

// ---------------------------------------------------------------------------------------------
// Searches along the paths of a field table gather the coefficients once per search and take f
// and df from u alone between the evaluations that return an orbital. They must reach the
// energies, meshes and orbitals of the searches in the same table without paths (where every
// evaluation is fofe looking the fields up radius by radius), bit for bit. The first Newton step
// (a residual bound that accepts the first evaluation) shows f / df of a single evaluation.

struct TableWithPaths {
    RkFieldTable plain, with_paths;
    TableWithPaths(const RkContext& any, const RkFieldTable* given) {
        if (given != nullptr) {
            plain = *given;
        } else {
            std::vector<double> radii;
            rkdumb_radii(kRmin, kRmatch, kOut, radii);
            rkdumb_radii(kRmax, kRmatch, kIn, radii);
            tabulate_fields_rk(any.orbitals, any.coulomb, nullptr, radii, plain);
        }
        with_paths = plain;
        add_integration_path(with_paths, kRmin, kRmatch, kOut);
        add_integration_path(with_paths, kRmax, kRmatch, kIn);
    }
};
const TableWithPaths& free_tables() {
    static const TableWithPaths t(box().context(1, 1, 0.0), nullptr);
    return t;
}
const TableWithPaths& bound_tables() {
    static const TableWithPaths t(bound().context(1, 1, 0.0), &bound().fields);
    return t;
}

struct PathSearchCase {
    bool bound;  // the oscillator fields, else the free box
    int q, lj;
    double E0;
    int level;  // 0: newton with a bound that accepts the first evaluation
};
void PrintTo(const PathSearchCase& c, std::ostream* os) {
    *os << (c.bound ? "bound" : "free") << " q" << c.q << " lj" << c.lj << " E0 " << c.E0 << " level " << c.level;
}
class SearchAlongPaths : public ::testing::TestWithParam<PathSearchCase> {};

TEST_P(SearchAlongPaths, GivesTheBitsOfTheSearchWithoutPaths) {
    const PathSearchCase c = GetParam();
    const TableWithPaths& t = c.bound ? bound_tables() : free_tables();
    RkContext ctx = c.bound ? bound().context(c.q, c.lj, c.E0) : box().context(c.q, c.lj, c.E0);
    ASSERT_EQ(t.with_paths.paths.size(), 2u);
    auto run = [&](const RkFieldTable& table) {
        ctx.fields = &table;
        return c.level == 0 ? run_newton(ctx, 1e3) : run_search(ctx, c.level);
    };
    const LevelSearchCounts before = level_search_counts();
    const Search plain = run(t.plain);
    const LevelSearchCounts between = level_search_counts();
    const Search along = run(t.with_paths);
    const LevelSearchCounts after = level_search_counts();
    EXPECT_EQ(std::memcmp(&plain.E, &along.E, sizeof plain.E), 0) << plain.E << " " << along.E;
    EXPECT_TRUE(same_bits(plain.mesh, along.mesh));
    EXPECT_TRUE(same_bits(plain.orbital, along.orbital));
    EXPECT_EQ(after.bracketed - between.bracketed, between.bracketed - before.bracketed);
    if (c.level == 0) {
        ctx.fields = &t.plain;
        const Match first = run_fofe(ctx);
        EXPECT_EQ(along.E, c.E0 < 0.0 ? c.E0 - first.f / first.df : c.E0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FreeBoxAndBoundFields, SearchAlongPaths,
    ::testing::Values(PathSearchCase{false, 1, 1, -0.3, 2},    // plain Newton stands
                      PathSearchCase{false, 1, 1, -0.3, 1},    // bracketed downwards
                      PathSearchCase{false, 2, 2, -0.01, 3},   // bracketed upwards
                      PathSearchCase{false, 2, 5, -0.1, 1}, PathSearchCase{false, 1, 3, -1.0, 0},
                      PathSearchCase{false, 2, 3, 2.5, 0},     // non-negative start: one evaluation
                      PathSearchCase{true, 2, 1, -48.0, 1}, PathSearchCase{true, 1, 1, -40.0, 0},
                      PathSearchCase{true, 2, 3, -20.0, 0}, PathSearchCase{true, 1, 6, -12.5, 0},
                      PathSearchCase{true, 2, 9, -3.0, 0}, PathSearchCase{true, 1, 2, -0.7, 0}), NamedByText());

// Searches side by side give, each, the bits of its own search_level call: with paths (the
// integrations of the group run together while their iterations run) and without, for groups
// that converge after different numbers of evaluations, that end in the bracket, that start above
// zero, and a group larger than the four that run together.
struct OneSearch {
    int q, lj;
    double E;
    int level;
};
struct GroupCase {
    bool bound;
    std::vector<OneSearch> searches;
};
void PrintTo(const GroupCase& c, std::ostream* os) {
    *os << (c.bound ? "bound" : "free");
    for (const OneSearch& s : c.searches) *os << " (q" << s.q << " lj" << s.lj << " E" << s.E << " level" << s.level << ")";
}
class SearchLevelsSideBySide : public ::testing::TestWithParam<GroupCase> {};

TEST_P(SearchLevelsSideBySide, EachGivesTheBitsOfItsOwnSearch) {
    const GroupCase& c = GetParam();
    const TableWithPaths& t = c.bound ? bound_tables() : free_tables();
    const std::size_t n = c.searches.size();
    for (const RkFieldTable* table : {&t.with_paths, &t.plain}) {
        const char* which = table == &t.plain ? "without paths" : "with paths";
        std::vector<RkContext> ctx;
        for (const OneSearch& s : c.searches) {
            ctx.push_back(c.bound ? bound().context(s.q, s.lj, s.E) : box().context(s.q, s.lj, s.E));
            ctx.back().fields = table;
        }
        const LevelSearchCounts before = level_search_counts();
        std::vector<Search> alone;
        for (std::size_t k = 0; k < n; ++k) alone.push_back(run_search(ctx[k], c.searches[k].level));
        const LevelSearchCounts between = level_search_counts();
        std::vector<Search> together(n, Search{0.0, std::vector<double>(kNr), std::vector<double>(3 * kNr)});
        std::vector<LevelSearch> group;
        for (std::size_t k = 0; k < n; ++k)
            group.push_back({&ctx[k], c.searches[k].level, &together[k].E, together[k].mesh.data(),
                             together[k].orbital.data()});
        search_levels(static_cast<int>(n), group.data(), kMesh);
        const LevelSearchCounts after = level_search_counts();
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_EQ(std::memcmp(&alone[k].E, &together[k].E, sizeof(double)), 0)
                << which << ", search " << k << ": " << alone[k].E << " " << together[k].E;
            EXPECT_TRUE(same_bits(alone[k].mesh, together[k].mesh)) << which << ", search " << k;
            EXPECT_TRUE(same_bits(alone[k].orbital, together[k].orbital)) << which << ", search " << k;
        }
        EXPECT_EQ(after.searches - between.searches, between.searches - before.searches);
        EXPECT_EQ(after.bracketed - between.bracketed, between.bracketed - before.bracketed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FreeBoxAndBoundFields, SearchLevelsSideBySide,
    ::testing::Values(
        GroupCase{false, {{1, 1, -0.3, 2}, {1, 1, -0.3, 1}}},                      // plain result, bracketed one
        GroupCase{false, {{2, 2, -0.01, 3}, {2, 5, -0.1, 1}, {2, 3, 2.5, 1}}},      // upwards, plain, above zero
        GroupCase{true, {{2, 1, -48.0, 1}, {1, 1, -40.0, 1}, {2, 3, -20.0, 1}, {1, 6, -12.5, 1}}},
        GroupCase{true, {{2, 9, -3.0, 1}, {1, 2, -0.7, 1}, {1, 1, -40.0, 1}, {1, 1, -40.0, 1}, {2, 4, -25.0, 1},
                         {1, 3, -30.0, 1}}},                                        // six: four and two
        GroupCase{true, {{1, 6, -12.5, 1}}}), NamedByText());

// The evaluations between the returned orbitals: f and df from u alone along gathered paths carry
// the bits of fofe, over a range of energies (bound, near levels, above zero) for blocks of both
// kinds in the oscillator fields and in the free box. Without paths there is no scan.
TEST(ScanMismatch, GivesTheBitsOfFofeAlongThePaths) {
    std::vector<double> energies;
    for (double E = -62.5; E < 5.0; E += 1.75) energies.push_back(E);
    const int n = static_cast<int>(energies.size());
    struct Block {
        bool bound;
        int q, lj;
    };
    for (const Block b : {Block{true, 1, 1}, Block{true, 2, 1}, Block{true, 1, 2}, Block{true, 2, 4},
                          Block{true, 1, 6}, Block{true, 2, 9}, Block{false, 1, 1}, Block{false, 2, 5}}) {
        const TableWithPaths& t = b.bound ? bound_tables() : free_tables();
        RkContext ctx = b.bound ? bound().context(b.q, b.lj, 0.0) : box().context(b.q, b.lj, 0.0);
        ctx.fields = &t.with_paths;
        std::vector<double> f(energies.size(), -1.0), df(energies.size(), -1.0);
        ASSERT_TRUE(scan_mismatch(ctx, kMesh, n, energies.data(), f.data(), df.data()));
        for (std::size_t i = 0; i < energies.size(); ++i) {
            ctx.E = energies[i];
            const Match m = run_fofe(ctx);
            EXPECT_EQ(std::memcmp(&m.f, &f[i], sizeof m.f), 0) << b.q << " " << b.lj << " E=" << ctx.E;
            EXPECT_EQ(std::memcmp(&m.df, &df[i], sizeof m.df), 0) << b.q << " " << b.lj << " E=" << ctx.E;
        }
        ctx.fields = &t.plain;
        EXPECT_FALSE(scan_mismatch(ctx, kMesh, n, energies.data(), f.data(), df.data()));
    }
}

struct NodeCase {
    std::vector<double> u;
    int nodes;
};
void PrintTo(const NodeCase& c, std::ostream* os) {
    *os << c.nodes << " nodes in";
    for (const double u : c.u) *os << " " << u;
}
class CountNodes : public ::testing::TestWithParam<NodeCase> {};
TEST_P(CountNodes, SignChangesWithZerosSkipped) {
    const NodeCase& c = GetParam();
    EXPECT_EQ(count_nodes(static_cast<int>(c.u.size()), c.u.data()), c.nodes);
}
INSTANTIATE_TEST_SUITE_P(Orbitals, CountNodes,
                         ::testing::Values(NodeCase{{1e-30, 0.5, 1.0, 0.2, 0.0}, 0},
                                           NodeCase{{1e-30, 0.5, -0.5, -0.1, 0.0}, 1},
                                           NodeCase{{1e-30, 0.5, 0.0, -0.5, 0.0, 0.3, 0.0}, 2},
                                           NodeCase{{0.0, -1.0, 2.0, -3.0}, 2}), NamedByText());

}  // namespace
