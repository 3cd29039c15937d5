// The check of the oscillator basis against the radial rule of the basis stage: every basis that
// gives a sound result passes, a basis whose functions the rule cannot represent is refused.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "shf_common.hpp"
#include "subr_calcmat_omp8.hpp"

namespace {

constexpr int nlj = 9;  // s1/2 to g9/2, the partial waves of Kilvo and Zemra

// Every ndim from 2 to 30 with every b from 1.4 to 3.0 fm in steps of 0.1 fm, and the compact bases
// b = 0.3, 0.5 and 1.0 fm (poor variational bases, but resolved: they give honest energies).
TEST(BasisResolution, UsableBasesPass) {
    for (int ndim = 2; ndim <= 30; ++ndim) {
        for (int step = 14; step <= 30; ++step) {
            const double b = step / 10.0;
            const BasisResolution res = basis_resolution({nlj, ndim, b});
            EXPECT_TRUE(res.resolved && res.contained) << "ndim " << ndim << ", b " << b << ": n " << res.n << ", l "
                                                       << res.l << ", norm " << res.norm;
        }
    }
    for (const double b : {0.3, 0.5, 1.0}) {
        const BasisResolution res = basis_resolution({nlj, 8, b});
        EXPECT_TRUE(res.resolved && res.contained) << "b " << b;
    }
    // The largest ndim at the standard b: its highest function has a norm of 1.30 on the rule.
    EXPECT_TRUE(basis_resolution({nlj, 33, 1.8}).resolved);
}

struct RefusedCase {
    const char* name;
    int ndim;
    double b;
    bool resolved;  // false: a norm above the limit; true: a lowest function below it
    int n, l;       // the function named
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class BasisRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(BasisRefused, NamesTheFirstFunctionTheRuleCannotRepresent) {
    const RefusedCase& c = GetParam();
    const BasisResolution res = basis_resolution({nlj, c.ndim, c.b});
    EXPECT_EQ(res.resolved, c.resolved);
    EXPECT_EQ(res.contained, !c.resolved);
    EXPECT_EQ(res.n, c.n);
    EXPECT_EQ(res.l, c.l);
    if (c.resolved)
        EXPECT_LT(res.norm, 1.0 - basis_norm_loss_limit);
    else
        EXPECT_FALSE(res.norm <= 1.0 + basis_norm_excess_limit);
}

INSTANTIATE_TEST_SUITE_P(Bases, BasisRefused,
                         ::testing::Values(RefusedCase{"ndim34_b18", 34, 1.8, false, 33, 4},
                                           RefusedCase{"ndim35_b18", 35, 1.8, false, 33, 4},
                                           RefusedCase{"ndim1000_b18", 1000, 1.8, false, 33, 4},
                                           RefusedCase{"ndim34_b30", 34, 3.0, false, 33, 4},
                                           RefusedCase{"ndim8_b10", 8, 10.0, true, 0, 1},
                                           RefusedCase{"ndim2_b8", 2, 8.0, true, 0, 3},
                                           RefusedCase{"ndim3_b005", 3, 0.05, true, 0, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The largest basis the check accepts at any b, which lets the programs refuse a larger one before
// allocating it. The check accepts nothing beyond about 7.1 fm (6.4 fm with 13 blocks), where the
// lowest function of the highest l reaches past 25 fm; the most functions pass just below that
// end, where the values of the functions with n in the fifties (forties) have not yet lost their
// digits. So the grid covers the whole range coarsely and its upper end finely; the bound is
// accepted at a b found by a still finer scan of that end.
struct BoundCase {
    const char* name;
    int nlj;
    double b_end;        // above it the lowest functions are refused
    double b_accepting;  // a b at which the check accepts the bound
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class LargestBasis : public ::testing::TestWithParam<BoundCase> {};

TEST_P(LargestBasis, IsRefusedOneFunctionLaterAtEveryB) {
    const BoundCase& c = GetParam();
    const int bound = largest_resolvable_ndim(c.nlj);
    // There the first function refused is the one after the bound: the bound is reached.
    const BasisResolution at_bound = basis_resolution({c.nlj, 1000, c.b_accepting});
    EXPECT_EQ(at_bound.n, bound) << "l " << at_bound.l << ", norm " << at_bound.norm;
    EXPECT_FALSE(basis_resolution({c.nlj, 1, c.b_end + 0.01}).contained);

    auto refuses_one_more = [&](double b) {
        const BasisResolution res = basis_resolution({c.nlj, bound + 1, b});
        EXPECT_FALSE(res.resolved && res.contained) << "ndim " << bound + 1 << " accepted at b " << b;
    };
    for (int k = 1; k <= 400; ++k) refuses_one_more(0.02 * k);                  // 0.02 .. 8 fm
    for (int k = 0; k <= 1000; ++k) refuses_one_more(c.b_end - 0.04 + 4e-5 * k);  // the upper end
}

INSTANTIATE_TEST_SUITE_P(Bases, LargestBasis,
                         ::testing::Values(BoundCase{"nine_blocks", 9, 7.1103, 7.092892},
                                           BoundCase{"thirteen_blocks", 13, 6.3937, 6.290452},
                                           BoundCase{"fifteen_blocks", 15, 6.1168, 6.04},
                                           BoundCase{"seventeen_blocks", 17, 5.8770, 5.8547224}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
