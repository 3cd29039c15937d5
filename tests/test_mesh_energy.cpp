// Energies of orbitals on the mesh: the kinetic energy of oscillator states (<p^2> = 2n + l + 3/2
// for b = 1 fm), the single-particle sum, and the rearrangement integral against an independent
// quadrature of the same analytic densities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "case_names.hpp"
#include "nine_partial_waves.hpp"
#include "mesh_rule.hpp"
#include "shf_common.hpp"
#include "subr_binding_RK_omp8.hpp"
#include "subr_densities_RK.hpp"
#include "subr_makewf.hpp"

namespace {

constexpr int kNr = 201;
const double kPi = constant.pi;

// Normalised oscillator states (b = 1 fm): 0s1/2 of both kinds and 0p3/2 of neutrons; one
// unoccupied level with a large energy that must not enter the sums.
struct Oscillator {
    int ndim = 2;
    std::vector<double> rr, rhox_p, rhox_n, wfrk, esp;
    MeshOrbitals orbitals() const { return {nlj, ndim, rhox_p.data(), rhox_n.data(), kNr, rr.data(), wfrk.data()}; }
    explicit Oscillator(double rmax = 25.0, double occ_p = 1.0, double occ_n = 1.0) {
        rr.assign(kNr, 0.0);
        makexx(1e-30, rmax, 6.5, 100, 100, rr.data());
        rhox_p.assign(static_cast<std::size_t>(ndim * ndim * nlj), 0.0);
        rhox_n = rhox_p;
        wfrk.assign(static_cast<std::size_t>(kNr) * 3 * ndim * nlj * 2, 0.0);
        esp.assign(static_cast<std::size_t>(ndim * nlj * 2), 0.0);
        add(1, 1, 1, 0, occ_p, -31.0);
        add(2, 1, 1, 0, occ_n, -35.0);
        add(2, 3, 1, 1, occ_n, -22.0);
        add(1, 3, 2, 1, 0.0, 500.0);
    }
    void add(int q, int lj, int i, int l, double occ, double e) {
        (q == 1 ? rhox_p : rhox_n)[at3(i, i, lj, ndim, ndim)] = occ;
        esp[at3(i, lj, q, ndim, nlj)] = e;
        const double N = std::sqrt(2.0 / std::tgamma(l + 1.5));  // integral of u^2 = 1
        OrbitalView<double> wf{wfrk.data(), kNr, ndim, nlj};
        for (int ir = 1; ir <= kNr; ++ir) {
            const double r = rr[static_cast<std::size_t>(ir - 1)], g = std::exp(-0.5 * r * r);
            wf(ir, 1, i, lj, q) = N * std::pow(r, l + 1) * g;
            wf(ir, 2, i, lj, q) = N * ((l + 1) * std::pow(r, l) - std::pow(r, l + 2)) * g;
            wf(ir, 3, i, lj, q) = N * (l * (l + 1) * std::pow(r, l - 1) - (2 * l + 3) * std::pow(r, l + 1) +
                                       std::pow(r, l + 3)) *
                                  g;
        }
    }
    double ehf() const {
        double e = 0.0;
        HFenergy_RK(nlj, jmult, llist, ndim, rhox_p.data(), rhox_n.data(), kNr, rr.data(), wfrk.data(), esp.data(), e);
        return e;
    }
    double erearr() const {
        double e = 0.0;
        rearrange_RK(nlj, jmult, llist, ndim, rhox_p.data(), rhox_n.data(), kNr, rr.data(), wfrk.data(), e);
        return e;
    }
    // The same energies on the mesh points with the weights of Simpson's rule (the simpson
    // quadrature); the mesh is the standard one.
    std::vector<double> weights() const { return mesh_rule_weights(standard_rk_mesh); }
    double ehf_on_mesh() const {
        double e = 0.0;
        HFenergy_RK(nlj, jmult, llist, ndim, rhox_p.data(), rhox_n.data(), kNr, rr.data(), wfrk.data(), esp.data(), e,
                    weights().data());
        return e;
    }
    double erearr_on_mesh() const {
        double e = 0.0;
        rearrange_RK(nlj, jmult, llist, ndim, rhox_p.data(), rhox_n.data(), kNr, rr.data(), wfrk.data(), e,
                     weights().data());
        return e;
    }
};

void use_force(double alpha, double t3, double x3) {
    skyrme_parameter = {alpha, -2488.91, 486.818, -546.395, t3, 0.834, -0.344, -1.0, x3, 123.0};
    number.mass_number = 16;
}

TEST(HFenergyRK, KineticEnergyOfOscillatorStatesAndLevelSum) {
    use_force(1.0 / 6.0, 13777.0, 1.354);
    const double K = constant.hbarc * constant.hbarc / (2.0 * mass.mass_p);
    // (2j+1) <p^2>: protons 2 * 3/2; neutrons 2 * 3/2 + 4 * 5/2
    const double T = K * (3.0 + 13.0);
    const double S = 2.0 * -31.0 + 2.0 * -35.0 + 4.0 * -22.0;
    const double expected = 0.5 * ((1.0 - 1.0 / 16.0) * T + S);
    for (const double rmax : {25.0, 20.0}) {
        ::testing::internal::CaptureStdout();
        const double e = Oscillator(rmax).ehf();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  rmax < 25.0 ? " Upper-end of integration is adjusted in HFenergy_RK.\n" : "");
        EXPECT_NEAR(e, expected, 3e-4 * std::fabs(expected)) << rmax;
    }
}

TEST(HFenergyRK, NoOccupationGivesZero) {
    use_force(1.0 / 6.0, 13777.0, 1.354);
    EXPECT_EQ(Oscillator(25.0, 0.0, 0.0).ehf(), 0.0);
}

// The mesh values are interpolated quadratically and integrated with 96 points over the whole box,
// hence agreement to a few 1e-4 only.
// Independent integral of 4 pi r^2 rho^alpha ((x3+2) rho^2 - (2x3+1)(rho_p^2 + rho_n^2)) by
// Simpson's rule over the closed-form densities.
double rearrangement_integral(double alpha, double x3, double occ_p) {
    auto dens = [](double r, double& rp, double& rn) {
        const double g = std::exp(-r * r);
        const double s = 2.0 / (4.0 * kPi) * (2.0 / std::tgamma(1.5)) * g;
        rp = s;
        rn = s + 4.0 / (4.0 * kPi) * (2.0 / std::tgamma(2.5)) * r * r * g;
    };
    const int n = 4000;
    const double a = 0.0, b = 12.0, h = (b - a) / n;
    double sum = 0.0;
    for (int k = 0; k <= n; ++k) {
        const double r = a + k * h;
        double rp, rn;
        dens(r, rp, rn);
        rp *= occ_p;
        const double rho = rp + rn;
        const double f = rho > 0.0 ? 4.0 * kPi * r * r * std::pow(rho, alpha) *
                                         ((x3 + 2.0) * rho * rho - (2.0 * x3 + 1.0) * (rp * rp + rn * rn))
                                   : 0.0;
        sum += f * ((k == 0 || k == n) ? 1.0 : (k % 2 == 1 ? 4.0 : 2.0));
    }
    return sum * h / 3.0;
}

struct Force {
    double alpha, t3, x3;
};
void PrintTo(const Force& f, std::ostream* os) { *os << "alpha " << f.alpha << " t3 " << f.t3 << " x3 " << f.x3; }
class RearrangeRK : public ::testing::TestWithParam<Force> {};

TEST_P(RearrangeRK, MatchesTheIntegralOfTheDensities) {
    const auto [alpha, t3, x3] = GetParam();
    use_force(alpha, t3, x3);
    const double expected = -(t3 * alpha / 48.0) * rearrangement_integral(alpha, x3, 1.0);
    ASSERT_GT(std::fabs(expected), 1.0);
    EXPECT_NEAR(Oscillator().erearr(), expected, 3e-4 * std::fabs(expected));
}

INSTANTIATE_TEST_SUITE_P(Forces, RearrangeRK,
                         ::testing::Values(Force{1.0 / 6.0, 13777.0, 1.354}, Force{1.0, 14000.0, 1.0},
                                           Force{1.0 / 3.0, 12764.0, 0.475}), NamedByText());

TEST(RearrangeRKZero, VanishingStrengthOrExponent) {
    use_force(0.0, 13777.0, 1.354);
    EXPECT_EQ(Oscillator().erearr(), 0.0);
    use_force(1.0 / 6.0, 0.0, 1.354);
    EXPECT_EQ(Oscillator().erearr(), 0.0);
}

TEST(RearrangeRKZero, AnyDensityBelowTheFloorSilencesThePoint) {
    use_force(1.0 / 6.0, 13777.0, 1.354);
    // Protons at 1e-30 of their density (below 1e-25 everywhere): every point drops out, although
    // the neutron density alone would give a sizeable integral.
    ASSERT_GT(std::fabs(rearrangement_integral(1.0 / 6.0, 1.354, 1e-30)), 1e-3);
    EXPECT_EQ(Oscillator(25.0, 1e-30, 1.0).erearr(), 0.0);
    // At 1e-10 of their density the protons pass the floor inside the nucleus.
    EXPECT_NE(Oscillator(25.0, 1e-10, 1.0).erearr(), 0.0);
}

TEST(RearrangeRKZero, UpperEndBelow25IsAnnounced) {
    use_force(1.0 / 6.0, 13777.0, 1.354);
    for (const double rmax : {25.0, 20.0}) {
        ::testing::internal::CaptureStdout();
        const double e = Oscillator(rmax).erearr();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  rmax < 25.0 ? " Upper-end of integration is adjusted in rearrange_RK.\n" : "");
        const double expected = -(13777.0 / 6.0 / 48.0) * rearrangement_integral(1.0 / 6.0, 1.354, 1.0);
        EXPECT_NEAR(e, expected, 3e-4 * std::fabs(expected));
    }
}

// On the mesh points themselves (Simpson's rule, no interpolation) the rearrangement energy
// reaches its closed form to rounding and the kinetic energy some eighty times closer than on the
// 96-point rule over the interpolated densities (what is left comes from tau at the first two
// points, extrapolated from the next three); no notice on the full box.
TEST(MeshEnergiesOnTheMeshRule, MatchTheClosedFormsWithoutInterpolation) {
    use_force(1.0 / 6.0, 13777.0, 1.354);
    const Oscillator o;
    const double K = constant.hbarc * constant.hbarc / (2.0 * mass.mass_p);
    const double ehf = 0.5 * ((1.0 - 1.0 / 16.0) * K * (3.0 + 13.0) + (2.0 * -31.0 + 2.0 * -35.0 + 4.0 * -22.0));
    const double er = -(13777.0 / 6.0 / 48.0) * rearrangement_integral(1.0 / 6.0, 1.354, 1.0);
    ::testing::internal::CaptureStdout();
    const double ehf_mesh = o.ehf_on_mesh(), er_mesh = o.erearr_on_mesh();
    const double ehf_gauss = o.ehf(), er_gauss = o.erearr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_NEAR(er_mesh, er, 1e-12 * std::fabs(er));
    EXPECT_GT(std::fabs(er_gauss - er), 1e-6 * std::fabs(er));
    EXPECT_NEAR(ehf_mesh, ehf, 3e-6 * std::fabs(ehf));
    EXPECT_LT(30.0 * std::fabs(ehf_mesh - ehf), std::fabs(ehf_gauss - ehf));
}

// From the table of mesh-point sums both energies and their notices are those of the direct
// routines, bit for bit, for several occupations and box ends.
TEST(MeshEnergiesFromTable, SameNumbersAndNoticesAsTheDirectRoutines) {
    use_force(1.0 / 6.0, 13777.0, 1.354);
    struct Case {
        double rmax, occ_p, occ_n;
    };
    for (const Case c : {Case{25.0, 1.0, 1.0}, Case{20.0, 1.0, 1.0}, Case{25.0, 1e-30, 1.0}, Case{25.0, 0.0, 0.0}}) {
        const Oscillator o(c.rmax, c.occ_p, c.occ_n);
        ::testing::internal::CaptureStdout();
        const double ehf = o.ehf();
        const double er = o.erearr();
        const std::string direct = ::testing::internal::GetCapturedStdout();

        MeshDensityTable dens;
        tabulate_mesh_densities(o.orbitals(), dens);
        double ehf_t = 0.0, er_t = 0.0;
        ::testing::internal::CaptureStdout();
        HFenergy_RK_table(o.orbitals(), dens, o.esp.data(), ehf_t);
        rearrange_RK_table(kNr, o.rr.data(), dens, er_t);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), direct) << c.rmax;
        EXPECT_EQ(std::memcmp(&ehf, &ehf_t, sizeof ehf), 0) << c.rmax << " " << c.occ_p;
        EXPECT_EQ(std::memcmp(&er, &er_t, sizeof er), 0) << c.rmax << " " << c.occ_p;
        // And on the mesh rule (of the standard mesh, so only for the full box).
        if (c.rmax != 25.0) continue;
        const std::vector<double> w = o.weights();
        const double ehf_m = o.ehf_on_mesh(), er_m = o.erearr_on_mesh();
        double ehf_mt = 0.0, er_mt = 0.0;
        HFenergy_RK_table(o.orbitals(), dens, o.esp.data(), ehf_mt, w.data());
        rearrange_RK_table(kNr, o.rr.data(), dens, er_mt, w.data());
        EXPECT_EQ(std::memcmp(&ehf_m, &ehf_mt, sizeof ehf_m), 0) << c.occ_p;
        EXPECT_EQ(std::memcmp(&er_m, &er_mt, sizeof er_m), 0) << c.occ_p;
    }
}

}  // namespace
