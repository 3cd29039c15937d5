// Every nucleus of the table as its own program: a short run of each ends normally with level
// tables of its 9 or 13 partial waves, the smallest basis it accepts is its largest radial level,
// and the light nuclei get through the coordinate-space stage with levels of the right nodes.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.hpp"
#include "nucleus_expectations.hpp"

namespace {

using e2e::lines_of;
using e2e::run_program;
using e2e::RunResult;
using Args = std::vector<std::string>;

std::string program(const std::string& key) { return std::string(SHF_PROGRAM_DIR) + "/" + key; }

// The row of a program: its partial waves (blocks) and its smallest ndim (largest_level).
using Row = NucleusExpectation;

// Lines of the level table that follows `title` in the structure file: header and ndim rows.
std::vector<std::string> level_table(const std::vector<std::string>& txt, const std::string& title, int ndim) {
    for (std::size_t k = 0; k + 1 + ndim < txt.size(); ++k)
        if (txt[k] == title) return {txt.begin() + static_cast<long>(k) + 1, txt.begin() + static_cast<long>(k) + 2 + ndim};
    return {};
}

class EveryProgram : public ::testing::TestWithParam<Row> {};

TEST_P(EveryProgram, ShortRunEndsNormallyWithTablesOfItsPartialWaves) {
    const Row& row = GetParam();
    const RunResult r = run_program(program(row.key), {"SLy4", "1", "1", "8", "2.0", "20", "0"});
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("----Normal termination.----"), std::string::npos) << r.out;
    const std::string stem = std::string("structure_") + row.key + "_SLy4_Clmb-On__ndim08_b20_HO20_RK00";
    ASSERT_EQ(r.files.count(stem + ".txt"), 1u) << r.out;
    const std::vector<std::string> txt = lines_of(r.files.at(stem + ".txt"));
    EXPECT_EQ(txt.at(0), std::string("# Structure of ") + row.key + " obtained in a Skyrme-Hartree-Fock calculation");
    const std::size_t header = 16u * static_cast<std::size_t>(row.blocks);
    for (const char* title : {"# Proton single-particle levels", "# Neutron single-particle levels"}) {
        const std::vector<std::string> t = level_table(txt, title, 8);
        ASSERT_EQ(t.size(), 9u) << title;
        EXPECT_EQ(t[0].size(), header) << t[0];
        EXPECT_EQ(t[0].substr(header - 16), row.blocks == 9 ? "          G92   " : "         I132   ");
        for (int i = 1; i <= 8; ++i)
            EXPECT_EQ(t[static_cast<std::size_t>(i)].size(), header + 2) << title << " level " << i;
        // The lowest s1/2 level is bound.
        std::istringstream first(t[1].substr(2));
        double s12 = 0.0;
        first >> s12;
        EXPECT_LT(s12, 0.0);
    }
    EXPECT_EQ(lines_of(r.files.at(stem + ".log")).size(), 21u);
}

TEST_P(EveryProgram, SmallestBasisIsTheLargestRadialLevel) {
    const Row& row = GetParam();
    const std::string message =
        std::string(row.key) == "Zemra" ? " Wrong argument. ndim or n\n" : " Wrong argument. ndim or n.\n";
    const RunResult refused =
        run_program(program(row.key), {"SLy4", "1", "1", std::to_string(row.largest_level - 1), "2.0", "1", "0"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, message);
    EXPECT_TRUE(refused.files.empty());
    if (row.largest_level >= 2) {  // ndim = 1 has no eigen-solver; the smallest accepted run needs 2
        const RunResult ok =
            run_program(program(row.key), {"SLy4", "1", "1", std::to_string(row.largest_level), "2.0", "1", "0"});
        EXPECT_EQ(ok.status, 0);
        EXPECT_NE(ok.out.find("----Normal termination.----"), std::string::npos) << ok.out;
    }
}

INSTANTIATE_TEST_SUITE_P(E2E, EveryProgram, ::testing::ValuesIn(nucleus_expectations),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.key).insert(0, 1, 'n'); });

// Lines of standard output without the time-stamped ones ("... hh:mm:ss mm/dd").
std::string without_stamps(const std::string& out) {
    std::string kept;
    for (const std::string& line : lines_of(out)) {
        const std::size_t n = line.size();
        if (n >= 14 && line[n - 12] == ':' && line[n - 9] == ':' && line[n - 3] == '/') continue;
        kept += line;
        kept += '\n';
    }
    return kept;
}

// 16O with the matching radius far in the tail of its deep levels: the plain Newton iteration
// fails on the proton 0s1/2 level in the first iteration; the bracketed search places it.
TEST(E2ELightNucleus, OxygenGetsThroughTheCoordinateSpaceStageWithBoundLevels) {
    const RunResult r = run_program(program("16O"), {"SLy4", "1", "0", "10", "2.0", "30", "20"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("----Normal termination.----"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" Bracketed level searches: "), std::string::npos) << r.out;
    const std::vector<std::string> txt = lines_of(r.files.at("structure_16O_SLy4_Clmb-Dir_ndim10_b20_HO30_RK20.txt"));
    for (const char* title : {"# Proton single-particle levels", "# Neutron single-particle levels"}) {
        const std::vector<std::string> t = level_table(txt, title, 10);
        ASSERT_EQ(t.size(), 11u);
        std::istringstream first(t[1].substr(2));
        double s12 = 0.0, p12 = 0.0, p32 = 0.0;
        first >> s12 >> p12 >> p32;
        // The filled 0s1/2, 0p1/2 and 0p3/2 levels are bound, in their usual order.
        EXPECT_LT(s12, -25.0) << title;
        EXPECT_LT(p32, p12) << title;
        EXPECT_LT(p12, 0.0) << title;
    }
}

struct PathCase {
    const char* key;
    Args args;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.key; }

class BothPaths : public ::testing::TestWithParam<PathCase> {};

// The fast program and its straightforward twin write the same files, also through the bracketed
// search (16O) and with 13 partial waves (208Pb); so does the fast one limited to one thread.
TEST_P(BothPaths, WriteIdenticalFiles) {
    const PathCase& c = GetParam();
    const RunResult fast = run_program(program(c.key), c.args);
    std::string twin = c.key;
    twin += "_ref";
    const RunResult ref = run_program(program(twin), c.args);
    e2e::RunOptions one_thread;
    one_thread.env.emplace(std::string("OMP_THREAD_LIMIT"), std::string("1"));
    const RunResult single = run_program(program(c.key), c.args, one_thread);
    ASSERT_EQ(fast.status, 0);
    ASSERT_EQ(fast.files.size(), 3u) << fast.out;
    EXPECT_EQ(e2e::comparable_files(fast.files), e2e::comparable_files(ref.files));
    EXPECT_EQ(e2e::comparable_files(fast.files), e2e::comparable_files(single.files));
    EXPECT_EQ(without_stamps(fast.out), without_stamps(ref.out));
}

INSTANTIATE_TEST_SUITE_P(E2E, BothPaths,
                         ::testing::Values(PathCase{"16O", {"SLy4", "1", "0", "10", "2.0", "30", "2"}},
                                           PathCase{"208Pb", {"SLy4", "1", "1", "8", "2.2", "10", "1"}}),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.key).insert(0, 1, 'n'); });

}  // namespace
