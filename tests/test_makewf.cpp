// Radial mesh of the coordinate-space stage and tabulation of basis eigenvectors on it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shf_common.hpp"
#include "subr_makewf.hpp"
#include "subr_misc.hpp"

namespace {

constexpr int kOut = 100, kIn = 100, kNr = kOut + kIn + 1;

std::vector<double> program_mesh() {
    std::vector<double> rr(kNr);
    makexx(1e-30, 25.0, 6.5, kOut, kIn, rr.data());
    return rr;
}

TEST(Mesh, ProgramMeshEndsMatchingPointAndSteps) {
    const std::vector<double> rr = program_mesh();
    EXPECT_EQ(rr[0], 1e-30);
    EXPECT_EQ(rr[100], 6.500000000000012);  // accumulated sum, not 6.5
    EXPECT_EQ(rr[200], 25.0);
    for (int i = 1; i < kNr; ++i) {
        const double h = rr[i] - rr[i - 1];
        EXPECT_NEAR(h, i <= kOut ? 0.065 : 0.185, 1e-12) << "step " << i;
    }
    // rr(16) is the last point below 1 fm.
    EXPECT_LT(rr[15], 1.0);
    EXPECT_GE(rr[16], 1.0);
}

// Exactly representable steps show the index order of both segments; the downward segment's
// own copy of the matching point is dropped.
TEST(Mesh, SegmentsInIndexOrder) {
    std::vector<double> m(8, -1.0);
    makexx(0.0, 10.0, 4.0, 4, 3, m.data());
    EXPECT_EQ(m, (std::vector<double>{0.0, 1.0, 2.0, 3.0, 4.0, 6.0, 8.0, 10.0}));
    // Outer segment built downward: its points are rmax - k h, not rmatch + k h.
    std::vector<double> m2(4);
    makexx(0.0, 1.0, 0.5, 1, 2, m2.data());
    const double h = (0.5 - 1.0) / 2;
    EXPECT_EQ(m2[2], 1.0 + h);
    EXPECT_EQ(m2[3], 1.0);
}

// A small basis with coefficients of mixed signs, including a level with all coefficients zero
// and levels that come out negative at rr(16).
struct Basis {
    int nb = 3;
    int ndim = 3;
    int llist[3] = {0, 1, 4};
    double b = 1.8;
    std::vector<double> vp, vn;
    Basis() : vp(ndim * ndim * nb), vn(ndim * ndim * nb) {
        for (int lj = 1; lj <= nb; ++lj)
            for (int k = 1; k <= ndim; ++k)
                for (int n = 1; n <= ndim; ++n) {
                    vp[at3(n, k, lj, ndim, ndim)] = std::sin(1.3 * n + 2.1 * k + 0.7 * lj);
                    vn[at3(n, k, lj, ndim, ndim)] = std::cos(0.9 * n - 1.7 * k + 0.4 * lj);
                }
        for (int n = 1; n <= ndim; ++n) vp[at3(n, 2, 1, ndim, ndim)] = 0.0;  // an empty level
        vn[at3(1, 1, 1, ndim, ndim)] = -1.0;  // the lowest s level starts negative
        vn[at3(2, 1, 1, ndim, ndim)] = 0.0;
        vn[at3(3, 1, 1, ndim, ndim)] = 0.0;
    }
};

struct Tabulated {
    std::vector<double> rr, wf;
};

Tabulated tabulate(const Basis& B) {
    Tabulated t{std::vector<double>(kNr), std::vector<double>(static_cast<std::size_t>(kNr) * 3 * B.ndim * B.nb * 2, -99.0)};
    makewf(B.nb, B.llist, B.ndim, B.b, B.vp.data(), B.vn.data(), 1e-30, 25.0, 6.5, kOut, kIn, t.rr.data(), t.wf.data());
    return t;
}

// u, du/dr, d2u/dr2 of one level straight from the radial functions.
void direct(const Basis& B, const std::vector<double>& vec, int k, int lj, double r, double out[3]) {
    const int l = B.llist[lj - 1];
    out[0] = out[1] = out[2] = 0.0;
    for (int n = 0; n < B.ndim; ++n) {
        const double c = vec[at3(n + 1, k, lj, B.ndim, B.ndim)];
        out[0] = out[0] + c * rnl(n, l, B.b, r) * r;
        out[1] = out[1] + c * (rnl(n, l, B.b, r) + r * ddrrnl(n, l, B.b, r));
        out[2] = out[2] + c * (2.0 * ddrrnl(n, l, B.b, r) + r * d2dr2rnl(n, l, B.b, r));
    }
}

TEST(Tabulation, EqualsDirectSumsWithPhaseFixedAtLastPointBelowOneFm) {
    const Basis B;
    const Tabulated t = tabulate(B);
    EXPECT_EQ(t.rr, program_mesh());
    const OrbitalView<const double> wf{t.wf.data(), kNr, B.ndim, B.nb};
    int flipped = 0;
    for (int q = 1; q <= 2; ++q)
        for (int lj = 1; lj <= B.nb; ++lj)
            for (int k = 1; k <= B.ndim; ++k) {
                const std::vector<double>& vec = q == 1 ? B.vp : B.vn;
                double at16[3];
                direct(B, vec, k, lj, t.rr[15], at16);
                const double sign = at16[0] < 0.0 ? -1.0 : 1.0;
                flipped += sign < 0.0;
                for (int i = 1; i <= kNr; ++i) {
                    double d[3];
                    direct(B, vec, k, lj, t.rr[i - 1], d);
                    for (int col = 1; col <= 3; ++col)
                        ASSERT_EQ(wf(i, col, k, lj, q), sign * d[col - 1])
                            << "q " << q << " lj " << lj << " k " << k << " i " << i << " col " << col;
                }
                EXPECT_GE(wf(16, 1, k, lj, q), 0.0);
            }
    EXPECT_GT(flipped, 0);  // the fixture exercises the phase rule
    // The flipped s level is the positive oscillator function again.
    EXPECT_EQ(wf(16, 1, 1, 1, 2), rnl(0, 0, B.b, t.rr[15]) * t.rr[15]);
}

TEST(Tabulation, ZeroLevelStaysPositiveZero) {
    const Basis B;
    const Tabulated t = tabulate(B);
    const OrbitalView<const double> wf{t.wf.data(), kNr, B.ndim, B.nb};
    for (int i = 1; i <= kNr; ++i)
        for (int col = 1; col <= 3; ++col) {
            EXPECT_EQ(wf(i, col, 2, 1, 1), 0.0);
            EXPECT_FALSE(std::signbit(wf(i, col, 2, 1, 1))) << "i " << i << " col " << col;
        }
}

// The three columns are u and its first two derivatives: compare with central differences
// of u itself (analytic derivatives of the oscillator functions, u = r R).
TEST(Tabulation, ColumnsAreConsistentDerivatives) {
    const Basis B;
    const Tabulated t = tabulate(B);
    const OrbitalView<const double> wf{t.wf.data(), kNr, B.ndim, B.nb};
    const double h = 1e-4;
    for (int lj = 1; lj <= B.nb; ++lj)
        for (int i : {5, 16, 60, 101, 130}) {
            const double r = t.rr[i - 1];
            double m[3], p[3], c[3];
            direct(B, B.vp, 3, lj, r - h, m);
            direct(B, B.vp, 3, lj, r + h, p);
            direct(B, B.vp, 3, lj, r, c);
            double at16[3];
            direct(B, B.vp, 3, lj, t.rr[15], at16);
            const double s = at16[0] < 0.0 ? -1.0 : 1.0;
            const double du = (p[0] - m[0]) / (2 * h);
            const double d2u = (p[0] - 2 * c[0] + m[0]) / (h * h);
            EXPECT_NEAR(wf(i, 2, 3, lj, 1), s * du, 1e-6) << "lj " << lj << " i " << i;
            EXPECT_NEAR(wf(i, 3, 3, lj, 1), s * d2u, 1e-4) << "lj " << lj << " i " << i;
        }
}

}  // namespace
