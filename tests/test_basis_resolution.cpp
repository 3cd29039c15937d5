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
            const BasisResolution res = basis_resolution(nlj, llist, ndim, b);
            EXPECT_TRUE(res.resolved && res.contained) << "ndim " << ndim << ", b " << b << ": n " << res.n << ", l "
                                                       << res.l << ", norm " << res.norm;
        }
    }
    for (const double b : {0.3, 0.5, 1.0}) {
        const BasisResolution res = basis_resolution(nlj, llist, 8, b);
        EXPECT_TRUE(res.resolved && res.contained) << "b " << b;
    }
    // The largest ndim at the standard b: its highest function has a norm of 1.30 on the rule.
    EXPECT_TRUE(basis_resolution(nlj, llist, 33, 1.8).resolved);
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
    const BasisResolution res = basis_resolution(nlj, llist, c.ndim, c.b);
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

}  // namespace
