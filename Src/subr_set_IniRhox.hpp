// The table of nuclei and their starting oscillator occupation.
#pragma once

#include <string_view>

#include "shf_common.hpp"

// Clears rhox_p, rhox_n (ndim x ndim x nlj) and sets the diagonal of the filled oscillator
// orbitals of the named nucleus; stores A in number.mass_number.
void set_IniRhox(std::string_view nucleus, int nlj, int ndim, double* rhox_p, double* rhox_n, NumberRecord& number);
