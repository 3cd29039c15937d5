// The force table: selection by padded name, exact parameter values, refusal of unknown names.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "case_names.hpp"
#include "shf_common.hpp"
#include "subr_Skyrme_params.hpp"

namespace {

struct Row {
    const char* name;
    double alpha, t0, t1, t2, t3, x0, x1, x2, x3, W0;
};

// The published parameter sets, independent of the table in the library.
const Row kRows[] = {
    {"SI", 1.0, -1057.3, 235.9, -100.0, 14463.5, 0.56, 0.0, 0.0, 1.0, 120.0},
    {"SII", 1.0, -1169.9, 585.6, -27.1, 9331.1, 0.34, 0.0, 0.0, 1.0, 105.0},
    {"SIII", 1.0, -1128.75, 395.0, -95.0, 14000.0, 0.45, 0.0, 0.0, 1.0, 120.0},
    {"SLy4", 1.0 / 6.0, -2488.91, 486.818, -546.395, 13777.0, 0.834, -0.344, -1.0, 1.354, 123.0},
    {"SkMs", 1.0 / 6.0, -2645.0, 410.0, -135.0, 15595.0, 0.09, 0.0, 0.0, 0.0, 130.0},
    {"T", 1.0 / 3.0, -1788.9, 301.5, 502.5, 12764.0, 0.353, -2.5, -1.7, 0.475, 130.0},
    {"LQCD_K13840", 1.0 / 6.0, -1029.1285701330166, -46.96765120330295, 0.0, 5739.378637356993, 0.14098524559928963,
     0.2870698051664302, 0.0, 0.05514741592722829, 0.0},
};

void load(const std::string& name, SkyrmeParameterRecord& s) {
    skyrme_params(name, s.alpha, s.t0, s.t1, s.t2, s.t3, s.x0, s.x1, s.x2, s.x3, s.W0);
}

void expect_row(const SkyrmeParameterRecord& s, const Row& row) {
    // Bit-exact: every entry is the double nearest to the published decimal.
    EXPECT_EQ(s.alpha, row.alpha);
    EXPECT_EQ(s.t0, row.t0);
    EXPECT_EQ(s.t1, row.t1);
    EXPECT_EQ(s.t2, row.t2);
    EXPECT_EQ(s.t3, row.t3);
    EXPECT_EQ(s.x0, row.x0);
    EXPECT_EQ(s.x1, row.x1);
    EXPECT_EQ(s.x2, row.x2);
    EXPECT_EQ(s.x3, row.x3);
    EXPECT_EQ(s.W0, row.W0);
}

class ForceRowTest : public ::testing::TestWithParam<Row> {};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// Every name selects its own row, whether given bare or blank-padded to 20 characters; in
// particular "SII" is not taken for "SI" and "T" is accepted.
TEST_P(ForceRowTest, NameSelectsItsRowBareAndPadded) {
    const Row& row = GetParam();
    for (const std::string& name : {std::string(row.name), (std::string(row.name) + std::string(20, ' ')).substr(0, 20)}) {
        SCOPED_TRACE("name '" + name + "'");
        SkyrmeParameterRecord s{-7, -7, -7, -7, -7, -7, -7, -7, -7, -7};
        load(name, s);
        expect_row(s, row);
    }
}

INSTANTIATE_TEST_SUITE_P(AllForces, ForceRowTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(ForceTable, FractionalExponentsAreTheQuotientsOfOne) {
    SkyrmeParameterRecord s{};
    load("SkMs", s);
    EXPECT_EQ(s.alpha, 1.0 / 6.0);
    EXPECT_EQ(s.x3, 0.0);
    load("T", s);
    EXPECT_EQ(s.alpha, 1.0 / 3.0);
    load("SI", s);
    EXPECT_EQ(s.alpha, 1.0);
    EXPECT_EQ(s.x3, 1.0);
}

// Unknown names stop the run with the routine's message and leave all ten outputs untouched.
// The outputs live in shared memory so that the parent sees what the stopped child wrote.
class UnknownForceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UnknownForceTest, StopsWithMessageAndWritesNothing) {
    GTEST_FLAG_SET(death_test_style, "fast");
    void* mem = mmap(nullptr, sizeof(SkyrmeParameterRecord), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto* s = new (mem) SkyrmeParameterRecord{-7, -7, -7, -7, -7, -7, -7, -7, -7, -7};
    const std::string name = GetParam();
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            load(name, *s);
        },
        ::testing::ExitedWithCode(2), "^ Wrong input in subr_skyrme_params\\.\n");
    for (double v : {s->alpha, s->t0, s->t1, s->t2, s->t3, s->x0, s->x1, s->x2, s->x3, s->W0}) EXPECT_EQ(v, -7.0);
    munmap(mem, sizeof(SkyrmeParameterRecord));
}

INSTANTIATE_TEST_SUITE_P(Names, UnknownForceTest,
                         ::testing::Values("sly4", " SLy4", "SLy", "SLy4x", "SLY4", "", "LQCD", "S I"), NamedByText());

}  // namespace
