// The built programs run from the command line: usage, refused arguments, conversion errors,
// accepted runs and their file names, file failures, and a failed allocation.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e_util.hpp"

namespace {

using e2e::lines_of;
using e2e::pad_to;
using e2e::run_program;
using e2e::RunResult;

const std::string kilvo = SHF_KILVO_EXE;
const std::string zemra = SHF_ZEMRA_EXE;

using Args = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// Refusals that stop with the program's own message on standard output, exit status 2 (refused
// before the run started), and no file created.

struct RefusalCase {
    const char* name;
    const std::string* exe;
    Args args;
    std::string out;  // the whole standard output
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

std::string usage_text() {
    return pad_to("usage: XXX.exe  Force  0,1=Coulomb  0,1=Exchange  ndim  b[fm]  n=HOWF  m=RungeKutta", 120) + "\n" +
           pad_to(" (Force={SI,SII,SIII,SLy4,SkMs}, standard setting is ndim=8, b=1.8, n=16, m=16)", 120) + "\n";
}

const std::string kilvo_dim = " Wrong argument. ndim or n.\n";
const std::string zemra_dim = " Wrong argument. ndim or n\n";
const std::string combination = " Wrong combination of Coulomb and Exchange.\n";
const std::string unknown_force = " Wrong input in subr_skyrme_params.\n";

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, WritesItsMessageAndCreatesNoFile) {
    const RefusalCase& c = GetParam();
    const RunResult r = run_program(*c.exe, c.args);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.files.empty()) << r.files.begin()->first;
}

INSTANTIATE_TEST_SUITE_P(
    E2E, Refusal,
    ::testing::Values(
        RefusalCase{"no_args", &kilvo, {}, usage_text()},
        RefusalCase{"six_args", &kilvo, {"SLy4", "1", "1", "8", "1.8", "16"}, usage_text()},
        RefusalCase{"eight_args", &zemra, {"SLy4", "1", "1", "8", "1.8", "16", "16", "1"}, usage_text()},
        RefusalCase{"ndim1_kilvo", &kilvo, {"SLy4", "1", "1", "1", "1.8", "16", "16"}, kilvo_dim},
        RefusalCase{"ndim2_zemra", &zemra, {"SLy4", "1", "1", "2", "1.8", "16", "16"}, zemra_dim},
        RefusalCase{"ndim_negative", &kilvo, {"SLy4", "1", "1", "-8", "1.8", "16", "16"}, kilvo_dim},
        RefusalCase{"n0", &kilvo, {"SLy4", "1", "1", "8", "1.8", "0", "16"}, kilvo_dim},
        RefusalCase{"n_negative", &zemra, {"SLy4", "1", "1", "8", "1.8", "-3", "16"}, zemra_dim},
        RefusalCase{"switches_0_1", &kilvo, {"SLy4", "0", "1", "8", "1.8", "16", "16"}, combination},
        RefusalCase{"switches_2_0", &kilvo, {"SLy4", "2", "0", "8", "1.8", "16", "16"}, combination},
        RefusalCase{"switches_1_2", &zemra, {"SLy4", "1", "2", "8", "1.8", "16", "16"}, combination},
        RefusalCase{"bad_ndim_and_switches", &kilvo, {"SLy4", "2", "0", "1", "1.8", "16", "16"}, kilvo_dim},
        RefusalCase{"bad_switches_and_force", &kilvo, {"sly4", "1", "2", "8", "1.8", "16", "16"}, combination},
        RefusalCase{"lower_case_force", &kilvo, {"sly4", "1", "1", "8", "1.8", "16", "16"}, unknown_force}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Arguments that are not numbers of the expected kind: one line on standard error naming the
// argument and its text, a non-zero exit status, nothing on standard output, no file.

struct ConversionCase {
    const char* name;
    Args args;
    std::string argument;  // "argument N (name)"
    std::string text;      // the argument as given
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class ConversionError : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionError, IsOneLineOnStandardError) {
    const ConversionCase& c = GetParam();
    const RunResult r = run_program(kilvo, c.args);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find(c.argument), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"" + c.text + "\""), std::string::npos) << lines[0];
    EXPECT_TRUE(r.files.empty());
}

INSTANTIATE_TEST_SUITE_P(
    E2E, ConversionError,
    ::testing::Values(
        ConversionCase{"ndim_real", {"SLy4", "1", "1", "8.5", "1.8", "16", "16"}, "argument 4 (ndim)", "8.5"},
        ConversionCase{"ndim_letters", {"SLy4", "1", "1", "eight", "1.8", "16", "16"}, "argument 4 (ndim)", "eight"},
        ConversionCase{"ndim_empty", {"SLy4", "1", "1", "", "1.8", "16", "16"}, "argument 4 (ndim)", ""},
        ConversionCase{"n_null_comma", {"SLy4", "1", "1", "8", "1.8", ",16", "16"}, "argument 6 (n=HOWF)", ",16"},
        ConversionCase{"m_null_slash", {"SLy4", "1", "1", "8", "1.8", "16", "/"}, "argument 7 (m=RungeKutta)", "/"},
        ConversionCase{"coulomb_letter", {"SLy4", "x", "1", "8", "1.8", "16", "16"}, "argument 2 (0,1=Coulomb)", "x"},
        ConversionCase{"exchange_real", {"SLy4", "1", "1.0", "8", "1.8", "16", "16"}, "argument 3 (0,1=Exchange)",
                       "1.0"},
        ConversionCase{"b_letters", {"SLy4", "1", "1", "8", "b1.8", "16", "16"}, "argument 5 (b[fm])", "b1.8"},
        ConversionCase{"b_nan", {"SLy4", "1", "1", "8", "nan", "16", "16"}, "argument 5 (b[fm])", "nan"},
        ConversionCase{"b_inf", {"SLy4", "1", "1", "8", "-inf", "16", "16"}, "argument 5 (b[fm])", "-inf"},
        ConversionCase{"b_overflow", {"SLy4", "1", "1", "8", "1e999", "16", "16"}, "argument 5 (b[fm])", "1e999"},
        // b is read first, so a bad b is reported even when ndim is bad too.
        ConversionCase{"b_before_ndim", {"SLy4", "1", "1", "x", "y", "16", "16"}, "argument 5 (b[fm])", "y"},
        // ... and ndim before the switches.
        ConversionCase{"ndim_before_switch", {"SLy4", "q", "1", "x", "1.8", "16", "16"}, "argument 4 (ndim)", "x"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Accepted command lines: a short run ending after the basis stage, with the file names the
// arguments give.

struct AcceptedCase {
    const char* name;
    const std::string* exe;
    Args args;
    std::string stem;
    int log_lines;
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class Accepted : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(Accepted, RunsAndNamesItsFiles) {
    const AcceptedCase& c = GetParam();
    const RunResult r = run_program(*c.exe, c.args);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(r.files.size(), 3u);
    ASSERT_EQ(r.files.count(c.stem + ".txt"), 1u) << r.files.begin()->first;
    ASSERT_EQ(r.files.count(c.stem + ".log"), 1u);
    ASSERT_EQ(r.files.count(c.stem + ".json"), 1u);
    EXPECT_EQ(lines_of(r.files.at(c.stem + ".log")).size(), static_cast<std::size_t>(c.log_lines));
    const std::vector<std::string> out = lines_of(r.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().substr(0, 30), pad_to("----Normal termination.----", 30));
}

INSTANTIATE_TEST_SUITE_P(
    E2E, Accepted,
    ::testing::Values(
        AcceptedCase{"ndim2_kilvo", &kilvo, {"SLy4", "1", "1", "2", "1.8", "1", "0"},
                     "structure_Kilvo_SLy4_Clmb-On__ndim02_b18_HO01_RK00", 2},
        AcceptedCase{"ndim3_zemra", &zemra, {"SkMs", "1", "0", "3", "1.8", "2", "-1"},
                     "structure_Zemra_SkMs_Clmb-Dir_ndim03_b18_HO02_RK-1", 3},
        AcceptedCase{"ndim5_b205", &kilvo, {"SIII", "0", "0", "5", "2.05", "1", "0"},
                     "structure_Kilvo_SIII_Clmb-Off_ndim05_b20_HO01_RK00", 2},
        AcceptedCase{"b08_blank", &kilvo, {"SLy4", "1", "1", "2", "0.8", "1", "-20"},
                     "structure_Kilvo_SLy4_Clmb-On__ndim02_b 8_HO01_RK**", 2},
        AcceptedCase{"b1875_n100", &kilvo, {"SLy4", "1", "1", "2", "1.875", "100", "0"},
                     "structure_Kilvo_SLy4_Clmb-On__ndim02_b18_HO**_RK00", 101},
        AcceptedCase{"long_force_cut", &kilvo, {"SLy4                extra", "1", "1", "2", "1.8000", "1", "0"},
                     "structure_Kilvo_SLy4_Clmb-On__ndim02_b18_HO01_RK00", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Output files that cannot be created: the run ends with a non-zero status and a message naming
// the file. (A directory of the file's name blocks it even for a privileged user.)

const Args small_run{"SLy4", "1", "1", "2", "1.8", "1", "0"};
const std::string small_stem = "structure_Kilvo_SLy4_Clmb-On__ndim02_b18_HO01_RK00";

TEST(E2EOutputFiles, StructureFileThatCannotBeCreatedEndsTheRun) {
    e2e::RunOptions opt;
    opt.preset_dirs = {small_stem + ".txt"};
    const RunResult r = run_program(kilvo, small_run, opt);
    ASSERT_TRUE(r.exited);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(small_stem + ".txt"), std::string::npos) << r.err;
    EXPECT_TRUE(r.files.empty()) << "the log file is opened after the structure file";
}

TEST(E2EOutputFiles, LogFileThatCannotBeCreatedEndsTheRun) {
    e2e::RunOptions opt;
    opt.preset_dirs = {small_stem + ".log"};
    const RunResult r = run_program(kilvo, small_run, opt);
    ASSERT_TRUE(r.exited);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(small_stem + ".log"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "no stage starts";
}

TEST(E2EOutputFiles, ARepeatedRunReplacesBothFiles) {
    std::string junk;
    for (int k = 0; k < 2000; ++k) junk += "OLD-CONTENT\n";
    e2e::RunOptions opt;
    opt.preset_files = {{small_stem + ".txt", junk}, {small_stem + ".log", junk}};
    const RunResult r = run_program(kilvo, small_run, opt);
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.status, 0);
    for (const char* ext : {".txt", ".log"}) {
        const std::string& text = r.files.at(small_stem + ext);
        EXPECT_EQ(text.find("OLD-CONTENT"), std::string::npos) << ext;
        EXPECT_EQ(text.substr(0, 1), "#") << ext;
    }
}

// ---------------------------------------------------------------------------------------------
// A basis too large for memory: the first matrix cannot be allocated. The header and the stage
// lines are already in the structure file.

TEST(E2EAllocation, FailedAllocationReportsTheByteCountAndExitsWithOne) {
    e2e::RunOptions opt;
    opt.address_space_limit = 4ull << 30;
    const RunResult r = run_program(kilvo, {"SLy4", "1", "1", "99999", "1.8", "1", "0"}, opt);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 1);
    const unsigned long long bytes = 8ull * 9ull * 99999ull * 99999ull;  // one ndim x ndim x 9 matrix
    const std::vector<std::string> err = lines_of(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_NE(err[0].find(": Error allocating " + std::to_string(bytes) + " bytes"), std::string::npos) << err[0];
    EXPECT_NE(err[0].find("rhox_p"), std::string::npos) << "the first array of the stage fails first";
    EXPECT_EQ(err[1], "Operating system error: Cannot allocate memory");
    const std::string stem = "structure_Kilvo_SLy4_Clmb-On__ndim**_b18_HO01_RK00";
    ASSERT_EQ(r.files.count(stem + ".txt"), 1u);
    const std::vector<std::string> txt = lines_of(r.files.at(stem + ".txt"));
    ASSERT_FALSE(txt.empty());
    EXPECT_EQ(txt[txt.size() - 3], "#  using 99999-dimension HOWF basis set with b = 1.80 [fm] for each LJ.");
}

}  // namespace
