// The table of nuclei and their starting oscillator occupation.
#pragma once

#include <string_view>

#include "shf_common.hpp"

// Clears rhox_p, rhox_n (ndim x ndim x nlj) and sets the diagonal of the filled oscillator
// orbitals of the named nucleus; stores A in number.mass_number.
void set_IniRhox(std::string_view nucleus, int nlj, int ndim, double* rhox_p, double* rhox_n, NumberRecord& number);

// The starting occupation of a nucleus whose levels are filled by energy: clears rhox_p, rhox_n and
// puts Z protons and N neutrons into the oscillator states of the spherical shells in the order
// they fill (the last orbital of each kind partly, its weight on the diagonal); stores A = Z + N.
void set_IniRhox_by_shells(int Z, int N, int nlj, int ndim, double* rhox_p, double* rhox_n, NumberRecord& number);
