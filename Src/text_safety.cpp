// Texts made safe for the results file and the terminal.
#include "text_safety.hpp"

namespace {

unsigned char byte_at(std::string_view s, std::size_t k) { return static_cast<unsigned char>(s[k]); }

// True only when byte k exists and has the form 10xxxxxx; a position past the end gives false, so
// a sequence cut off at the end of s is rejected.
bool continuation(std::string_view s, std::size_t k) { return k < s.size() && (byte_at(s, k) & 0xC0u) == 0x80u; }

}  // namespace

// Precondition k < s.size(). Returns the length 1-4 of the well-formed sequence at k, or 0 for a
// stray continuation byte, a bad lead byte, a cut-off sequence, an overlong form, a surrogate or a
// value above 0x10FFFF.
std::size_t utf8_sequence_length(std::string_view s, std::size_t k) {
    const unsigned c = byte_at(s, k);
    if (c < 0x80u) return 1;
    std::size_t n = 0;
    unsigned lowest = 0;  // smallest code point of that length: anything below is an overlong form
    unsigned code = 0;
    if ((c & 0xE0u) == 0xC0u) {
        n = 2, lowest = 0x80u, code = c & 0x1Fu;
    } else if ((c & 0xF0u) == 0xE0u) {
        n = 3, lowest = 0x800u, code = c & 0x0Fu;
    } else if ((c & 0xF8u) == 0xF0u) {
        n = 4, lowest = 0x10000u, code = c & 0x07u;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        if (!continuation(s, k + i)) return 0;
        code = (code << 6) | (byte_at(s, k + i) & 0x3Fu);
    }
    // Example: C0 80 decodes to 0, below lowest 0x80, so it is rejected as overlong.
    if (code < lowest || code > 0x10FFFFu || (code >= 0xD800u && code <= 0xDFFFu)) return 0;
    return n;
}

std::string valid_utf8(std::string_view s, bool* replaced) {
    std::string out;
    out.reserve(s.size());
    bool any = false;
    for (std::size_t k = 0; k < s.size();) {
        const std::size_t n = utf8_sequence_length(s, k);
        // Only one byte is skipped, so the next bytes are examined afresh and every bad byte gets
        // its own replacement sequence.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            any = true;
            ++k;
        } else {
            out.append(s.substr(k, n));
            k += n;
        }
    }
    if (replaced != nullptr) *replaced = any;
    return out;
}

std::string printable_text(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    for (std::size_t k = 0; k < s.size();) {
        const unsigned c = byte_at(s, k);
        const std::size_t n = utf8_sequence_length(s, k);
        // Control bytes and DEL are escaped even though they are valid single bytes; an invalid
        // byte is escaped alone, for example 0xFF becomes \xff.
        if (n == 0 || c < 0x20u || c == 0x7Fu) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xFu];
            ++k;
        } else {
            out.append(s.substr(k, n));
            k += n;
        }
    }
    return out;
}
