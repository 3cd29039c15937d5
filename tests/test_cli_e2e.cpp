// The built programs run from the command line: usage, refused arguments, conversion errors,
// accepted runs and their file names, file failures, two live runs of the same names, and a basis
// too large for any b.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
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
const std::string b_not_positive = " Wrong argument. b must be positive.\n";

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
        RefusalCase{"b_negative", &kilvo, {"SLy4", "1", "1", "8", "-1.8", "2", "2"}, b_not_positive},
        RefusalCase{"b_zero", &zemra, {"SLy4", "1", "1", "8", "0", "2", "2"}, b_not_positive},
        RefusalCase{"b_minus_zero", &kilvo, {"SLy4", "1", "1", "8", "-0", "2", "2"}, b_not_positive},
        RefusalCase{"b_minus_zero_real", &kilvo, {"SLy4", "1", "1", "8", "-0.0", "2", "2"}, b_not_positive},
        RefusalCase{"b_below_name_field", &kilvo, {"SLy4", "1", "1", "8", "-1e30", "2", "2"}, b_not_positive},
        // b is checked after ndim, n and the switches, before the force name.
        RefusalCase{"bad_ndim_and_b", &kilvo, {"SLy4", "1", "1", "1", "-1.8", "16", "16"}, kilvo_dim},
        RefusalCase{"bad_switches_and_b", &zemra, {"SLy4", "0", "1", "8", "0", "16", "16"}, combination},
        RefusalCase{"bad_b_and_force", &kilvo, {"SLy5", "1", "1", "8", "-0", "16", "16"}, b_not_positive},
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

// Two live runs with the same file names. The first is held still with its files open: its
// standard output is a pipe filled to the brim, so its first progress line waits until the test
// reads. The second run meanwhile stops before writing anything; then the first finishes with
// files that are its own alone, as if it had run by itself.

TEST(E2EOutputFiles, ASecondLiveRunOfTheSameNamesStopsAndTouchesNothing) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "shf_e2e_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path run_dir(pattern);
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(p, ignored);
        }
    } cleanup{run_dir};

    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (write(pipe_fds[1], block.data(), block.size()) > 0) {
    }
    ssize_t more = 0;
    while ((more = write(pipe_fds[1], block.data(), 1)) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_EQ(fcntl(pipe_fds[1], F_SETFL, 0), 0);  // the first run's write waits
    const std::string run_dir_text = run_dir.string();
    std::vector<std::string> argv_text{kilvo};
    argv_text.insert(argv_text.end(), small_run.begin(), small_run.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        if (dup2(pipe_fds[1], 1) < 0 || chdir(run_dir_text.c_str()) != 0) _exit(126);
        setenv("OMP_WAIT_POLICY", "passive", 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);

    // The log is opened after the lock on the structure file is taken.
    const fs::path log = run_dir / (small_stem + ".log");
    for (int k = 0; k < 3000 && !fs::exists(log); ++k) usleep(10000);
    ASSERT_TRUE(fs::exists(log));
    const std::string txt_before = e2e::read_file(run_dir / (small_stem + ".txt"));
    const std::string log_before = e2e::read_file(log);

    // The second run, in the same folder (run_program makes a folder of its own; run it here).
    const pid_t second = fork();
    ASSERT_GE(second, 0);
    const std::string err_path = run_dir_text + "/../" + fs::path(run_dir).filename().string() + ".err";
    if (second == 0) {
        const int fe = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int fo = open("/dev/null", O_WRONLY);
        if (fe < 0 || fo < 0 || dup2(fe, 2) < 0 || dup2(fo, 1) < 0 || chdir(run_dir_text.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(second, &wstatus, 0), second);
    const std::string err = e2e::read_file(err_path);
    fs::remove(err_path);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 2);
    EXPECT_EQ(err, "Error: files '" + small_stem + ".txt' and '" + small_stem + ".log' are being written by another run\n");
    EXPECT_EQ(e2e::read_file(run_dir / (small_stem + ".txt")), txt_before);
    EXPECT_EQ(e2e::read_file(log), log_before);

    // Let the first run go on; it ends normally with the files of a run alone.
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) != 0;)
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    ASSERT_EQ(waitpid(first, &wstatus, 0), first);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    EXPECT_NE(out.find("----Normal termination.----"), std::string::npos);
    const RunResult alone = run_program(kilvo, small_run);
    EXPECT_EQ(e2e::read_file(run_dir / (small_stem + ".txt")), alone.files.at(small_stem + ".txt"));
    EXPECT_EQ(e2e::read_file(log), alone.files.at(small_stem + ".log"));
}

// ---------------------------------------------------------------------------------------------
// A basis larger than the basis check accepts at any b is refused at the start of the basis
// stage, before any array is allocated: fast, and under an address-space limit far below what its
// first matrix (99999^2 x 9 doubles) would need. The header and the stage lines are already in
// the structure file.

TEST(E2EHugeBasis, IsRefusedBeforeAnythingIsAllocated) {
    e2e::RunOptions opt;
    opt.address_space_limit = 4ull << 30;
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = run_program(kilvo, {"SLy4", "1", "1", "99999", "1.8", "1", "0"}, opt);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> out = lines_of(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    EXPECT_EQ(out[1],
              " Basis ndim = 99999, b = 1.8 fm is not represented by the radial quadrature on [0, 25] fm:"
              " norm of R(n=33, l=4) = 3.216.");
    EXPECT_LT(seconds, 10.0) << "a refusal, not a computation";
    const std::string stem = "structure_Kilvo_SLy4_Clmb-On__ndim**_b18_HO01_RK00";
    ASSERT_EQ(r.files.count(stem + ".txt"), 1u);
    const std::vector<std::string> txt = lines_of(r.files.at(stem + ".txt"));
    ASSERT_FALSE(txt.empty());
    EXPECT_EQ(txt[txt.size() - 3], "#  using 99999-dimension HOWF basis set with b = 1.80 [fm] for each LJ.");
}

}  // namespace
