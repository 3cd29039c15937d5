// Plain decimal texts of numbers.
#include "decimal_text.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// Filtering first refuses what strtod alone takes: leading blanks, hexadecimal forms, inf and nan;
// the end check then refuses "1e", and isfinite refuses "1e999".
bool decimal_number(std::string_view s, double& out) {
    if (s.empty()) return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
    const std::string text(s);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// For 0.21, one digit gives "0.2" and two digits read back exactly; 17 digits always read back for
// a finite double.
std::string shortest_decimal(double v) {
    char buf[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}
