// Edit descriptors against the Fortran runtime itself: a small Fortran program writes the same
// values with the same descriptors, and every line must agree character for character.
#include "fortran_format.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Values written in the program's output, as stated for its layout.

TEST(EditDescriptors, DocumentedFieldLayouts) {
    // The fourth argument sets the exponent digits; with it given as 2, and without it as on the
    // next line, both values get a two-digit exponent in an eight-column field.
    EXPECT_EQ(ftn::es(1.0e-30, 8, 1, 2), " 1.0E-30");
    EXPECT_EQ(ftn::es(1.0e-8, 8, 1), " 1.0E-08");
    // Negative zero keeps its minus sign in the fixed-point field.
    EXPECT_EQ(ftn::f(-0.0, 14, 8), "   -0.00000000");
    EXPECT_EQ(ftn::f(939.0, 11, 6), " 939.000000");
    // "1.80" takes all four columns, so no leading blank is added.
    EXPECT_EQ(ftn::f(1.8, 4, 2), "1.80");
    EXPECT_EQ(ftn::f(6.5, 4, 1), " 6.5");
    EXPECT_EQ(ftn::f(25.0, 8, 1), "    25.0");
    EXPECT_EQ(ftn::i(100, 3), "100");
    EXPECT_EQ(ftn::i(8, 2), " 8");
    // A value that needs more columns than the width fills the whole field with asterisks, here
    // two of them.
    EXPECT_EQ(ftn::i(100, 2), "**");
    EXPECT_EQ(ftn::f(10.0, 4, 2), "****");           // b >= 10 in the f4.2 field
    EXPECT_EQ(ftn::f(-123456.0, 15, 8), "***************");  // six integer digits, negative
    // Sign, five digits, point and eight decimals make exactly 15 columns, so this fits where six
    // integer digits would need 16.
    EXPECT_EQ(ftn::f(-12345.0, 15, 8), "-12345.00000000");
}

// The most negative long long has 19 digits plus a sign, 20 characters. So i with width 20 fits it
// exactly, and width 19 is one column short and gives 19 asterisks.
TEST(EditDescriptors, IntegerZeroWidthAndExtremes) {
    EXPECT_EQ(ftn::i0(0), "0");
    EXPECT_EQ(ftn::i0(-42), "-42");
    EXPECT_EQ(ftn::i0(std::numeric_limits<long long>::min()), "-9223372036854775808");
    EXPECT_EQ(ftn::i(std::numeric_limits<long long>::min(), 20), "-9223372036854775808");
    EXPECT_EQ(ftn::i(std::numeric_limits<long long>::min(), 19), std::string(19, '*'));
}

// pad cuts on the right or fills with blanks on the right, and width 0 gives an empty string. trim
// drops trailing blanks only, keeping leading blanks and trailing tabs.
TEST(CharacterFields, PadCutsOrFillsAndTrimDropsTrailingBlanksOnly) {
    EXPECT_EQ(ftn::pad("abc", 5), "abc  ");
    EXPECT_EQ(ftn::pad("abcdef", 5), "abcde");
    EXPECT_EQ(ftn::pad("", 3), "   ");
    EXPECT_EQ(ftn::pad("abc", 0), "");
    EXPECT_EQ(ftn::trim("  a b  "), "  a b");
    EXPECT_EQ(ftn::trim("   "), "");
    EXPECT_EQ(ftn::trim("x\t"), "x\t");
    EXPECT_EQ(ftn::trim(ftn::pad("SLy4", 20)), "SLy4");
}

// Each list-directed record starts with one blank, and each further item is preceded by exactly
// one blank.
TEST(ListDirected, RecordHasLeadingBlankAndOneBlankBeforeEachItem) {
    EXPECT_EQ(ftn::ld("Newton does not converge."), " Newton does not converge.");
    EXPECT_EQ(ftn::ld("n=", -3), " n= -3");
    EXPECT_EQ(ftn::ld("x", 7LL, 8), " x 7 8");
    // byte counts and other unsigned or long integers, beyond the signed 64-bit range too
    EXPECT_EQ(ftn::ld("bytes", std::size_t{18446744073709551615u}, -5L, 3u),
              " bytes 18446744073709551615 -5 3");
}

// Each item must start with exactly one blank (s[0] blank, s[1] not) and parse back to the
// identical bits. That covers the smallest subnormal, DBL_MAX, DBL_MIN and negative zero.
TEST(ListDirected, RealItemsReadBackToTheSameDouble) {
    const double values[] = {0.0, -0.0, 1.0, -2.5, 0.1, 1.0 / 3.0, 939.0, 1e-300, -1e300,
                             4.9406564584124654e-324, DBL_MAX, DBL_MIN, 6.02214076e23, -1e-8};
    for (const double v : values) {
        const std::string s = ftn::ld_item(v);
        ASSERT_GE(s.size(), 2u);
        EXPECT_EQ(s[0], ' ') << s;
        EXPECT_NE(s[1], ' ') << s;
        const double back = std::strtod(s.c_str(), nullptr);
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << s;  // bit for bit, sign of zero too
    }
    // Non-finite values still make a single blank-separated item.
    EXPECT_TRUE(std::isnan(std::strtod(ftn::ld_item(std::nan("")).c_str(), nullptr)));
    // Negative infinity must also read back as negative infinity through strtod.
    EXPECT_EQ(std::strtod(ftn::ld_item(-HUGE_VAL).c_str(), nullptr), -HUGE_VAL);
}

// The conversions under the edit descriptors give printf's text: random bit patterns of finite
// doubles, values near the rounding ties of a few digits, and the extremes, at the precisions
// the descriptors use and beyond.
TEST(Conversions, GivePrintfsTextForEveryPrecision) {
    // These hand-picked values cover exact binary ties, decimal non-ties, the range limits and
    // powers of ten near the limits of exact conversion.
    std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, 0.125, 0.05, 9.5, 99.95, 0.945, 1e-5, 123456789.0,
                                  DBL_MAX, DBL_MIN, 4.9406564584124654e-324, 1e22, 1e23, -3.75};
    // A fixed seed makes the random values the same on every run.
    std::mt19937_64 bits(20261213);
    // Random 64-bit patterns are reinterpreted as doubles. Patterns with the all-ones exponent
    // (infinity, NaN) are dropped until 4000 values are held.
    while (values.size() < 4000) {
        double v;
        const std::uint64_t b = bits();
        std::memcpy(&v, &b, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
    }
    std::uniform_real_distribution<double> near(-1000.0, 1000.0);
    // Each value is rounded to three decimals and then moved by 0.0005. This places it near a
    // rounding tie at the third decimal, which binary can rarely hold exactly.
    for (int k = 0; k < 2000; ++k) values.push_back(std::round(near(bits) * 1000.0) / 1000.0 + 0.0005);
    char want[512];
    // Precisions go past 17 significant digits, so the exact decimal expansion of the binary value
    // is compared too.
    for (const int prec : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 13, 16, 17, 25, 40}) {
        int mismatches = 0;
        for (const double v : values) {
            std::snprintf(want, sizeof want, "%.*e", prec, v);
            // The counter is shared by the e and f checks of one precision. Every mismatch is
            // counted, but only the first five are reported.
            if (ftn::printf_e(v, prec) != want && ++mismatches <= 5)
                ADD_FAILURE() << "%." << prec << "e of " << ftn::ld_item(v) << ": " << ftn::printf_e(v, prec);
            // Below 1e200 the fixed text has at most about 240 characters, which stays inside the
            // 512-byte buffer. '#' keeps the decimal point even at precision 0.
            if (std::fabs(v) < 1e200) {
                std::snprintf(want, sizeof want, "%#.*f", prec, v);
                if (ftn::printf_f_point(v, prec) != want && ++mismatches <= 5)
                    ADD_FAILURE() << "%#." << prec << "f of " << ftn::ld_item(v) << ": " << ftn::printf_f_point(v, prec);
            }
        }
    }
    // Beyond any stack buffer: the largest values in fixed notation.
    std::string big(400, '\0');
    // DBL_MAX has 309 integer digits, plus the point and three decimals, so it fits the 400 bytes.
    // snprintf returns the length without the terminator, and resize cuts the string to it.
    big.resize(static_cast<std::size_t>(std::snprintf(big.data(), big.size(), "%#.*f", 3, DBL_MAX)));
    EXPECT_EQ(ftn::printf_f_point(DBL_MAX, 3), big);
}

// ---------------------------------------------------------------------------------------------
// Comparison with the Fortran runtime.

enum class Kind { F, E, ES, ES_NO_EXP, I, I0 };

// text is pasted verbatim into the generated Fortran format. w is the width, d the decimals and e
// the exponent digits, which is 0 where the descriptor has none.
struct Descriptor {
    const char* text;  // as written in a Fortran format
    Kind kind;
    int w, d, e;
};

// The table is built once. Its order fixes which line of each value's group in the reference
// output belongs to each descriptor.
const std::vector<Descriptor>& real_descriptors() {
    static const std::vector<Descriptor> table = {
        {"f14.8", Kind::F, 14, 8, 0},     {"f15.8", Kind::F, 15, 8, 0},
        {"f16.10", Kind::F, 16, 10, 0},   {"f11.6", Kind::F, 11, 6, 0},
        {"f9.7", Kind::F, 9, 7, 0},       {"f10.2", Kind::F, 10, 2, 0},
        {"f8.3", Kind::F, 8, 3, 0},       {"f9.2", Kind::F, 9, 2, 0},
        {"f4.2", Kind::F, 4, 2, 0},       {"f4.1", Kind::F, 4, 1, 0},
        {"f8.1", Kind::F, 8, 1, 0},       {"f12.8", Kind::F, 12, 8, 0},
        {"f3.0", Kind::F, 3, 0, 0},       {"f2.0", Kind::F, 2, 0, 0},
        {"e15.7e2", Kind::E, 15, 7, 2},   {"e8.1e1", Kind::E, 8, 1, 1},
        {"es8.1e2", Kind::ES, 8, 1, 2},   {"es12.4e3", Kind::ES, 12, 4, 3},
        {"es8.1", Kind::ES_NO_EXP, 8, 1, 0}, {"es13.5", Kind::ES_NO_EXP, 13, 5, 0},
    };
    return table;
}

const std::vector<Descriptor>& integer_descriptors() {
    static const std::vector<Descriptor> table = {
        {"i2", Kind::I, 2, 0, 0}, {"i3", Kind::I, 3, 0, 0}, {"i4", Kind::I, 4, 0, 0},
        {"i0", Kind::I0, 0, 0, 0},
    };
    return table;
}

// Integer kinds fall to "?", which never equals a Fortran line, so a mix-up in the tables shows as
// a failure.
std::string ours(const Descriptor& dsc, double v) {
    switch (dsc.kind) {
        case Kind::F: return ftn::f(v, dsc.w, dsc.d);
        case Kind::E: return ftn::e(v, dsc.w, dsc.d, dsc.e);
        case Kind::ES: return ftn::es(v, dsc.w, dsc.d, dsc.e);
        case Kind::ES_NO_EXP: return ftn::es(v, dsc.w, dsc.d);
        default: return "?";
    }
}

std::string ours(const Descriptor& dsc, long long v) {
    return dsc.kind == Kind::I0 ? ftn::i0(v) : ftn::i(v, dsc.w);
}

// The list mixes fixed cases, generated boundary cases and seeded random values. Its order is
// kept, because the reference lines are matched by position.
std::vector<double> real_values() {
    std::vector<double> v = {
        0.0, -0.0, 1.0, -1.0, 0.1, -0.1, 939.0, 1.8, 6.5, 25.0, 1.0e-30, 1.0e-8,
        // ties of the exact binary value at the decimals in use: k * 2^-m has m decimals
        0.5, 1.5, 2.5, 3.5, -0.5, -2.5, 0.25, 0.75, -0.25, 0.125, 0.375, 0.625, 0.875, -0.125,
        0.0625, 0.03125, 0.001953125, 0.005859375, -0.001953125, 0.0078125, 0.00390625,
        0.00048828125, -0.00048828125, 12345.001953125, 99999.998046875,
        // decimal "ties" that are not ties in binary
        0.05, 0.005, 0.15, 0.35, 1.005, 2.675, 9.95, 9.995, 99.95, 999.95, 0.99999999995,
        1.0000000005, 0.000000005, 0.00000000005, 5e-11, 0.0000005, 0.00000005,
        // negative values that round to zero
        -0.004, -0.0049, -0.04, -0.4, -0.000000004, -0.00000000004, -1e-9, -1e-12, -0.0000004,
        // exponent carries and exponent width limits
        9.96, 0.99999, 9.99999995e99, 9.5e-100, 1e99, 1e100, 1e-99, 1e-100, 5e8, 5e9, 5e10,
        -5e9, 1.2345e-10, 9.9999999e9, 1e10, 1e-10,
        // huge, tiny, denormal
        1e300, -1e300, DBL_MAX, -DBL_MAX, 1e-300, -1e-300, DBL_MIN, -DBL_MIN, 1e-310, -1e-310,
        4.9406564584124654e-324, -4.9406564584124654e-324, 2.2250738585072009e-308,
        // non-finite
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
    };
    // Values that just fit and just overflow every fixed-point width in use: for w columns and
    // d decimals, 10^k - 0.5*10^-d rounds up to 10^k, and 10^k - 10^-d stays below it.
    for (int k = 0; k <= 7; ++k) {
        // k runs from 0 to 7, covering integer parts up to 10^7, as used by the widest fixed
        // fields such as f15.8 and f16.10.
        const double p = std::pow(10.0, k);
        for (int d : {0, 1, 2, 3, 6, 7, 8, 10}) {
            const double q = std::pow(10.0, -d);
            // p - 0.5q is the decimal tie that rounds up to p. p - 0.4q and p - 0.6q fall on
            // either side of it, and both signs are added.
            for (const double x : {p, p - q, p - 0.5 * q, p - 0.4 * q, p - 0.6 * q}) {
                v.push_back(x);
                v.push_back(-x);
            }
        }
    }
    // Pseudo-random values over many magnitudes, and random ones with few decimals.
    std::mt19937_64 gen(20240611u);
    std::uniform_real_distribution<double> mant(1.0, 10.0);
    std::uniform_int_distribution<int> expo(-14, 9);
    std::uniform_int_distribution<int> coin(0, 1);
    for (int n = 0; n < 300; ++n) {
        // The mantissa lies in [1, 10) and the power of ten in [-14, 9], with the sign chosen by a
        // coin.
        const double x = mant(gen) * std::pow(10.0, expo(gen));
        v.push_back(coin(gen) ? -x : x);
    }
    std::uniform_int_distribution<long long> cents(-2000000, 2000000);
    // These are integers in ±2,000,000 divided by 1000, so each has at most three decimals.
    for (int n = 0; n < 100; ++n) v.push_back(static_cast<double>(cents(gen)) / 1000.0);
    return v;
}

// The fixed cases sit at each integer width's edge and at the 32-bit and 64-bit limits, followed
// by seeded small values.
std::vector<long long> integer_values() {
    std::vector<long long> v = {0,    1,    -1,    9,    -9,    10,    -10,   99,   -99,
                                100,  -100, 999,   -999, 1000,  -1000, 9999,  -9999, 10000,
                                -10000, 2147483647LL, -2147483648LL,
                                std::numeric_limits<long long>::max(),
                                std::numeric_limits<long long>::min()};
    std::mt19937_64 gen(7u);
    std::uniform_int_distribution<long long> small(-20000, 20000);
    for (int n = 0; n < 100; ++n) v.push_back(small(gen));
    return v;
}

// The command goes through the shell. Only a zero status counts as success.
bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// A missing or unreadable file gives an empty vector, which the size checks in SetUp then reject.
std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string s; std::getline(in, s);) lines.push_back(s);
    return lines;
}

// Runs the Fortran program once for the whole suite. Lines are value-major: value j with
// descriptor k is line j * (number of descriptors) + k.
class AgainstFortranRuntime : public ::testing::Test {
protected:
    // This runs once for the suite. It checks for gfortran, makes a temporary directory, writes
    // the inputs, generates and builds the Fortran program, runs it, and reads its two output
    // files. A missing compiler skips every test, while any later failure fails them.
    static void SetUpTestSuite() {
        if (!run("command -v gfortran >/dev/null 2>&1")) {
            skip_reason_ = "gfortran is not installed";
            return;
        }
        // mkdtemp replaces the six X characters in place, so tmpl then holds the created
        // directory's name.
        char tmpl[] = "/tmp/ftn_formatXXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            skip_reason_ = "cannot make a temporary directory";
            return;
        }
        dir_ = tmpl;
        reals_ = real_values();
        ints_ = integer_values();
        {
            std::ofstream out(dir_ + "/reals.txt");
            for (const double x : reals_) {
                std::int64_t bits;
                // Each double is written as its 64-bit pattern. The Fortran side rebuilds the
                // identical value with transfer, with no decimal read rounding, and NaN signs are
                // kept.
                std::memcpy(&bits, &x, sizeof bits);
                out << bits << '\n';
            }
            std::ofstream outi(dir_ + "/ints.txt");
            for (const long long k : ints_) outi << k << '\n';
        }
        // The program reads one pattern per loop turn and writes it once with each descriptor in
        // table order. This gives the value-major line layout.
        std::ostringstream src;
        src << "program ref\n  implicit none\n  integer(8) :: bits, k\n  real(8) :: x\n"
               "  integer :: ios\n"
               "  open(10, file='reals.txt', status='old')\n"
               "  open(11, file='out_reals.txt', status='replace')\n"
               "  do\n    read(10, *, iostat=ios) bits\n    if (ios /= 0) exit\n"
               "    x = transfer(bits, x)\n";
        // Each write statement with a single descriptor produces exactly one output line.
        for (const auto& dsc : real_descriptors()) src << "    write(11, '(" << dsc.text << ")') x\n";
        src << "  end do\n  close(11)\n"
               "  open(12, file='ints.txt', status='old')\n"
               "  open(13, file='out_ints.txt', status='replace')\n"
               "  do\n    read(12, *, iostat=ios) k\n    if (ios /= 0) exit\n";
        for (const auto& dsc : integer_descriptors()) src << "    write(13, '(" << dsc.text << ")') k\n";
        src << "  end do\n  close(13)\nend program ref\n";
        // The temporary stream is flushed and closed at the end of this statement, before the
        // compiler reads the file.
        std::ofstream(dir_ + "/ref.f90") << src.str();
        // Building and running inside the directory makes the relative file names in the program
        // resolve there.
        if (!run("cd " + dir_ + " && gfortran -O0 -o ref ref.f90 && ./ref")) {
            // The directory is kept after this failure, because TearDownTestSuite deletes it only
            // when failure_ is empty.
            failure_ = "the Fortran reference program did not build or run in " + dir_;
            return;
        }
        ref_reals_ = read_lines(dir_ + "/out_reals.txt");
        ref_ints_ = read_lines(dir_ + "/out_ints.txt");
    }

    static void TearDownTestSuite() {
        if (!dir_.empty() && failure_.empty()) run("rm -rf " + dir_);
    }

    // The size checks guarantee that every index j * descriptors + k used by the tests lies inside
    // the reference vectors.
    void SetUp() override {
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
        ASSERT_TRUE(failure_.empty()) << failure_;
        ASSERT_EQ(ref_reals_.size(), reals_.size() * real_descriptors().size());
        ASSERT_EQ(ref_ints_.size(), ints_.size() * integer_descriptors().size());
    }

    // These are shared by all tests and filled once by SetUpTestSuite.
    static inline std::string skip_reason_, failure_, dir_;
    static inline std::vector<double> reals_;
    static inline std::vector<long long> ints_;
    static inline std::vector<std::string> ref_reals_, ref_ints_;
};

// At most ten mismatches are reported per descriptor, so one broken descriptor does not flood the
// output.
TEST_F(AgainstFortranRuntime, RealDescriptorsMatchLineForLine) {
    const auto& descs = real_descriptors();
    for (std::size_t k = 0; k < descs.size(); ++k) {
        int mismatches = 0;
        for (std::size_t j = 0; j < reals_.size() && mismatches < 10; ++j) {
            // Value j's group of lines starts at j times the descriptor count, and k picks the
            // line inside that group.
            const std::string& want = ref_reals_[j * descs.size() + k];
            const std::string got = ours(descs[k], reals_[j]);
            if (got != want) {
                ++mismatches;
                ADD_FAILURE() << descs[k].text << " of " << ftn::ld_item(reals_[j]) << ": got ["
                              << got << "], Fortran writes [" << want << "]";
            }
        }
    }
}

// Every integer mismatch is reported, with no cap.
TEST_F(AgainstFortranRuntime, IntegerDescriptorsMatchLineForLine) {
    const auto& descs = integer_descriptors();
    for (std::size_t k = 0; k < descs.size(); ++k) {
        for (std::size_t j = 0; j < ints_.size(); ++j) {
            EXPECT_EQ(ours(descs[k], ints_[j]), ref_ints_[j * descs.size() + k])
                << descs[k].text << " of " << ints_[j];
        }
    }
}

}  // namespace
