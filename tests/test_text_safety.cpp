// Texts a user gave, made safe: valid UTF-8 for the results file (every other byte replaced by
// U+FFFD, and said so), printable bytes for the terminal (control bytes and stray bytes escaped).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "text_safety.hpp"

namespace {

using namespace std::string_literals;

struct TextCase {
    const char* name;
    std::string text;
    std::string utf8;       // valid_utf8
    bool replaced;
    std::string printable;  // printable_text
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

const std::string fffd = "\xEF\xBF\xBD";

class TextSafety : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextSafety, ReplacesOrEscapesExactlyTheBadBytes) {
    const TextCase& c = GetParam();
    bool replaced = !c.replaced;
    EXPECT_EQ(valid_utf8(c.text, &replaced), c.utf8);
    EXPECT_EQ(replaced, c.replaced);
    EXPECT_EQ(printable_text(c.text), c.printable);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextSafety,
    ::testing::Values(
        TextCase{"ascii", "SLy4", "SLy4", false, "SLy4"},
        TextCase{"empty", "", "", false, ""},
        TextCase{"utf8_kept", "Sk\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "Sk\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", false,
                 "Sk\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        // The seventh argument "4 \xff" and a Latin-1 set name.
        TextCase{"stray_byte", "4 \xff", "4 " + fffd, true, "4 \\xff"},
        TextCase{"latin1_at_end", "Sk\xe9", "Sk" + fffd, true, "Sk\\xe9"},
        TextCase{"latin1_inside", "Sk\xe9M", "Sk" + fffd + "M", true, "Sk\\xe9M"},
        TextCase{"sequence_cut_short", "\xE2\x82", fffd + fffd, true, "\\xe2\\x82"},
        TextCase{"overlong_slash", "\xC0\xAF", fffd + fffd, true, "\\xc0\\xaf"},
        TextCase{"surrogate", "\xED\xA0\x80", fffd + fffd + fffd, true, "\\xed\\xa0\\x80"},
        TextCase{"beyond_unicode", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, true, "\\xf4\\x90\\x80\\x80"},
        // Control bytes are valid UTF-8 (JSON escapes them) but never reach the terminal raw.
        TextCase{"control_bytes", "a\x01\x1b[31m\x7f\x00z"s, "a\x01\x1b[31m\x7f\x00z"s, false, "a\\x01\\x1b[31m\\x7f\\x00z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextSafety, LengthOfASequenceIsZeroWhereNoneStarts) {
    EXPECT_EQ(utf8_sequence_length("A", 0), 1u);
    EXPECT_EQ(utf8_sequence_length("\xC3\xA9", 0), 2u);
    EXPECT_EQ(utf8_sequence_length("\xC3\xA9", 1), 0u);  // a continuation byte alone
    EXPECT_EQ(utf8_sequence_length("\xF0\x9F\x98\x80", 0), 4u);
}

}  // namespace
