// The table of nuclei: filled oscillator orbitals of protons and neutrons, and the mass number.
#include "subr_set_IniRhox.hpp"

#include <algorithm>
#include <string_view>

#include "fortran_format.hpp"
#include "fortran_io.hpp"

namespace {

struct NucleusRow {
    std::string_view key;
    int A;
    std::string_view protons;   // filled orbitals "n_r l j", by block, then by n_r
    std::string_view neutrons;
};

// The rows come from data/nuclei.tsv, the one copy of the table, turned into initialisers
// when the build is configured.
constexpr NucleusRow nucleus_table[] = {
#include "nucleus_table.inc"
};

// One orbital of a list: basis index i = n_r + 1 and block lj = l + j + 1/2.
struct Orbital {
    int i;
    int lj;
};

enum class Parse { orbital, end, malformed };

// Reads the orbital label at the front of `list` ("1d5/2", j = l +- 1/2) and removes it with
// its separator.
constexpr Parse next_orbital(std::string_view& list, Orbital& orb) {
    constexpr std::string_view letters = "spdfghi";
    while (!list.empty() && (list.front() == ' ' || list.front() == ',')) list.remove_prefix(1);
    if (list.empty()) return Parse::end;
    const auto read_int = [&list](int& v) {
        std::size_t k = 0;
        for (v = 0; k < list.size() && list[k] >= '0' && list[k] <= '9'; ++k) v = 10 * v + (list[k] - '0');
        list.remove_prefix(k);
        return k > 0;
    };
    int nr = 0;
    int twoj = 0;
    if (!read_int(nr) || list.empty()) return Parse::malformed;
    const std::size_t l = letters.find(list.front());
    if (l == std::string_view::npos) return Parse::malformed;
    list.remove_prefix(1);
    if (!read_int(twoj) || list.substr(0, 2) != "/2") return Parse::malformed;
    list.remove_prefix(2);
    const int li = static_cast<int>(l);
    if (twoj != 2 * li + 1 && twoj != 2 * li - 1) return Parse::malformed;
    orb.i = nr + 1;
    orb.lj = li + (twoj + 1) / 2;
    return Parse::orbital;
}

constexpr bool table_valid() {
    for (const NucleusRow& row : nucleus_table) {
        for (std::string_view list : {row.protons, row.neutrons}) {
            Orbital orb{};
            Parse p = Parse::orbital;
            while ((p = next_orbital(list, orb)) == Parse::orbital) {
            }
            if (p == Parse::malformed) return false;
        }
    }
    return true;
}
static_assert(table_valid(), "malformed orbital label in the nucleus table");

bool same_padded(std::string_view a, std::string_view b) {
    while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
    while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
    return a == b;
}

// True when every orbital of the list has its place in ndim x ndim x nlj.
bool list_fits(std::string_view list, int nlj, int ndim) {
    Orbital orb{};
    while (next_orbital(list, orb) == Parse::orbital)
        if (orb.i > ndim || orb.lj > nlj) return false;
    return true;
}

void fill_list(std::string_view list, int ndim, double* rhox) {
    Orbital orb{};
    while (next_orbital(list, orb) == Parse::orbital) rhox[at3(orb.i, orb.i, orb.lj, ndim, ndim)] = 1.0;
}

[[noreturn]] void refuse() { ftn::stop_run(ftn::ld("Wrong input in set_IniRhox."), ftn::exit_refused); }

}  // namespace

void set_IniRhox(std::string_view nucleus, int nlj, int ndim, double* rhox_p, double* rhox_n, NumberRecord& number) {
    if (nlj >= 1 && ndim >= 1) {
        const std::size_t n = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj);
        std::fill(rhox_p, rhox_p + n, 0.0);
        std::fill(rhox_n, rhox_n + n, 0.0);
    }
    for (const NucleusRow& row : nucleus_table) {
        if (!same_padded(nucleus, row.key)) continue;
        // A row whose orbitals have no place in the arrays is refused before anything is set.
        if (!list_fits(row.protons, nlj, ndim) || !list_fits(row.neutrons, nlj, ndim)) refuse();
        fill_list(row.protons, ndim, rhox_p);
        fill_list(row.neutrons, ndim, rhox_n);
        number.mass_number = row.A;
        return;
    }
    refuse();
}
