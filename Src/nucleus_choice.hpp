// The nucleus of a run: a row of the nucleus table (the programs named after a key run their own;
// shf takes any row key), or any nucleus given by its element and mass number or by Z and N. With
// the nucleus come the occupation rule, the partial waves and the smallest basis dimension.
#pragma once

#include <iterator>
#include <string>
#include <string_view>

#include "nucleus_table.hpp"

// Chemical elements by proton number, from data/elements.tsv (made into initialisers when the
// build is configured).
struct ElementRow {
    int Z;
    std::string_view symbol;
};
inline constexpr ElementRow element_table[] = {
#include "element_table.inc"
};

// The largest proton and neutron numbers the partial waves support: the last nucleon of either
// kind in a shell that closes at 184 at most, so that its next shell (up to k17/2) has blocks.
inline constexpr int Z_largest = 126;
inline constexpr int N_largest = 184;

// The spherical shells of the nuclear shell model: the number of nucleons that closes each one and
// its orbitals "n_r l j" in the order a simple shell-model potential fills them. The shells give
// the starting occupation of a nucleus by energy, the partial waves it needs and its pairing space.
struct SpinOrbitShell {
    int closure;
    std::string_view orbitals;
};
inline constexpr SpinOrbitShell spin_orbit_shells[] = {
    {2, "0s1/2"},
    {8, "0p3/2, 0p1/2"},
    {20, "0d5/2, 1s1/2, 0d3/2"},
    {28, "0f7/2"},
    {50, "1p3/2, 0f5/2, 1p1/2, 0g9/2"},
    {82, "0g7/2, 1d5/2, 1d3/2, 2s1/2, 0h11/2"},
    {126, "0h9/2, 1f7/2, 1f5/2, 2p3/2, 2p1/2, 0i13/2"},
    {184, "1g9/2, 0i11/2, 0j15/2, 2d5/2, 3s1/2, 1g7/2, 2d3/2"},
    {258, "1h11/2, 0j13/2, 0k17/2, 2f7/2, 1h9/2, 2f5/2, 3p3/2, 3p1/2"},
};
inline constexpr int spin_orbit_shell_count = static_cast<int>(std::size(spin_orbit_shells));

// The shell (index into spin_orbit_shells) that holds the last of `nucleons` nucleons (>= 1).
constexpr int shell_of_last(int nucleons) {
    int s = 0;
    while (s + 1 < spin_orbit_shell_count && spin_orbit_shells[s].closure < nucleons) ++s;
    return s;
}

// How the levels are occupied: the fixed orbitals of a table row, or by single-particle energy
// (the filling approximation).
enum class OccupationRule { table, energy };

// Everything the run knows of its nucleus.
struct NucleusChoice {
    std::string name;                  // in the file names and the header: the row key, or "120Sn"
    int Z = 0;
    int N = 0;
    int A = 0;
    const NucleusRow* row = nullptr;   // the row of a row key (nullptr otherwise)
    OccupationRule occupation = OccupationRule::table;
    int nlj = 9;                       // partial-wave blocks
    int ndim_min = 1;                  // smallest basis dimension
    std::string dim_message;           // the text of " Wrong argument. ndim or n."
};

// The element symbol of Z ("" outside the table) and the Z of a symbol (any case; 0 if unknown).
std::string_view element_symbol(int Z);
int element_number(std::string_view symbol);

// The dimension message of the program named after `key`.
std::string dimension_message(std::string_view key);

// Z and N of a table row: the sums of 2j+1 over its orbital lists.
void row_numbers(const NucleusRow& row, int& Z, int& N);

// The row's nucleus with its own occupation (the programs named after a key; shf with a row key).
NucleusChoice nucleus_of_row(const NucleusRow& row);

// The partial waves of a nucleus filled by energy: the blocks of every orbital of the shells that
// hold its nucleons (needed) and of the shell after each kind's last one (the default, at least 9,
// the waves up to g9/2).
int blocks_needed(int Z, int N);
int blocks_default(int Z, int N);
// The largest radial level n_r + 1 among the orbitals of the shells that hold the nucleons.
int smallest_ndim_by_shells(int Z, int N);

// What --nucleus, --occupation and --partial-waves make of a run of shf. `problem` is empty on
// success, otherwise the reason in one line.
struct NucleusRequest {
    std::string nucleus;     // the text of --nucleus
    std::string occupation;  // "", "energy" or "table"
    int partial_waves = 0;   // 0: the default
};
struct NucleusResolution {
    NucleusChoice choice;
    std::string problem;
};
NucleusResolution resolve_nucleus(const NucleusRequest& request);

// Reads the text of --nucleus alone: a row key, an isotope ("120Sn", "Sn120", any case of the
// symbol) or "Z,N". On success fills Z, N, the row (for a row key) and the name.
struct NucleusName {
    std::string problem;
    int Z = 0;
    int N = 0;
    const NucleusRow* row = nullptr;
    std::string name;
};
NucleusName read_nucleus_name(std::string_view text);
