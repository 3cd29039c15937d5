// What each row of the nucleus table must give, worked out by hand from the shell-model filling
// of the nucleus and kept apart from the table itself: the mass number, protons and neutrons, the
// largest radial level i (the program's smallest ndim), the largest block lj, and the partial
// waves of its program (9 up to g9/2, else 13). Shared by the unit test of the table and the
// end-to-end test of the programs.
#pragma once

#include <ostream>

struct NucleusExpectation {
    const char* key;
    int A, Z, N;
    int largest_level;
    int largest_block;
    int blocks;
};

inline void PrintTo(const NucleusExpectation& e, std::ostream* os) { *os << e.key; }

inline constexpr NucleusExpectation nucleus_expectations[] = {
    {"12C", 12, 6, 6, 1, 3, 9},         {"14C", 14, 6, 8, 1, 3, 9},         {"16O", 16, 8, 8, 1, 3, 9},
    {"28Si", 28, 14, 14, 1, 5, 9},      {"30Si", 30, 14, 16, 2, 5, 9},      {"32S", 32, 16, 16, 2, 5, 9},
    {"36S", 36, 16, 20, 2, 5, 9},       {"40Ca", 40, 20, 20, 2, 5, 9},      {"48Ca", 48, 20, 28, 2, 7, 9},
    {"56Ni", 56, 28, 28, 2, 7, 9},      {"60Ni", 60, 28, 32, 2, 7, 9},      {"62Ni", 62, 28, 34, 2, 7, 9},
    {"72Ge", 72, 32, 40, 2, 7, 9},      {"90Zr", 90, 40, 50, 2, 9, 9},      {"Kilvo", 118, 50, 68, 2, 9, 9},
    {"Zemra", 120, 50, 70, 3, 9, 9},    {"138Ba", 138, 56, 82, 3, 11, 13},  {"168Er", 168, 68, 100, 3, 11, 13},
    {"174Yb", 174, 70, 104, 3, 11, 13}, {"208Pb", 208, 82, 126, 3, 13, 13},
};
