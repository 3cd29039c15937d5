// Exit statuses of the programs, one class per row: 0 a normal end, 1 a failed allocation, 2 a run
// refused before it started or output that could not be written, 3 a numerical breakdown after the
// run started. Also the cases that used to lose output while reporting success: a full disk under
// either file, a file-size limit, files of the same names written by another live run, a closed
// standard output, and a memory limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "e2e_util.hpp"

namespace {

using e2e::lines_of;
using e2e::run_program;
using e2e::RunResult;
using Args = std::vector<std::string>;

const std::string kilvo = SHF_KILVO_EXE;
const std::string zemra = SHF_ZEMRA_EXE;
const std::string pb208 = std::string(SHF_PROGRAM_DIR) + "/208Pb";

const std::string small_stem = "structure_Kilvo_SLy4_Clmb-On__ndim02_b18_HO01_RK00";
const std::string newton_stem = "structure_Kilvo_T_Clmb-On__ndim08_b18_HO16_RK01";
const std::string rk_stem = "structure_Kilvo_SLy4_Clmb-On__ndim08_b18_HO16_RK01";
const std::string normal_end = "----Normal termination.----";
const std::string full_disk = "No space left on device";

struct StatusCase {
    const char* name;
    const std::string* exe;
    Args args;
    e2e::RunOptions opt;
    int status;
    std::string out_has;  // text standard output must hold ("" for none)
    std::string err_has;  // text standard error must hold ("" for an empty standard error)
    std::vector<std::pair<std::string, std::string>> files_hold = {};  // file, text it must hold afterwards
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

e2e::RunOptions links(std::map<std::string, std::string> l) {
    e2e::RunOptions o;
    o.preset_links = std::move(l);
    return o;
}

e2e::RunOptions dir(const std::string& name) {
    e2e::RunOptions o;
    o.preset_dirs = {name};
    return o;
}

e2e::RunOptions address_space(unsigned long long bytes) {
    e2e::RunOptions o;
    o.address_space_limit = bytes;
    return o;
}

// A named pipe in place of an output file; a run that waited for a reader would end at the alarm.
e2e::RunOptions fifo(const std::string& name) {
    e2e::RunOptions o;
    o.preset_fifos = {name};
    o.time_limit = 60;
    return o;
}

e2e::RunOptions file_size(unsigned long long bytes) {
    e2e::RunOptions o;
    o.file_size_limit = bytes;
    return o;
}

// The files of a run, already there and held by another live run.
const std::string other_txt = "# the structure file of another run\n";
const std::string other_log = "   1 the log of another run\n";
e2e::RunOptions held_by_another_run(const std::string& stem) {
    e2e::RunOptions o;
    o.preset_files = {{stem + ".txt", other_txt}, {stem + ".log", other_log}};
    o.locked_files = {stem + ".txt"};
    return o;
}

const std::string log_header = "#           Ehf              Er               Etot\n";

const StatusCase kCases[] = {
    {"normal_basis_only", &kilvo, {"SLy4", "1", "1", "2", "1.8", "1", "0"}, {}, 0, normal_end, ""},
    {"normal_with_rk", &zemra, {"SLy4", "1", "1", "8", "1.8", "16", "1"}, {}, 0, normal_end, ""},
    {"usage", &kilvo, {"SLy4"}, {}, 2, "usage: XXX.exe", ""},
    {"conversion", &kilvo, {"SLy4", "1", "1", "8.5", "1.8", "16", "16"}, {}, 2, "", "argument 4 (ndim)"},
    {"dimension", &zemra, {"SLy4", "1", "1", "2", "1.8", "16", "16"}, {}, 2, " Wrong argument. ndim or n", ""},
    {"switch_pair", &kilvo, {"SLy4", "0", "1", "8", "1.8", "16", "16"}, {}, 2, " Wrong combination", ""},
    {"force_name", &kilvo, {"SLy5", "1", "1", "8", "1.8", "16", "16"}, {}, 2, " Wrong input in subr_skyrme_params.",
     ""},
    {"b_not_positive", &kilvo, {"SLy4", "1", "1", "8", "-1.8", "2", "2"}, {}, 2, " Wrong argument. b must be positive.",
     ""},
    {"structure_file_blocked", &kilvo, {"SLy4", "1", "1", "2", "1.8", "1", "0"}, dir(small_stem + ".txt"), 2, "",
     small_stem + ".txt"},
    // Another live run writes files of the same names: both stay as they are.
    {"files_of_a_live_run", &kilvo, {"SLy4", "1", "1", "2", "1.8", "1", "0"}, held_by_another_run(small_stem), 2, "",
     "Error: files '" + small_stem + ".txt' and '" + small_stem + ".log' are being written by another run\n",
     {{small_stem + ".txt", other_txt}, {small_stem + ".log", other_log}}},
    // Over the file-size limit a write fails with its reason, as on a full disk; the log keeps its lines.
    {"file_size_limit", &kilvo, {"SLy4", "1", "1", "2", "1.8", "1", "0"}, file_size(4096), 2, "",
     small_stem + ".txt': File too large", {{small_stem + ".log", log_header + "   1 "}}},
    // A FIFO in place of an output file would hold the run until something reads it: refused.
    {"structure_file_is_a_fifo", &kilvo, {"SLy4", "1", "1", "2", "1.8", "1", "0"}, fifo(small_stem + ".txt"), 2, "",
     "Error: cannot open file '" + small_stem + ".txt': not a regular file (a FIFO)\n"},
    {"log_file_is_a_fifo", &kilvo, {"SLy4", "1", "1", "2", "1.8", "1", "0"}, fifo(small_stem + ".log"), 2, "",
     "Error: cannot open file '" + small_stem + ".log': not a regular file (a FIFO)\n"},
    // An argument that is not UTF-8 (read from its first five characters as 0) ends normally: the
    // results file holds it replaced.
    {"argument_not_utf8", &kilvo, {"SLy4", "1", "1", "2", "1.8", "1", "0 \xff"}, {}, 0, normal_end, ""},
    {"newton_breakdown", &kilvo, {"T", "1", "1", "8", "1.8", "16", "1"}, {}, 3, " Newton does not converge.", "*"},
    // A basis that the radial rule cannot represent is refused at the start of the basis stage.
    {"unresolved_basis", &kilvo, {"SLy4", "1", "1", "34", "1.8", "16", "16"}, {}, 3,
     " Basis ndim = 34, b = 1.8 fm is not represented by the radial quadrature on [0, 25] fm: norm of R(n=33, l=4) =",
     ""},
    {"basis_beyond_range", &zemra, {"SLy4", "1", "1", "8", "10", "16", "0"}, {}, 3,
     " Basis ndim = 8, b = 10 fm is not represented by the radial quadrature on [0, 25] fm: norm of R(n=0, l=1) =",
     ""},
    // A basis larger than any the check accepts is refused before its arrays are allocated: its
    // matrices would not fit the address space (12345^2 x 9 doubles, 11 GB each).
    {"basis_beyond_any_b", &kilvo, {"SLy4", "1", "1", "12345", "1.8", "2", "2"}, address_space(1ull << 30), 3,
     " Basis ndim = 12345, b = 1.8 fm is not represented by the radial quadrature on [0, 25] fm: norm of R(n=33, l=4) =",
     ""},
    {"basis_beyond_any_b_13_waves", &pb208, {"SLy4", "1", "1", "3000", "2.2", "2", "2"}, address_space(1ull << 30), 3,
     " Basis ndim = 3000, b = 2.2 fm is not represented by the radial quadrature on [0, 25] fm: norm of R(n=", ""},
    // Full disk: the failing file is named with the system's reason, and no normal end is claimed.
    {"full_log_basis_only", &kilvo, {"SLy4", "1", "1", "2", "1.8", "1", "0"},
     links({{small_stem + ".log", "/dev/full"}}), 2, "", small_stem + ".log': " + full_disk},
    // The log written before the structure file failed is kept.
    {"full_structure_basis_only", &kilvo, {"SLy4", "1", "1", "2", "1.8", "1", "0"},
     links({{small_stem + ".txt", "/dev/full"}}), 2, "", small_stem + ".txt': " + full_disk,
     {{small_stem + ".log", log_header + "   1 "}}},
    {"full_structure_with_rk", &kilvo, {"SLy4", "1", "1", "8", "1.8", "16", "1"},
     links({{rk_stem + ".txt", "/dev/full"}}), 2, "", rk_stem + ".txt': " + full_disk,
     {{rk_stem + ".log", log_header + "   1 "}, {rk_stem + ".log", "\n  16 "}, {rk_stem + ".log", "\n\n   1 "}}},
    {"full_log_with_rk", &kilvo, {"SLy4", "1", "1", "8", "1.8", "16", "1"}, links({{rk_stem + ".log", "/dev/full"}}), 2,
     "", rk_stem + ".log': " + full_disk},
    {"full_disk_at_breakdown", &kilvo, {"T", "1", "1", "8", "1.8", "16", "1"},
     links({{newton_stem + ".txt", "/dev/full"}, {newton_stem + ".log", "/dev/full"}}), 2,
     " Newton does not converge.", full_disk},
};

class ExitStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, TellsHowTheRunEnded) {
    const StatusCase& c = GetParam();
    const RunResult r = run_program(*c.exe, c.args, c.opt);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (!c.out_has.empty()) {
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    }
    if (c.status != 0) {
        EXPECT_EQ(r.out.find(normal_end), std::string::npos) << r.out;
    }
    if (c.err_has.empty()) {
        EXPECT_EQ(r.err, "");
    } else if (c.err_has != "*") {  // "*": whatever the floating-point note says
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    }
    for (const auto& [name, text] : c.files_hold) {
        ASSERT_EQ(r.files.count(name), 1u) << name;
        EXPECT_NE(r.files.at(name).find(text), std::string::npos) << name << ":\n" << r.files.at(name);
    }
}

// A refused basis leaves the files as every breakdown does: the header with the stage lines, and
// the log header alone.
TEST(E2ERefusedBasis, LeavesTheHeaderAndTheLogHeader) {
    const RunResult r = run_program(kilvo, {"SLy4", "1", "1", "34", "1.8", "16", "0"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3);
    const std::string stem = "structure_Kilvo_SLy4_Clmb-On__ndim34_b18_HO16_RK00";
    ASSERT_EQ(r.files.count(stem + ".txt"), 1u);
    const std::vector<std::string> txt = lines_of(r.files.at(stem + ".txt"));
    ASSERT_FALSE(txt.empty());
    EXPECT_EQ(txt.back(), "# ");
    EXPECT_EQ(txt[txt.size() - 3], "#  using 34-dimension HOWF basis set with b = 1.80 [fm] for each LJ.");
    EXPECT_EQ(r.files.at(stem + ".log"), "#           Ehf              Er               Etot\n");
}

INSTANTIATE_TEST_SUITE_P(E2E, ExitStatus, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Started with standard output closed, the program must not open its structure file on descriptor
// 1: the progress lines go nowhere and both files hold only what belongs in them.
TEST(E2EClosedStdout, FilesKeepTheirOwnContents) {
    e2e::RunOptions closed;
    closed.close_stdout = true;
    const Args args{"SLy4", "1", "1", "2", "1.8", "1", "0"};
    const RunResult r = run_program(kilvo, args, closed);
    const RunResult open = run_program(kilvo, args);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_EQ(r.files.at(small_stem + ".txt"), open.files.at(small_stem + ".txt"));
    EXPECT_EQ(r.files.at(small_stem + ".log"), open.files.at(small_stem + ".log"));
    EXPECT_EQ(e2e::comparable_files(r.files), e2e::comparable_files(open.files));
}

// Under address-space limits from far too small to enough, every run ends through exit, never by
// a signal: with status 1 and the allocation message while memory is short, then with 0. Below
// what the thread stacks need, the OpenMP runtime reports its failed thread creation itself. A
// coarse scan finds the smallest whole MiB that suffices, and a fine scan of the 2 MiB below it
// meets the last allocations and the thread stacks (two threads, so that a worker thread starts).
// The heap grows in steps of megabytes and its start moves by up to 2 MiB from run to run, so the
// small tables the solvers allocate fail only near the bottom, where the heap first has to grow
// and only some layouts fail there: a fine scan of the lowest 4 MiB meets them.
TEST(E2EMemoryLimit, EveryFailedAllocationEndsWithTheMessageAndStatusOne) {
    // The last two lines of standard error: "[<where>: ]Error allocating N bytes" and the reason.
    auto ours = [](const std::string& err) {
        const std::string reason = "\nOperating system error: Cannot allocate memory\n";
        if (err.size() < reason.size() || err.compare(err.size() - reason.size(), reason.size(), reason) != 0)
            return false;
        const std::string first = err.substr(0, err.size() - reason.size());
        const std::size_t at = first.rfind("Error allocating ");
        if (at == std::string::npos || first.find('\n', at) != std::string::npos) return false;
        const std::string count = first.substr(at + 17);
        const std::size_t digits = count.find_first_not_of("0123456789");
        return digits > 0 && digits != std::string::npos && count.substr(digits) == " bytes";
    };
    bool solver_allocation_seen = false;
    // Status of one run under the limit; fails the test on any other ending.
    auto run_under = [&](unsigned long long bytes) {
        e2e::RunOptions opt;
        opt.address_space_limit = bytes;
        opt.env["OMP_NUM_THREADS"] = "2";
        const RunResult r = run_program(kilvo, {"SLy4", "1", "1", "8", "1.8", "16", "16"}, opt);
        EXPECT_TRUE(r.exited) << bytes << " bytes: signal " << r.signal << "\n" << r.err;
        if (!r.exited) return -1;
        if (r.status == 1) {
            // Below what the thread stacks need, the OpenMP runtime reports its own failures.
            const bool runtime = r.err.find("libgomp: Thread creation failed") != std::string::npos ||
                                 r.err.find("libgomp: Out of memory allocating") != std::string::npos;
            EXPECT_TRUE(ours(r.err) || runtime) << bytes << "\n" << r.err;
            // An allocation inside a solver has no array name in front of the message.
            solver_allocation_seen = solver_allocation_seen || r.err.rfind("Error allocating ", 0) == 0;
        } else {
            EXPECT_EQ(r.status, 0) << bytes << " bytes\n" << r.out << r.err;
        }
        return r.status;
    };
    constexpr unsigned long long mib = 1ull << 20;
    unsigned long long enough = 0;
    for (unsigned long long m = 8; m <= 64 && enough == 0; ++m)
        if (run_under(m * mib) == 0) enough = m * mib;
    ASSERT_NE(enough, 0u) << "no limit up to 64 MiB let the run finish";
    for (unsigned long long b = enough - 2 * mib; b < enough; b += 16 * 1024) run_under(b);
    for (unsigned long long b = 8 * mib; b < std::min(12 * mib, enough); b += 32 * 1024) run_under(b);
    EXPECT_TRUE(solver_allocation_seen) << "no limit stopped the run inside a solver";
}

}  // namespace
