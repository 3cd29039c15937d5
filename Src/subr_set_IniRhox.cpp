// The table of nuclei: filled oscillator orbitals of protons and neutrons, and the mass number.
#include "subr_set_IniRhox.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "nucleus_table.hpp"
#include "occupation.hpp"

namespace {

// True when every orbital of the list has its place in ndim x ndim x nlj.
bool list_fits(std::string_view list, int nlj, int ndim) {
    Orbital orb{};
    while (next_orbital(list, orb) == OrbitalParse::orbital)
        if (orb.i > ndim || orb.lj > nlj) return false;
    return true;
}

void fill_list(std::string_view list, int ndim, double* rhox) {
    Orbital orb{};
    while (next_orbital(list, orb) == OrbitalParse::orbital) rhox[at3(orb.i, orb.i, orb.lj, ndim, ndim)] = 1.0;
}

[[noreturn]] void refuse() { ftn::stop_run(ftn::ld("Wrong input in set_IniRhox."), ftn::exit_refused); }

}  // namespace

void set_IniRhox(std::string_view nucleus, int nlj, int ndim, double* rhox_p, double* rhox_n, NumberRecord& number) {
    if (nlj >= 1 && ndim >= 1) {
        const std::size_t n = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj);
        std::fill(rhox_p, rhox_p + n, 0.0);
        std::fill(rhox_n, rhox_n + n, 0.0);
    }
    const NucleusRow* row = find_nucleus(nucleus);
    if (row == nullptr) refuse();
    // A row whose orbitals have no place in the arrays is refused before anything is set.
    if (!list_fits(row->protons, nlj, ndim) || !list_fits(row->neutrons, nlj, ndim)) refuse();
    fill_list(row->protons, ndim, rhox_p);
    fill_list(row->neutrons, ndim, rhox_n);
    number.mass_number = row->A;
}

void set_IniRhox_by_shells(int Z, int N, int nlj, int ndim, double* rhox_p, double* rhox_n, NumberRecord& number) {
    if (nlj < 1 || ndim < 1) return;
    const std::size_t n = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj);
    std::fill(rhox_p, rhox_p + n, 0.0);
    std::fill(rhox_n, rhox_n + n, 0.0);
    std::vector<double> weights(static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj));
    fill_by_shells(nlj, ndim, Z, weights.data());
    set_occupation_pattern(nlj, ndim, weights.data(), rhox_p);
    fill_by_shells(nlj, ndim, N, weights.data());
    set_occupation_pattern(nlj, ndim, weights.data(), rhox_n);
    number.mass_number = Z + N;
}
