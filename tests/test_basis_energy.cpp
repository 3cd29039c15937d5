// Energies of the basis stage: the Hartree-Fock energy for pure states and rank-one density
// matrices, and the rearrangement energy against the analytic integral for Gaussian densities,
// its vanishing without a t3 term, and its table-driven evaluation against the straightforward one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "case_names.hpp"
#include "nine_partial_waves.hpp"
#include "shf_common.hpp"
#include "subr_binding_omp8.hpp"
#include "subr_calcmat_omp8.hpp"
#include "subr_updaterho_omp8.hpp"

namespace {

using Mat = std::vector<double>;

Mat block_matrix(int ndim) { return Mat(static_cast<std::size_t>(ndim) * ndim * nlj, 0.0); }

// Deterministic values in [-1, 1).
double pseudo(int i) { return std::fmod(std::sin(12.9898 * i + 78.233) * 43758.5453, 1.0); }

struct EnergyInputs {
    int ndim;
    Mat rhox[2], rhomat[2], tfree[2], esp[2];
};

// Symmetric tfree blocks and levels with no structure; density matrices empty.
EnergyInputs energy_inputs(int ndim) {
    EnergyInputs in;
    in.ndim = ndim;
    int seed = 1;
    for (int q = 0; q < 2; ++q) {
        in.rhox[q] = block_matrix(ndim);
        in.rhomat[q] = block_matrix(ndim);
        in.tfree[q] = block_matrix(ndim);
        in.esp[q].assign(static_cast<std::size_t>(ndim) * nlj, 0.0);
        for (int lj = 1; lj <= nlj; ++lj) {
            for (int a = 1; a <= ndim; ++a) {
                in.esp[q][at2(a, lj, ndim)] = -60.0 + 10.0 * pseudo(seed++);
                for (int c = 1; c <= a; ++c) {
                    const double t = (a == c ? 30.0 : 0.0) + 8.0 * pseudo(seed++);
                    in.tfree[q][at3(a, c, lj, ndim, ndim)] = t;
                    in.tfree[q][at3(c, a, lj, ndim, ndim)] = t;
                }
            }
        }
    }
    return in;
}

double run_hfenergy(const EnergyInputs& in, int nblocks = nlj) {
    double ehf = 0.0;
    hfenergy(nblocks, jmult, in.ndim, in.rhox[0].data(), in.rhox[1].data(), in.rhomat[0].data(), in.rhomat[1].data(),
             in.tfree[0].data(), in.tfree[1].data(), in.esp[0].data(), in.esp[1].data(), ehf);
    return ehf;
}

// --------------------------------------------------------------------------------------------
// Hartree-Fock energy

struct PureCase {
    int lj[2];
    int level[2];
};

void PrintTo(const PureCase& c, std::ostream* os) {
    *os << "proton (" << c.lj[0] << "," << c.level[0] << ") neutron (" << c.lj[1] << "," << c.level[1] << ")";
}

class HFEnergyPureStates : public ::testing::TestWithParam<PureCase> {};

// One pure oscillator state per kind: E = 1/2 sum over kinds of g ((1 - 1/A) t_kk + e_k).
TEST_P(HFEnergyPureStates, HalfOfKineticPlusLevelEnergy) {
    number.mass_number = 118;
    const PureCase pc = GetParam();
    const int ndim = 6;
    EnergyInputs in = energy_inputs(ndim);
    double expected = 0.0;
    for (int q = 0; q < 2; ++q) {
        const int lj = pc.lj[q];
        const int k = pc.level[q];
        in.rhox[q][at3(k, k, lj, ndim, ndim)] = 1.0;
        in.rhomat[q][at3(k, k, lj, ndim, ndim)] = 1.0;
        const double g = jmult[lj - 1];
        expected += 0.5 * g *
                    ((1.0 - 1.0 / 118.0) * in.tfree[q][at3(k, k, lj, ndim, ndim)] + in.esp[q][at2(k, lj, ndim)]);
    }
    EXPECT_NEAR(run_hfenergy(in), expected, 1e-12 * std::fabs(expected));
}

INSTANTIATE_TEST_SUITE_P(States, HFEnergyPureStates,
                         ::testing::Values(PureCase{{1, 1}, {1, 1}}, PureCase{{3, 9}, {2, 5}},
                                           PureCase{{9, 4}, {6, 1}}, PureCase{{5, 8}, {3, 3}}), NamedByText());

// A normalised rank-one density matrix v v^T gives the quadratic form g v^T tfree v; only the
// diagonal of the occupation pattern counts, so off-diagonal entries change nothing.
TEST(HFEnergy, KineticPartIsQuadraticFormAndPatternDiagonalOnly) {
    number.mass_number = 50;
    const int ndim = 5;
    const int lj = 7;
    EnergyInputs in = energy_inputs(ndim);
    std::vector<double> v(ndim);
    double norm = 0.0;
    for (int a = 0; a < ndim; ++a) {
        v[a] = pseudo(100 + a);
        norm += v[a] * v[a];
    }
    for (double& x : v) x /= std::sqrt(norm);
    for (int a = 1; a <= ndim; ++a)
        for (int c = 1; c <= ndim; ++c) in.rhomat[1][at3(a, c, lj, ndim, ndim)] = v[a - 1] * v[c - 1];
    double form = 0.0;
    for (int a = 1; a <= ndim; ++a)
        for (int c = 1; c <= ndim; ++c) form += v[a - 1] * in.tfree[1][at3(a, c, lj, ndim, ndim)] * v[c - 1];
    const double expected = 0.5 * jmult[lj - 1] * (1.0 - 1.0 / 50.0) * form;
    const double e0 = run_hfenergy(in);
    EXPECT_NEAR(e0, expected, 1e-12 * std::fabs(expected));

    for (int a = 1; a <= ndim; ++a)
        for (int c = 1; c <= ndim; ++c)
            if (a != c) in.rhox[0][at3(a, c, 2, ndim, ndim)] = 1.0;
    EXPECT_EQ(run_hfenergy(in), e0);
}

TEST(HFEnergy, NoBlocksGiveZero) {
    number.mass_number = 118;
    EnergyInputs in = energy_inputs(3);
    in.rhox[0][0] = in.rhomat[0][0] = 1.0;
    EXPECT_EQ(run_hfenergy(in, 0), 0.0);
}

// --------------------------------------------------------------------------------------------
// Rearrangement energy

// 0s1/2 states only, with occupations m_p = 1 and m_n: rho_q = m_q rho0 with
// rho0 = (2/4pi) R_00^2 = C exp(-r^2/b^2). Then the integrand is 4 pi r^2 m^alpha K rho0^(2+alpha) with m = m_p + m_n and
// K = (x3 + 2) m^2 - (2 x3 + 1)(m_p^2 + m_n^2), and
// E_R = -(alpha t3 / 48) 4 pi m^alpha K C^(2+alpha) (sqrt(pi)/4) (b^2/(2+alpha))^(3/2).
struct GaussianCase {
    double alpha;
    double x3;
    double b;
    double neutron_occupation;
};

void PrintTo(const GaussianCase& c, std::ostream* os) {
    *os << "alpha " << c.alpha << " x3 " << c.x3 << " b " << c.b << " m_n " << c.neutron_occupation;
}

class RearrangeGaussian : public ::testing::TestWithParam<GaussianCase> {};

TEST_P(RearrangeGaussian, MatchesAnalyticIntegral) {
    const GaussianCase gc = GetParam();
    skyrme_parameter = {gc.alpha, -1000.0, 400.0, -100.0, 14000.0, 0.4, 0.0, 0.0, gc.x3, 120.0};
    const int ndim = 4;
    Mat rp = block_matrix(ndim), rn = block_matrix(ndim);
    rp[at3(1, 1, 1, ndim, ndim)] = 1.0;
    rn[at3(1, 1, 1, ndim, ndim)] = gc.neutron_occupation;
    double er = 0.0;
    rearrange(nlj, jmult, llist, ndim, gc.b, rp.data(), rn.data(), er);

    const double pi = constant.pi;
    const double n2 = 4.0 / (std::sqrt(pi) * gc.b * gc.b * gc.b);  // R_00(0)^2
    const double c0 = 2.0 / (4.0 * pi) * n2;
    const double mp = 1.0, mn = gc.neutron_occupation;
    const double m = mp + mn;
    const double k = (gc.x3 + 2.0) * m * m - (2.0 * gc.x3 + 1.0) * (mp * mp + mn * mn);
    const double integral = 4.0 * pi * std::pow(m, gc.alpha) * k * std::pow(c0, 2.0 + gc.alpha) * std::sqrt(pi) /
                            4.0 * std::pow(gc.b * gc.b / (2.0 + gc.alpha), 1.5);
    const double expected = -(gc.alpha * 14000.0 / 48.0) * integral;
    EXPECT_NEAR(er, expected, 1e-9 * std::fabs(expected));
}

INSTANTIATE_TEST_SUITE_P(Forces, RearrangeGaussian,
                         ::testing::Values(GaussianCase{1.0, 1.0, 1.8, 1}, GaussianCase{1.0 / 6.0, 1.354, 1.8, 1},
                                           GaussianCase{1.0 / 3.0, 0.475, 2.2, 1},
                                           GaussianCase{1.0 / 6.0, 0.0, 1.9, 0.0},
                                           GaussianCase{1.0 / 3.0, 0.7, 2.0, 0.4}), NamedByText());

// Occupied levels of a tin-like nucleus, mixed twice with their own mean field.
struct Mixed {
    int ndim;
    double b;
    Mat rp, rn;
};

Mixed mixed_density() {
    skyrme_parameter = {1.0 / 6.0, -2488.91, 486.818, -546.395, 13777.0, 0.834, -0.344, -1.0, 1.354, 123.0};
    coulomb_onoff = {1, 1};
    number.mass_number = 118;
    Mixed m{8, 1.8, block_matrix(8), block_matrix(8)};
    const int ndim = m.ndim;
    const int filled_p[][2] = {{1, 1}, {1, 2}, {2, 1}, {3, 1}, {3, 2}, {4, 1}, {5, 1}, {7, 1}, {9, 1}};
    const int filled_n[][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {3, 1}, {3, 2}, {5, 2}, {6, 1}, {8, 1}};
    for (const auto& f : filled_p) m.rp[at3(f[1], f[1], f[0], ndim, ndim)] = 1.0;
    for (const auto& f : filled_n) m.rn[at3(f[1], f[1], f[0], ndim, ndim)] = 1.0;
    Mat tp = block_matrix(ndim), tn = block_matrix(ndim), vp = block_matrix(ndim), vn = block_matrix(ndim);
    for (int it = 0; it < 2; ++it) {
        calckine(nlj, jmult, llist, ndim, m.b, m.rp.data(), m.rn.data(), tp.data(), tn.data());
        calcvmat(nlj, jmult, llist, ndim, m.b, m.rp.data(), m.rn.data(), vp.data(), vn.data());
        updaterho(nlj, ndim, tp.data(), tn.data(), vp.data(), vn.data(), 0.5, m.rp.data(), m.rn.data());
    }
    return m;
}

// The factor alpha * t3 multiplies the integral: no t3 term, no rearrangement energy.
TEST(Rearrange, VanishesWithoutDensityDependentTerm) {
    const Mixed m = mixed_density();
    for (int which = 0; which < 2; ++which) {
        skyrme_parameter = {1.0 / 6.0, -2488.91, 486.818, -546.395, 13777.0, 0.834, -0.344, -1.0, 1.354, 123.0};
        if (which == 0) skyrme_parameter.t3 = 0.0;
        if (which == 1) skyrme_parameter.alpha = 0.0;
        double er = 1.0;
        rearrange(nlj, jmult, llist, m.ndim, m.b, m.rp.data(), m.rn.data(), er);
        EXPECT_EQ(er, 0.0) << (which == 0 ? "t3 = 0" : "alpha = 0");
    }
}

TEST(Rearrange, TablesAgainstReferenceBitIdentical) {
    const Mixed m = mixed_density();
    double fast = 0.0;
    double ref = 0.0;
    rearrange(nlj, jmult, llist, m.ndim, m.b, m.rp.data(), m.rn.data(), fast);
    rearrange_reference(nlj, jmult, llist, m.ndim, m.b, m.rp.data(), m.rn.data(), ref);
    EXPECT_EQ(std::memcmp(&fast, &ref, sizeof fast), 0) << fast << " " << ref;
    EXPECT_LT(fast, -1.0);  // t3 > 0 with nearly equal rho_p, rho_n: E_R < 0
}

}  // namespace
