// Diagonalisation and level filling: levels and eigenvectors of blocks with a known spectrum,
// the filling rule and the mixing of the density matrices, the one-state blocks, and the stops
// on a NaN element or a failed diagonalisation.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "case_names.hpp"
#include "nine_partial_waves.hpp"
#include "shf_common.hpp"
#include "subr_splevel_omp8.hpp"
#include "subr_updaterho_omp8.hpp"

namespace {

using Mat = std::vector<double>;

// Checks the diagonalisation and density-matrix refilling routines against blocks whose spectrum
// and eigenvectors are known in advance, with block_matrix giving a zeroed buffer of nlj square
// ndim x ndim blocks. known_blocks builds every block as Q diag(lambda) Q^T from a Householder
// reflection Q and splits it into a diagonal vmat and the remainder tkin, so the sum tkin + vmat
// is the matrix the routines see. The splevel tests compare levels and eigenvectors with lambda
// and Q through ascending_order. The updaterho tests iterate the refill with mixing 0.5 toward the
// filling that filled_levels picks, and compare it with updaterho_vectors fed splevel's
// eigenvectors. The stop tests run the routines in a child and match the message and exit code 3.
Mat block_matrix(int ndim) { return Mat(static_cast<std::size_t>(ndim) * ndim * nlj, 0.0); }

// Blocks h = Q diag(lambda) Q^T with a known spectrum, Q a Householder reflection, split as
// h = tkin + vmat with a diagonal vmat. The spectrum is given unsorted and differs per kind and block.
struct KnownBlocks {
    // Order of every square block; all index helpers below take 1-based indices.
    int ndim;
    // Index 0 and 1 are the two kinds; each array holds nlj blocks laid out by at3.
    Mat tkin[2], vmat[2];
    Mat q[2];                       // eigenvectors by columns, in the order of lambda
    std::vector<double> lambda[2];  // ndim x nlj
};

// Within a block the indices (i + lj) % 10 differ for up to ten states, and the ten base values
// are distinct and at least 0.5 apart, so 0.01 i cannot merge two levels. Each spectrum is
// therefore strictly ordered. Example: q = 0, lj = 1, i = 1 gives base[2] = 11.0, so 11.0 + 0.37 +
// 0.01 = 11.38.
double lambda_of(int q, int lj, int i) {
    const double base[] = {3.0, -7.5, 11.0, -1.25, 0.5, 9.0, -4.0, 6.5, -12.0, 2.0};
    return (q == 0 ? 1.0 : -1.5) * base[(i + lj) % 10] + 0.37 * lj + 0.01 * i;
}

KnownBlocks known_blocks(int ndim) {
    KnownBlocks kb;
    kb.ndim = ndim;
    for (int q = 0; q < 2; ++q) {
        kb.tkin[q] = block_matrix(ndim);
        kb.vmat[q] = block_matrix(ndim);
        kb.q[q] = block_matrix(ndim);
        kb.lambda[q].assign(static_cast<std::size_t>(ndim) * nlj, 0.0);
        for (int lj = 1; lj <= nlj; ++lj) {
            // u varies with lj and q, so each block and kind gets its own eigenvector basis.
            std::vector<double> u(ndim);
            double uu = 0.0;
            for (int i = 0; i < ndim; ++i) {
                u[i] = 1.0 + 0.3 * i - 0.05 * lj * i + 0.2 * q;
                uu += u[i] * u[i];
            }
            for (int i = 1; i <= ndim; ++i) kb.lambda[q][at2(i, lj, ndim)] = lambda_of(q, lj, i);
            // Q = I - 2 u u^T / (u.u) is symmetric and orthogonal, so its columns are orthonormal
            // eigenvectors with eigenvalues lambda in column order.
            for (int a = 1; a <= ndim; ++a)
                for (int c = 1; c <= ndim; ++c)
                    kb.q[q][at3(a, c, lj, ndim, ndim)] = (a == c ? 1.0 : 0.0) - 2.0 * u[a - 1] * u[c - 1] / uu;
            for (int a = 1; a <= ndim; ++a) {
                for (int c = 1; c <= ndim; ++c) {
                    double h = 0.0;
                    // h(a,c) = sum over m of Q(a,m) lambda_m Q(c,m), which is symmetric by
                    // construction.
                    for (int m = 1; m <= ndim; ++m)
                        h += kb.q[q][at3(a, m, lj, ndim, ndim)] * kb.lambda[q][at2(m, lj, ndim)] *
                             kb.q[q][at3(c, m, lj, ndim, ndim)];
                    // Any diagonal vmat works as long as tkin takes the rest; this one makes both
                    // parts nonzero.
                    const double v = a == c ? 0.25 * a - 1.0 : 0.0;
                    kb.vmat[q][at3(a, c, lj, ndim, ndim)] = v;
                    kb.tkin[q][at3(a, c, lj, ndim, ndim)] = h - v;
                }
            }
        }
    }
    return kb;
}

// Eigenvector columns of block lj ordered by ascending eigenvalue.
std::vector<int> ascending_order(const KnownBlocks& kb, int q, int lj) {
    // Column numbers are 1-based to match at2 and at3, so order[k - 1] is the column holding the
    // k-th lowest level.
    std::vector<int> idx(kb.ndim);
    for (int i = 0; i < kb.ndim; ++i) idx[i] = i + 1;
    std::sort(idx.begin(), idx.end(), [&](int i, int j) {
        return kb.lambda[q][at2(i, lj, kb.ndim)] < kb.lambda[q][at2(j, lj, kb.ndim)];
    });
    return idx;
}

// --------------------------------------------------------------------------------------------
// splevel

TEST(Levels, AscendingOrthonormalEigenpairsOfEveryBlock) {
    const int ndim = 7;
    const KnownBlocks kb = known_blocks(ndim);
    Mat esp[2] = {Mat(ndim * nlj), Mat(ndim * nlj)};
    Mat vec[2] = {block_matrix(ndim), block_matrix(ndim)};
    splevel(nlj, ndim, kb.tkin[0].data(), kb.tkin[1].data(), kb.vmat[0].data(), kb.vmat[1].data(), esp[0].data(),
            vec[0].data(), esp[1].data(), vec[1].data());
    for (int q = 0; q < 2; ++q) {
        for (int lj = 1; lj <= nlj; ++lj) {
            const std::vector<int> order = ascending_order(kb, q, lj);
            for (int k = 1; k <= ndim; ++k) {
                const double e = esp[q][at2(k, lj, ndim)];
                // Eigenvalues are unsorted in lambda, so the k-th level is compared through the
                // sorted column order.
                EXPECT_NEAR(e, kb.lambda[q][at2(order[k - 1], lj, ndim)], 1e-12) << q << " " << lj << " " << k;
                if (k > 1) {
                    // Strict ordering is checkable because lambda_of never repeats a level within
                    // a block.
                    EXPECT_LT(esp[q][at2(k - 1, lj, ndim)], e);
                }
                // h v = e v
                for (int a = 1; a <= ndim; ++a) {
                    double hv = 0.0;
                    for (int c = 1; c <= ndim; ++c)
                        hv += (kb.tkin[q][at3(a, c, lj, ndim, ndim)] + kb.vmat[q][at3(a, c, lj, ndim, ndim)]) *
                              vec[q][at3(c, k, lj, ndim, ndim)];
                    // Comparing h v with e v instead of v with a Q column avoids the sign freedom
                    // of each eigenvector.
                    EXPECT_NEAR(hv, e * vec[q][at3(a, k, lj, ndim, ndim)], 1e-12) << q << " " << lj << " " << k;
                }
                // Only m <= k is checked, since the dot product is symmetric in k and m.
                for (int m = 1; m <= k; ++m) {
                    double dot = 0.0;
                    for (int a = 1; a <= ndim; ++a)
                        dot += vec[q][at3(a, k, lj, ndim, ndim)] * vec[q][at3(a, m, lj, ndim, ndim)];
                    EXPECT_NEAR(dot, m == k ? 1.0 : 0.0, 1e-13) << q << " " << lj << " " << k << " " << m;
                }
            }
        }
    }
}

// One state per block: the level is the single element, its eigenvector 1, even for a NaN.
TEST(Levels, OneStateBlocks) {
    std::vector<double> tp(nlj), tn(nlj), vp(nlj), vn(nlj), ep(nlj), en(nlj), xp(nlj, 0.0), xn(nlj, 0.0);
    for (int lj = 1; lj <= nlj; ++lj) {
        tp[lj - 1] = 10.0 + lj;
        vp[lj - 1] = -40.0 + 0.5 * lj;
        tn[lj - 1] = 12.0 + lj;
        vn[lj - 1] = -50.0 - lj;
    }
    // The NaN goes only into kind 1, block 5 (index 4), to show that one-state blocks skip the NaN
    // stop that larger blocks hit.
    tn[4] = std::numeric_limits<double>::quiet_NaN();
    splevel(nlj, 1, tp.data(), tn.data(), vp.data(), vn.data(), ep.data(), xp.data(), en.data(), xn.data());
    for (int lj = 1; lj <= nlj; ++lj) {
        EXPECT_EQ(ep[lj - 1], tp[lj - 1] + vp[lj - 1]);
        EXPECT_EQ(xp[lj - 1], 1.0);
        // The eigenvector of a 1 x 1 block is 1 even where its level is NaN.
        EXPECT_EQ(xn[lj - 1], 1.0);
        if (lj != 5) {
            EXPECT_EQ(en[lj - 1], tn[lj - 1] + vn[lj - 1]);
        }
    }
    EXPECT_TRUE(std::isnan(en[4]));
}

// --------------------------------------------------------------------------------------------
// updaterho

struct Filling {
    double trace;
    int nocc;
};

void PrintTo(const Filling& f, std::ostream* os) { *os << "trace " << f.trace << " fills " << f.nocc; }

class FilledLevels : public ::testing::TestWithParam<Filling> {};

TEST_P(FilledLevels, SmallestIntegerNotBelowTraceLessTolerance) {
    // The cases bracket the tolerance: 1.0009 still fills one level and 1.0011 fills two, so it
    // lies between 0.0009 and 0.0011. A negative trace fills none, and 8.0 fills all eight.
    EXPECT_EQ(filled_levels(GetParam().trace, 8), GetParam().nocc);
}

INSTANTIATE_TEST_SUITE_P(Traces, FilledLevels,
                         ::testing::Values(Filling{0.0, 0}, Filling{1.0, 1}, Filling{2.0, 2}, Filling{1.0009, 1},
                                           Filling{1.0011, 2}, Filling{0.5, 1}, Filling{2.9995, 3},
                                           Filling{-0.4, 0}, Filling{8.0, 8}), NamedByText());

// Iterated with a fixed h, D_new = D/2 + (t/nocc)/2 * (projector on the nocc lowest levels)
// converges to (t/nocc) times that projector; the trace stays t at every step.
class Refilling : public ::testing::TestWithParam<double> {};

TEST_P(Refilling, ConvergesToEvenlyFilledLowestLevelsKeepingTrace) {
    const double t = GetParam();
    const int ndim = 6;
    const KnownBlocks kb = known_blocks(ndim);
    Mat rho[2] = {block_matrix(ndim), block_matrix(ndim)};
    // Trace t on the diagonal of every block, placed away from the lowest levels.
    for (int q = 0; q < 2; ++q)
        for (int lj = 1; lj <= nlj; ++lj) {
            // The two diagonal entries add to 0.25 t + 0.75 t = t.
            rho[q][at3(ndim, ndim, lj, ndim, ndim)] = 0.25 * t;
            rho[q][at3(ndim - 1, ndim - 1, lj, ndim, ndim)] = 0.75 * t;
        }
    // Each call halves the distance to the fixed point, so after 60 calls the starting error has
    // shrunk by 2^-60, well below the 1e-12 tolerance.
    for (int it = 0; it < 60; ++it) {
        updaterho(nlj, ndim, kb.tkin[0].data(), kb.tkin[1].data(), kb.vmat[0].data(), kb.vmat[1].data(), 0.5,
                  rho[0].data(), rho[1].data());
        for (int q = 0; q < 2; ++q)
            for (int lj = 1; lj <= nlj; ++lj) {
                double tr = 0.0;
                for (int a = 1; a <= ndim; ++a) tr += rho[q][at3(a, a, lj, ndim, ndim)];
                // ASSERT stops at the first broken trace, since every later iteration would fail
                // as well.
                ASSERT_NEAR(tr, t, 1e-13) << "iteration " << it << " kind " << q << " block " << lj;
            }
    }
    // Example: t = 3.0005 fills three levels with 3.0005/3 each, and t = 1.5 fills two with 0.75
    // each.
    const int nocc = filled_levels(t, ndim);
    for (int q = 0; q < 2; ++q) {
        for (int lj = 1; lj <= nlj; ++lj) {
            const std::vector<int> order = ascending_order(kb, q, lj);
            for (int a = 1; a <= ndim; ++a)
                for (int c = 1; c <= ndim; ++c) {
                    double expected = 0.0;
                    // The expected matrix is (t/nocc) times the sum of the outer products of the
                    // nocc lowest Q columns.
                    for (int m = 0; m < nocc; ++m)
                        expected += t / nocc * kb.q[q][at3(a, order[m], lj, ndim, ndim)] *
                                    kb.q[q][at3(c, order[m], lj, ndim, ndim)];
                    EXPECT_NEAR(rho[q][at3(a, c, lj, ndim, ndim)], expected, 1e-12)
                        << "kind " << q << " block " << lj << " (" << a << "," << c << ")";
                }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Traces, Refilling, ::testing::Values(1.0, 2.0, 3.0005, 1.5), NamedByText());

// With the eigenvectors splevel leaves for the same h, the refill gives the bits of updaterho.
TEST_P(Refilling, FromTheVectorsOfSplevelSameBits) {
    const double t = GetParam();
    // ndim 2 and 6 cover a smallest and a larger non-trivial block.
    for (const int ndim : {2, 6}) {
        const KnownBlocks kb = known_blocks(ndim);
        Mat rho[2] = {block_matrix(ndim), block_matrix(ndim)};
        for (int q = 0; q < 2; ++q)
            for (int lj = 1; lj <= nlj; ++lj)
                for (int a = 1; a <= ndim; ++a)
                    for (int c = 1; c <= ndim; ++c)
                        rho[q][at3(a, c, lj, ndim, ndim)] = a == c ? t / ndim : 0.01 * (a + c) / (lj + q);
        // direct gets the same start and goes through updaterho, which diagonalises on its own.
        Mat direct[2] = {rho[0], rho[1]};
        Mat esp[2] = {Mat(static_cast<std::size_t>(ndim) * nlj), Mat(static_cast<std::size_t>(ndim) * nlj)};
        Mat vec[2] = {block_matrix(ndim), block_matrix(ndim)};
        splevel(nlj, ndim, kb.tkin[0].data(), kb.tkin[1].data(), kb.vmat[0].data(), kb.vmat[1].data(), esp[0].data(),
                vec[0].data(), esp[1].data(), vec[1].data());
        updaterho(nlj, ndim, kb.tkin[0].data(), kb.tkin[1].data(), kb.vmat[0].data(), kb.vmat[1].data(), 0.5,
                  direct[0].data(), direct[1].data());
        // The refill from splevel's vectors must match updaterho bit for bit, which is why the
        // comparison uses memcmp.
        updaterho_vectors(nlj, ndim, vec[0].data(), vec[1].data(), 0.5, rho[0].data(), rho[1].data());
        for (int q = 0; q < 2; ++q)
            EXPECT_EQ(std::memcmp(rho[q].data(), direct[q].data(), sizeof(double) * rho[q].size()), 0)
                << "ndim " << ndim << " kind " << q;
    }
}

// A block with a single oscillator state becomes half that state plus half the projector on the
// lowest eigenvector after one call; empty blocks stay exactly zero.
TEST(Refilling, PureStateAndEmptyBlocks) {
    const int ndim = 5;
    const KnownBlocks kb = known_blocks(ndim);
    Mat rho[2] = {block_matrix(ndim), block_matrix(ndim)};
    // One pure block per kind, each at a different level and block, with trace 1.
    const int pure_block[2] = {3, 8};
    const int pure_level[2] = {2, 4};
    for (int q = 0; q < 2; ++q)
        rho[q][at3(pure_level[q], pure_level[q], pure_block[q], ndim, ndim)] = 1.0;
    updaterho(nlj, ndim, kb.tkin[0].data(), kb.tkin[1].data(), kb.vmat[0].data(), kb.vmat[1].data(), 0.5,
              rho[0].data(), rho[1].data());
    for (int q = 0; q < 2; ++q) {
        for (int lj = 1; lj <= nlj; ++lj) {
            // Trace 1 fills one level with weight 1, so the projector is on the single lowest
            // column.
            const int lowest = ascending_order(kb, q, lj)[0];
            for (int a = 1; a <= ndim; ++a)
                for (int c = 1; c <= ndim; ++c) {
                    const double d = rho[q][at3(a, c, lj, ndim, ndim)];
                    if (lj != pure_block[q]) {
                        // A zero trace fills no level, and the block must stay exactly zero,
                        // without NaN from dividing by nocc.
                        EXPECT_EQ(d, 0.0) << "kind " << q << " block " << lj;
                        continue;
                    }
                    const double pure = a == pure_level[q] && c == pure_level[q] ? 1.0 : 0.0;
                    const double proj =
                        kb.q[q][at3(a, lowest, lj, ndim, ndim)] * kb.q[q][at3(c, lowest, lj, ndim, ndim)];
                    EXPECT_NEAR(d, 0.5 * pure + 0.5 * proj, 1e-13) << "kind " << q << " (" << a << "," << c << ")";
                }
        }
    }
}

TEST(Refilling, OneStateBlocksAreLeftUnchanged) {
    std::vector<double> t(nlj, 1.0), v(nlj, -3.0), rp(nlj), rn(nlj);
    // One vector serves as tkin for both kinds, so the NaN at block 5 reaches both.
    t[4] = std::numeric_limits<double>::quiet_NaN();
    for (int lj = 1; lj <= nlj; ++lj) {
        rp[lj - 1] = 0.1 * lj;
        rn[lj - 1] = 1.0 - 0.1 * lj;
    }
    const std::vector<double> rp0 = rp, rn0 = rn;
    // With ndim 1 neither the mixing nor the NaN changes the one-element blocks.
    updaterho(nlj, 1, t.data(), t.data(), v.data(), v.data(), 0.5, rp.data(), rn.data());
    EXPECT_EQ(rp, rp0);
    EXPECT_EQ(rn, rn0);
}

// --------------------------------------------------------------------------------------------
// Stops. The message goes to standard output; the child sends it to standard error for the check.

enum class Routine { splevel, updaterho };

void run(Routine r, int ndim, const KnownBlocks& kb) {
    // Runs in the death-test child, where only standard error is matched against the pattern.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    Mat e[2] = {Mat(ndim * nlj), Mat(ndim * nlj)};
    Mat v[2] = {block_matrix(ndim), block_matrix(ndim)};
    Mat rho[2] = {block_matrix(ndim), block_matrix(ndim)};
    if (r == Routine::splevel)
        splevel(nlj, ndim, kb.tkin[0].data(), kb.tkin[1].data(), kb.vmat[0].data(), kb.vmat[1].data(), e[0].data(),
                v[0].data(), e[1].data(), v[1].data());
    else
        updaterho(nlj, ndim, kb.tkin[0].data(), kb.tkin[1].data(), kb.vmat[0].data(), kb.vmat[1].data(), 0.5,
                  rho[0].data(), rho[1].data());
}

struct StopCase {
    Routine routine;
    const char* nan_message;
    const char* fail_message;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << (c.routine == Routine::splevel ? "splevel" : "updaterho"); }

class Stops : public ::testing::TestWithParam<StopCase> {};

// NaN in neutron block 5 at row 3, column 2 (and its mirror at row 2, column 3, met later in
// the column-by-column scan): the message names row 3, column 2, block 5.
TEST_P(Stops, NaNElementNamedByRowColumnBlock) {
    // The threadsafe style re-executes the test binary for the child rather than only forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int ndim = 6;
    KnownBlocks kb = known_blocks(ndim);
    // Two NaNs in one block check that the one found first in the scan order is the one reported.
    kb.vmat[1][at3(3, 2, 5, ndim, ndim)] = std::numeric_limits<double>::quiet_NaN();
    kb.tkin[1][at3(2, 3, 5, ndim, ndim)] = std::numeric_limits<double>::quiet_NaN();
    // The element may print as nan or -nan, hence the optional sign.
    const std::string pattern = std::string(" ") + GetParam().nan_message + " 3 2 5 -?nan";
    EXPECT_EXIT(run(GetParam().routine, ndim, kb), ::testing::ExitedWithCode(3), pattern);
}

TEST_P(Stops, FailedDiagonalisation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int ndim = 4;
    KnownBlocks kb = known_blocks(ndim);
    std::fill(kb.tkin[0].begin(), kb.tkin[0].end(), 0.0);  // a zero block has no tolerance
    std::fill(kb.vmat[0].begin(), kb.vmat[0].end(), 0.0);
    // The messages are regular expressions, so their periods are escaped.
    const std::string pattern = std::string(" ") + GetParam().fail_message;
    EXPECT_EXIT(run(GetParam().routine, ndim, kb), ::testing::ExitedWithCode(3), pattern);
}

INSTANTIATE_TEST_SUITE_P(Routines, Stops,
                         ::testing::Values(StopCase{Routine::splevel, "NaN is detected in splevel",
                                                    "NSHOUD is failed in splevel\\."},
                                           StopCase{Routine::updaterho, "NaN is detected in updaterho\\.",
                                                    "NSHOUD is failed in updaterho\\."}), NamedByText());

}  // namespace
