// Texts a user gave (arguments, names in a forces file) made safe for where they go: valid UTF-8
// for the results file, printable bytes for the terminal.
#pragma once

#include <string>
#include <string_view>

// The length of the valid UTF-8 sequence starting at s[k] (1 to 4), or 0 when the byte there does
// not start one (a stray continuation byte, an overlong form, a surrogate, a value above U+10FFFF,
// or a sequence cut short).
std::size_t utf8_sequence_length(std::string_view s, std::size_t k);

// The text with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD (the
// replacement character); `replaced` (when given) is set to whether any byte was.
std::string valid_utf8(std::string_view s, bool* replaced = nullptr);

// The text as a terminal may show it: control bytes (below 0x20, and 0x7f) and bytes that are not
// part of valid UTF-8 written as \xNN, a backslash as itself; valid UTF-8 kept.
std::string printable_text(std::string_view s);
