// Densities of orbitals on the radial mesh: the mesh-point sums against closed forms of the
// orbitals r^(l+1) exp(-a r^2), and the three-point interpolation (nearest point, triples,
// extrapolation, range check).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "expect_stop.hpp"
#include "nine_partial_waves.hpp"
#include "shf_common.hpp"
#include "subr_densities_RK.hpp"
#include "subr_makewf.hpp"

namespace {

const double kFourPi = 4.0 * constant.pi;

// One analytic orbital u = c r^(l+1) exp(-a r^2) in block lj, state i, kind q.
struct Orbital {
    int q, lj, i;
    double c, a;
    double occ;  // diagonal of the occupation pattern
};

double ls_of(int lj) {
    const int l = llist[lj - 1];
    const double j = (jmult[lj - 1] - 1) / 2.0;
    return j * (j + 1) - l * (l + 1) - 0.75;
}

// Closed forms per orbital at r. With R = u/r = c r^l e^{-a r^2}:
// rho = w R^2, its r-derivative and Laplacian, tau = R'^2 + l(l+1) R^2 / r^2, J = w ls R^2 / r,
// div J = r^-2 d(r^2 J)/dr.
struct Exact {
    double rho, tau, J, ddr, lap, divJ;
};
Exact exact(const Orbital& o, double r) {
    const int l = llist[o.lj - 1];
    const double w = o.occ * jmult[o.lj - 1] / kFourPi;
    const double e = std::exp(-o.a * r * r);
    const double R = o.c * std::pow(r, l) * e;
    const double R1 = o.c * (l * std::pow(r, l - 1) - 2.0 * o.a * std::pow(r, l + 1)) * e;
    // f = R^2 = c^2 r^m exp(-b r^2), m = 2l, b = 2a
    const double m = 2.0 * l, b = 2.0 * o.a, c2 = o.c * o.c, e2 = e * e;
    const double f1 = c2 * (m * std::pow(r, m - 1) - 2 * b * std::pow(r, m + 1)) * e2;
    const double f2 = c2 * (m * (m - 1) * std::pow(r, m - 2) - 2 * b * (2 * m + 1) * std::pow(r, m) +
                            4 * b * b * std::pow(r, m + 2)) *
                      e2;
    const double ls = ls_of(o.lj);
    Exact x{};
    x.rho = w * R * R;
    x.tau = w * (R1 * R1 + l * (l + 1) * R * R / (r * r));
    x.J = w * ls * R * R / r;
    x.ddr = w * f1;
    x.lap = w * (f2 + 2.0 * f1 / r);
    x.divJ = w * ls * c2 * ((2 * l + 1) * std::pow(r, 2 * l - 2) - 4 * o.a * std::pow(r, 2 * l)) * e2;
    return x;
}

// Mesh, occupations and orbital table for a set of analytic orbitals.
struct MeshSystem {
    int ndim = 2;
    int nr = 0;
    std::vector<double> rr, rhox_p, rhox_n, wfrk;
    std::vector<Orbital> orbitals;

    MeshOrbitals on_mesh() const { return {nlj, ndim, rhox_p.data(), rhox_n.data(), nr, rr.data(), wfrk.data()}; }

    MeshSystem(std::vector<double> mesh, std::vector<Orbital> orbs) : rr(std::move(mesh)), orbitals(std::move(orbs)) {
        nr = static_cast<int>(rr.size());
        rhox_p.assign(static_cast<std::size_t>(ndim * ndim * nlj), 0.0);
        rhox_n = rhox_p;
        wfrk.assign(static_cast<std::size_t>(nr) * 3 * ndim * nlj * 2, 0.0);
        OrbitalView<double> wf{wfrk.data(), nr, ndim, nlj};
        for (const auto& o : orbitals) {
            auto& rx = (o.q == 1) ? rhox_p : rhox_n;
            rx[at3(o.i, o.i, o.lj, ndim, ndim)] = o.occ;
            const int l = llist[o.lj - 1];
            for (int ir = 1; ir <= nr; ++ir) {
                const double r = rr[ir - 1];
                const double e = std::exp(-o.a * r * r);
                const double p = std::pow(r, l + 1);
                wf(ir, 1, o.i, o.lj, o.q) = o.c * p * e;
                wf(ir, 2, o.i, o.lj, o.q) = o.c * ((l + 1) * std::pow(r, l) - 2 * o.a * r * p) * e;
                wf(ir, 3, o.i, o.lj, o.q) =
                    o.c * (l * (l + 1) * std::pow(r, l - 1) - 2 * o.a * (2 * l + 3) * p + 4 * o.a * o.a * r * r * p) * e;
            }
        }
    }
    Exact exact_at(double r, int q) const {
        Exact s{};
        for (const auto& o : orbitals) {
            if (q != 0 && o.q != q) continue;
            const Exact x = exact(o, r);
            s.rho += x.rho, s.tau += x.tau, s.J += x.J, s.ddr += x.ddr, s.lap += x.lap, s.divJ += x.divJ;
        }
        return s;
    }
};

// Mixed occupations: s1/2, p3/2, d5/2 and a j = l - 1/2 block, one unoccupied state that must
// not contribute, half occupation (weights are read, not assumed to be 1).
std::vector<Orbital> mixed_orbitals() {
    return {{1, 1, 1, 1.3, 0.45, 1.0}, {1, 3, 1, 0.9, 0.40, 1.0}, {1, 3, 2, 5.0, 0.10, 0.0},
            {2, 5, 1, 0.7, 0.35, 1.0}, {2, 2, 2, 1.1, 0.50, 0.5}, {2, 1, 1, 1.2, 0.42, 1.0}};
}

std::vector<double> program_mesh() {
    std::vector<double> rr(201);
    makexx(1.0e-30, 25.0, 6.5, 100, 100, rr.data());
    return rr;
}

using MeshFn = void (*)(int, const int*, const int*, int, const double*, const double*, int, const double*,
                        const double*, int, double&, double&, double&);
using InterpFn = void (*)(int, const int*, const int*, int, const double*, const double*, int, const double*,
                          const double*, double, double&, double&, double&);

struct Quantity {
    const char* name;
    MeshFn sub;
    InterpFn rk;
    int lowest;
    double Exact::*field;
    MeshDensity which;
};
const Quantity kQuantities[] = {
    {"density_rho_RK", &density_rho_sub, &density_rho_RK, 1, &Exact::rho, MeshDensity::rho},
    {"density_tau_RK", &density_tau_sub, &density_tau_RK, 3, &Exact::tau, MeshDensity::tau},
    {"density_J_RK", &density_j_sub, &density_J_RK, 1, &Exact::J, MeshDensity::J},
    {"density_ddrrho_RK", &density_ddrrho_sub, &density_ddrrho_RK, 3, &Exact::ddr, MeshDensity::ddrrho},
    {"density_laprho_RK", &density_laprho_sub, &density_laprho_RK, 3, &Exact::lap, MeshDensity::laprho},
    {"density_divJ_RK", &density_divj_sub, &density_divJ_RK, 3, &Exact::divJ, MeshDensity::divJ},
};

void PrintTo(const Quantity& q, std::ostream* os) { *os << q.name; }

class DensityQuantity : public ::testing::TestWithParam<Quantity> {
protected:
    void mesh_value(const MeshSystem& s, int ir, double v[3]) const {
        GetParam().sub(nlj, jmult, llist, s.ndim, s.rhox_p.data(), s.rhox_n.data(), s.nr, s.rr.data(),
                       s.wfrk.data(), ir, v[0], v[1], v[2]);
    }
    void interp(const MeshSystem& s, double r, double v[3]) const {
        GetParam().rk(nlj, jmult, llist, s.ndim, s.rhox_p.data(), s.rhox_n.data(), s.nr, s.rr.data(),
                      s.wfrk.data(), r, v[0], v[1], v[2]);
    }
    // Quadratic through mesh points (i1, i1+1, i1+2), evaluated at r.
    void lagrange(const MeshSystem& s, int i1, double r, double v[3]) const {
        double f[3][3];
        for (int a = 0; a < 3; ++a) mesh_value(s, i1 + a, f[a]);
        const double x[3] = {s.rr[i1 - 1], s.rr[i1], s.rr[i1 + 1]};
        for (int c = 0; c < 3; ++c) {
            v[c] = 0.0;
            for (int a = 0; a < 3; ++a) {
                double L = 1.0;
                for (int b = 0; b < 3; ++b)
                    if (b != a) L *= (r - x[b]) / (x[a] - x[b]);
                v[c] += L * f[a][c];
            }
        }
    }
};

TEST_P(DensityQuantity, MeshSumsMatchClosedFormsOfBothKinds) {
    const MeshSystem s(program_mesh(), mixed_orbitals());
    const auto field = GetParam().field;
    for (int ir : {3, 10, 40, 101, 102, 130}) {
        const double r = s.rr[ir - 1];
        double v[3];
        mesh_value(s, ir, v);
        const double ep = s.exact_at(r, 1).*field, en = s.exact_at(r, 2).*field;
        const double scale = 1e-12 * (std::fabs(ep) + std::fabs(en) + 1e-30);
        EXPECT_NEAR(v[0], ep, scale) << "ir=" << ir;
        EXPECT_NEAR(v[1], en, scale) << "ir=" << ir;
        EXPECT_EQ(v[2], v[0] + v[1]) << "ir=" << ir;  // the total is the sum of the two kinds
    }
}

// The functions that take the density as a value give the numbers of the named routine of that
// density, at mesh points and between them.
TEST_P(DensityQuantity, TheDensityValueSelectsTheNamedRoutine) {
    const MeshSystem s(program_mesh(), mixed_orbitals());
    const MeshOrbitals o = s.on_mesh();
    for (int ir : {1, 2, 3, 57, s.nr}) {
        double a[3], b[3];
        mesh_value(s, ir, a);
        mesh_density_sum(o, GetParam().which, ir, b[0], b[1], b[2]);
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "ir " << ir;
    }
    for (double r : {0.0, 0.07, 3.21, 6.5, 17.0, 25.0}) {
        double a[3], b[3];
        interp(s, r, a);
        mesh_density_at(o, GetParam().which, r, b[0], b[1], b[2]);
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "r " << r;
    }
}

TEST_P(DensityQuantity, OnMeshPointsInterpolationReturnsTheMeshValue) {
    const MeshSystem s(program_mesh(), mixed_orbitals());
    for (int k : {GetParam().lowest, 4, 57, 101, 102, 200, 201}) {
        double a[3], b[3];
        mesh_value(s, k, a);
        interp(s, s.rr[k - 1], b);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(b[c], a[c]) << "k=" << k << " c=" << c;
    }
}

TEST_P(DensityQuantity, NearTheOriginExtrapolatesFromTheLowestTriple) {
    const MeshSystem s(program_mesh(), mixed_orbitals());
    const int L = GetParam().lowest;
    // r = 0, below rr(1), and (for the derivative quantities) on the first two mesh points.
    std::vector<double> radii = {0.0, 0.5 * s.rr[0]};
    if (L == 3) radii.insert(radii.end(), {s.rr[0], s.rr[1], 0.5 * (s.rr[1] + s.rr[2])});
    for (double r : radii) {
        double got[3], want[3];
        interp(s, r, got);
        lagrange(s, L, r, want);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-12 * std::fabs(want[c]) + 1e-300) << "r=" << r;
    }
}

TEST_P(DensityQuantity, NearestPointTiesGoToTheLowerPoint) {
    // Mesh of exactly representable points, so that the half-way radius is exact.
    std::vector<double> rr(40);
    for (int i = 1; i <= 40; ++i) rr[static_cast<std::size_t>(i - 1)] = 0.25 * i;
    const MeshSystem s(rr, mixed_orbitals());
    for (int c0 : {6, 17, 30}) {
        const double half = 0.5 * (rr[static_cast<std::size_t>(c0 - 1)] + rr[static_cast<std::size_t>(c0)]);
        double got[3], lower[3], upper[3];
        interp(s, half, got);
        lagrange(s, c0 - 1, half, lower);  // nearest point c0
        lagrange(s, c0, half, upper);      // nearest point c0 + 1
        // the two triples must be clearly distinguishable for the test to mean anything
        ASSERT_GT(std::fabs(lower[2] - upper[2]), 1e-8 * std::fabs(lower[2]));
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], lower[c], 1e-12 * std::fabs(lower[c])) << "c0=" << c0;
        // Just above half-way the upper point is the nearest.
        const double above = std::nextafter(half, 1e9);
        interp(s, above, got);
        lagrange(s, c0, above, upper);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], upper[c], 1e-12 * std::fabs(upper[c])) << "c0=" << c0;
    }
}

TEST_P(DensityQuantity, TheUpperEndUsesTheLastTriple) {
    const MeshSystem s(program_mesh(), mixed_orbitals());
    const int nr = s.nr;
    for (double r : {s.rr[nr - 1], 0.5 * (s.rr[nr - 2] + s.rr[nr - 1]), s.rr[nr - 2] + 0.01}) {
        double got[3], want[3];
        interp(s, r, got);
        lagrange(s, nr - 2, r, want);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-12 * std::fabs(want[c]) + 1e-300);
    }
}

TEST_P(DensityQuantity, BetweenMeshPointsFollowsTheClosedFormAndTotalsAddUp) {
    const MeshSystem s(program_mesh(), mixed_orbitals());
    for (double r : {1.0, 2.345, 3.9, 6.51, 7.77}) {
        double v[3];
        interp(s, r, v);
        const double ep = s.exact_at(r, 1).*GetParam().field, en = s.exact_at(r, 2).*GetParam().field;
        const double tol = 2e-3 * (std::fabs(ep) + std::fabs(en)) + 1e-9;  // quadratic interpolation error
        EXPECT_NEAR(v[0], ep, tol) << "r=" << r;
        EXPECT_NEAR(v[1], en, tol) << "r=" << r;
        EXPECT_NEAR(v[2], v[0] + v[1], 1e-14 * (std::fabs(v[0]) + std::fabs(v[1])));
    }
}

TEST_P(DensityQuantity, EmptyOccupationGivesZeroEverywhere) {
    auto orbs = mixed_orbitals();
    for (auto& o : orbs) o.occ = 0.0;
    const MeshSystem s(program_mesh(), orbs);
    for (double r : {0.0, 0.3, 6.5, 25.0}) {
        double v[3];
        interp(s, r, v);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(v[c], 0.0);
    }
    double v[3] = {1, 1, 1};
    GetParam().sub(0, jmult, llist, s.ndim, s.rhox_p.data(), s.rhox_n.data(), s.nr, s.rr.data(), s.wfrk.data(), 50,
                   v[0], v[1], v[2]);  // no blocks at all
    for (int c = 0; c < 3; ++c) EXPECT_EQ(v[c], 0.0);
}

TEST_P(DensityQuantity, BeyondTheMeshStopsWithTheRoutinesMessage) {
    const MeshSystem s(program_mesh(), mixed_orbitals());
    const double beyond = std::nextafter(25.0, 30.0);
    const std::string msg = std::string("^ Input r is bigger than rr\\(nr\\) in ") + GetParam().name + "\\.\n";
    EXPECT_STOP(
        {
            double v[3];
            interp(s, beyond, v);
        },
        msg);
}

INSTANTIATE_TEST_SUITE_P(AllSix, DensityQuantity, ::testing::ValuesIn(kQuantities),
                         [](const auto& info) { return std::string(info.param.name).substr(8); });

// rho of u = r sqrt(p(r)) with p quadratic is w p(r): the interpolation reproduces it anywhere.
TEST(DensityInterpolation, QuadraticDensityIsReproducedExactly) {
    std::vector<double> rr = program_mesh();
    const int nr = 201, ndim = 1;
    std::vector<double> rhox_p(nlj, 0.0), rhox_n(nlj, 0.0), wfrk(static_cast<std::size_t>(nr) * 3 * nlj * 2, 0.0);
    rhox_p[0] = 1.0;
    auto p = [](double r) { return 0.3 + 0.05 * r + 0.002 * r * r; };
    for (int ir = 1; ir <= nr; ++ir) wfrk[at5(ir, 1, 1, 1, 1, nr, 3, ndim, nlj)] = rr[ir - 1] * std::sqrt(p(rr[ir - 1]));
    const double w = 2.0 / kFourPi;
    for (double r : {0.0, 0.01, 0.0325, 3.3333, 6.5, 6.6, 12.34, 24.99, 25.0}) {
        double vp, vn, vt;
        density_rho_RK(nlj, jmult, llist, ndim, rhox_p.data(), rhox_n.data(), nr, rr.data(), wfrk.data(), r, vp, vn,
                       vt);
        EXPECT_NEAR(vp, w * p(r), 1e-14) << "r=" << r;
        EXPECT_EQ(vn, 0.0);
    }
}

// The table of mesh-point sums interpolates to the same numbers, bit for bit.
TEST(DensityInterpolation, TabulatedMeshSumsGiveIdenticalValues) {
    const MeshSystem s(program_mesh(), mixed_orbitals());
    MeshDensityTable table;
    tabulate_mesh_densities(s.on_mesh(), table);
    for (int d = 0; d < 6; ++d) {
        for (double r : {0.0, 1e-30, 0.07, 0.1, 3.21, 6.5, 6.500000000000012, 17.0, 25.0}) {
            double a[3], b[3];
            kQuantities[d].rk(nlj, jmult, llist, s.ndim, s.rhox_p.data(), s.rhox_n.data(), s.nr, s.rr.data(),
                              s.wfrk.data(), r, a[0], a[1], a[2]);
            density_RK_from_table(table, static_cast<MeshDensity>(d), s.rr.data(), r, b[0], b[1], b[2]);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(std::memcmp(&a[c], &b[c], sizeof(double)), 0) << d << " r=" << r;
        }
    }
}

// The triple and weights of a radius do not depend on the radii asked for before (ascending,
// descending, scattered, or after a radius far away), also when one cursor carries the search
// from call to call, and the triple is centred on the nearest mesh point (ties to the lower one),
// found here by counting the points below r.
TEST(DensityInterpolation, LagrangeTripleDoesNotDependOnEarlierCalls) {
    const std::vector<double> rr = program_mesh();
    const int nr = static_cast<int>(rr.size());
    std::vector<double> radii = {0.0, 1e-30, 25.0};
    for (int k = 0; k + 1 < nr; k += 7) {
        radii.push_back(rr[k]);
        radii.push_back(0.5 * (rr[k] + rr[k + 1]));
        radii.push_back(0.75 * rr[k] + 0.25 * rr[k + 1]);
    }
    struct Triple {
        int i1;
        double L[3];
    };
    auto triple = [&](double r, int lowest) {
        const LagrangeRule rule = lagrange_triple(nr, rr.data(), r, lowest);
        return Triple{rule.i1, {rule.L1, rule.L2, rule.L3}};
    };
    auto same = [](const Triple& a, const Triple& b) {
        return a.i1 == b.i1 && std::memcmp(a.L, b.L, sizeof a.L) == 0;
    };
    for (int lowest : {1, 3}) {
        std::vector<Triple> alone;
        for (double r : radii) {
            triple(1e9, lowest);  // a call far away first
            alone.push_back(triple(r, lowest));
            int below = 0;
            while (below < nr && rr[below] < r) ++below;
            int k = below == 0 ? 1 : (rr[below] - r < r - rr[below - 1] ? below + 1 : below);
            const int want = k <= lowest ? lowest : (k >= nr - 1 ? nr - 2 : k - 1);
            EXPECT_EQ(alone.back().i1, want) << "r=" << r;
        }
        const std::size_t n = radii.size();
        MeshCursor cursor;  // kept through every order
        for (int order = 0; order < 3; ++order) {
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t m = order == 0 ? j : order == 1 ? n - 1 - j : (j * 17) % n;
                EXPECT_TRUE(same(triple(radii[m], lowest), alone[m])) << "order " << order << " r=" << radii[m];
                const LagrangeRule rule = lagrange_triple(cursor, nr, rr.data(), radii[m], lowest);
                const Triple c{rule.i1, {rule.L1, rule.L2, rule.L3}};
                EXPECT_TRUE(same(c, alone[m])) << "cursor, order " << order << " r=" << radii[m];
            }
        }
    }
}

// All six densities of a triple in one pass are the six interpolations one by one, bit for bit,
// for the first triple, inner ones and the last one of the mesh.
TEST(DensityInterpolation, AllSixWithOneTripleEqualTheOneByOneInterpolations) {
    const MeshSystem s(program_mesh(), mixed_orbitals());
    MeshDensityTable table;
    tabulate_mesh_densities(s.on_mesh(), table);
    for (double r : {0.0, 0.07, 0.1, 3.21, 6.5, 17.0, 24.9, 25.0}) {
        for (int lowest : {1, 3}) {
            const LagrangeRule rule = lagrange_triple(s.nr, s.rr.data(), r, lowest);
            double all[18];
            densities_RK_from_table_weights(table, rule, all);
            for (int d = 0; d < 6; ++d) {
                double one[3];
                density_RK_from_table_weights(table, static_cast<MeshDensity>(d), rule, one[0], one[1], one[2]);
                EXPECT_EQ(std::memcmp(one, all + 3 * d, sizeof one), 0)
                    << "r=" << r << " triple " << rule.i1 << " " << d;
            }
        }
    }
}

// The table sums only the states with a non-zero weight when the others add exactly zero; a
// value of an empty state that would make its term non-finite (NaN, infinity, or a product that
// overflows) must reach the table as it reaches the full sums.
TEST(DensityInterpolation, TableEqualsTheFullMeshSumsAlsoWithBadValuesInEmptyStates) {
    struct Spoil {
        const char* name;
        int ir, comp;
        double value;
        bool nonfinite_sums;  // whether the full sums become NaN or infinite
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Spoil cases[] = {{"none", 0, 0, 0.0, false},           {"NaN in u", 100, 1, std::nan(""), true},
                           {"inf in u''", 3, 3, inf, true},        {"overflowing u'", 150, 2, 1e300, true},
                           {"large at the origin", 1, 1, 1e60, false}, {"large far out", 200, 1, 1e100, false}};
    for (const Spoil& c : cases) {
        MeshSystem s(program_mesh(), mixed_orbitals());  // state (q 1, lj 3, i 2) is empty
        if (c.ir > 0) OrbitalView<double>{s.wfrk.data(), s.nr, s.ndim, nlj}(c.ir, c.comp, 2, 3, 1) = c.value;
        MeshDensityTable table;
        tabulate_mesh_densities(s.on_mesh(), table);
        int nonfinite = 0;
        for (int d = 0; d < 6; ++d) {
            for (int ir = 1; ir <= s.nr; ++ir) {
                double a[3];
                kQuantities[d].sub(nlj, jmult, llist, s.ndim, s.rhox_p.data(), s.rhox_n.data(), s.nr, s.rr.data(),
                                   s.wfrk.data(), ir, a[0], a[1], a[2]);
                for (int comp = 0; comp < 3; ++comp) {
                    const double b = table.at(comp, static_cast<MeshDensity>(d), ir);
                    nonfinite += std::isfinite(a[comp]) ? 0 : 1;
                    if (std::isnan(a[comp]))
                        EXPECT_TRUE(std::isnan(b)) << c.name << " " << d << " ir=" << ir;
                    else
                        EXPECT_EQ(std::memcmp(&a[comp], &b, sizeof b), 0) << c.name << " " << d << " ir=" << ir;
                }
            }
        }
        EXPECT_EQ(nonfinite > 0, c.nonfinite_sums) << c.name;
    }
}

}  // namespace

namespace {

// rho, d rho/dr and the Laplacian do not depend on l: they never read the l table.
TEST(DensityMeshSums, RhoAndItsDerivativesDoNotReadTheLTable) {
    const MeshSystem s(program_mesh(), mixed_orbitals());
    for (const MeshFn fn : {&density_rho_sub, &density_ddrrho_sub, &density_laprho_sub}) {
        double a[3], b[3];
        fn(nlj, jmult, llist, s.ndim, s.rhox_p.data(), s.rhox_n.data(), s.nr, s.rr.data(), s.wfrk.data(), 30, a[0],
           a[1], a[2]);
        fn(nlj, jmult, nullptr, s.ndim, s.rhox_p.data(), s.rhox_n.data(), s.nr, s.rr.data(), s.wfrk.data(), 30, b[0],
           b[1], b[2]);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(a[c], b[c]);
    }
}

}  // namespace
