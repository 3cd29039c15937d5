// The nucleus table is checked when the build is configured: a bad row stops the configuration
// with one line naming the table, the line and the fault. The check runs here in CMake's script
// mode on a copy of the table with one row added.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "e2e_util.hpp"
#include "scratch_dir.hpp"

namespace {

// Both paths are rooted at SHF_SOURCE_DIR, so the test reads the real table and checker from the
// source tree, not copies in the build tree.
const std::string table = std::string(SHF_SOURCE_DIR) + "/data/nuclei.tsv";
const std::string module = std::string(SHF_SOURCE_DIR) + "/cmake/NucleusTable.cmake";

// The checker's verdict on the table with `row` added as its last line: status and standard error.
e2e::RunResult check_with_row(const std::string& row, int& line) {
    std::string text = e2e::read_file(table);
    // The appended row ends up on the line after the table's last one, and that number must appear
    // in the checker's message.
    line = static_cast<int>(e2e::lines_of(text).size()) + 1;
    const std::string copy = scratch::path("nuclei.tsv");
    // Binary mode writes the table bytes unchanged, so the line count taken above matches what the
    // checker sees.
    std::ofstream(copy, std::ios::binary) << text << row << "\n";
    return e2e::run_program(SHF_CMAKE_COMMAND, {"-DNUCLEI_TSV=" + copy, "-DSHOWN_AS=data/nuclei.tsv", "-P", module});
}

TEST(E2ENucleusTableCheck, TheShippedTablePasses) {
    const e2e::RunResult r =
        e2e::run_program(SHF_CMAKE_COMMAND, {"-DNUCLEI_TSV=" + table, "-DSHOWN_AS=data/nuclei.tsv", "-P", module});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// The row is tab-separated as key, A, proton orbitals, neutron orbitals. The fault is the text
// expected after the "file:line: " prefix.
struct BadRow {
    const char* name;
    const char* row;
    const char* fault;
};

void PrintTo(const BadRow& c, std::ostream* os) { *os << c.name; }

class E2ENucleusTableRow : public ::testing::TestWithParam<BadRow> {};

TEST_P(E2ENucleusTableRow, StopsTheConfigurationNamingTheLine) {
    const BadRow& c = GetParam();
    int line = 0;
    const e2e::RunResult r = check_with_row(c.row, line);
    EXPECT_NE(r.status, 0);
    // Only the first line of standard error is compared, because any lines CMake adds after the
    // message are not fixed. If there is no line break, find returns npos and substr takes the
    // whole text.
    const std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(first, "data/nuclei.tsv:" + std::to_string(line) + ": " + c.fault);
}



// Each row breaks one rule. In the first, the listed proton orbitals hold 2+2+2+4+4+6 = 20 and the
// neutron orbitals add 8 more for 28, so A = 48 instead of 42. The duplicate_key row reuses 16O,
// which is already a key in the table. Faults found before a row's key is known, such as a missing
// column, carry no "row X:" prefix.
INSTANTIATE_TEST_SUITE_P(
    Rows, E2ENucleusTableRow,
    ::testing::Values(
        BadRow{"A_not_the_orbitals_sum", "42Ca\t42\t0s1/2, 1s1/2, 0p1/2, 0p3/2, 0d3/2, 0d5/2\t0s1/2, 1s1/2, 0p1/2, 0p3/2, "
                                         "0d3/2, 0d5/2, 0f7/2",
               "row 42Ca: A = 42, but its orbitals hold Z = 20 and N = 28 (A = 48)"},
        BadRow{"malformed_label", "41Ca\t41\t0s1/2\t0f7/2(1)",
               "row 41Ca: malformed neutron orbital label \"0f7/2(1)\" (expected n_r, l, 2j/2, e.g. 0f7/2)"},
        BadRow{"j_not_l_plus_or_minus_a_half", "X\t8\t0d7/2\t0s1/2", "row X: proton orbital \"0d7/2\": j is not l +- 1/2"},
        BadRow{"s_with_j_below", "X\t2\t0s1/2\t0s-1/2", "row X: malformed neutron orbital label \"0s-1/2\" (expected n_r, l, 2j/2, e.g. 0f7/2)"},
        BadRow{"unknown_wave", "X\t4\t0s1/2\t0x1/2", "row X: neutron orbital \"0x1/2\": no partial wave \"x\" (s p d f g h i j k)"},
        BadRow{"orbital_twice", "X\t6\t0s1/2, 0s1/2\t0s1/2", "row X: proton orbital \"0s1/2\" is listed twice"},
        BadRow{"empty_label", "X\t4\t0s1/2,\t0s1/2", "row X: an empty orbital label in the proton list"},
        BadRow{"missing_column", "X\t4\t0s1/2", "expected 4 tab-separated columns (key, A, protons, neutrons), found 3"},
        BadRow{"duplicate_key", "16O\t16\t0s1/2, 0p1/2, 0p3/2\t0s1/2, 0p1/2, 0p3/2", "key \"16O\" is the key of an earlier row"},
        BadRow{"A_not_a_number", "X\tfour\t0s1/2\t0s1/2", "row X: A \"four\" is not a whole number"},
        BadRow{"key_with_a_blank", "X Y\t4\t0s1/2\t0s1/2",
               "key \"X Y\": a program name of letters, digits and _ . + - is expected"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
