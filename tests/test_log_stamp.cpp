// The log line of one iteration and the wall-clock stamp of the progress lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "case_names.hpp"
#include "fortran_io.hpp"
#include "subr_misc.hpp"

#include "scratch_dir.hpp"

namespace {

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string s; std::getline(in, s);) lines.push_back(s);
    return lines;
}

// Lines written through the log unit, in columns: i4, then three times two blanks and f15.8.
TEST(LogLine, ColumnsAndTotal) {
    // The file is removed right after it is read, so a failing assertion below does not leave it
    // behind.
    const std::string path = scratch::path("write_log.log");
    ftn::open_unit(9, path);
    write_log(9, 3, -1234.5, 12.25);
    write_log(9, 16, -2.0e-9, 0.0);
    write_log(9, 1, -1648.123456784, 125.5);
    write_log(9, 10000, -123456.0, 0.5);
    ftn::close_unit(9);
    const std::vector<std::string> lines = read_lines(path);
    std::remove(path.c_str());
    ASSERT_EQ(lines.size(), 4u);
    // Each line is 4 + 3 × (2 + 15) = 55 characters, and the last column is the sum of the other
    // two, e.g. -1234.5 + 12.25 = -1222.25. The value -2e-9 rounds to zero but keeps its minus
    // sign. In the last row, 10000 does not fit i4, and -123456 and its total do not fit f15.8, so
    // those fields are filled with asterisks.
    const std::vector<std::string> want = {
        "   3   -1234.50000000      12.25000000   -1222.25000000",
        "  16      -0.00000000       0.00000000      -0.00000000",
        "   1   -1648.12345678     125.50000000   -1522.62345678",
        "****  ***************       0.50000000  ***************",
    };
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(lines[i].size(), 55u) << i;
        EXPECT_EQ(lines[i], want[i]) << i;
    }
}

// (message, hour, minute, second, month, day, line)
class StampLine
    : public ::testing::TestWithParam<std::tuple<std::string, int, int, int, int, int, std::string>> {};

// Each line is a 30-character message field followed by the 14-character "hh:mm:ss MM/dd" stamp.
// Shorter messages are blank-padded, and longer ones keep their first 30 characters, as in the
// fourth case.
TEST_P(StampLine, FieldAndStamp) {
    const auto& [message, hour, minute, second, month, day, want] = GetParam();
    const std::string got = timestamp_line(message, hour, minute, second, month, day);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.size(), 44u);
}

INSTANTIATE_TEST_SUITE_P(
    Times, StampLine,
    ::testing::Values(
        std::tuple{std::string("HOWF basis expansion start"), 9, 5, 3, 3, 7,
                   std::string("HOWF basis expansion start    09:05:03  3/07")},
        std::tuple{std::string("----Normal termination.----"), 23, 59, 59, 12, 31,
                   std::string("----Normal termination.----   23:59:59 12/31")},
        std::tuple{std::string(""), 0, 0, 0, 1, 1, std::string("                              00:00:00  1/01")},
        std::tuple{std::string("A message that is longer than thirty characters"), 10, 10, 10, 10, 10,
                   std::string("A message that is longer than 10:10:10 10/10")},
        std::tuple{std::string("Exactly thirty characters long"), 12, 0, 9, 9, 30,
                   std::string("Exactly thirty characters long12:00:09  9/30")}), NamedByText());

TEST(Stamp, WritesLocalTimeToStandardOutput) {
    // The clock is read before and after the call, so the stamp falls between these two instants.
    const std::time_t before = std::time(nullptr);
    ::testing::internal::CaptureStdout();
    timestamp("Write densities etc. start");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::time_t after = std::time(nullptr);
    // 30-character message field, then "hh:mm:ss MM/dd" (month blank-padded, the others zero-padded).
    const std::string head = "Write densities etc. start    ";
    // The 15 characters after the message field are the 14-character stamp plus a newline.
    ASSERT_EQ(out.size(), head.size() + 15) << out;
    ASSERT_EQ(out.substr(0, head.size()), head) << out;
    const std::string stamp = out.substr(head.size());
    const auto digit = [&stamp](std::size_t k) { return stamp[k] >= '0' && stamp[k] <= '9'; };
    for (std::size_t k : {0u, 1u, 3u, 4u, 6u, 7u, 10u, 12u, 13u}) ASSERT_TRUE(digit(k)) << out;
    // The month is blank-padded, so its first position is a blank for months 1 to 9 and '1' for
    // months 10 to 12.
    ASSERT_TRUE(stamp[9] == ' ' || stamp[9] == '1') << out;
    ASSERT_EQ(stamp[2], ':');
    ASSERT_EQ(stamp[5], ':');
    ASSERT_EQ(stamp[8], ' ');
    ASSERT_EQ(stamp[11], '/');
    ASSERT_EQ(stamp[14], '\n');
    const int hour = std::stoi(stamp.substr(0, 2));
    const int month = std::stoi(stamp.substr(9, 2));
    const int day = std::stoi(stamp.substr(12, 2));
    EXPECT_LE(hour, 23);
    EXPECT_LE(std::stoi(stamp.substr(3, 2)), 59);
    // Up to 60 is accepted so that a leap second passes.
    EXPECT_LE(std::stoi(stamp.substr(6, 2)), 60);
    std::tm t0{}, t1{};
    localtime_r(&before, &t0);
    localtime_r(&after, &t1);
    // The stamp is compared with the local time only when the hour and day did not change between
    // the two readings; otherwise the stamp could match either reading.
    if (t0.tm_mday == t1.tm_mday && t0.tm_hour == t1.tm_hour) {
        EXPECT_EQ(hour, t0.tm_hour);
        EXPECT_EQ(month, t0.tm_mon + 1);
        EXPECT_EQ(day, t0.tm_mday);
    }
}

}  // namespace
