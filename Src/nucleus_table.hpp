// The nuclei the solver knows: filled oscillator orbitals of protons and neutrons and the mass
// number, with the array extents each nucleus needs. The rows come from data/nuclei.tsv, the one
// copy of the table, turned into initialisers when the build is configured.
#pragma once

#include <string_view>

#include "shf_common.hpp"

struct NucleusRow {
    std::string_view key;
    int A;
    std::string_view protons;   // filled orbitals "n_r l j", by block, then by n_r
    std::string_view neutrons;
};

inline constexpr NucleusRow nucleus_table[] = {
#include "nucleus_table.inc"
};

// One orbital of a list: basis index i = n_r + 1 and block lj = l + j + 1/2.
struct Orbital {
    int i;
    int lj;
};

enum class OrbitalParse { orbital, end, malformed };

// Reads the orbital label at the front of `list` ("1d5/2", j = l +- 1/2) and removes it with
// its separator.
constexpr OrbitalParse next_orbital(std::string_view& list, Orbital& orb) {
    constexpr std::string_view letters = l_letters;
    while (!list.empty() && (list.front() == ' ' || list.front() == ',')) list.remove_prefix(1);
    if (list.empty()) return OrbitalParse::end;
    const auto read_int = [&list](int& v) {
        std::size_t k = 0;
        for (v = 0; k < list.size() && list[k] >= '0' && list[k] <= '9'; ++k) v = 10 * v + (list[k] - '0');
        list.remove_prefix(k);
        return k > 0;
    };
    int nr = 0;
    int twoj = 0;
    if (!read_int(nr) || list.empty()) return OrbitalParse::malformed;
    const std::size_t l = letters.find(list.front());
    if (l == std::string_view::npos) return OrbitalParse::malformed;
    list.remove_prefix(1);
    if (!read_int(twoj) || list.substr(0, 2) != "/2") return OrbitalParse::malformed;
    list.remove_prefix(2);
    const int li = static_cast<int>(l);
    if (twoj != 2 * li + 1 && twoj != 2 * li - 1) return OrbitalParse::malformed;
    orb.i = nr + 1;
    orb.lj = li + (twoj + 1) / 2;
    return OrbitalParse::orbital;
}

// Keys compare as blank-padded texts: trailing blanks do not matter, leading blanks and case do.
constexpr bool same_padded_key(std::string_view a, std::string_view b) {
    while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
    while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
    return a == b;
}

// Position of the first row with the key in the table, or -1.
constexpr int nucleus_index(std::string_view key) {
    int k = 0;
    for (const NucleusRow& row : nucleus_table) {
        if (same_padded_key(key, row.key)) return k;
        ++k;
    }
    return -1;
}

// The first row with the key, or nullptr.
constexpr const NucleusRow* find_nucleus(std::string_view key) {
    const int k = nucleus_index(key);
    return k < 0 ? nullptr : &nucleus_table[k];
}

// What the arrays of a nucleus must hold: its largest basis index i (the smallest ndim), its
// largest block lj, and the partial waves a program for it works with (9 up to g9/2, 13 up to
// i13/2, else all).
struct NucleusExtent {
    int largest_level = 0;
    int largest_block = 0;
    int blocks = 0;
};

constexpr NucleusExtent nucleus_extent(const NucleusRow& row) {
    NucleusExtent e;
    for (std::string_view list : {row.protons, row.neutrons}) {
        Orbital orb{};
        while (next_orbital(list, orb) == OrbitalParse::orbital) {
            if (orb.i > e.largest_level) e.largest_level = orb.i;
            if (orb.lj > e.largest_block) e.largest_block = orb.lj;
        }
    }
    e.blocks = e.largest_block <= 9 ? 9 : e.largest_block <= 13 ? 13 : nlj_max;
    return e;
}

constexpr bool nucleus_table_valid() {
    for (const NucleusRow& row : nucleus_table) {
        for (std::string_view list : {row.protons, row.neutrons}) {
            Orbital orb{};
            OrbitalParse p = OrbitalParse::orbital;
            while ((p = next_orbital(list, orb)) == OrbitalParse::orbital) {
            }
            if (p == OrbitalParse::malformed) return false;
        }
        if (nucleus_extent(row).largest_block > nlj_max) return false;
    }
    return true;
}
static_assert(nucleus_table_valid(), "malformed orbital label in the nucleus table");
