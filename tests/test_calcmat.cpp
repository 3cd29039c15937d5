// Matrix elements of the basis stage: the free kinetic matrix against the analytic oscillator
// result, the kinetic and potential matrices against independent quadratures of their radial
// integrals, exact symmetry, the table-driven routines against the straightforward ones bit for
// bit, and results independent of the number of threads.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "case_names.hpp"
#include "nine_partial_waves.hpp"
#include "shf_common.hpp"
#include "subr_binding_omp8.hpp"
#include "subr_calcmat_omp8.hpp"
#include "subr_densities.hpp"
#include "subr_fields.hpp"
#include "subr_gaussint.hpp"
#include "subr_misc.hpp"
#include "subr_splevel_omp8.hpp"
#include "subr_updaterho_omp8.hpp"

#include "scratch_dir.hpp"

namespace {

using Mat = std::vector<double>;

// One ndim by ndim matrix for each of the nlj partial-wave blocks, laid end to end and
// zero-filled. Every matrix in these tests is read and written through at3(a, c, lj, ndim, ndim)
// with 1-based a, c and lj.
Mat block_matrix(int ndim) { return Mat(static_cast<std::size_t>(ndim) * ndim * nlj, 0.0); }

// hbar^2/2m from hbarc and the proton mass. Divided by b^2, it is the energy unit of the free
// oscillator matrix checked below.
double hbar2_2m() { return constant.hbarc * constant.hbarc / (2.0 * mass.mass_p); }

// Sets the Skyrme parameters, the Coulomb switches and the mass number in globals that every
// matrix routine reads. Each test therefore calls this before building any state, because a test
// that changes the globals leaves them changed for the tests after it.
void use_sly4(int coulomb_on, int exchange_on) {
    skyrme_parameter = {1.0 / 6.0, -2488.91, 486.818, -546.395, 13777.0, 0.834, -0.344, -1.0, 1.354, 123.0};
    coulomb_onoff = {coulomb_on, exchange_on};
    // The mass number enters the centre-of-mass factor of the kinetic matrix: 1 - 1/118 in the
    // zero-density test.
    number.mass_number = 118;
}

// A tin-like occupation: (block, level) of every filled oscillator orbital.
struct Filled {
    // 1-based partial-wave block, as at3 expects.
    int lj;
    // 1-based oscillator level within that block; it sets the diagonal element (level, level) of
    // the block.
    int level;
};
// Eleven proton and fifteen neutron entries. Each puts a 1 on the diagonal of its density block,
// so the starting matrices have no off-diagonal elements.
const Filled proton_orbitals[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {3, 2}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {9, 1}};
const Filled neutron_orbitals[] = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {3, 1}, {3, 2}, {4, 1},
                                   {4, 2}, {5, 1}, {5, 2}, {6, 1}, {7, 1}, {8, 1}, {9, 1}};

// A pair of density matrices together with the ndim and b they were built for. mixed_state
// overwrites the defaults.
struct State {
    int ndim = 8;
    double b = 1.8;
    Mat rho_p, rho_n;
};

// Density matrices with off-diagonal structure: the occupation pattern refilled and mixed a few
// times with its own mean field.
State mixed_state(int ndim, double b, int iterations) {
    State s;
    s.ndim = ndim;
    s.b = b;
    // Zeroed first, so only the orbitals listed above start occupied.
    s.rho_p = block_matrix(ndim);
    s.rho_n = block_matrix(ndim);
    for (const Filled& f : proton_orbitals) s.rho_p[at3(f.level, f.level, f.lj, ndim, ndim)] = 1.0;
    for (const Filled& f : neutron_orbitals) s.rho_n[at3(f.level, f.level, f.lj, ndim, ndim)] = 1.0;
    Mat tp = block_matrix(ndim), tn = block_matrix(ndim), vp = block_matrix(ndim), vn = block_matrix(ndim);
    // Both matrices are computed from the current densities before updaterho overwrites them in
    // place with a 0.5 mixing. This brings in the off-diagonal elements. With zero iterations the
    // state stays purely diagonal.
    for (int it = 0; it < iterations; ++it) {
        calckine(nlj, jmult, llist, ndim, b, s.rho_p.data(), s.rho_n.data(), tp.data(), tn.data());
        calcvmat(nlj, jmult, llist, ndim, b, s.rho_p.data(), s.rho_n.data(), vp.data(), vn.data());
        updaterho(nlj, ndim, tp.data(), tn.data(), vp.data(), vn.data(), 0.5, s.rho_p.data(), s.rho_n.data());
    }
    return s;
}

// The largest magnitude in a matrix, used to turn absolute tolerances into relative ones; an empty
// matrix gives 0.
double max_abs(const Mat& m) {
    double v = 0.0;
    for (double x : m) v = std::max(v, std::fabs(x));
    return v;
}

// Byte comparison is stricter than ==: +0 and -0 differ, and a NaN equals a NaN with the same
// bits. Sizes are checked first so memcmp never reads past the shorter vector.
bool same_bits(const Mat& a, const Mat& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Exact equality of each element below the diagonal with its mirror, block by block; the diagonal
// is not checked.
void expect_symmetric(const Mat& m, int ndim, const char* what) {
    for (int lj = 1; lj <= nlj; ++lj)
        for (int a = 1; a <= ndim; ++a)
            for (int c = 1; c < a; ++c)
                EXPECT_EQ(m[at3(a, c, lj, ndim, ndim)], m[at3(c, a, lj, ndim, ndim)])
                    << what << " block " << lj << " (" << a << "," << c << ")";
}

// --------------------------------------------------------------------------------------------
// Free kinetic matrix: (hbar^2/2m b^2) times 2n+l+3/2 on the diagonal and sqrt(n(n+l+1/2))
// between n-1 and n, zero elsewhere.

class FreeKinetic : public ::testing::TestWithParam<double> {};

// Checks every element of every block, including the zeros away from the two middle diagonals, for
// each oscillator length b.
TEST_P(FreeKinetic, MatchesOscillatorMatrix) {
    const double b = GetParam();
    const int ndim = 6;
    Mat tp = block_matrix(ndim), tn = block_matrix(ndim);
    calcfree(nlj, llist, ndim, b, tp.data(), tn.data());
    const double unit = hbar2_2m() / (b * b);
    for (int lj = 1; lj <= nlj; ++lj) {
        // llist holds l for each block, 0-based, hence lj - 1.
        const int l = llist[lj - 1];
        for (int a = 0; a < ndim; ++a) {
            for (int c = 0; c < ndim; ++c) {
                double expected = 0.0;
                // Diagonal, with a counted from 0: a = 0, l = 0 gives 1.5 units; a = 2, l = 1
                // gives 4 + 1 + 1.5 = 6.5 units.
                if (a == c) expected = unit * (2.0 * a + l + 1.5);
                if (std::abs(a - c) == 1) {
                    // The larger index is the n of the formula. For (a, c) = (1, 0) with l = 0
                    // this gives sqrt(1 * 1.5) units, and the same for (0, 1), so the expected
                    // matrix is symmetric.
                    const double n = std::max(a, c);
                    expected = unit * std::sqrt(n * (n + l + 0.5));
                }
                // The basis functions carry sqrt(3.1415926535) for sqrt(pi): products of two are
                // off by a relative 1.4e-11.
                const double tol = 1e-10 * std::max(std::fabs(expected), unit);
                // The loop indices start at 0, at3 at 1.
                const std::size_t o = at3(a + 1, c + 1, lj, ndim, ndim);
                EXPECT_NEAR(tp[o], expected, tol) << "block " << lj << " (" << a << "," << c << ")";
                EXPECT_NEAR(tn[o], expected, tol) << "block " << lj << " (" << a << "," << c << ")";
            }
        }
    }
    expect_symmetric(tp, ndim, "tfree_p");
}

INSTANTIATE_TEST_SUITE_P(OscillatorLengths, FreeKinetic, ::testing::Values(1.5, 1.8, 2.4), NamedByText());

// --------------------------------------------------------------------------------------------
// Kinetic matrices with the effective mass.

TEST(Kinetic, ZeroDensityGivesFreeMatrixWithCentreOfMassFactor) {
    // With zero density the effective-mass term vanishes, leaving only the free matrix scaled by 1
    // - 1/A.
    use_sly4(1, 1);
    const int ndim = 7;
    const double b = 2.0;
    const Mat zero = block_matrix(ndim);
    Mat fp = block_matrix(ndim), fn = block_matrix(ndim), tp = block_matrix(ndim), tn = block_matrix(ndim);
    calcfree(nlj, llist, ndim, b, fp.data(), fn.data());
    calckine(nlj, jmult, llist, ndim, b, zero.data(), zero.data(), tp.data(), tn.data());
    // 117/118, about 0.99153, for the mass number set by use_sly4.
    const double factor = 1.0 - 1.0 / 118.0;
    // One scale for both kinds, because calcfree fills the proton and neutron blocks alike.
    const double scale = max_abs(fp);
    for (std::size_t i = 0; i < fp.size(); ++i) {
        EXPECT_NEAR(tp[i], factor * fp[i], 1e-13 * scale) << i;
        EXPECT_NEAR(tn[i], factor * fn[i], 1e-13 * scale) << i;
    }
}

// <a| -div(f grad) |c> = integral of r^2 f (R_a' R_c' + l(l+1)/r^2 R_a R_c): the symmetric form
// obtained by integrating by parts, evaluated directly from the public field routines.
TEST(Kinetic, EqualsSymmetricGradientForm) {
    use_sly4(1, 1);
    // Three mixing rounds, so the effective-mass field has structure and the matrices have
    // off-diagonal parts.
    const State s = mixed_state(8, 1.8, 3);
    const int ndim = s.ndim;
    Mat tp = block_matrix(ndim), tn = block_matrix(ndim);
    calckine(nlj, jmult, llist, ndim, s.b, s.rho_p.data(), s.rho_n.data(), tp.data(), tn.data());

    double x[basis_ngauss], w[basis_ngauss];
    // Nodes and weights on [0, 25] for the independent quadrature. The same nodes serve every
    // block and every pair of functions.
    gausabnew(x, w, 0.0, 25.0, 1.0, basis_ngauss);
    double f[2][basis_ngauss];
    // The effective-mass factor at each node: f[0] for protons, f[1] for neutrons.
    for (int k = 0; k < basis_ngauss; ++k)
        kinefact(nlj, jmult, llist, ndim, s.b, s.rho_p.data(), s.rho_n.data(), x[k], f[0][k], f[1][k]);

    const double scale = max_abs(tp);
    for (int q = 0; q < 2; ++q) {
        const Mat& t = q == 0 ? tp : tn;
        for (int lj = 1; lj <= nlj; ++lj) {
            const int l = llist[lj - 1];
            for (int a = 0; a < ndim; ++a) {
                // Only c <= a; the upper triangle is covered by the exact symmetry check after the
                // loops.
                for (int c = 0; c <= a; ++c) {
                    double sum = 0.0;
                    for (int k = 0; k < basis_ngauss; ++k) {
                        const double r = x[k];
                        // The r^2 of the radial measure times f, times the product of derivatives
                        // plus the centrifugal product l(l+1)/r^2.
                        sum += w[k] * r * r * f[q][k] *
                               (ddrrnl(a, l, s.b, r) * ddrrnl(c, l, s.b, r) +
                                l * (l + 1) / (r * r) * rnl(a, l, s.b, r) * rnl(c, l, s.b, r));
                    }
                    EXPECT_NEAR(t[at3(a + 1, c + 1, lj, ndim, ndim)], sum, 1e-10 * scale)
                        << "kind " << q << " block " << lj << " (" << a << "," << c << ")";
                }
            }
        }
    }
    expect_symmetric(tp, ndim, "tkin_p");
    expect_symmetric(tn, ndim, "tkin_n");
}

// --------------------------------------------------------------------------------------------
// Potential matrices: <a| U_q + s_lj W_q / r |c> with U_p including the Coulomb potential,
// s_lj = l for j = l + 1/2, -(l+1) for j = l - 1/2 and 0 for s1/2.

double spin_orbit_s(int lj) {
    const int l = llist[lj - 1];
    if (l == 0) return 0.0;
    return jmult[lj - 1] == 2 * l + 2 ? static_cast<double>(l) : -static_cast<double>(l + 1);
}

// The one switch drives both Coulomb and exchange in use_sly4.
class Potential : public ::testing::TestWithParam<int> {};  // parameter: Coulomb switch

TEST_P(Potential, EqualsCentralPlusSpinOrbitIntegrals) {
    const int coulomb_on = GetParam();
    use_sly4(coulomb_on, coulomb_on);
    const State s = mixed_state(8, 1.8, 3);
    const int ndim = s.ndim;
    Mat vp = block_matrix(ndim), vn = block_matrix(ndim);
    calcvmat(nlj, jmult, llist, ndim, s.b, s.rho_p.data(), s.rho_n.data(), vp.data(), vn.data());

    double x[basis_ngauss], w[basis_ngauss], rhopg[basis_ngauss];
    gausabnew(x, w, 0.0, 25.0, 1.0, basis_ngauss);
    for (int k = 0; k < basis_ngauss; ++k) {
        double rn, rt;
        // Only the proton density is kept, for every node; the neutron and total densities are
        // discarded.
        density_rho(nlj, jmult, llist, ndim, s.b, s.rho_p.data(), s.rho_n.data(), x[k], rhopg[k], rn, rt);
    }
    double U[2][basis_ngauss], W[2][basis_ngauss];
    for (int k = 0; k < basis_ngauss; ++k) {
        double up_nuclear;
        // potential_u is given the whole node, weight and proton-density arrays as well as the
        // point x[k]. Its nuclear-only proton part is discarded; U[0] is the proton potential the
        // comparison uses.
        potential_u(nlj, jmult, llist, ndim, s.b, s.rho_p.data(), s.rho_n.data(), basis_ngauss, x, w, rhopg, x[k],
                    U[0][k], U[1][k], up_nuclear);
        potential_w(nlj, jmult, llist, ndim, s.b, s.rho_p.data(), s.rho_n.data(), x[k], W[0][k], W[1][k]);
    }

    const double scale = std::max(max_abs(vp), max_abs(vn));
    for (int q = 0; q < 2; ++q) {
        const Mat& v = q == 0 ? vp : vn;
        for (int lj = 1; lj <= nlj; ++lj) {
            const int l = llist[lj - 1];
            const double so = spin_orbit_s(lj);
            for (int a = 0; a < ndim; ++a) {
                for (int c = 0; c <= a; ++c) {
                    double sum = 0.0;
                    for (int k = 0; k < basis_ngauss; ++k) {
                        const double r = x[k];
                        // Central potential plus the spin-orbit factor of this block times W/r,
                        // between the radial functions of levels a and c.
                        sum += w[k] * r * r * rnl(a, l, s.b, r) * (U[q][k] + so * W[q][k] / r) * rnl(c, l, s.b, r);
                    }
                    // A single scale, the larger of the two kinds, serves both comparisons.
                    EXPECT_NEAR(v[at3(a + 1, c + 1, lj, ndim, ndim)], sum, 1e-11 * scale)
                        << "kind " << q << " block " << lj << " (" << a << "," << c << ")";
                }
            }
        }
    }
    expect_symmetric(vp, ndim, "vmat_p");
    expect_symmetric(vn, ndim, "vmat_n");
}

INSTANTIATE_TEST_SUITE_P(CoulombSwitch, Potential, ::testing::Values(0, 1), NamedByText());

// Without any spin-orbit field (W0 = 0, t1 = t2, x1 = x2 = 0) the two blocks of one l coincide
// exactly: the spin-orbit integral is a sum of zeros.
TEST(Potential, BlocksOfOneOrbitalAreEqualWithoutSpinOrbitField) {
    use_sly4(1, 1);
    const State s = mixed_state(6, 1.8, 2);
    // These changes come after mixed_state, so the densities still come from the full interaction.
    // Only the matrices are built without a spin-orbit field.
    skyrme_parameter.W0 = 0.0;
    skyrme_parameter.t2 = skyrme_parameter.t1;
    skyrme_parameter.x1 = 0.0;
    skyrme_parameter.x2 = 0.0;
    const int ndim = s.ndim;
    Mat vp = block_matrix(ndim), vn = block_matrix(ndim);
    calcvmat(nlj, jmult, llist, ndim, s.b, s.rho_p.data(), s.rho_n.data(), vp.data(), vn.data());
    // Each even lj is compared with lj + 1, the other j of the same l, element by element and
    // exactly.
    for (int lj = 2; lj <= nlj; lj += 2) {  // (p1/2, p3/2), (d3/2, d5/2), ...
        for (int a = 1; a <= ndim; ++a)
            for (int c = 1; c <= ndim; ++c) {
                EXPECT_EQ(vp[at3(a, c, lj, ndim, ndim)], vp[at3(a, c, lj + 1, ndim, ndim)]) << lj;
                EXPECT_EQ(vn[at3(a, c, lj, ndim, ndim)], vn[at3(a, c, lj + 1, ndim, ndim)]) << lj;
            }
    }
    // Keeps the test from passing on matrices that are all zero.
    EXPECT_GT(max_abs(vp), 1.0);
}

// --------------------------------------------------------------------------------------------
// The table-driven routines against the straightforward ones, bit for bit.

struct FastCase {
    int ndim;
    double b;
    int coulomb_on;
    int exchange_on;
};

void PrintTo(const FastCase& c, std::ostream* os) {
    *os << "ndim " << c.ndim << " b " << c.b << " Coulomb " << c.coulomb_on << " exchange " << c.exchange_on;
}

class TablesAgainstReference : public ::testing::TestWithParam<FastCase> {};

// a1, a2, b1 and b2 are reused by all three routine pairs. Each comparison covers both kinds at
// once.
TEST_P(TablesAgainstReference, BitIdentical) {
    const FastCase fc = GetParam();
    use_sly4(fc.coulomb_on, fc.exchange_on);
    const State s = mixed_state(fc.ndim, fc.b, 2);
    const int ndim = fc.ndim;
    Mat a1 = block_matrix(ndim), a2 = block_matrix(ndim), b1 = block_matrix(ndim), b2 = block_matrix(ndim);

    calcfree(nlj, llist, ndim, fc.b, a1.data(), a2.data());
    calcfree_reference(nlj, llist, ndim, fc.b, b1.data(), b2.data());
    EXPECT_TRUE(same_bits(a1, b1) && same_bits(a2, b2)) << "calcfree";

    calckine(nlj, jmult, llist, ndim, fc.b, s.rho_p.data(), s.rho_n.data(), a1.data(), a2.data());
    calckine_reference(nlj, jmult, llist, ndim, fc.b, s.rho_p.data(), s.rho_n.data(), b1.data(), b2.data());
    EXPECT_TRUE(same_bits(a1, b1) && same_bits(a2, b2)) << "calckine";

    calcvmat(nlj, jmult, llist, ndim, fc.b, s.rho_p.data(), s.rho_n.data(), a1.data(), a2.data());
    calcvmat_reference(nlj, jmult, llist, ndim, fc.b, s.rho_p.data(), s.rho_n.data(), b1.data(), b2.data());
    EXPECT_TRUE(same_bits(a1, b1) && same_bits(a2, b2)) << "calcvmat";
    // Guards against a trivial match of two zero potential matrices.
    EXPECT_GT(max_abs(a1), 1.0);
}

// ndim ranges from 2 to 20 under different Coulomb and exchange settings. ndim 20 sends the loops
// to the thread team, as the pipeline comment below states.
INSTANTIATE_TEST_SUITE_P(Cases, TablesAgainstReference,
                         ::testing::Values(FastCase{8, 1.8, 1, 1}, FastCase{8, 1.8, 1, 0}, FastCase{5, 2.1, 0, 0},
                                           FastCase{2, 1.7, 1, 1}, FastCase{13, 2.0, 1, 0},
                                           FastCase{20, 1.8, 1, 1}), NamedByText());

// The tables of basis functions kept between calls follow a change of b or ndim.
TEST(TablesAgainstReference, FollowChangesOfLengthAndSize) {
    use_sly4(1, 1);
    const struct {
        int ndim;
        double b;
    } calls[] = {{6, 1.8}, {6, 2.0}, {6, 1.8}, {4, 1.8}, {6, 1.8}};
    for (const auto& call : calls) {
        const int ndim = call.ndim;
        Mat rp = block_matrix(ndim), rn = block_matrix(ndim);
        // Three diagonal elements set to 1 in one chained assignment: one proton and two neutron.
        rp[at3(1, 1, 1, ndim, ndim)] = rn[at3(2, 2, 1, ndim, ndim)] = rn[at3(1, 1, 3, ndim, ndim)] = 1.0;
        Mat a1 = block_matrix(ndim), a2 = block_matrix(ndim), b1 = block_matrix(ndim), b2 = block_matrix(ndim);
        calckine(nlj, jmult, llist, ndim, call.b, rp.data(), rn.data(), a1.data(), a2.data());
        calckine_reference(nlj, jmult, llist, ndim, call.b, rp.data(), rn.data(), b1.data(), b2.data());
        EXPECT_TRUE(same_bits(a1, b1) && same_bits(a2, b2)) << "ndim " << ndim << " b " << call.b;
    }
}

// The node densities kept between calls follow the contents of the density matrices (changed in
// place, as the iteration does), of b and of ndim: calckine, calcvmat and rearrange stay equal to
// the straightforward routines after each change.
TEST(TablesAgainstReference, KeptDensitiesFollowChangesOfTheMatrices) {
    use_sly4(1, 1);
    const State s6 = mixed_state(6, 1.8, 2);
    const State s4 = mixed_state(4, 1.8, 2);
    // Copies, so the in-place edits below leave s6 untouched. The edits build up from step to
    // step.
    Mat rp = s6.rho_p, rn = s6.rho_n;
    struct Step {
        const char* what;
        int ndim;
        double b;
    };
    const Step steps[] = {{"first", 6, 1.8},          {"same again", 6, 1.8},      {"proton element", 6, 1.8},
                          {"neutron element", 6, 1.8}, {"sign of an element", 6, 1.8}, {"b", 6, 2.0},
                          {"ndim", 4, 2.0},            {"back", 6, 2.0}};
    for (const Step& st : steps) {
        const std::string what = st.what;
        // Each step changes only the density contents, keeping ndim and b. "same again" repeats
        // the first call unchanged.
        if (what == "proton element") rp[at3(2, 3, 4, 6, 6)] += 1e-3;
        if (what == "neutron element") rn[at3(1, 1, 9, 6, 6)] *= 0.5;
        // Flips the sign of one element and leaves its magnitude as it was.
        if (what == "sign of an element") rn[at3(6, 6, 2, 6, 6)] = -rn[at3(6, 6, 2, 6, 6)];
        const int ndim = st.ndim;
        // The ndim 4 step uses its own state, because rp and rn are sized for ndim 6.
        const double* dp = ndim == 6 ? rp.data() : s4.rho_p.data();
        const double* dn = ndim == 6 ? rn.data() : s4.rho_n.data();
        Mat a1 = block_matrix(ndim), a2 = block_matrix(ndim), b1 = block_matrix(ndim), b2 = block_matrix(ndim);
        calckine(nlj, jmult, llist, ndim, st.b, dp, dn, a1.data(), a2.data());
        calckine_reference(nlj, jmult, llist, ndim, st.b, dp, dn, b1.data(), b2.data());
        EXPECT_TRUE(same_bits(a1, b1) && same_bits(a2, b2)) << "calckine after " << what;
        calcvmat(nlj, jmult, llist, ndim, st.b, dp, dn, a1.data(), a2.data());
        calcvmat_reference(nlj, jmult, llist, ndim, st.b, dp, dn, b1.data(), b2.data());
        EXPECT_TRUE(same_bits(a1, b1) && same_bits(a2, b2)) << "calcvmat after " << what;
        double e1 = 0.0, e2 = 0.0;
        rearrange(nlj, jmult, llist, ndim, st.b, dp, dn, e1);
        rearrange_reference(nlj, jmult, llist, ndim, st.b, dp, dn, e2);
        // Bitwise comparison of the single rearrangement energy.
        EXPECT_EQ(std::memcmp(&e1, &e2, sizeof e1), 0) << "rearrange after " << what;
    }
}

// --------------------------------------------------------------------------------------------
// The whole basis iteration gives the same bits whatever the number of threads. A child process
// of this executable runs it under OMP_THREAD_LIMIT and writes its results to a file.

// ndim 8 keeps every loop of an iteration on the calling thread, ndim 20 sends them to the team.
std::vector<char> run_basis_pipeline(int ndim_run) {
    use_sly4(1, 1);
    State s = mixed_state(ndim_run, 1.8, 3);
    const int ndim = s.ndim;
    Mat tp = block_matrix(ndim), tn = block_matrix(ndim), vp = block_matrix(ndim), vn = block_matrix(ndim);
    Mat vecp = block_matrix(ndim), vecn = block_matrix(ndim);
    Mat espp(static_cast<std::size_t>(ndim) * nlj), espn(static_cast<std::size_t>(ndim) * nlj);
    calckine(nlj, jmult, llist, ndim, s.b, s.rho_p.data(), s.rho_n.data(), tp.data(), tn.data());
    calcvmat(nlj, jmult, llist, ndim, s.b, s.rho_p.data(), s.rho_n.data(), vp.data(), vn.data());
    splevel(nlj, ndim, tp.data(), tn.data(), vp.data(), vn.data(), espp.data(), vecp.data(), espn.data(),
            vecn.data());
    double erearr = 0.0;
    rearrange(nlj, jmult, llist, ndim, s.b, s.rho_p.data(), s.rho_n.data(), erearr);

    // The inputs and all results are appended as raw bytes in a fixed order, so an equal byte
    // string means bit-equal results. Parent and child both call this function, which keeps the
    // order the same.
    std::vector<char> out;
    auto put = [&out](const double* p, std::size_t n) {
        const char* c = reinterpret_cast<const char*>(p);
        out.insert(out.end(), c, c + n * sizeof(double));
    };
    for (const Mat* m : {&s.rho_p, &s.rho_n, &tp, &tn, &vp, &vn, &espp, &espn, &vecp, &vecn}) put(m->data(), m->size());
    put(&erearr, 1);
    return out;
}

// The DISABLED_ prefix keeps this test out of ordinary runs. It is reached only when the parent
// starts this executable with --gtest_also_run_disabled_tests, passing the ndim and the output
// path through the environment.
TEST(ThreadLimitChild, DISABLED_WriteResults) {
    const char* path = std::getenv("SHF_CHILD_OUT");
    ASSERT_NE(path, nullptr);
    const char* ndim_text = std::getenv("SHF_CHILD_NDIM");
    ASSERT_NE(ndim_text, nullptr);
    const std::vector<char> out = run_basis_pipeline(std::atoi(ndim_text));
    std::ofstream f(path, std::ios::binary);
    // The thread limit the child actually sees goes first, as an int header, so the parent can
    // check that OMP_THREAD_LIMIT took effect.
    const int limit = omp_get_thread_limit();
    f.write(reinterpret_cast<const char*>(&limit), sizeof limit);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
}

class ThreadLimit : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(ThreadLimit, SameBitsAsFullTeams) {
    const auto [limit, ndim_run] = GetParam();
    // The reference result is computed in this process under its own thread limit.
    const std::vector<char> full = run_basis_pipeline(ndim_run);

    char exe[4096];
    // readlink does not write a terminating zero, so one byte is kept free and the zero is added
    // below.
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(len, 0);
    exe[len] = '\0';
    const std::string out_path =
        scratch::path("basis_threads_" + std::to_string(limit) + "_" + std::to_string(ndim_run) + ".bin");
    // Removes any leftover file, so output from an earlier run cannot stand in for a child that
    // wrote nothing.
    std::remove(out_path.c_str());
    // The environment variables go before the command. The path and the executable are
    // single-quoted, and all child output is discarded.
    const std::string cmd = "OMP_THREAD_LIMIT=" + std::to_string(limit) + " SHF_CHILD_NDIM=" +
                            std::to_string(ndim_run) + " SHF_CHILD_OUT='" + out_path + "' '" +
                            exe +
                            "' --gtest_also_run_disabled_tests --gtest_filter=ThreadLimitChild.DISABLED_WriteResults"
                            " > /dev/null 2>&1";
    // A child whose test fails or cannot start gives a nonzero status.
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    std::ifstream f(out_path, std::ios::binary);
    std::vector<char> got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(out_path.c_str());
    // The size check comes first, so std::equal never reads past the end of what the child wrote.
    ASSERT_EQ(got.size(), sizeof(int) + full.size());
    int child_limit = 0;
    std::memcpy(&child_limit, got.data(), sizeof child_limit);
    EXPECT_EQ(child_limit, limit);
    EXPECT_TRUE(std::equal(full.begin(), full.end(), got.begin() + sizeof(int)));
}

// Four cases: thread limits 1 and 3 combined with ndim 8 and 20.
INSTANTIATE_TEST_SUITE_P(Limits, ThreadLimit,
                         ::testing::Combine(::testing::Values(1, 3), ::testing::Values(8, 20)), NamedByText());

}  // namespace
