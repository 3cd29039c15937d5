// Command-line reading: free-format conversion of the capture fields, the file-name fields, the
// Coulomb tag, and the configuration a valid command line produces.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_names.hpp"
#include "run_config.hpp"
#include "shf_common.hpp"

namespace {

// ---------------------------------------------------------------------------------------------
// Integers: optional sign and digits; the value ends at a blank, comma, slash or the field end.

struct IntegerCase {
    // The text exactly as it would sit in the input field, trailing blanks included, so each case
    // also shows where the value stops.
    const char* field;
    // The reader must report this status, and for every status other than ok it must leave its
    // target untouched.
    ItemStatus status;
    int value;  // expected value when status is ok
};

// Quotes the field, so a case that fails shows its leading and trailing blanks in the test output.
void PrintTo(const IntegerCase& c, std::ostream* os) { *os << '"' << c.field << '"'; }

class IntegerItem : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerItem, ReadsLikeAListDirectedRead) {
    const IntegerCase& c = GetParam();
    // -777 is a sentinel that no case expects as a result, so a read that writes its target and
    // then reports a failure is caught by the else branch.
    int v = -777;
    EXPECT_EQ(read_integer_item(c.field, v), c.status) << "field \"" << c.field << "\"";
    // The value is only checked on success; on failure the only thing checked is that the sentinel
    // survived.
    if (c.status == ItemStatus::ok)
        EXPECT_EQ(v, c.value) << "field \"" << c.field << "\"";
    else
        EXPECT_EQ(v, -777) << "a failed read must leave the target unchanged";
}

// The cases cover leading blanks and a tab, signs and a leading zero, and a value cut at a comma,
// slash or blank ("8,5" gives 8). Repeat counts r*c give c ("2*7" is 7), while "0*7" and "*7" are
// bad form and "3*" with no constant is a null value. They also cover the exact int limits and one
// past them as overflow, and all blanks (empty) versus a leading comma or slash (null). The
// minimum is written -2147483647 - 1 so that it stays an int expression.
INSTANTIATE_TEST_SUITE_P(
    Fields, IntegerItem,
    ::testing::Values(IntegerCase{"8    ", ItemStatus::ok, 8}, IntegerCase{"   16", ItemStatus::ok, 16},
                      IntegerCase{"+12  ", ItemStatus::ok, 12}, IntegerCase{"-3   ", ItemStatus::ok, -3},
                      IntegerCase{"08   ", ItemStatus::ok, 8}, IntegerCase{"8,5  ", ItemStatus::ok, 8},
                      IntegerCase{"8/   ", ItemStatus::ok, 8}, IntegerCase{"8 9  ", ItemStatus::ok, 8},
                      IntegerCase{"\t7   ", ItemStatus::ok, 7}, IntegerCase{"2*7  ", ItemStatus::ok, 7},
                      IntegerCase{"2147483647", ItemStatus::ok, 2147483647},
                      IntegerCase{"-2147483648", ItemStatus::ok, -2147483647 - 1},
                      IntegerCase{"2147483648", ItemStatus::overflow, 0},
                      IntegerCase{"-99999999999999999999", ItemStatus::overflow, 0},
                      IntegerCase{"8.5  ", ItemStatus::bad_form, 0}, IntegerCase{"8e1  ", ItemStatus::bad_form, 0},
                      IntegerCase{"abc  ", ItemStatus::bad_form, 0}, IntegerCase{"8x   ", ItemStatus::bad_form, 0},
                      IntegerCase{"+    ", ItemStatus::bad_form, 0}, IntegerCase{"--1  ", ItemStatus::bad_form, 0},
                      IntegerCase{"0*7  ", ItemStatus::bad_form, 0}, IntegerCase{"*7   ", ItemStatus::bad_form, 0},
                      IntegerCase{"     ", ItemStatus::empty, 0}, IntegerCase{"", ItemStatus::empty, 0},
                      IntegerCase{",8   ", ItemStatus::null_value, 0},
                      IntegerCase{"  ,8 ", ItemStatus::null_value, 0},
                      IntegerCase{"/    ", ItemStatus::null_value, 0},
                      IntegerCase{"3*   ", ItemStatus::null_value, 0}),
    NamedBySpelling());

// ---------------------------------------------------------------------------------------------
// Reals: Fortran forms, including exponent letters d/D and an exponent given by its sign alone.

struct RealCase {
    const char* field;
    ItemStatus status;
    // Compared with EXPECT_EQ, so the parse must give exactly the double the literal denotes:
    // "1.800" must equal 1.8 bit for bit.
    double value;
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << '"' << c.field << '"'; }

class RealItem : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealItem, ReadsLikeAListDirectedRead) {
    const RealCase& c = GetParam();
    // Same sentinel scheme as for integers: only a successful read may change v.
    double v = -777.0;
    EXPECT_EQ(read_real_item(c.field, v), c.status) << "field \"" << c.field << "\"";
    if (c.status == ItemStatus::ok)
        EXPECT_EQ(v, c.value) << "field \"" << c.field << "\"";
    else
        EXPECT_EQ(v, -777.0) << "a failed read must leave the target unchanged";
}

// Exponents may use e, E, d or D, or be given by their sign alone ("1.5+1" is 15, "1.5-1" is
// 0.15), and the point may lead or trail. A dangling exponent, a second point or a second exponent
// is bad form. nan, inf and a value past the double range such as 1e999 report not_finite instead
// of being stored.
INSTANTIATE_TEST_SUITE_P(
    Fields, RealItem,
    ::testing::Values(RealCase{"1.8  ", ItemStatus::ok, 1.8}, RealCase{"1.875", ItemStatus::ok, 1.875},
                      RealCase{"1.800", ItemStatus::ok, 1.8}, RealCase{"  2  ", ItemStatus::ok, 2.0},
                      RealCase{".5   ", ItemStatus::ok, 0.5}, RealCase{"5.   ", ItemStatus::ok, 5.0},
                      RealCase{"-0.5 ", ItemStatus::ok, -0.5}, RealCase{"+2.5 ", ItemStatus::ok, 2.5},
                      RealCase{"1e1  ", ItemStatus::ok, 10.0}, RealCase{"1E+1 ", ItemStatus::ok, 10.0},
                      RealCase{"1d1  ", ItemStatus::ok, 10.0}, RealCase{"1D-1 ", ItemStatus::ok, 0.1},
                      RealCase{"1.5+1", ItemStatus::ok, 15.0}, RealCase{"1.5-1", ItemStatus::ok, 0.15},
                      RealCase{"1.8,2", ItemStatus::ok, 1.8}, RealCase{"1.8/ ", ItemStatus::ok, 1.8},
                      RealCase{"2*1.8", ItemStatus::ok, 1.8}, RealCase{"abc  ", ItemStatus::bad_form, 0.0},
                      RealCase{".    ", ItemStatus::bad_form, 0.0}, RealCase{"1e   ", ItemStatus::bad_form, 0.0},
                      RealCase{"1e+  ", ItemStatus::bad_form, 0.0}, RealCase{"e5   ", ItemStatus::bad_form, 0.0},
                      RealCase{"1.8x ", ItemStatus::bad_form, 0.0}, RealCase{"1.8.0", ItemStatus::bad_form, 0.0},
                      RealCase{"1e5e1", ItemStatus::bad_form, 0.0}, RealCase{"nan  ", ItemStatus::not_finite, 0.0},
                      RealCase{"NaN  ", ItemStatus::not_finite, 0.0}, RealCase{"inf  ", ItemStatus::not_finite, 0.0},
                      RealCase{"-Inf ", ItemStatus::not_finite, 0.0},
                      RealCase{"1e999", ItemStatus::not_finite, 0.0}, RealCase{"     ", ItemStatus::empty, 0.0},
                      RealCase{",1.8 ", ItemStatus::null_value, 0.0},
                      RealCase{"/    ", ItemStatus::null_value, 0.0}), NamedBySpelling());

// ---------------------------------------------------------------------------------------------
// File-name fields: "(i2)" with the blank-to-zero rule for ndim, n and m; trunc(10 b) for b.

struct NameFieldCase {
    // A long long, so values far outside the two columns can be handed in to test the overflow
    // mark.
    long long value;
    // With blanks filled by zeros: 8 becomes "08", 0 becomes "00".
    const char* filled;  // ndim, n, m
    const char* plain;   // as "(i2)" writes it
};

void PrintTo(const NameFieldCase& c, std::ostream* os) { *os << c.value; }

class NameField : public ::testing::TestWithParam<NameFieldCase> {};

// Two columns hold 0 to 99 and -1 to -9; 100 and -10 need three characters and give "**" in both
// forms. A negative value has no blank to fill, so both forms agree.
TEST_P(NameField, TwoColumnsWithBlanksMadeZero) {
    const NameFieldCase& c = GetParam();
    EXPECT_EQ(name_field(c.value, true), c.filled);
    EXPECT_EQ(name_field(c.value, false), c.plain);
}

INSTANTIATE_TEST_SUITE_P(Values, NameField,
                         ::testing::Values(NameFieldCase{8, "08", " 8"}, NameFieldCase{0, "00", " 0"},
                                           NameFieldCase{5, "05", " 5"}, NameFieldCase{16, "16", "16"},
                                           NameFieldCase{99, "99", "99"}, NameFieldCase{100, "**", "**"},
                                           NameFieldCase{-1, "-1", "-1"}, NameFieldCase{-9, "-9", "-9"},
                                           NameFieldCase{-10, "**", "**"}), NamedByText());

struct BFieldCase {
    // Multiplied by ten and truncated toward zero before the two-column formatting, with no zero
    // filling.
    double b;
    const char* field;
};

void PrintTo(const BFieldCase& c, std::ostream* os) { *os << c.b; }

class BNameField : public ::testing::TestWithParam<BFieldCase> {};

// The field is compared with the same text for both the value and the failure message, so a
// mismatch shows b as well.
TEST_P(BNameField, IntegerPartOfTenB) { EXPECT_EQ(b_name_field(GetParam().b), GetParam().field) << GetParam().b; }

// 1.875 and 1.8 both give 18 and 2.05 gives 20, since the fraction of 10 b is dropped. 0.8 gives "
// 8", keeping the blank, and -0.95 gives -9, truncating toward zero. 10.0 reaches 100 and
// overflows to "**", and 1e300 and 3e9, beyond the int range, also give "**".
INSTANTIATE_TEST_SUITE_P(Values, BNameField,
                         ::testing::Values(BFieldCase{1.8, "18"}, BFieldCase{2.05, "20"}, BFieldCase{0.8, " 8"},
                                           BFieldCase{1.875, "18"}, BFieldCase{0.05, " 0"}, BFieldCase{9.99, "99"},
                                           BFieldCase{10.0, "**"}, BFieldCase{-0.5, "-5"}, BFieldCase{-0.95, "-9"},
                                           BFieldCase{-1.0, "**"}, BFieldCase{1.0e300, "**"},
                                           BFieldCase{-1.0e300, "**"}, BFieldCase{3.0e9, "**"}), NamedByText());

// The three tags are each nine characters, "_Clmb-On_" padded with an underscore, so the base
// names line up.
TEST(CoulombTag, OnlyThreePairsHaveATag) {
    EXPECT_EQ(coulomb_tag(0, 0), "_Clmb-Off");
    EXPECT_EQ(coulomb_tag(1, 0), "_Clmb-Dir");
    EXPECT_EQ(coulomb_tag(1, 1), "_Clmb-On_");
    // Exchange without the direct term, and any value other than 0 or 1 in either switch, give an
    // empty tag.
    for (const auto& [c, e] : std::vector<std::pair<int, int>>{{0, 1}, {2, 0}, {1, 2}, {-1, 0}, {0, -1}, {2, 2}})
        EXPECT_EQ(coulomb_tag(c, e), "") << c << "," << e;
}

// ---------------------------------------------------------------------------------------------
// Whole command lines that pass every check.

RunConfig configure(const char* key, const std::vector<std::string>& args) {
    // argv[0] is the program name slot, as on a real command line; the tested fields start at
    // argv[1].
    std::vector<const char*> argv{"prog"};
    // The pointers come from args, which the caller keeps alive for the whole configure_run call.
    for (const std::string& a : args) argv.push_back(a.c_str());
    return configure_run(static_cast<int>(argv.size()), argv.data(), key);
}

// Pads s with blanks on the right to width w; w must be at least s.size().
std::string padded(const std::string& s, std::size_t w) { return s + std::string(w - s.size(), ' '); }

struct CommandLineCase {
    const char* key;
    // The minimum ndim the configuration must record for this key: 2 for Kilvo and 3 for Zemra in
    // the cases below.
    int ndim_min;
    std::vector<std::string> args;
    std::string base;  // expected base name, trimmed
    int ndim, n, m;
    double b;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.base; }

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, ComposesTheFileNames) {
    const CommandLineCase& c = GetParam();
    // Base and file names are blank-padded to 120 characters and the nucleus to 20. The structure
    // and log files are the base name plus ".txt" and ".log".
    const RunConfig cfg = configure(c.key, c.args);
    EXPECT_EQ(cfg.choice.ndim_min, c.ndim_min);
    EXPECT_EQ(cfg.base_name, padded(c.base, 120));
    EXPECT_EQ(cfg.structure_file, padded(c.base + ".txt", 120));
    EXPECT_EQ(cfg.log_file, padded(c.base + ".log", 120));
    EXPECT_EQ(cfg.nucleus, padded(c.key, 20));
    EXPECT_EQ(cfg.ndim, c.ndim);
    EXPECT_EQ(cfg.n, c.n);
    EXPECT_EQ(cfg.m, c.m);
    // Exact comparison: "1.8000" and " 1.8" must both yield the double 1.8.
    EXPECT_EQ(cfg.b, c.b);
}

// 4 + 16 = 20 characters, so "tail" lies just past the cut and must not reach the force name.
const std::string long_force = "SLy4" + std::string(16, ' ') + "tail";  // cut to 20 characters: SLy4

// The cases run through the three Coulomb pairs; b as 18, 20, " 8"; and HO** and RK** from n=100
// and m=-10. They include "+8" for ndim and "1234567" for n, expected to read as 12345, so only
// five characters count. The last uses separators and a repeat count: "8,9" gives 8, "16/" gives
// 16 and " 2*4" gives 4.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLine,
    ::testing::Values(
        CommandLineCase{"Kilvo", 2, {"SLy4", "1", "1", "8", "1.8", "16", "16"},
                        "structure_Kilvo_SLy4_Clmb-On__ndim08_b18_HO16_RK16", 8, 16, 16, 1.8},
        CommandLineCase{"Kilvo", 2, {"SLy4", "0", "0", "8", "1.8", "16", "16"},
                        "structure_Kilvo_SLy4_Clmb-Off_ndim08_b18_HO16_RK16", 8, 16, 16, 1.8},
        CommandLineCase{"Kilvo", 2, {"SLy4", "1", "0", "8", "1.8", "16", "16"},
                        "structure_Kilvo_SLy4_Clmb-Dir_ndim08_b18_HO16_RK16", 8, 16, 16, 1.8},
        CommandLineCase{"Zemra", 3, {"SkMs", "1", "1", "3", "2.05", "1", "0"},
                        "structure_Zemra_SkMs_Clmb-On__ndim03_b20_HO01_RK00", 3, 1, 0, 2.05},
        CommandLineCase{"Kilvo", 2, {"SIII", "0", "0", "2", "0.8", "100", "-1"},
                        "structure_Kilvo_SIII_Clmb-Off_ndim02_b 8_HO**_RK-1", 2, 100, -1, 0.8},
        CommandLineCase{"Kilvo", 2, {"T", "1", "0", "5", "1.8000", "3", "-10"},
                        "structure_Kilvo_T_Clmb-Dir_ndim05_b18_HO03_RK**", 5, 3, -10, 1.8},
        CommandLineCase{"Kilvo", 2, {"LQCD_K13840", "1", "1", "+8", "1.875", "1234567", "0"},
                        "structure_Kilvo_LQCD_K13840_Clmb-On__ndim08_b18_HO**_RK00", 8, 12345, 0, 1.875},
        CommandLineCase{"Kilvo", 2, {long_force, "1", "1", "8,9", " 1.8", "16/", " 2*4"},
                        "structure_Kilvo_SLy4_Clmb-On__ndim08_b18_HO16_RK04", 8, 16, 4, 1.8}), NamedByText());

// The program shf: the nucleus of --nucleus names the files; a nucleus filled by energy marks them.
struct AnyNucleusCase {
    // The options (--nucleus, --mesh, --occupation, --partial-waves) come before the positional
    // force, switch and size fields.
    std::vector<std::string> args;
    std::string base;
    std::string nucleus;
    int Z, N, nlj, ndim_min;
};

void PrintTo(const AnyNucleusCase& c, std::ostream* os) { *os << c.base; }

class AnyNucleusLine : public ::testing::TestWithParam<AnyNucleusCase> {};

TEST_P(AnyNucleusLine, NamesTheNucleusAndItsFiles) {
    const AnyNucleusCase& c = GetParam();
    // An empty key leaves the nucleus to --nucleus, and the program name is expected to be "shf".
    const RunConfig cfg = configure("", c.args);
    EXPECT_EQ(cfg.base_name, padded(c.base, 120));
    EXPECT_EQ(cfg.nucleus, padded(c.nucleus, 20));
    EXPECT_EQ(cfg.program, "shf");
    EXPECT_EQ(cfg.choice.Z, c.Z);
    EXPECT_EQ(cfg.choice.N, c.N);
    EXPECT_EQ(cfg.nlj, c.nlj);
    EXPECT_EQ(cfg.choice.ndim_min, c.ndim_min);
}

// --nucleus takes its value as the next argument or after "=". "Sn120", "50,70" and "42ca" all
// become A followed by a capitalised symbol, and such names gain "_occE". --mesh and
// --partial-waves append "_mesh4" and "_pw3". 208Pb is a row key without "_occE", but with
// --occupation energy it gains the suffix and 15 blocks instead of 13.
INSTANTIATE_TEST_SUITE_P(
    Lines, AnyNucleusLine,
    ::testing::Values(
        // A row key keeps the row's program's names, b field included.
        AnyNucleusCase{{"--nucleus", "Kilvo", "SLy4", "1", "1", "8", "1.8", "16", "16"},
                       "structure_Kilvo_SLy4_Clmb-On__ndim08_b18_HO16_RK16", "Kilvo", 50, 68, 9, 2},
        AnyNucleusCase{{"--nucleus=208Pb", "SLy4", "1", "0", "14", "2.3", "16", "16"},
                       "structure_208Pb_SLy4_Clmb-Dir_ndim14_b23_HO16_RK16", "208Pb", 82, 126, 13, 3},
        // Isotopes in either order and Z,N all name the nucleus as A and symbol; b below 1 fm
        // is written without a blank.
        AnyNucleusCase{{"--nucleus", "Sn120", "SLy4", "1", "0", "12", "2.1", "16", "16"},
                       "structure_120Sn_SLy4_Clmb-Dir_ndim12_b21_HO16_RK16_occE", "120Sn", 50, 70, 13, 3},
        AnyNucleusCase{{"--nucleus", "50,70", "--mesh", "4", "SLy4", "1", "0", "12", "0.8", "16", "16"},
                       "structure_120Sn_SLy4_Clmb-Dir_ndim12_b08_HO16_RK16_mesh4_occE", "120Sn", 50, 70, 13, 3},
        AnyNucleusCase{{"--nucleus", "42ca", "SLy4", "1", "0", "10", "2.0", "16", "16"},
                       "structure_42Ca_SLy4_Clmb-Dir_ndim10_b20_HO16_RK16_occE", "42Ca", 20, 22, 9, 2},
        // A row key filled by energy keeps its key and gets the blocks its shells need.
        AnyNucleusCase{{"--nucleus", "208Pb", "--occupation", "energy", "SLy4", "1", "0", "14", "2.3", "16", "16"},
                       "structure_208Pb_SLy4_Clmb-Dir_ndim14_b23_HO16_RK16_occE", "208Pb", 82, 126, 15, 3},
        AnyNucleusCase{{"--nucleus", "210Pb", "SLy4", "1", "0", "14", "2.3", "16", "16"},
                       "structure_210Pb_SLy4_Clmb-Dir_ndim14_b23_HO16_RK16_occE", "210Pb", 82, 128, 17, 4},
        AnyNucleusCase{{"--nucleus", "16O", "--partial-waves", "3", "SLy4", "1", "0", "8", "1.8", "16", "16"},
                       "structure_16O_SLy4_Clmb-Dir_ndim08_b18_HO16_RK16_pw3", "16O", 8, 8, 3, 1}),
    NamedByText());

// configure_run also writes the global records coulomb_onoff and skyrme_parameter, which are read
// here after the call returns.
TEST(CommandLine, FillsTheSwitchAndForceRecords) {
    const RunConfig cfg = configure("Kilvo", {"T", "1", "0", "8", "1.8", "16", "16"});
    EXPECT_EQ(cfg.force, padded("T", 20));
    EXPECT_EQ(coulomb_onoff.coulomb_on, 1);
    EXPECT_EQ(coulomb_onoff.exchange_on, 0);
    // Every field of the "T" row differs from the others, so a swapped argument shows.
    const SkyrmeParameterRecord& p = skyrme_parameter;
    // Exact double comparisons: each parameter must equal its literal, alpha the double 1.0/3.0.
    EXPECT_EQ(p.alpha, 1.0 / 3.0);
    EXPECT_EQ(p.t0, -1788.9);
    EXPECT_EQ(p.t1, 301.5);
    EXPECT_EQ(p.t2, 502.5);
    EXPECT_EQ(p.t3, 12764.0);
    EXPECT_EQ(p.x0, 0.353);
    EXPECT_EQ(p.x1, -2.5);
    EXPECT_EQ(p.x2, -1.7);
    EXPECT_EQ(p.x3, 0.475);
    EXPECT_EQ(p.W0, 130.0);

    // A second call with both switches off must overwrite the record left by the first, not keep
    // its values.
    configure("Kilvo", {"SLy4", "0", "0", "8", "1.8", "16", "16"});
    EXPECT_EQ(coulomb_onoff.coulomb_on, 0);
    EXPECT_EQ(coulomb_onoff.exchange_on, 0);
}

}  // namespace
