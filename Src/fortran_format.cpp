// Fortran edit descriptors on top of correctly rounded conversions: "%.*f" and "%.*e" round the
// exact binary value half-to-even (the default rounding mode, which the programs never change),
// exactly what the Fortran runtime does; std::to_chars gives those digits without printf's cost.
#include "fortran_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ftn {

namespace {

std::string stars(int w) { return std::string(static_cast<std::size_t>(w > 0 ? w : 0), '*'); }

std::string right_justify(const std::string& body, int w) {
    if (static_cast<int>(body.size()) > w) return stars(w);
    return std::string(static_cast<std::size_t>(w) - body.size(), ' ') + body;
}

// Infinity and NaN in a numeric field of width w: "Infinity" when it fits (one more column for
// a minus sign), else "Inf"; "NaN" right-justified; asterisks when even that does not fit.
std::string inf_nan(double v, int w) {
    if (w < 3) return stars(w);
    if (std::isnan(v)) return right_justify("NaN", w);
    const bool neg = std::signbit(v);
    if (neg && w == 3) return stars(w);
    std::string body;
    if (w > (neg ? 8 : 7))
        body = "Infinity";
    else
        body = "Inf";
    if (neg) body.insert(body.begin(), '-');
    return right_justify(body, w);
}

// Up to this many characters are converted on the stack; longer conversions (large fixed values)
// take a buffer of their own.
constexpr std::size_t kShortConversion = 128;

template <class Convert>
std::string converted(std::size_t longest, Convert convert) {
    char small[kShortConversion];
    if (longest <= sizeof small) {
        const std::to_chars_result r = convert(small, small + sizeof small);
        return std::string(small, r.ptr);
    }
    std::string big(longest, '\0');
    const std::to_chars_result r = convert(big.data(), big.data() + big.size());
    big.resize(static_cast<std::size_t>(r.ptr - big.data()));
    return big;
}

}  // namespace

std::string printf_e(double a, int prec) {
    const int p = prec < 0 ? 6 : prec;
    return converted(static_cast<std::size_t>(p) + 24, [&](char* first, char* last) {
        return std::to_chars(first, last, a, std::chars_format::scientific, p);
    });
}

std::string printf_f_point(double a, int prec) {
    const int p = prec < 0 ? 6 : prec;
    std::string s = converted(static_cast<std::size_t>(p) + 330, [&](char* first, char* last) {
        return std::to_chars(first, last, a, std::chars_format::fixed, p);
    });
    if (p == 0) s.push_back('.');
    return s;
}

namespace {

// Significant digits and decimal exponent of |v| for the exponent forms: ndig digits d1 d2 ...
// with |v| ~ d1.d2... x 10^exp10 after rounding to ndig digits. Zero gives zeros and exponent 0.
void sig_digits(double a, int ndig, std::string& digits, int& exp10) {
    if (a == 0.0) {
        digits.assign(static_cast<std::size_t>(ndig), '0');
        exp10 = 0;
        return;
    }
    const std::string s = printf_e(a, ndig - 1);  // d.ddde+xx
    const std::size_t epos = s.find('e');
    digits.clear();
    for (std::size_t k = 0; k < epos; ++k)
        if (s[k] != '.') digits.push_back(s[k]);
    exp10 = std::atoi(s.c_str() + epos + 1);
}

// Exponent field: "E", sign and ee digits; without ee, two digits, or a sign and three digits
// (no letter) when the exponent needs three. Empty when the exponent does not fit.
bool exponent_field(int x, int ee, std::string& out) {
    const int ax = x < 0 ? -x : x;
    const char sign = x < 0 ? '-' : '+';
    std::string digits = std::to_string(ax);
    out.clear();
    if (ee > 0) {
        if (static_cast<int>(digits.size()) > ee) return false;
        out.push_back('E');
        out.push_back(sign);
        out.append(static_cast<std::size_t>(ee) - digits.size(), '0');
        out.append(digits);
        return true;
    }
    if (ax <= 99) {
        out.push_back('E');
        out.push_back(sign);
        out.append(2 - digits.size(), '0');
        out.append(digits);
        return true;
    }
    if (ax <= 999) {
        out.push_back(sign);
        out.append(digits);
        return true;
    }
    return false;
}

std::string e_or_es(double v, int w, int d, int ee, bool scientific) {
    if (!std::isfinite(v)) return inf_nan(v, w);
    if (d < (scientific ? 0 : 1)) return stars(w);
    const bool neg = std::signbit(v);
    const double a = std::fabs(v);
    std::string digits;
    int x = 0;
    std::string expo;
    std::string body;
    if (neg) body.push_back('-');
    if (scientific) {
        sig_digits(a, d + 1, digits, x);
        if (!exponent_field(x, ee, expo)) return stars(w);
        body.push_back(digits[0]);
        body.push_back('.');
        body.append(digits, 1, std::string::npos);
        body.append(expo);
        return right_justify(body, w);
    }
    sig_digits(a, d, digits, x);
    if (a != 0.0) x += 1;  // 0.d1d2... x 10^(x+1)
    if (!exponent_field(x, ee, expo)) return stars(w);
    const int needed = static_cast<int>(body.size()) + 1 + d + static_cast<int>(expo.size());
    if (needed < w) body.push_back('0');  // optional zero before the point
    body.push_back('.');
    body.append(digits);
    body.append(expo);
    return right_justify(body, w);
}

}  // namespace

std::string pad(std::string_view s, std::size_t w) {
    std::string r(s.substr(0, w));
    r.resize(w, ' ');
    return r;
}

std::string trim(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return std::string(s.substr(0, n));
}

std::string i0(long long v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string i(long long v, int w) { return right_justify(i0(v), w); }

std::string f(double v, int w, int d) {
    if (!std::isfinite(v)) return inf_nan(v, w);
    if (d < 0) return stars(w);
    const bool neg = std::signbit(v);
    const std::string s = printf_f_point(std::fabs(v), d);  // iii.ddd, point always present
    std::string body;
    if (neg) body.push_back('-');
    if (s[0] == '0' && s[1] == '.' && d > 0) {
        // Integer part zero: its digit is written only when the width leaves room.
        const int needed = static_cast<int>(body.size()) + static_cast<int>(s.size()) - 1;
        if (needed < w) body.push_back('0');
        body.append(s, 1, std::string::npos);
    } else {
        body.append(s);
    }
    return right_justify(body, w);
}

std::string e(double v, int w, int d, int ee) { return e_or_es(v, w, d, ee, false); }
std::string es(double v, int w, int d, int ee) { return e_or_es(v, w, d, ee, true); }
std::string es(double v, int w, int d) { return e_or_es(v, w, d, 0, true); }

std::string ld_item(long long v) {
    std::string s(1, ' ');
    return s.append(i0(v));
}
std::string ld_item(int v) { return ld_item(static_cast<long long>(v)); }
std::string ld_item(long v) { return ld_item(static_cast<long long>(v)); }
std::string ld_item(unsigned v) { return ld_item(static_cast<unsigned long long>(v)); }
std::string ld_item(unsigned long v) { return ld_item(static_cast<unsigned long long>(v)); }

std::string ld_item(unsigned long long v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(1, ' ');
    return s.append(buf, res.ptr);
}

std::string ld_item(double v) {
    // Shortest text that reads back to the same double.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(1, ' ');
    return s.append(buf, res.ptr);
}

}  // namespace ftn
