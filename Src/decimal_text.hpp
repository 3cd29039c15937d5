// Numbers as the user writes them in options and in the forces file: plain decimal texts.
#pragma once

#include <string>
#include <string_view>

// The whole text as a finite number in decimal form (digits, a point, an exponent with e or E, signs);
// false on anything else, hexadecimal forms, "inf" and "nan" included. out is left alone then.
bool decimal_number(std::string_view s, double& out);

// The shortest text in %g form that reads back as exactly v (for file names: "0.21", "1e-06").
std::string shortest_decimal(double v);
