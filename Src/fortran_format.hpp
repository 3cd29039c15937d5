// Fortran-style edit descriptors (a, iW, i0, fW.D, eW.DeE, esW.DeE, esW.D) and list-directed
// records, rendered exactly as a Fortran runtime writes them: W asterisks when a value does not
// fit, the optional zero before the decimal point of fW.D, a minus sign on negative zero,
// round-half-to-even on the exact binary value. Infinity and NaN are written as "Infinity",
// "-Infinity", "Inf", "-Inf" or "NaN", whichever fits the width (else asterisks).
#pragma once

#include <string>
#include <string_view>

namespace ftn {

// Character assignment to a field of width w: cut to w characters, or padded with blanks.
std::string pad(std::string_view s, std::size_t w);
// The text without its trailing blanks.
std::string trim(std::string_view s);

std::string i(long long v, int w);                   // iW
std::string i0(long long v);                         // i0
std::string f(double v, int w, int d);               // fW.D
// ee = 0 means "no exponent width given": two digits after "E" and the sign, or, for an
// exponent of three digits, the sign and the three digits without the letter ("1.0-300").
std::string e(double v, int w, int d, int ee);       // eW.DeE
std::string es(double v, int w, int d, int ee);      // esW.DeE
std::string es(double v, int w, int d);              // esW.D

// The text printf gives for "%.*e" and for "%#.*f" (the point present also without decimals) of a
// finite value, prec < 0 meaning 6: the exact binary value rounded half-to-even.
std::string printf_e(double a, int prec);
std::string printf_f_point(double a, int prec);

// List-directed items: one blank, then the value (integers as i0, reals in full precision).
std::string ld_item(long long v);
std::string ld_item(int v);
std::string ld_item(long v);
std::string ld_item(unsigned v);
std::string ld_item(unsigned long v);
std::string ld_item(unsigned long long v);
std::string ld_item(double v);

// A list-directed record: a single blank, the text, then each item.
template <class... Items>
std::string ld(std::string_view text, const Items&... items) {
    std::string s(" ");
    s.append(text);
    (s.append(ld_item(items)), ...);
    return s;
}

}  // namespace ftn
