// The nucleus of shf: its names, the partial waves it needs, and what is refused.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "case_names.hpp"
#include "nucleus_choice.hpp"

namespace {

// One spelling that must be accepted: the text given to read_nucleus_name, the Z and N it must
// yield, the name it must be reported under, and whether it must resolve to a table row. For
// example, "Sn120", "sn120" and "50,70" all give 120Sn with no row, while "Zemra" has the same Z
// and N but keeps its own key and has a row.
struct NameCase {
    const char* text;
    int Z, N;
    const char* name;
    // Only whether the row pointer is non-null is compared, not which row it points to.
    bool row;
};

// Lets gtest print the input text in failure messages instead of the struct's raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.text; }

class NucleusNames : public ::testing::TestWithParam<NameCase> {};

// ASSERT stops the test on any reported problem, so a refused name gives one failure rather than a
// mismatch on every field.
TEST_P(NucleusNames, ReadAsRowKeyIsotopeOrZN) {
    const NameCase& c = GetParam();
    const NucleusName n = read_nucleus_name(c.text);
    ASSERT_EQ(n.problem, "");
    EXPECT_EQ(n.Z, c.Z);
    EXPECT_EQ(n.N, c.N);
    EXPECT_EQ(n.name, c.name);
    EXPECT_EQ(n.row != nullptr, c.row);
}

// Each test's name is built from its input text by spelled_name, because gtest names may hold only
// letters, digits and underscores, and texts such as "50,70" do not.
INSTANTIATE_TEST_SUITE_P(
    Names, NucleusNames,
    ::testing::Values(NameCase{"Kilvo", 50, 68, "Kilvo", true}, NameCase{"208Pb", 82, 126, "208Pb", true},
                      NameCase{"Zemra", 50, 70, "Zemra", true}, NameCase{"120Sn", 50, 70, "120Sn", false},
                      NameCase{"Sn120", 50, 70, "120Sn", false}, NameCase{"sn120", 50, 70, "120Sn", false},
                      NameCase{"50,70", 50, 70, "120Sn", false}, NameCase{"Pb208", 82, 126, "208Pb", false},
                      NameCase{"2H", 1, 1, "2H", false}, NameCase{"310Ubh", 126, 184, "310Ubh", false},
                      NameCase{"Og294", 118, 176, "294Og", false}),
    [](const auto& info) { return spelled_name(info.param.text); });

// Unlike NameCase, the test name comes from the hand-written label, since some inputs such as ""
// or "-5,3" have no usable spelling.
struct RefusedName {
    const char* label;
    const char* text;
    // Only a fragment is matched, so the wording around it may change without breaking the test.
    const char* problem;  // a part of the reason
};

void PrintTo(const RefusedName& c, std::ostream* os) { *os << c.label; }

class RefusedNucleusNames : public ::testing::TestWithParam<RefusedName> {};

// The reason must contain the fragment and must also be a single line, with no line break anywhere
// in it.
TEST_P(RefusedNucleusNames, GiveOneReason) {
    const RefusedName& c = GetParam();
    const NucleusName n = read_nucleus_name(c.text);
    EXPECT_NE(n.problem.find(c.problem), std::string::npos) << n.problem;
    EXPECT_EQ(n.problem.find('\n'), std::string::npos);
}

// The limits are checked in this order: the mass number must exceed Z ("40Sn": 40 is not above
// 50), then Z must lie in 1..126 and N in 1..184. Any text that fits none of the name forms,
// including one with a trailing blank, a negative number or three numbers, is reported as not a
// row key.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNucleusNames,
    ::testing::Values(RefusedName{"empty", "", "no nucleus given"},
                      RefusedName{"unknown_symbol", "Xx120", "unknown element symbol \"Xx\""},
                      RefusedName{"symbol_first_unknown", "120Qq", "unknown element symbol \"Qq\""},
                      RefusedName{"digits_only", "120", "is not a row key"},
                      RefusedName{"symbol_only", "Sn", "is not a row key"},
                      RefusedName{"blank_inside", "120 Sn", "is not a row key"},
                      RefusedName{"mixed", "1e2Sn", "is not a row key"},
                      RefusedName{"key_with_trailing_blank", "Kilvo ", "is not a row key"},
                      RefusedName{"mass_number_below_Z", "40Sn", "mass number 40 is not above Z = 50"},
                      RefusedName{"mass_number_equal_to_Z", "1H", "mass number 1 is not above Z = 1"},
                      RefusedName{"no_protons", "0,8", "Z = 0 is outside 1..126"},
                      RefusedName{"no_neutrons", "8,0", "N = 0 is outside 1..184"},
                      RefusedName{"Z_too_large", "127,200", "Z = 127 is outside"},
                      RefusedName{"N_too_large", "50,185", "N = 185 is outside"},
                      RefusedName{"negative", "-5,3", "is not a row key"},
                      RefusedName{"three_numbers", "50,70,1", "is not a row key"}),
    [](const auto& info) { return std::string(info.param.label); });

// The partial waves of a nucleus filled by energy: those of its shells (needed) and of the next shell
// of either kind (default, at least the nine up to g9/2); and the smallest basis.
struct BlocksCase {
    const char* name;
    int Z, N;
    // The number of blocks required, the number chosen by default, and the smallest number of
    // radial levels, in the order the three functions are checked below.
    int needed, by_default, smallest_ndim;
};

void PrintTo(const BlocksCase& c, std::ostream* os) { *os << c.name; }

class PartialWaves : public ::testing::TestWithParam<BlocksCase> {};

TEST_P(PartialWaves, FollowTheShellsOfTheLastNucleons) {
    const BlocksCase& c = GetParam();
    EXPECT_EQ(blocks_needed(c.Z, c.N), c.needed);
    EXPECT_EQ(blocks_default(c.Z, c.N), c.by_default);
    EXPECT_EQ(smallest_ndim_by_shells(c.Z, c.N), c.smallest_ndim);
}

// The default is the larger of 9 and the needed count plus 2, so 4He, 16O and 42Ca all default to
// 9, while 120Sn gives 11 + 2 = 13.
INSTANTIATE_TEST_SUITE_P(
    Nuclei, PartialWaves,
    ::testing::Values(BlocksCase{"n4He", 2, 2, 1, 9, 1}, BlocksCase{"n16O", 8, 8, 3, 9, 1},
                      BlocksCase{"n42Ca", 20, 22, 7, 9, 2}, BlocksCase{"n120Sn", 50, 70, 11, 13, 3},
                      BlocksCase{"n208Pb", 82, 126, 13, 15, 3}, BlocksCase{"n210Pb", 82, 128, 15, 17, 4},
                      BlocksCase{"Z126_N184", 126, 184, 15, 17, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The request is given positionally as the nucleus text, the occupation text, and a requested
// block count, where 0 leaves the choice of count to resolve_nucleus.
struct RequestCase {
    const char* name;
    NucleusRequest request;
    // When the request is refused, rule and nlj are left value-initialised and are not checked.
    const char* problem;  // "" when accepted
    OccupationRule rule;
    int nlj;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class NucleusRequests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(NucleusRequests, ChooseTheOccupationAndTheBlocks) {
    const RequestCase& c = GetParam();
    const NucleusResolution r = resolve_nucleus(c.request);
    // Tests whether the expected problem string is non-empty; for a refusal, only the reason is
    // checked and the returned choice is ignored.
    if (*c.problem != '\0') {
        EXPECT_NE(r.problem.find(c.problem), std::string::npos) << r.problem;
        return;
    }
    ASSERT_EQ(r.problem, "");
    EXPECT_EQ(r.choice.occupation, c.rule);
    EXPECT_EQ(r.choice.nlj, c.nlj);
}

// An empty occupation gives table for a row key and energy for any other name; Kilvo gets 9 blocks
// by table but 13 by energy. A requested count is accepted from the needed count up to 17, so 9 is
// refused for 120Sn, which needs 11, and 18 is refused for any nucleus.
INSTANTIATE_TEST_SUITE_P(
    Requests, NucleusRequests,
    ::testing::Values(
        RequestCase{"row_key_keeps_its_table", {"Kilvo", "", 0}, "", OccupationRule::table, 9},
        RequestCase{"row_key_by_energy", {"Kilvo", "energy", 0}, "", OccupationRule::energy, 13},
        RequestCase{"isotope_by_energy", {"120Sn", "", 0}, "", OccupationRule::energy, 13},
        RequestCase{"row_with_more_waves", {"16O", "table", 13}, "", OccupationRule::table, 13},
        RequestCase{"fewest_waves_of_the_shells", {"120Sn", "", 11}, "", OccupationRule::energy, 11},
        RequestCase{"table_needs_a_row", {"120Sn", "table", 0}, "--occupation table needs a row key", {}, 0},
        RequestCase{"unknown_rule", {"120Sn", "bcs", 0}, "--occupation \"bcs\": choose energy or table", {}, 0},
        RequestCase{"waves_below_the_shells", {"120Sn", "", 9}, "needs from 11 (up to h11/2)", {}, 0},
        RequestCase{"waves_below_the_row", {"208Pb", "", 12}, "needs from 13 (up to i13/2)", {}, 0},
        RequestCase{"waves_above_the_tables", {"120Sn", "", 18}, "to 17 (up to k17/2)", {}, 0},
        RequestCase{"bad_name", {"Xy3", "", 0}, "--nucleus \"Xy3\": unknown element symbol", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Each element row must survive the round trip from symbol to number and from number back to
// symbol.
TEST(Elements, SymbolsAndNumbersAgree) {
    for (const ElementRow& e : element_table) {
        EXPECT_EQ(element_number(e.symbol), e.Z);
        EXPECT_EQ(element_symbol(e.Z), e.symbol);
    }
    EXPECT_EQ(element_symbol(Z_largest), "Ubh");
    // One past the largest Z gives an empty symbol, and "PB" shows that symbol lookup ignores
    // case.
    EXPECT_EQ(element_symbol(Z_largest + 1), "");
    EXPECT_EQ(element_number("PB"), 82);
}

}  // namespace
