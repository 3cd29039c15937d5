// Output units and the end of the run. Everything that ends the process runs in a death-test
// child, with standard output sent to a file that the parent reads afterwards.
#include "fortran_io.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cfenv>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scratch_dir.hpp"

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

using ::testing::ExitedWithCode;

// A per-test path in the test program's scratch folder, the same in the death-test child.
std::string temp_path(const std::string& leaf) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" + leaf;
    for (char& c : name)
        if (c == '/') c = '_';
    return scratch::path(name);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void redirect_stdout(const std::string& path) {
    if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::_Exit(99);
}

// Clears every floating-point flag the stop looks at, the x86 denormal flag included.
void clear_fp_flags() {
    std::feclearexcept(FE_ALL_EXCEPT);
#if defined(__x86_64__) || defined(__SSE__)
    _mm_setcsr(_mm_getcsr() & ~0x3Fu);
#endif
}

volatile double vzero = 0.0;
volatile double vone = 1.0;
volatile double vbig = DBL_MAX;
volatile double vtiny = 1e-300;
volatile double vdenormal = 4.9406564584124654e-324;
volatile double sink = 0.0;

const std::string kNote = "Note: The following floating-point exceptions are signalling:";

class StopRun : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StopRun, WritesTheRecordToStandardOutputAndExitsWithTheGivenStatus) {
    for (const int status : {ftn::exit_refused, ftn::exit_breakdown}) {
        const std::string out = temp_path("stdout" + std::to_string(status));
        EXPECT_EXIT(
            {
                redirect_stdout(out);
                clear_fp_flags();
                ftn::stop_run(" Newton does not converge.", status);
            },
            ExitedWithCode(status), ::testing::Eq(std::string()));  // no note
        EXPECT_EQ(slurp(out), " Newton does not converge.\n");
    }
}

TEST_F(StopRun, MultiLineRecordAndEarlierNoticesKeepTheirOrder) {
    const std::string out = temp_path("stdout");
    EXPECT_EXIT(
        {
            redirect_stdout(out);
            clear_fp_flags();
            ftn::notice(" Upper-end of integration is adjusted in updatewf.");
            ftn::write_line(6, "plain line");
            ftn::stop_run(" Runge-Kutta seems to fail.\n 1 2 3", ftn::exit_breakdown);
        },
        ExitedWithCode(3), "");
    EXPECT_EQ(slurp(out),
              " Upper-end of integration is adjusted in updatewf.\nplain line\n"
              " Runge-Kutta seems to fail.\n 1 2 3\n");
}

TEST_F(StopRun, FlushesOpenFilesBeforeTheProcessEnds) {
    const std::string out = temp_path("stdout");
    const std::string file = temp_path("unit8.txt");
    EXPECT_EXIT(
        {
            redirect_stdout(out);
            ftn::open_unit(8, file);
            ftn::write_line(8, "# header");
            ftn::write_line(8, "# stage line");
            ftn::stop_run(" stop", ftn::exit_breakdown);
        },
        ExitedWithCode(3), "");
    EXPECT_EQ(slurp(file), "# header\n# stage line\n");
    EXPECT_EQ(slurp(out), " stop\n");
}

TEST_F(StopRun, ALaterCallerWaitsWhileTheFirstIsStillFlushing) {
    // The first stop is held inside its flush by a unit connected to a full pipe; a second stop
    // made meanwhile from another thread must neither write nor end the process. The pipe is
    // drained only later, which lets the first stop finish.
    const std::string out = temp_path("stdout");
    EXPECT_EXIT(
        {
            redirect_stdout(out);
            int fds[2];
            if (pipe(fds) != 0) std::_Exit(90);
            fcntl(fds[1], F_SETFL, O_NONBLOCK);
            const std::string chunk(4096, 'p');
            while (write(fds[1], chunk.data(), chunk.size()) > 0) {
            }
            fcntl(fds[1], F_SETFL, 0);
            ftn::open_unit(8, "/proc/self/fd/" + std::to_string(fds[1]));
            ftn::write_line(8, "pending in the buffer");

            std::thread first([] { ftn::stop_run(" first stop", ftn::exit_breakdown); });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::thread drain([r = fds[0]] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                char buf[65536];
                while (read(r, buf, sizeof buf) > 0) {
                }
            });
            // Longer than any stream buffer, so that a second writer would reach the file at once.
            ftn::stop_run(" second stop" + std::string(100000, 's'), ftn::exit_refused);
        },
        ExitedWithCode(3), "");
    const std::string got = slurp(out);
    EXPECT_TRUE(got == " first stop\n") << got.size() << " bytes: " << got.substr(0, 40);
}

TEST_F(StopRun, NoticesFromManyThreadsStayWholeLines) {
    const std::string out = temp_path("stdout");
    constexpr int kThreads = 4, kLines = 300;
    EXPECT_EXIT(
        {
            redirect_stdout(out);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([t] {
                    const std::string line = " notice of thread " + std::to_string(t) +
                                             std::string(200, static_cast<char>('a' + t));
                    for (int k = 0; k < kLines; ++k) ftn::notice(line);
                });
            for (auto& th : threads) th.join();
            ftn::stop_run(" done", ftn::exit_breakdown);
        },
        ExitedWithCode(3), "");
    std::istringstream in(slurp(out));
    int count[kThreads] = {};
    std::string line;
    int total = 0;
    while (std::getline(in, line)) {
        ++total;
        if (line == " done") continue;
        bool known = false;
        for (int t = 0; t < kThreads; ++t) {
            if (line == " notice of thread " + std::to_string(t) + std::string(200, static_cast<char>('a' + t))) {
                ++count[t];
                known = true;
            }
        }
        EXPECT_TRUE(known) << "torn line: " << line.substr(0, 60);
    }
    EXPECT_EQ(total, kThreads * kLines + 1);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(count[t], kLines) << "thread " << t;
}

// Floating-point flags raised by real arithmetic before the stop, and the names the note lists.
struct FlagCase {
    const char* name;
    void (*raise)();
    const char* names;  // expected tail of the note, in the fixed order
};

const FlagCase kFlagCases[] = {
    {"Invalid", [] { sink = vzero / vzero; }, " IEEE_INVALID_FLAG"},
    {"DivideByZero", [] { sink = vone / vzero; }, " IEEE_DIVIDE_BY_ZERO"},
    {"Overflow", [] { sink = vbig * vbig; }, " IEEE_OVERFLOW_FLAG"},
    {"Underflow", [] { sink = vtiny * vtiny; }, " IEEE_UNDERFLOW_FLAG"},
#if defined(__x86_64__) || defined(__SSE__)
    {"Denormal", [] { sink = vdenormal * vone; }, " IEEE_DENORMAL"},
    {"AllInOrder",
     [] {
         sink = vdenormal * vone;
         sink = vtiny * vtiny;
         sink = vbig * vbig;
         sink = vone / vzero;
         sink = vzero / vzero;
     },
     " IEEE_INVALID_FLAG IEEE_DIVIDE_BY_ZERO IEEE_OVERFLOW_FLAG IEEE_UNDERFLOW_FLAG IEEE_DENORMAL"},
#endif
    {"InvalidAndOverflow",
     [] {
         sink = vbig * vbig;
         sink = vzero / vzero;
     },
     " IEEE_INVALID_FLAG IEEE_OVERFLOW_FLAG"},
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class StopRunFlags : public ::testing::TestWithParam<FlagCase> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(StopRunFlags, NoteListsExactlyTheRaisedFlags) {
    const FlagCase& c = GetParam();
    const std::string out = temp_path("stdout");
    EXPECT_EXIT(
        {
            redirect_stdout(out);
            clear_fp_flags();
            c.raise();
            ftn::stop_run(" NaN is detected", ftn::exit_breakdown);
        },
        ExitedWithCode(3), ::testing::Eq(kNote + c.names + "\n"));
    EXPECT_EQ(slurp(out), " NaN is detected\n");  // the record itself is unchanged
}

INSTANTIATE_TEST_SUITE_P(Flags, StopRunFlags, ::testing::ValuesIn(kFlagCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A run refused before it opened a file has not started: its refusal is all it prints, whatever
// flags the reading of its arguments raised ("--tolerance 1e-400" underflows). Once a file is
// open, a refusal (a bad nucleus row, say) still lists them.
TEST_F(StopRun, ARefusalBeforeAnyFileIsOpenWritesNoNote) {
    for (const bool file_open : {false, true}) {
        const std::string out = temp_path(file_open ? "stdout_open" : "stdout");
        const std::string file = temp_path("unit8.txt");
        EXPECT_EXIT(
            {
                redirect_stdout(out);
                clear_fp_flags();
                if (file_open) ftn::open_unit(8, file);
                sink = vtiny * vtiny;
                ftn::stop_run(" refused", ftn::exit_refused);
            },
            ExitedWithCode(2), ::testing::Eq(file_open ? kNote + " IEEE_UNDERFLOW_FLAG\n" : std::string()));
        EXPECT_EQ(slurp(out), " refused\n");
    }
}

TEST_F(StopRun, NoteIncludesTheFlagsGatheredFromOtherThreads) {
    // A worker raises invalid and hands its flags over; the stopping thread itself is clean. The
    // same note must appear whichever thread did the work.
    const std::string out = temp_path("stdout");
    EXPECT_EXIT(
        {
            redirect_stdout(out);
            clear_fp_flags();
            std::thread worker([] {
                clear_fp_flags();
                sink = vzero / vzero;
                ftn::gather_thread_flags();
            });
            worker.join();
            ftn::stop_run(" NSHOUD is failed in splevel.", ftn::exit_breakdown);
        },
        ExitedWithCode(3), ::testing::Eq(kNote + " IEEE_INVALID_FLAG\n"));
    EXPECT_EQ(slurp(out), " NSHOUD is failed in splevel.\n");
}

TEST(AllocationFailure, WritesTheByteCountAndTheReasonAndExitsWithOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ftn::allocation_failure("", 123456789ul, ENOMEM), ExitedWithCode(1),
                ::testing::Eq("Error allocating 123456789 bytes\nOperating system error: " +
                              std::string(std::strerror(ENOMEM)) + "\n"));
    EXPECT_EXIT(ftn::allocation_failure("At line 7 of file x.cpp (wfrk)", 64ul, ENOMEM), ExitedWithCode(1),
                ::testing::StartsWith("At line 7 of file x.cpp (wfrk): Error allocating 64 bytes\n"));
}

// Output files that cannot be made or written: one line on standard error naming the file and
// the system's reason, exit status 2.
class FileFailure : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

std::string regex_escaped(const std::string& text) {
    std::string r;
    for (const char c : text) {
        if (std::strchr(".[]{}()\\*+?^$|", c) != nullptr) r.push_back('\\');
        r.push_back(c);
    }
    return r;
}

// The whole of standard error: one line holding the file name and then the system's reason.
std::string one_line_naming(const std::string& file, int err) {
    return "^[^\n]*" + regex_escaped(file) + "[^\n]*" + regex_escaped(std::strerror(err)) + "[^\n]*\n$";
}

TEST_F(FileFailure, OpenInMissingDirectory) {
    const std::string path = temp_path("no_such_dir") + "/structure.txt";
    EXPECT_EXIT(ftn::open_unit(8, path), ExitedWithCode(2), one_line_naming(path, ENOENT));
}

TEST_F(FileFailure, OpenBelowAPlainFile) {
    // Running as root defeats a read-only directory; a path through a plain file fails for anyone.
    const std::string plain = temp_path("plain");
    std::ofstream(plain) << "x";
    const std::string path = plain + "/structure.log";
    EXPECT_EXIT(ftn::open_unit(9, path), ExitedWithCode(2), one_line_naming(path, ENOTDIR));
}

// A named pipe would hold the run until something reads it: opening one never waits. Without a
// reader it is refused; with files_only (the programs' own files) always, reader or not.
TEST_F(FileFailure, ANamedPipeIsRefusedWithoutWaiting) {
    const std::string path = temp_path("fifo.txt");
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    const std::string refused = "^Error: cannot open file '" + regex_escaped(path) + "': not a regular file \\(a FIFO\\)\n$";
    for (const bool files_only : {false, true})
        EXPECT_EXIT(ftn::open_unit(8, path, files_only), ExitedWithCode(2), refused);
    EXPECT_EXIT(
        {
            const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            if (reader < 0) std::_Exit(90);
            ftn::open_unit(8, path, true);
        },
        ExitedWithCode(2), refused);
    EXPECT_EXIT(
        {
            const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            if (reader < 0) std::_Exit(90);
            if (!ftn::open_unit_exclusive(8, path)) std::_Exit(91);
        },
        ExitedWithCode(2), refused);
    unlink(path.c_str());
}

TEST_F(FileFailure, FullDiskSeenAtClose) {
    EXPECT_EXIT(
        {
            ftn::open_unit(8, "/dev/full");
            ftn::write_line(8, "# Structure of Kilvo");
            ftn::close_unit(8);
            std::_Exit(3);
        },
        ExitedWithCode(2), one_line_naming("/dev/full", ENOSPC));
}

TEST_F(FileFailure, FullDiskSeenWhileWriting) {
    // Far more than any stream buffer: the failure must surface in write_line itself.
    EXPECT_EXIT(
        {
            ftn::open_unit(9, "/dev/full");
            const std::string line(1000, 'x');
            for (int k = 0; k < 10000; ++k) ftn::write_line(9, line);
            std::_Exit(3);
        },
        ExitedWithCode(2), one_line_naming("/dev/full", ENOSPC));
}

TEST_F(FileFailure, FullDiskSeenWhenTheStopFlushes) {
    // The record still goes to standard output; the unit that cannot be flushed is named on
    // standard error and the status says that the files are incomplete.
    const std::string out = temp_path("stdout");
    EXPECT_EXIT(
        {
            redirect_stdout(out);
            clear_fp_flags();
            ftn::open_unit(8, "/dev/full");
            ftn::write_line(8, "pending");
            ftn::stop_run(" stop", ftn::exit_breakdown);
        },
        ExitedWithCode(2), one_line_naming("/dev/full", ENOSPC));
    EXPECT_EQ(slurp(out), " stop\n");
}

TEST(Units, ReopeningAFileReplacesItsContents) {
    const std::string path = temp_path("structure.txt");
    ftn::open_unit(8, path);
    ftn::write_line(8, "# first run, a long line that must not survive");
    ftn::write_line(8, "# second line");
    ftn::close_unit(8);
    ASSERT_EQ(slurp(path), "# first run, a long line that must not survive\n# second line\n");

    ftn::open_unit(8, path);
    ftn::write_line(8, "# again");
    ftn::close_unit(8);
    EXPECT_EQ(slurp(path), "# again\n");
}

TEST(Units, ReconnectingAUnitClosesTheFirstFile) {
    const std::string first = temp_path("first.log");
    const std::string second = temp_path("second.log");
    ftn::open_unit(9, first);
    ftn::write_line(9, "to the first");
    ftn::open_unit(9, second);
    ftn::write_line(9, "to the second");
    ftn::close_unit(9);
    EXPECT_EQ(slurp(first), "to the first\n");
    EXPECT_EQ(slurp(second), "to the second\n");
}

TEST(Units, TwoUnitsWriteIndependentFilesWithLinesVerbatim) {
    const std::string s = temp_path("s.txt");
    const std::string l = temp_path("l.log");
    ftn::open_unit(8, s);
    ftn::open_unit(9, l);
    ftn::write_line(8, "# ");
    ftn::write_line(9, "");
    ftn::write_line(8, "trailing blanks   ");
    ftn::write_line(9, "   1  -0.00000000");
    ftn::close_unit(8);
    ftn::close_unit(9);
    EXPECT_EQ(slurp(s), "# \ntrailing blanks   \n");
    EXPECT_EQ(slurp(l), "\n   1  -0.00000000\n");
}

}  // namespace
