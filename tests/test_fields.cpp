// Skyrme mean fields from basis density matrices, and the Coulomb potential.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "case_names.hpp"
#include "nine_partial_waves.hpp"
#include "shf_common.hpp"
#include "subr_Skyrme_params.hpp"
#include "subr_densities.hpp"
#include "subr_fields.hpp"
#include "subr_gaussint.hpp"
#include "subr_set_IniRhox.hpp"

namespace {

constexpr int kNdim = 8;
constexpr double kB = 1.8;
const double kPi = constant.pi;
const double kE2 = constant.hbarc / elemag.alpha_em_inv;

void use_force(const char* name) {
    SkyrmeParameterRecord& s = skyrme_parameter;
    skyrme_params(name, s.alpha, s.t0, s.t1, s.t2, s.t3, s.x0, s.x1, s.x2, s.x3, s.W0);
}

double rel_err(double got, double want) { return std::fabs(got - want) / std::fmax(std::fabs(want), 1e-300); }

// Starting densities of Kilvo, the 96-point rule on [0, 25] fm and the proton density there.
struct Nucleus {
    std::vector<double> Dp, Dn, xg, wg, rhopg;
    explicit Nucleus(double scale = 1.0)
        : Dp(kNdim * kNdim * nlj), Dn(kNdim * kNdim * nlj), xg(96), wg(96), rhopg(96) {
        set_IniRhox("Kilvo", nlj, kNdim, Dp.data(), Dn.data(), number);
        for (double& v : Dp) v *= scale;
        for (double& v : Dn) v *= scale;
        gausabnew(xg.data(), wg.data(), 0.0, 25.0, 1.0, 96);
        for (int k = 0; k < 96; ++k) {
            double n = 0, t = 0;
            density_rho(nlj, jmult, llist, kNdim, kB, Dp.data(), Dn.data(), xg[k], rhopg[k], n, t);
        }
    }
    // The twelve densities at r: (p, n, total) of rho, tau, J, laprho, ddrrho, divJ.
    struct Local {
        double rho[3], tau[3], J[3], lap[3], drho[3], divJ[3];
    };
    Local at(double r) const {
        Local d{};
        const auto get = [&](auto fn, double* v) {
            fn(nlj, jmult, llist, kNdim, kB, Dp.data(), Dn.data(), r, v[0], v[1], v[2]);
        };
        get(density_rho, d.rho);
        get(density_tau, d.tau);
        get(density_J, d.J);
        get(density_laprho, d.lap);
        get(density_ddrrho, d.drho);
        get(density_divJ, d.divJ);
        return d;
    }
    struct Fields {
        double f[2], m[2], df[2], W[2], upc, un, up;
    };
    Fields fields(double r) const {
        Fields o{};
        kinefact(nlj, jmult, llist, kNdim, kB, Dp.data(), Dn.data(), r, o.f[0], o.f[1]);
        mstar(nlj, jmult, llist, kNdim, kB, Dp.data(), Dn.data(), r, o.m[0], o.m[1]);
        ddrkinef(nlj, jmult, llist, kNdim, kB, Dp.data(), Dn.data(), r, o.df[0], o.df[1]);
        potential_w(nlj, jmult, llist, kNdim, kB, Dp.data(), Dn.data(), r, o.W[0], o.W[1]);
        potential_u(nlj, jmult, llist, kNdim, kB, Dp.data(), Dn.data(), 96, xg.data(), wg.data(), rhopg.data(), r,
                    o.upc, o.un, o.up);
        return o;
    }
};

// The floating-point flags the run reports (invalid, division, overflow, underflow and, on x86,
// the denormal-operand flag), and clearing them.
int reported_flags() {
    int f = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
#if defined(__x86_64__)
    if ((_mm_getcsr() & 0x0002u) != 0) f |= 0x10000;
#endif
    return f;
}
void clear_flags() {
    std::feclearexcept(FE_ALL_EXCEPT);
#if defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() & ~0x003Fu);
#endif
}

double hb2m(int q) { return constant.hbarc * constant.hbarc / (2.0 * (q == 0 ? mass.mass_p : mass.mass_n)); }

class FieldsTest : public ::testing::Test {
protected:
    void SetUp() override {
        use_force("SLy4");
        coulomb_onoff = {0, 0};
    }
    void TearDown() override { coulomb_onoff = {0, 0}; }
};

// ---------------------------------------------------------------------------------------
// Without nucleons: the kinetic factor is hbar^2/2m with the centre-of-mass factor, the
// effective mass is the bare mass, every density term is absent.

class EmptyNucleus : public FieldsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EmptyNucleus, BareMassAndCentreOfMassFactor) {
    use_force(GetParam());
    const Nucleus nuc(0.0);  // sets A = 118
    ASSERT_EQ(number.mass_number, 118);
    for (double r : {0.0, 1.0, 7.5}) {
        const Nucleus::Fields f = nuc.fields(r);
        for (int q = 0; q < 2; ++q) {
            EXPECT_DOUBLE_EQ(f.f[q], hb2m(q) * (1.0 - 1.0 / 118.0));
            EXPECT_DOUBLE_EQ(f.m[q], q == 0 ? mass.mass_p : mass.mass_n);
            EXPECT_EQ(f.df[q], 0.0);
            EXPECT_EQ(f.W[q], 0.0);
        }
        EXPECT_EQ(f.upc, 0.0);
        EXPECT_EQ(f.un, 0.0);
        EXPECT_EQ(f.up, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Forces, EmptyNucleus, ::testing::Values("SIII", "SLy4", "LQCD_K13840"), NamedByText());

// ---------------------------------------------------------------------------------------
// Forces with one kind of term each, against the textbook Skyrme-Hartree-Fock fields written
// in their own (Vautherin-Brink) form.

struct TermCase {
    const char* name;
    SkyrmeParameterRecord force;  // alpha, t0, t1, t2, t3, x0, x1, x2, x3, W0
    // Expected (U_q, hbar^2/2m*_q - hbar^2/2m, d/dr of it, W_q) of kind q from the densities.
    std::function<void(const Nucleus::Local&, int q, double out[4])> expected;
};

const TermCase kTermCases[] = {
    {"t0", {1.0, -1000.0, 0, 0, 0, 0, 0, 0, 0, 0},
     [](const Nucleus::Local& d, int q, double o[4]) {
         o[0] = -1000.0 * (d.rho[2] - 0.5 * d.rho[q]);
         o[1] = o[2] = o[3] = 0.0;
     }},
    {"t0x0", {1.0, -1000.0, 0, 0, 0, 0.5, 0, 0, 0, 0},
     [](const Nucleus::Local& d, int q, double o[4]) {
         o[0] = -1000.0 * ((1.0 + 0.25) * d.rho[2] - (0.5 + 0.5) * d.rho[q]);
         o[1] = o[2] = o[3] = 0.0;
     }},
    {"t3", {1.0, 0, 0, 0, 14000.0, 0, 0, 0, 1.0, 0},
     [](const Nucleus::Local& d, int q, double o[4]) {
         o[0] = 14000.0 / 4.0 * (d.rho[2] * d.rho[2] - d.rho[q] * d.rho[q]);
         o[1] = o[2] = o[3] = 0.0;
     }},
    {"t3alpha", {1.0 / 6.0, 0, 0, 0, 13777.0, 0, 0, 0, 1.354, 0},
     [](const Nucleus::Local& d, int q, double o[4]) {
         const double a = 1.0 / 6.0, x3 = 1.354, rho = d.rho[2];
         const double sq = d.rho[0] * d.rho[0] + d.rho[1] * d.rho[1];
         o[0] = 13777.0 / 12.0 * std::pow(rho, a) *
                ((1.0 + x3 / 2.0) * (a + 2.0) * rho - (x3 + 0.5) * (2.0 * d.rho[q] + a * sq / rho));
         o[1] = o[2] = o[3] = 0.0;
     }},
    {"t1t2", {1.0, 0, 500.0, -300.0, 0, 0, 0, 0, 0, 0},
     [](const Nucleus::Local& d, int q, double o[4]) {
         const double t1 = 500.0, t2 = -300.0;
         o[0] = (t1 + t2) / 4.0 * d.tau[2] + (t2 - t1) / 8.0 * d.tau[q] - (3.0 * t1 - t2) / 8.0 * d.lap[2] +
                (3.0 * t1 + t2) / 16.0 * d.lap[q];
         o[1] = (t1 + t2) / 4.0 * d.rho[2] + (t2 - t1) / 8.0 * d.rho[q];
         o[2] = (t1 + t2) / 4.0 * d.drho[2] + (t2 - t1) / 8.0 * d.drho[q];
         o[3] = (t1 - t2) / 8.0 * d.J[q];
     }},
    {"t1t2x1x2", {1.0, 0, 500.0, -300.0, 0, 0, -0.5, -1.0, 0, 0},
     [](const Nucleus::Local& d, int q, double o[4]) {
         // Spin-exchange parts, in the form that separates the isoscalar and like-particle terms.
         const double t1 = 500.0, t2 = -300.0, x1 = -0.5, x2 = -1.0;
         const double a = (t1 * (1 + x1 / 2) + t2 * (1 + x2 / 2)) / 4.0;
         const double b = (t2 * (x2 + 0.5) - t1 * (x1 + 0.5)) / 4.0;
         o[0] = a * d.tau[2] + b * d.tau[q] - (3.0 * t1 * (1 + x1 / 2) - t2 * (1 + x2 / 2)) / 8.0 * d.lap[2] +
                (3.0 * t1 * (x1 + 0.5) + t2 * (x2 + 0.5)) / 8.0 * d.lap[q];
         o[1] = a * d.rho[2] + b * d.rho[q];
         o[2] = a * d.drho[2] + b * d.drho[q];
         o[3] = (t1 - t2) / 8.0 * d.J[q] - (t1 * x1 + t2 * x2) / 8.0 * d.J[2];
     }},
    {"W0", {1.0, 0, 0, 0, 0, 0, 0, 0, 0, 120.0},
     [](const Nucleus::Local& d, int q, double o[4]) {
         o[0] = -60.0 * (d.divJ[2] + d.divJ[q]);
         o[1] = o[2] = 0.0;
         o[3] = 60.0 * (d.drho[2] + d.drho[q]);
     }},
};

void PrintTo(const TermCase& c, std::ostream* os) { *os << c.name; }
class SingleTermForce : public FieldsTest, public ::testing::WithParamInterface<TermCase> {};

TEST_P(SingleTermForce, MatchesTextbookFields) {
    const TermCase& c = GetParam();
    const Nucleus nuc;
    skyrme_parameter = c.force;
    for (double r : {0.3, 1.7, 4.0, 6.2, 9.0}) {
        SCOPED_TRACE("r = " + std::to_string(r));
        const Nucleus::Local d = nuc.at(r);
        const Nucleus::Fields f = nuc.fields(r);
        const double u[2] = {f.up, f.un};
        for (int q = 0; q < 2; ++q) {
            double e[4];
            c.expected(d, q, e);
            const double k0 = hb2m(q);
            const double tol = 1e-12;
            EXPECT_NEAR(u[q], e[0], tol * (std::fabs(e[0]) + 1e-12)) << "U, q " << q;
            EXPECT_NEAR(f.f[q], k0 * (1.0 - 1.0 / 118.0) + e[1], tol * k0) << "kinefact, q " << q;
            EXPECT_NEAR(k0 * (q == 0 ? mass.mass_p : mass.mass_n) / f.m[q], k0 + e[1], tol * k0) << "mstar, q " << q;
            EXPECT_NEAR(f.df[q], e[2], tol * (std::fabs(e[2]) + 1e-12)) << "ddrkinef, q " << q;
            EXPECT_NEAR(f.W[q], e[3], tol * (std::fabs(e[3]) + 1e-12)) << "W, q " << q;
        }
        EXPECT_EQ(f.upc, f.up);  // Coulomb off
    }
}

INSTANTIATE_TEST_SUITE_P(Terms, SingleTermForce, ::testing::ValuesIn(kTermCases),
                         [](const ::testing::TestParamInfo<TermCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------

// Below 1e-100 fm^-3 the nuclear central potential is 0 while W follows its formula; above
// the floor the nuclear potential is present again.
TEST_F(FieldsTest, DensityFloorCutsCentralPotentialOnly) {
    coulomb_onoff = {1, 1};
    const Nucleus full(1.0), faint(1e-110), weak(1e-95);
    for (double r : {0.5, 3.0}) {
        ASSERT_LT(faint.at(r).rho[2], 1e-100);
        const Nucleus::Fields ff = full.fields(r), f = faint.fields(r), w = weak.fields(r);
        EXPECT_EQ(f.up, 0.0);
        EXPECT_EQ(f.un, 0.0);
        double vc, vdir, vex;
        coulomb(96, faint.xg.data(), faint.wg.data(), faint.rhopg.data(), r, faint.at(r).rho[0], vc, vdir, vex);
        EXPECT_EQ(f.upc, vc);
        EXPECT_NE(vc, 0.0);
        for (int q = 0; q < 2; ++q) {
            EXPECT_NE(f.W[q], 0.0);
            EXPECT_LT(rel_err(f.W[q], 1e-110 * ff.W[q]), 1e-12);
        }
        EXPECT_NE(w.up, 0.0);
        EXPECT_NE(w.un, 0.0);
    }
}

// The Coulomb switch: off, the first result is U_p itself (exchange switch or not); on, it is
// U_p plus the first result of coulomb with the proton density at r.
TEST_F(FieldsTest, CoulombSwitchInCentralPotential) {
    const Nucleus nuc;
    for (double r : {0.0, 2.0, 8.0, 30.0}) {
        coulomb_onoff = {0, 1};
        const Nucleus::Fields off = nuc.fields(r);
        EXPECT_EQ(off.upc, off.up);
        coulomb_onoff = {1, 1};
        const Nucleus::Fields on = nuc.fields(r);
        EXPECT_EQ(on.up, off.up);
        EXPECT_EQ(on.un, off.un);
        double vc, vdir, vex;
        coulomb(96, nuc.xg.data(), nuc.wg.data(), nuc.rhopg.data(), r, nuc.at(r).rho[0], vc, vdir, vex);
        EXPECT_EQ(on.upc, on.up + vc);
        EXPECT_GT(vc, 0.0);
        EXPECT_TRUE(std::isfinite(on.upc) && std::isfinite(on.un));
    }
}

// The fast path: central potential from densities evaluated elsewhere gives the same bits.
TEST_F(FieldsTest, CentralPotentialFromEvaluatedDensitiesIsBitIdentical) {
    coulomb_onoff = {1, 1};
    const Nucleus nuc;
    for (double r : {0.0, 0.9, 5.5}) {
        const Nucleus::Local d = nuc.at(r);
        const Nucleus::Fields f = nuc.fields(r);
        double upc, un, up;
        const LocalDensities local{d.rho[2], d.rho[0], d.rho[1], d.tau[2],  d.tau[0],  d.tau[1],
                                   d.lap[2], d.lap[0], d.lap[1], d.divJ[2], d.divJ[0], d.divJ[1]};
        potential_u_from(local, CoulombTable{96, nuc.xg.data(), nuc.wg.data(), nuc.rhopg.data()}, r, upc, un, up);
        EXPECT_EQ(upc, f.upc);
        EXPECT_EQ(un, f.un);
        EXPECT_EQ(up, f.up);
    }
}

// ---------------------------------------------------------------------------------------
// Coulomb potential of a uniformly charged sphere (radius R0, density rho0, charge Z).

struct Rule {
    std::vector<double> x, w;
};

Rule rule(double a, double b, int n) {
    Rule g{std::vector<double>(n), std::vector<double>(n)};
    gausabnew(g.x.data(), g.w.data(), a, b, 1.0, n);
    return g;
}

Rule join(const Rule& a, const Rule& b) {
    Rule g = a;
    g.x.insert(g.x.end(), b.x.begin(), b.x.end());
    g.w.insert(g.w.end(), b.w.begin(), b.w.end());
    return g;
}

constexpr double kR0 = 6.0, kRho0 = 0.06;
const double kZ = 4.0 / 3.0 * kPi * kR0 * kR0 * kR0 * kRho0;

TEST_F(FieldsTest, CoulombOfUniformSphere) {
    coulomb_onoff = {1, 0};
    // Outside: the potential of the enclosed charge, e^2 Z / r.
    const Rule g = rule(0.0, kR0, 96);
    const std::vector<double> rho(96, kRho0);
    for (double r : {kR0 + 1e-9, 10.0, 40.0}) {
        double vc, vdir, vex;
        coulomb(96, g.x.data(), g.w.data(), rho.data(), r, 0.0, vc, vdir, vex);
        EXPECT_LT(rel_err(vdir, kE2 * kZ / r), 1e-13) << "r " << r;
        EXPECT_EQ(vc, vdir);
        EXPECT_EQ(vex, 0.0);
    }
    // Inside: e^2 Z / (2 R0) (3 - r^2/R0^2), with the rule split at r so that both pieces are
    // integrated exactly.
    for (double r : {0.5, 3.0, 5.9}) {
        const Rule s = join(rule(0.0, r, 48), rule(r, kR0, 48));
        double vc, vdir, vex;
        coulomb(96, s.x.data(), s.w.data(), rho.data(), r, 0.0, vc, vdir, vex);
        EXPECT_LT(rel_err(vdir, kE2 * kZ / (2.0 * kR0) * (3.0 - r * r / (kR0 * kR0))), 1e-13) << "r " << r;
    }
}

// The direct term is the fused sum of 2 (x^2 2 pi rho_p) / max(x, r), also when the Coulomb
// table changes in place between calls (same arrays, new values) or its size changes, and so
// with numerators kept in one record through all those changes.
TEST_F(FieldsTest, CoulombFollowsTheTableItIsGiven) {
    coulomb_onoff = {1, 0};
    Rule g = rule(0.0, kR0, 96);
    std::vector<double> rho(96, kRho0);
    auto expected = [&](int n, double r) {
        std::vector<double> f(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) f[k] = 2.0 * (g.x[k] * g.x[k] * 2.0 * kPi * rho[k]) / std::fmax(g.x[k], r);
        double s = 0.0;
        gaussmain(f.data(), g.w.data(), n, s);
        return constant.hbarc * s / elemag.alpha_em_inv;
    };
    CoulombNumerators kept;
    for (int step = 0; step < 4; ++step) {
        if (step == 1) rho[17] *= 1.5;         // one density value changed in place
        if (step == 2) g.x[3] = g.x[3] * 1.01;  // one abscissa changed in place
        const int n = step == 3 ? 48 : 96;      // fewer points
        for (double r : {0.5, 3.0, 10.0}) {
            double vc, vdir, vex, kvc, kvdir, kvex;
            coulomb(n, g.x.data(), g.w.data(), rho.data(), r, 0.0, vc, vdir, vex);
            coulomb_kept(kept, CoulombTable{n, g.x.data(), g.w.data(), rho.data()}, r, 0.0, kvc, kvdir, kvex);
            const double want = expected(n, r);
            EXPECT_EQ(std::memcmp(&vdir, &want, sizeof want), 0) << "step " << step << " r " << r;
            EXPECT_EQ(std::memcmp(&kvdir, &want, sizeof want), 0) << "kept, step " << step << " r " << r;
        }
    }
}

// Exchange in the Slater approximation, -e^2 (3 rho_p / pi)^(1/3): added only when switched on,
// reported always, absent where the proton density is not positive.
TEST_F(FieldsTest, CoulombExchangeSwitchAndSign) {
    const Rule g = rule(0.0, kR0, 96);
    const std::vector<double> rho(96, kRho0);
    const double r = 2.0;
    for (int ex : {0, 1}) {
        coulomb_onoff = {1, ex};
        for (double rp : {0.07, 1e-8, 0.0, -0.01}) {
            double vc, vdir, vex;
            coulomb(96, g.x.data(), g.w.data(), rho.data(), r, rp, vc, vdir, vex);
            const double want = rp > 0.0 ? -kE2 * std::cbrt(3.0 * rp / kPi) : 0.0;
            EXPECT_LT(std::fabs(vex - want), 1e-14 * std::fabs(want) + 1e-300) << "rho_p " << rp;
            EXPECT_EQ(vc, ex == 1 ? vdir + vex : vdir) << "rho_p " << rp;
        }
    }
}

// max(x, r) returns the abscissa when r is NaN, so the sum is that of r = 0; no points, no potential.
TEST_F(FieldsTest, CoulombNaNRadiusAndEmptyRule) {
    const Rule g = rule(0.0, kR0, 96);
    const std::vector<double> rho(96, kRho0);
    double vc0, vd0, vx0, vc, vd, vx;
    coulomb(96, g.x.data(), g.w.data(), rho.data(), 0.0, 0.0, vc0, vd0, vx0);
    coulomb(96, g.x.data(), g.w.data(), rho.data(), std::numeric_limits<double>::quiet_NaN(), 0.0, vc, vd, vx);
    EXPECT_EQ(vd, vd0);
    EXPECT_GT(vd, 0.0);
    coulomb(0, nullptr, nullptr, nullptr, 1.0, 0.0, vc, vd, vx);
    EXPECT_EQ(vd, 0.0);
    EXPECT_EQ(vc, 0.0);
}

// V_C alone is the first result of the full routine, with the same reported flags, for proton
// densities positive, subnormal, zero, negative and NaN.
TEST_F(FieldsTest, CoulombPotentialAloneIsTheFirstResult) {
    const double tiny = std::numeric_limits<double>::denorm_min() * 7.0;
    for (int ex : {0, 1}) {
        coulomb_onoff = {1, ex};
        for (double rp : {0.07, 1e-300, tiny, 0.0, -0.01, std::numeric_limits<double>::quiet_NaN()}) {
            for (double sum : {0.0, 1.7, 1e-3}) {
                clear_flags();
                double vc, vdir, vex;
                coulomb_from_direct_sum(sum, rp, vc, vdir, vex);
                const int raised_full = reported_flags();
                clear_flags();
                const double alone = coulomb_vc_from_direct_sum(sum, rp);
                const int raised_alone = reported_flags();
                clear_flags();
                EXPECT_EQ(std::memcmp(&alone, &vc, sizeof vc), 0) << "exchange " << ex << " rho_p " << rp;
                EXPECT_EQ(raised_alone, raised_full) << "exchange " << ex << " rho_p " << rp;
            }
        }
    }
}

// The direct sums of many radii at once give coulomb's numbers bit for bit, and raise the same
// reported flags: radii at, between, below and above the abscissae, at 0, infinite, negative and
// NaN, any run of them (counts and starting points that do not fill whole groups of lanes), for a
// realistic table, a rule of odd length and an empty one.
TEST_F(FieldsTest, CoulombDirectSumsOfManyRadiiMatchOneByOne) {
    const Nucleus nuc;
    const Rule odd{std::vector<double>(nuc.xg.begin() + 20, nuc.xg.begin() + 57),
                   std::vector<double>(nuc.wg.begin() + 20, nuc.wg.begin() + 57)};
    const std::vector<double> odd_rho(nuc.rhopg.begin() + 20, nuc.rhopg.begin() + 57);
    struct Table {
        const char* name;
        int n;
        const double *x, *w, *rho;
    };
    const Table tables[] = {{"nucleus", 96, nuc.xg.data(), nuc.wg.data(), nuc.rhopg.data()},
                            {"odd rule", 37, odd.x.data(), odd.w.data(), odd_rho.data()},
                            {"empty rule", 0, nullptr, nullptr, nullptr}};
    const double x = nuc.xg[0], y = nuc.xg[30], z = nuc.xg[95];
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> radii = {0.0,  1e-300, 0.5 * x, x,   0.5 * (y + nuc.xg[31]), y,   6.5, z, 25.0,
                                 40.0, -1.0,   inf,     nan, 1e-30,                  3.0, y,   12.0};
    // then a run without NaN longer than the widest group of lanes
    for (int k = 0; k < 20; ++k) radii.push_back(k % 3 == 0 ? nuc.xg[4 * k] : 0.37 * k);
    for (const Table& t : tables) {
        for (int ex : {0, 1}) {
            coulomb_onoff = {1, ex};
            for (int first = 0; first < 4; ++first) {
                for (int count = 0; first + count <= static_cast<int>(radii.size()); ++count) {
                    const double* r = radii.data() + first;
                    std::vector<double> one(static_cast<std::size_t>(count) * 3), many(one.size());
                    std::vector<double> sums(static_cast<std::size_t>(count));
                    clear_flags();
                    for (int j = 0; j < count; ++j)
                        coulomb(t.n, t.x, t.w, t.rho, r[j], 0.01 * j, one[3 * j], one[3 * j + 1], one[3 * j + 2]);
                    const int raised_one = reported_flags();
                    clear_flags();
                    coulomb_direct_sums(t.n, t.x, t.w, t.rho, count, r, sums.data());
                    for (int j = 0; j < count; ++j)
                        coulomb_from_direct_sum(sums[j], 0.01 * j, many[3 * j], many[3 * j + 1], many[3 * j + 2]);
                    const int raised_many = reported_flags();
                    clear_flags();
                    EXPECT_EQ(raised_many, raised_one) << t.name << " first " << first << " count " << count;
                    EXPECT_TRUE(one.empty() || std::memcmp(one.data(), many.data(), one.size() * sizeof(double)) == 0)
                        << t.name << " exchange " << ex << " first " << first << " count " << count;
                }
            }
        }
    }
}

}  // namespace
