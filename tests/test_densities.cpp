// Local densities from oscillator-basis density matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "case_names.hpp"
#include "nine_partial_waves.hpp"
#include "shf_common.hpp"
#include "subr_densities.hpp"
#include "subr_gaussint.hpp"
#include "subr_misc.hpp"
#include "subr_set_IniRhox.hpp"

namespace {

using DensityFn = void (*)(int, const int*, const int*, int, double, const double*, const double*, double, double&,
                           double&, double&);
using KernelFn = void (*)(const OscillatorBasis&, const double*, const double*, double, const BasisValues&, double&,
                          double&, double&);

// Pairs each public density routine, which takes only the density matrices and a radius, with its
// kernel, which takes radial values tabulated beforehand; the name labels the test instances and
// singles out "rho", whose radius is treated differently.
struct Routine {
    const char* name;
    DensityFn fn;
    KernelFn kernel;
};

// Six routines, so every EveryRoutine test below runs six times, once per density.
const Routine kRoutines[] = {
    {"rho", density_rho, density_rho_from},          {"tau", density_tau, density_tau_from},
    {"J", density_J, density_J_from},                {"laprho", density_laprho, density_laprho_from},
    {"ddrrho", density_ddrrho, density_ddrrho_from}, {"divJ", density_divJ, density_divJ_from},
};

const double kPi = constant.pi;
constexpr double kB = 1.8;

// Proton, neutron and total values in the order the routines write them; the kernel test checks t
// == p + n exactly.
struct Values {
    double p, n, t;
};

// Outputs start at -1, so a routine that leaves one unwritten fails the exact zero checks instead
// of passing by accident; nblocks and b default to nlj and kB, and callers pass nblocks 0 or ndim
// 0 to reach the empty cases.
Values eval(DensityFn fn, const std::vector<double>& Dp, const std::vector<double>& Dn, int ndim, double r,
            int nblocks = nlj, double b = kB) {
    Values v{-1, -1, -1};
    fn(nblocks, jmult, llist, ndim, b, Dp.data(), Dn.data(), r, v.p, v.n, v.t);
    return v;
}

// One ndim x ndim block per lj, nlj blocks in all, addressed through at3 with 1-based row, column
// and block.
std::vector<double> zero_blocks(int ndim) { return std::vector<double>(ndim * ndim * nlj, 0.0); }

// A symmetric matrix with off-diagonal coupling in every block.
std::vector<double> mixed_blocks(int ndim, double phase) {
    // Diagonal entries are 0.6 + 0.3 sin(...), so always between 0.3 and 0.9; off-diagonal ones
    // lie in [-0.2, 0.2], and the phase makes proton and neutron matrices differ.
    std::vector<double> D = zero_blocks(ndim);
    for (int lj = 1; lj <= nlj; ++lj)
        for (int c = 1; c <= ndim; ++c)
            for (int a = 1; a <= c; ++a) {
                const double v = a == c ? 0.6 + 0.3 * std::sin(phase + a + lj) : 0.2 * std::sin(phase * a + 2.0 * c + lj);
                // Writing both (a, c) and (c, a) from the a <= c loop keeps every block symmetric,
                // which the finite-difference test needs.
                D[at3(a, c, lj, ndim, ndim)] = v;
                D[at3(c, a, lj, ndim, ndim)] = v;
            }
    return D;
}

// The 1e-300 floor avoids dividing by zero when want is 0; any nonzero got then gives a huge
// error, so a zero expectation is met only by an exact zero.
double rel_err(double got, double want) { return std::fabs(got - want) / std::fmax(std::fabs(want), 1e-300); }

// ---------------------------------------------------------------------------------------

void PrintTo(const Routine& r, std::ostream* os) { *os << r.name; }

class EveryRoutine : public ::testing::TestWithParam<Routine> {};

// Three routes to zero: all-zero matrices, nonzero matrices with no blocks, and nonzero matrices
// with an empty basis; every output must be exactly 0.0 at each radius.
TEST_P(EveryRoutine, ZeroMatricesNoBlocksOrEmptyBasisGiveZero) {
    const Routine& f = GetParam();
    const int ndim = 4;
    const std::vector<double> Z = zero_blocks(ndim), M = mixed_blocks(ndim, 0.3);
    for (double r : {0.0, 0.4, 3.0, 30.0}) {
        SCOPED_TRACE("r = " + std::to_string(r));
        for (const Values& v : {eval(f.fn, Z, Z, ndim, r), eval(f.fn, M, M, ndim, r, 0), eval(f.fn, M, M, 0, r)}) {
            EXPECT_EQ(v.p, 0.0);
            EXPECT_EQ(v.n, 0.0);
            EXPECT_EQ(v.t, 0.0);
        }
    }
}

// At r = 0 every quantity is finite; all but rho are the values at 1e-15 fm.
TEST_P(EveryRoutine, FiniteAtOriginAndEvaluatedAtTinyRadius) {
    // Odd phases keep the off-diagonal coupling nonzero, so the origin is tested with all blocks
    // contributing.
    const Routine& f = GetParam();
    const int ndim = 5;
    const std::vector<double> Dp = mixed_blocks(ndim, 0.1), Dn = mixed_blocks(ndim, 1.7);
    const Values v0 = eval(f.fn, Dp, Dn, ndim, 0.0);
    EXPECT_TRUE(std::isfinite(v0.p) && std::isfinite(v0.n) && std::isfinite(v0.t));
    // rho is skipped because it is taken at r itself, as the Origin test shows; for the rest r = 0
    // and r = 1e-15 must give the same bits.
    if (std::string(f.name) != "rho") {
        const Values v1 = eval(f.fn, Dp, Dn, ndim, 1e-15);
        EXPECT_EQ(v0.p, v1.p);
        EXPECT_EQ(v0.n, v1.n);
        EXPECT_EQ(v0.t, v1.t);
    }
}

// The kernels fed with tabulated radial values give exactly the public results, so that a
// caller may tabulate the values once per radius.
TEST_P(EveryRoutine, KernelOnTabulatedValuesIsBitIdentical) {
    const Routine& f = GetParam();
    const int ndim = 6;
    const std::vector<double> Dp = mixed_blocks(ndim, 0.9), Dn = mixed_blocks(ndim, 2.2);
    // Each block row of the tables holds ncol entries, so the R, dR and d2R arrays are ndim * ncol
    // long; the check pins ncol at 5 for nlj blocks.
    const int ncol = density_basis_columns(nlj);
    ASSERT_EQ(ncol, 5);
    for (double r : {0.0, 0.37, 2.9}) {
        // The values are tabulated at the radius the public routine uses: r for rho,
        // density_radius(r) for the others, so that r = 0 lands on the tiny radius.
        const double rr = std::string(f.name) == "rho" ? r : density_radius(r);
        std::vector<double> R(ndim * ncol), dR(ndim * ncol), d2R(ndim * ncol);
        density_basis_values({nlj, ndim, kB}, rr, R.data(), dR.data(), d2R.data());
        Values k{};
        // The kernel still receives the raw r; only the tabulated values come from rr.
        f.kernel({nlj, ndim, kB}, Dp.data(), Dn.data(), r, {R.data(), dR.data(), d2R.data()}, k.p, k.n, k.t);
        const Values v = eval(f.fn, Dp, Dn, ndim, r);
        EXPECT_EQ(k.p, v.p) << "r " << r;
        EXPECT_EQ(k.n, v.n) << "r " << r;
        EXPECT_EQ(k.t, v.t) << "r " << r;
        // The total is the exact floating sum of the two kinds, not a separate calculation.
        EXPECT_EQ(v.t, v.p + v.n);
    }
}

INSTANTIATE_TEST_SUITE_P(Densities, EveryRoutine, ::testing::ValuesIn(kRoutines),
                         [](const ::testing::TestParamInfo<Routine>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------

// One filled s1/2 level: rho = (2/(4 pi)) R^2, tau = (2/(4 pi)) R'^2, no spin-orbit density.
TEST(SingleLevel, S12LevelGivesOscillatorDensityAndNoJ) {
    const int ndim = 3;
    std::vector<double> Dp = zero_blocks(ndim), Dn = zero_blocks(ndim);
    // Row and column 1 of block 1 (s1/2) is radial n = 0, so protons fill the 0s level; neutrons
    // below use index 2, which is n = 1.
    Dp[at3(1, 1, 1, ndim, ndim)] = 1.0;
    Dn[at3(2, 2, 1, ndim, ndim)] = 1.0;
    for (double r : {0.0, 0.8, 2.5, 5.0}) {
        const Values rho = eval(density_rho, Dp, Dn, ndim, r);
        // jmult of the s1/2 block is 2, hence the factor 2/(4 pi) on R squared.
        EXPECT_LT(rel_err(rho.p, 2.0 / (4.0 * kPi) * std::pow(rnl(0, 0, kB, r), 2)), 1e-14) << r;
        EXPECT_LT(rel_err(rho.n, 2.0 / (4.0 * kPi) * std::pow(rnl(1, 0, kB, r), 2)), 1e-14) << r;
        // At r = 0 tau is evaluated at the tiny radius, so the comparison with ddrrnl at 0 itself
        // is left out.
        if (r > 0) {
            const Values tau = eval(density_tau, Dp, Dn, ndim, r);
            EXPECT_LT(rel_err(tau.p, 2.0 / (4.0 * kPi) * std::pow(ddrrnl(0, 0, kB, r), 2)), 1e-14) << r;
        }
        for (DensityFn fn : {density_J, density_divJ}) {
            const Values v = eval(fn, Dp, Dn, ndim, r);
            EXPECT_EQ(v.p, 0.0);
            EXPECT_EQ(v.n, 0.0);
            EXPECT_EQ(v.t, 0.0);
        }
    }
}

// A single level in block lj: J = (2j+1)/(4 pi r) * s * R^2 with s = l for j = l + 1/2 and
// s = -(l+1) for j = l - 1/2; tau carries the centrifugal term l(l+1)/r^2.
class SingleLevelBlock : public ::testing::TestWithParam<int> {};

TEST_P(SingleLevelBlock, SpinOrbitSignAndCentrifugalTerm) {
    const int lj = GetParam(), ndim = 3, n = 1;
    // l from llist and g = 2j+1 from jmult; g == 2l+2 means j = l + 1/2. Example: l = 1 with g = 4
    // gives s = 1, with g = 2 gives s = -2.
    const int l = llist[lj - 1];
    const double g = jmult[lj - 1];
    const double s = g == 2 * l + 2 ? l : -(l + 1);
    std::vector<double> Dp = zero_blocks(ndim), Dn = zero_blocks(ndim);
    // Diagonal index n + 1 = 2 is radial n = 1, since at3 counts from 1 and rnl counts from 0.
    Dn[at3(n + 1, n + 1, lj, ndim, ndim)] = 1.0;
    for (double r : {0.9, 2.0, 3.7}) {
        const double R = rnl(n, l, kB, r), dR = ddrrnl(n, l, kB, r);
        const Values J = eval(density_J, Dp, Dn, ndim, r);
        EXPECT_EQ(J.p, 0.0);
        EXPECT_LT(rel_err(J.n, g / (4.0 * kPi * r) * s * R * R), 1e-13) << "r " << r;
        // The sign of J follows s: negative exactly for the j = l - 1/2 block.
        EXPECT_EQ(std::signbit(J.n), s < 0);
        const Values tau = eval(density_tau, Dp, Dn, ndim, r);
        EXPECT_LT(rel_err(tau.n, g / (4.0 * kPi) * (dR * dR + l * (l + 1) / (r * r) * R * R)), 1e-13) << "r " << r;
    }
}

// Blocks 2 to nlj; block 1, s1/2, has l = 0 and no spin-orbit term and is covered by SingleLevel.
INSTANTIATE_TEST_SUITE_P(Blocks, SingleLevelBlock, ::testing::Range(2, nlj + 1), NamedByText());

// Both spin-orbit partners of each l with the same radial occupation: J and div J vanish.
TEST(SpinSaturation, EqualPartnersCancel) {
    const int ndim = 4;
    std::vector<double> D = mixed_blocks(ndim, 0.5);
    // Copies each even block over the next one, treating blocks lj and lj + 1 as the two partners
    // of one l; the flat copy works because a block is ndim * ndim contiguous entries.
    for (int lj = 2; lj <= nlj; lj += 2)
        for (int k = 1; k <= ndim * ndim; ++k)
            D[at3(1, 1, lj + 1, ndim, ndim) + k - 1] = D[at3(1, 1, lj, ndim, ndim) + k - 1];
    std::vector<double> one = zero_blocks(ndim);  // the p1/2 block alone, for scale
    // The tolerance is measured against one partner's own J or div J, so the cancellation must
    // remove all but about 1e-13 of it.
    for (int k = 1; k <= ndim * ndim; ++k) one[at3(1, 1, 2, ndim, ndim) + k - 1] = D[at3(1, 1, 2, ndim, ndim) + k - 1];
    for (double r : {0.5, 1.5, 3.0, 5.0}) {
        for (DensityFn fn : {density_J, density_divJ}) {
            const Values v = eval(fn, D, D, ndim, r);
            const double scale = std::fabs(eval(fn, one, one, ndim, r).p);
            EXPECT_GT(scale, 0.0);
            EXPECT_LT(std::fabs(v.p), 1e-13 * scale) << "r " << r;
            // The total sums proton and neutron values, so it gets twice the allowance.
            EXPECT_LT(std::fabs(v.t), 2e-13 * scale) << "r " << r;
        }
    }
}

// rho is taken at r itself: with only l >= 1 levels it is exactly 0 at the origin.
TEST(Origin, RhoOfPWavesVanishesAtOrigin) {
    const int ndim = 3;
    std::vector<double> D = mixed_blocks(ndim, 0.2);
    // The first ndim * ndim entries are block 1, the s1/2 block, so only l >= 1 levels remain.
    for (int k = 1; k <= ndim * ndim; ++k) D[k - 1] = 0.0;  // empty s1/2 block
    const Values v0 = eval(density_rho, D, D, ndim, 0.0);
    EXPECT_EQ(v0.p, 0.0);
    EXPECT_EQ(v0.t, 0.0);
    // Off the origin a p wave already contributes: R grows like r, so rho is of order r^2, about
    // 1e-30, yet still positive.
    EXPECT_GT(eval(density_rho, D, D, ndim, 1e-15).p, 0.0);
}

// Derivative densities against central differences of rho and J (symmetric matrices):
// d rho/dr, Laplacian = rho'' + (2/r) rho', div J = J' + 2 J / r.
TEST(Derivatives, AgreeWithFiniteDifferences) {
    const int ndim = 6;
    const std::vector<double> Dp = mixed_blocks(ndim, 0.4), Dn = mixed_blocks(ndim, 1.1);
    // With h = 1e-4 the central differences have truncation errors of order h^2, about 1e-8
    // relative.
    const double h = 1e-4;
    for (double r : {0.6, 1.9, 3.3, 5.2}) {
        SCOPED_TRACE("r = " + std::to_string(r));
        const Values rm = eval(density_rho, Dp, Dn, ndim, r - h), r0 = eval(density_rho, Dp, Dn, ndim, r),
                     rp = eval(density_rho, Dp, Dn, ndim, r + h);
        const Values jm = eval(density_J, Dp, Dn, ndim, r - h), j0 = eval(density_J, Dp, Dn, ndim, r),
                     jp = eval(density_J, Dp, Dn, ndim, r + h);
        const Values d = eval(density_ddrrho, Dp, Dn, ndim, r), lap = eval(density_laprho, Dp, Dn, ndim, r),
                     dj = eval(density_divJ, Dp, Dn, ndim, r);
        const auto check = [&](double (*pick)(const Values&)) {
            const double d1 = (pick(rp) - pick(rm)) / (2 * h);
            const double d2 = (pick(rp) - 2 * pick(r0) + pick(rm)) / (h * h);
            const double dJ = (pick(jp) - pick(jm)) / (2 * h);
            // Dividing rho by r gives the size a first radial derivative of rho has here, used to
            // scale each tolerance.
            const double scale = pick(r0) / r;  // natural size of a radial derivative here
            EXPECT_NEAR(pick(d), d1, 1e-6 * scale);
            // The second difference divides by h^2 and loses more digits, so the Laplacian gets a
            // looser bound, 1e-4 * scale / r.
            EXPECT_NEAR(pick(lap), d2 + 2.0 / r * d1, 1e-4 * scale / r);
            // div J is compared relative to the size of its two terms, since their sum may be
            // small.
            EXPECT_NEAR(pick(dj), dJ + 2.0 * pick(j0) / r, 1e-6 * (std::fabs(dJ) + std::fabs(pick(j0)) / r));
        };
        check([](const Values& v) { return v.p; });
        check([](const Values& v) { return v.n; });
        check([](const Values& v) { return v.t; });
    }
}

// Integrals over the whole space for the starting nucleus of Kilvo: particle numbers, the
// oscillator kinetic density <p^2> = (2n + l + 3/2)/b^2 per nucleon, and the vanishing volume
// integrals of the Laplacian and of div J.
TEST(Integrals, KilvoNumbersAndOscillatorKineticDensity) {
    const int ndim = 8;
    std::vector<double> Dp(ndim * ndim * nlj), Dn(ndim * ndim * nlj);
    NumberRecord rec{0};
    // Fills the starting occupations for Kilvo; the integrals below expect 50 protons and 68
    // neutrons.
    set_IniRhox("Kilvo", nlj, ndim, Dp.data(), Dn.data(), rec);
    double tau_p = 0.0, tau_n = 0.0;
    for (int lj = 1; lj <= nlj; ++lj)
        for (int i = 1; i <= ndim; ++i) {
            // Per-level oscillator value times the block multiplicity, with radial n = i - 1.
            // Example: i = 1, l = 0, b = 1.8 gives 1.5 / 3.24 = 0.463, times 2.
            const double e = (2.0 * (i - 1) + llist[lj - 1] + 1.5) / (kB * kB) * jmult[lj - 1];
            tau_p += Dp[at3(i, i, lj, ndim, ndim)] * e;
            tau_n += Dn[at3(i, i, lj, ndim, ndim)] * e;
        }
    std::vector<double> x(96), w(96);
    // 96 Gauss nodes on [0, 25] fm; the sums below use the weights with the 4 pi r^2 volume
    // element.
    gausabnew(x.data(), w.data(), 0.0, 25.0, 1.0, 96);
    const auto integrate = [&](DensityFn fn) {
        Values s{0, 0, 0};
        for (int k = 0; k < 96; ++k) {
            const Values v = eval(fn, Dp, Dn, ndim, x[k]);
            const double f = 4.0 * kPi * x[k] * x[k] * w[k];
            s.p += f * v.p;
            s.n += f * v.n;
            s.t += f * v.t;
        }
        return s;
    };
    const Values rho = integrate(density_rho), tau = integrate(density_tau);
    EXPECT_NEAR(rho.p, 50.0, 1e-9);
    EXPECT_NEAR(rho.n, 68.0, 1e-9);
    EXPECT_NEAR(rho.t, 118.0, 2e-9);
    EXPECT_LT(rel_err(tau.p, tau_p), 1e-10);
    EXPECT_LT(rel_err(tau.n, tau_n), 1e-10);
    const Values lap = integrate(density_laprho), divj = integrate(density_divJ);
    // The volume integrals of the Laplacian and of div J vanish because the densities decay; the
    // bound scales with the total kinetic integral.
    EXPECT_NEAR(lap.t, 0.0, 1e-9 * tau.t);
    EXPECT_NEAR(divj.p, 0.0, 1e-9 * tau.t);
    EXPECT_NEAR(divj.n, 0.0, 1e-9 * tau.t);
}

}  // namespace

namespace {

// Eight radii side by side: every lane of both ways of the lane kernel equals the scalar kernel of
// its radius, for all six densities of both kinds and the total.
TEST(NodeLanes, BothWaysGiveTheScalarKernelsBits) {
    // The lane count is fixed at 8 so the eight radii below fill one NodeLanes.
    static_assert(node_lanes == 8);
    const int ndim = 7;
    const std::vector<double> Dp = mixed_blocks(ndim, 0.4), Dn = mixed_blocks(ndim, 1.7);
    const int ncol = density_basis_columns(nlj);
    // 7 basis rows times 5 columns; the assertion ties this constant to ndim and
    // density_basis_columns.
    constexpr std::size_t n = 7 * 5;
    ASSERT_EQ(static_cast<std::size_t>(ndim * ncol), n);
    const double radii[node_lanes] = {0.05, 0.37, 1.1, 2.9, 4.4, 6.0, 7.7, 11.3};
    NodeLanes r;
    // One NodeLanes per table entry: the loop below moves each radius's scalar table into lane k
    // of every entry.
    NodeLanes R[n], dR[n], d2R[n];
    std::vector<double> sR(n), sdR(n), sd2R(n);
    for (int k = 0; k < node_lanes; ++k) {
        r[k] = radii[k];
        // Each lane is tabulated at density_radius of its radius, the same radius the scalar
        // reference uses below.
        density_basis_values({nlj, ndim, kB}, density_radius(radii[k]), sR.data(), sdR.data(), sd2R.data());
        for (std::size_t e = 0; e < n; ++e) {
            R[e][k] = sR[e];
            dR[e][k] = sdR[e];
            d2R[e][k] = sd2R[e];
        }
    }
    // Output order of the lane kernel: rho, tau, J, d rho/dr, Laplacian, div J.
    const KernelFn kernels[6] = {density_rho_from,    density_tau_from,    density_J_from,
                                 density_ddrrho_from, density_laprho_from, density_divJ_from};
    // The halves way is always checked; the wide way is added only when the CPU reports AVX-512F.
    std::vector<std::pair<const char*, bool>> ways = {{"halves", true}};
    if (__builtin_cpu_supports("avx512f")) ways.push_back({"wide", false});
    for (const auto& [name, halves] : ways) {
        // 18 outputs: six densities, each as proton, neutron and total.
        NodeLanes out[18];
        (halves ? density_all_lanes_halves : density_all_lanes_wide)({nlj, ndim, kB}, Dp.data(), Dn.data(), r,
                                                                      {R, dR, d2R}, out);
        for (int k = 0; k < node_lanes; ++k) {
            // The scalar reference here is called with rr as its radius and values tabulated at
            // rr.
            const double rr = density_radius(radii[k]);
            density_basis_values({nlj, ndim, kB}, rr, sR.data(), sdR.data(), sd2R.data());
            for (int d = 0; d < 6; ++d) {
                Values v{};
                kernels[d]({nlj, ndim, kB}, Dp.data(), Dn.data(), rr, {sR.data(), sdR.data(), sd2R.data()}, v.p, v.n,
                           v.t);
                // Density d's three outputs sit at 3d, 3d+1 and 3d+2, in the order listed in the
                // kernels array.
                EXPECT_EQ(out[3 * d][k], v.p) << name << " density " << d << " lane " << k;
                EXPECT_EQ(out[3 * d + 1][k], v.n) << name << " density " << d << " lane " << k;
                EXPECT_EQ(out[3 * d + 2][k], v.t) << name << " density " << d << " lane " << k;
            }
        }
    }
}

}  // namespace
