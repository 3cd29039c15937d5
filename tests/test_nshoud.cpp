// Symmetric eigen-solver: eigenpairs of random and structured matrices, descending order, the
// upper triangle as the only input, refusals, and independence from the calling thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "case_names.hpp"
#include "NSHOUD.hpp"

namespace {

struct Eigen {
    int info = -1;
    std::vector<double> values;
    std::vector<double> vectors;  // lda x nvec, column k for values[k]
};

// Solves with the arguments given; the matrix is copied (it is destroyed by the call) and the
// outputs start filled with a sentinel.
Eigen solve(const std::vector<double>& a, int lda, int n, int nev, int nvec, double eps = 1e-15, int order = -1) {
    std::vector<double> mat = a;
    Eigen r;
    const int cap = std::max(n, 1);
    r.values.assign(cap, -999.0);
    r.vectors.assign(static_cast<std::size_t>(std::max(lda, 1)) * std::max(nvec, 1), -999.0);
    std::vector<double> work(6 * static_cast<std::size_t>(cap), 0.0);
    double* wk = work.data();
    NSHOUD(mat.data(), lda, n, nev, nvec, eps, order, r.values.data(), r.vectors.data(), r.info, wk, wk + cap,
           wk + 2 * cap, wk + 3 * cap, wk + 4 * cap, wk + 5 * cap);
    return r;
}

Eigen solve_all(const std::vector<double>& a, int n, int order = -1) { return solve(a, n, n, n, n, 1e-15, order); }

std::vector<double> random_symmetric(int n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-50.0, 50.0);
    std::vector<double> a(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i <= j; ++i) {
            a[i + j * n] = u(gen);
            a[j + i * n] = a[i + j * n];
        }
    }
    return a;
}

double max_abs(const std::vector<double>& a) {
    double m = 0.0;
    for (double v : a) m = std::max(m, std::fabs(v));
    return m;
}

// Largest |A v_k - lambda_k v_k| over the columns (A read from its upper triangle) and largest
// entry of |V^T V - I|.
std::pair<double, double> residuals(const std::vector<double>& a, int n, const Eigen& e, int nvec) {
    double res = 0.0, orth = 0.0;
    for (int k = 0; k < nvec; ++k) {
        for (int i = 0; i < n; ++i) {
            double s = 0.0;
            for (int j = 0; j < n; ++j) s += (i <= j ? a[i + j * n] : a[j + i * n]) * e.vectors[j + k * n];
            res = std::max(res, std::fabs(s - e.values[k] * e.vectors[i + k * n]));
        }
        for (int l = 0; l < nvec; ++l) {
            double s = 0.0;
            for (int i = 0; i < n; ++i) s += e.vectors[i + k * n] * e.vectors[i + l * n];
            orth = std::max(orth, std::fabs(s - (k == l ? 1.0 : 0.0)));
        }
    }
    return {res, orth};
}

class RandomSymmetric : public ::testing::TestWithParam<int> {};

TEST_P(RandomSymmetric, OrthonormalEigenpairsInAscendingOrder) {
    const int n = GetParam();
    for (unsigned seed = 1; seed <= 5; ++seed) {
        const std::vector<double> a = random_symmetric(n, 100 * n + seed);
        const double norm = max_abs(a) * n;
        const Eigen e = solve_all(a, n);
        ASSERT_EQ(e.info, 0);
        double trace = 0.0, sum = 0.0;
        for (int i = 0; i < n; ++i) {
            trace += a[i + i * n];
            sum += e.values[i];
            if (i > 0) {
                EXPECT_LE(e.values[i - 1], e.values[i]);
            }
        }
        EXPECT_NEAR(sum, trace, 1e-13 * norm);
        const auto [res, orth] = residuals(a, n, e, n);
        EXPECT_LT(res, 1e-13 * norm) << "seed " << seed;
        EXPECT_LT(orth, 1e-13) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, RandomSymmetric, ::testing::Range(2, 13), NamedByText());

TEST(Householder, DescendingOrderGivesSameEigenpairsReversed) {
    const int n = 7;
    const std::vector<double> a = random_symmetric(n, 77);
    const Eigen up = solve_all(a, n, -1);
    const Eigen down = solve_all(a, n, 1);
    ASSERT_EQ(down.info, 0);
    for (int k = 0; k < n; ++k) EXPECT_EQ(down.values[k], up.values[n - 1 - k]);
    const auto [res, orth] = residuals(a, n, down, n);
    EXPECT_LT(res, 1e-13 * max_abs(a) * n);
    EXPECT_LT(orth, 1e-13);
}

TEST(Householder, OnlyUpperTriangleIsRead) {
    const int n = 6;
    const std::vector<double> a = random_symmetric(n, 5);
    std::vector<double> junk = a;
    for (int j = 0; j < n; ++j) {
        for (int i = j + 1; i < n; ++i) junk[i + j * n] = 1e6 * (i + 7 * j + 1);
    }
    const Eigen ref = solve_all(a, n);
    const Eigen got = solve_all(junk, n);
    ASSERT_EQ(got.info, 0);
    EXPECT_EQ(got.values, ref.values);
    EXPECT_EQ(got.vectors, ref.vectors);
}

TEST(Householder, OrderTwoWithoutReflection) {
    const std::vector<double> a = {2.0, 1.0, 1.0, 2.0};
    const Eigen e = solve_all(a, 2);
    ASSERT_EQ(e.info, 0);
    EXPECT_NEAR(e.values[0], 1.0, 1e-15);
    EXPECT_NEAR(e.values[1], 3.0, 1e-15);
    const double h = 1.0 / std::sqrt(2.0);
    EXPECT_NEAR(std::fabs(e.vectors[0]), h, 1e-15);
    EXPECT_NEAR(e.vectors[0] + e.vectors[1], 0.0, 1e-15);  // (1, -1)/sqrt 2 up to sign
    EXPECT_NEAR(std::fabs(e.vectors[2]), h, 1e-15);
    EXPECT_NEAR(e.vectors[2] - e.vectors[3], 0.0, 1e-15);  // (1, 1)/sqrt 2 up to sign
}

// Diagonal 3, 1, 2, 1, 3: repeated eigenvalues, each eigenvector inside the coordinates of its
// entry, and an orthonormal basis of every eigenspace, in both orders.
TEST(Householder, DiagonalWithRepeatedEntries) {
    const int n = 5;
    const double diag[n] = {3.0, 1.0, 2.0, 1.0, 3.0};
    std::vector<double> a(n * n, 0.0);
    for (int i = 0; i < n; ++i) a[i + i * n] = diag[i];
    for (int order : {-1, 1}) {
        const Eigen e = solve_all(a, n, order);
        ASSERT_EQ(e.info, 0);
        const std::vector<double> want =
            order < 0 ? std::vector<double>{1, 1, 2, 3, 3} : std::vector<double>{3, 3, 2, 1, 1};
        for (int k = 0; k < n; ++k) {
            EXPECT_EQ(e.values[k], want[k]) << k;
            for (int i = 0; i < n; ++i) {
                if (diag[i] != want[k]) {
                    EXPECT_NEAR(e.vectors[i + k * n], 0.0, 1e-12) << "order " << order << " vector " << k;
                }
            }
        }
        const auto [res, orth] = residuals(a, n, e, n);
        EXPECT_LT(res, 1e-12);
        EXPECT_LT(orth, 1e-12);
    }
}

// A block-diagonal matrix whose first element equals the first shift: the sweep meets a row that
// is already decoupled and must still end with the right spectrum.
TEST(Householder, DecoupledLeadingRow) {
    const std::vector<double> a = {-1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0};
    const Eigen e = solve_all(a, 3);
    ASSERT_EQ(e.info, 0);
    EXPECT_NEAR(e.values[0], -1.0, 1e-15);
    EXPECT_NEAR(e.values[1], -1.0, 1e-15);
    EXPECT_NEAR(e.values[2], 1.0, 1e-15);
    const auto [res, orth] = residuals(a, 3, e, 3);
    EXPECT_LT(res, 1e-14);
    EXPECT_LT(orth, 1e-14);
}

TEST(Householder, FewerVectorsThanValues) {
    const int n = 8;
    const std::vector<double> a = random_symmetric(n, 11);
    const Eigen all = solve_all(a, n);
    const Eigen none = solve(a, n, n, n, 0);
    ASSERT_EQ(none.info, 0);
    EXPECT_EQ(none.values, all.values);
    EXPECT_EQ(none.vectors[0], -999.0);
    const Eigen three = solve(a, n, n, n, 3);
    ASSERT_EQ(three.info, 0);
    const auto [res, orth] = residuals(a, n, three, 3);
    EXPECT_LT(res, 1e-13 * max_abs(a) * n);
    EXPECT_LT(orth, 1e-13);
}

// A leading dimension larger than the order: rows beyond n are neither read nor written.
TEST(Householder, LeadingDimensionLargerThanOrder) {
    const int n = 4, lda = 6;
    const std::vector<double> a = random_symmetric(n, 3);
    std::vector<double> padded(lda * n, 1e30);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) padded[i + j * lda] = a[i + j * n];
    }
    const Eigen ref = solve_all(a, n);
    const Eigen got = solve(padded, lda, n, n, n);
    ASSERT_EQ(got.info, 0);
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(got.values[k], ref.values[k]);
        for (int i = 0; i < lda; ++i) {
            if (i < n) {
                EXPECT_EQ(got.vectors[i + k * lda], ref.vectors[i + k * n]);
            } else {
                EXPECT_EQ(got.vectors[i + k * lda], -999.0);
            }
        }
    }
}

// (lda, n, nev, nvec, eps)
class Refusal : public ::testing::TestWithParam<std::tuple<int, int, int, int, double>> {};

TEST_P(Refusal, InfoStaysAndNothingIsWritten) {
    const auto [lda, n, nev, nvec, eps] = GetParam();
    const std::vector<double> a = random_symmetric(std::max(lda, 1), 9);
    const Eigen e = solve(a, lda, n, nev, nvec, eps);
    EXPECT_EQ(e.info, 300);
    for (double v : e.values) EXPECT_EQ(v, -999.0);
    for (double v : e.vectors) EXPECT_EQ(v, -999.0);
}

INSTANTIATE_TEST_SUITE_P(Arguments, Refusal,
                         ::testing::Values(std::tuple{4, 4, 4, 4, 0.0}, std::tuple{4, 4, 4, 4, 1.5},
                                           std::tuple{4, 4, 4, 4, -1e-15}, std::tuple{4, 4, 0, 0, 1e-15},
                                           std::tuple{4, 4, 5, 4, 1e-15}, std::tuple{4, 4, 4, -1, 1e-15},
                                           std::tuple{4, 4, 3, 4, 1e-15}, std::tuple{3, 4, 3, 3, 1e-15},
                                           std::tuple{1, 1, 1, 1, 1e-15}, std::tuple{4, 1, 1, 1, 1e-15}), NamedByText());

TEST(Householder, ZeroMatrixIsRefused) {
    const Eigen e = solve_all(std::vector<double>(16, 0.0), 4);
    EXPECT_EQ(e.info, 300);
}

// eps = 1 is the largest tolerance accepted; the eigenvalues it gives are crude but the call
// succeeds with n values and unit vectors.
TEST(Householder, LargestToleranceAccepted) {
    const int n = 5;
    const std::vector<double> a = random_symmetric(n, 21);
    const Eigen e = solve(a, n, n, n, n, 1.0);
    ASSERT_EQ(e.info, 0);
    for (int k = 0; k < n; ++k) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += e.vectors[i + k * n] * e.vectors[i + k * n];
        EXPECT_NEAR(s, 1.0, 1e-14);
    }
}

// Many blocks solved at once from several threads give bit for bit the serial results.
TEST(Householder, ConcurrentCallsMatchSerial) {
    const int n = 8, blocks = 32;
    std::vector<std::vector<double>> mats(blocks);
    std::vector<Eigen> serial(blocks), parallel(blocks);
    for (int b = 0; b < blocks; ++b) {
        mats[b] = random_symmetric(n, 1000 + b);
        serial[b] = solve_all(mats[b], n);
    }
#pragma omp parallel for num_threads(4) schedule(dynamic, 1) default(none) shared(mats, parallel)
    for (int b = 0; b < blocks; ++b) parallel[b] = solve_all(mats[b], n);
    for (int b = 0; b < blocks; ++b) {
        EXPECT_EQ(parallel[b].values, serial[b].values) << b;
        EXPECT_EQ(parallel[b].vectors, serial[b].vectors) << b;
    }
}

// The back-transformation with columns side by side gives every column the bits of the
// one-column version: orders below, at and above multiples of the lane width, fewer columns than
// the order, a leading dimension above the order, reflections with H = 0, columns past nvec and
// rows past n left alone.
TEST(Householder, BackTransformSideBySideIsColumnByColumn) {
    std::mt19937_64 gen(4242);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const struct {
        int n, lda, nvec;
        bool zero_scale;
    } cases[] = {{2, 2, 2, false},  {3, 3, 3, false}, {5, 5, 5, true},    {5, 7, 3, false},  {8, 8, 8, false},
                 {13, 13, 13, true}, {16, 16, 16, false}, {16, 16, 9, true}, {21, 24, 21, false}, {21, 21, 1, false}};
    for (const auto& c : cases) {
        std::vector<double> mat(static_cast<std::size_t>(c.lda) * c.n), vec(static_cast<std::size_t>(c.lda) * c.n);
        for (double& x : mat) x = u(gen) * std::ldexp(1.0, static_cast<int>(gen() % 20) - 10);
        for (double& x : vec) x = u(gen);
        if (c.zero_scale) mat[static_cast<std::size_t>((c.n / 2 - 1) * (c.lda + 1))] = 0.0;  // H of row n/2
        std::vector<double> one = vec, lanes = vec;
        back_transform(mat.data(), c.lda, c.n, c.nvec, one.data());
        back_transform_side_by_side(mat.data(), c.lda, c.n, c.nvec, lanes.data());
        if (c.n > 2) {
            EXPECT_NE(one, vec) << "n " << c.n;  // order 2 has no reflection
        }
        for (std::size_t i = 0; i < vec.size(); ++i) {
            const int col = static_cast<int>(i) / c.lda;
            const int row = static_cast<int>(i) % c.lda;
            if (col >= c.nvec || row >= c.n) {
                EXPECT_EQ(lanes[i], vec[i]) << "n " << c.n << " element " << i;
            }
            EXPECT_EQ(std::memcmp(&one[i], &lanes[i], sizeof(double)), 0)
                << "n " << c.n << " lda " << c.lda << " nvec " << c.nvec << " element " << i;
        }
    }
}

}  // namespace
