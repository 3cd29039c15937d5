// Shared declarations of the Skyrme-Hartree-Fock solver: the process-wide records of
// constants and switches, the partial-wave tables, and small column-major index helpers
// over flat double storage (first index fastest, 1-based as in the formulas).
#pragma once

#include <cstddef>

// ---------------------------------------------------------------------------------------
// Process-wide records. `mass`, `elemag` and `constant` are fixed at load time. The other
// three are written once during start-up (command line, force table, nucleus table) on the
// main thread before any parallel region opens, and only read afterwards.

struct MassRecord {
    double mass_p;  // proton mass [MeV]
    double mass_n;  // neutron mass [MeV]
};
struct ElemagRecord {
    double alpha_em_inv;  // inverse fine-structure constant; e^2 = hbarc / alpha_em_inv [MeV fm]
};
struct ConstantRecord {
    double pi;     // the double nearest to pi
    double hbarc;  // hbar*c [MeV fm]
};
struct NumberRecord {
    int mass_number;  // mass number A of the nucleus being solved
};
struct CoulombOnoffRecord {
    int coulomb_on;   // 1: Coulomb interaction acts on protons
    int exchange_on;  // 1: Coulomb potential includes its exchange part (Slater approximation)
};
struct SkyrmeParameterRecord {
    double alpha;  // density exponent of the t3 term
    double t0;     // [MeV fm^3]
    double t1;     // [MeV fm^5]
    double t2;     // [MeV fm^5]
    double t3;     // [MeV fm^(3+3 alpha)]
    double x0, x1, x2, x3;
    double W0;     // spin-orbit strength [MeV fm^5]
};

// The nucleon masses: 939 MeV both, unless the set of a forces file gives its own.
inline MassRecord mass{939.0, 939.0};
inline constexpr ElemagRecord elemag{137.036};
inline constexpr ConstantRecord constant{3.141592653589793, 197.326968};
inline NumberRecord number{0};
inline CoulombOnoffRecord coulomb_onoff{0, 0};
inline SkyrmeParameterRecord skyrme_parameter{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
// 0 leaves the spin-current (J^2) terms out of the functional: a set of a forces file with J2 off.
struct SpinCurrentRecord {
    int j2_on;
};
inline SpinCurrentRecord spin_current{1};
// 0 leaves out the one-body centre-of-mass correction, the factor (1 - 1/A) on the kinetic energy: a
// set of a forces file fitted without it.
struct CentreOfMassRecord {
    int one_body_on;
};
inline CentreOfMassRecord centre_of_mass{1};
// The factor on hbar^2/2m of the kinetic energy for mass number A.
inline double kinetic_factor(double A) { return centre_of_mass.one_body_on != 0 ? 1.0 - 1.0 / A : 1.0; }

// ---------------------------------------------------------------------------------------
// Partial waves: lj = 1..17 is s1/2, p1/2, p3/2, d3/2, d5/2, f5/2, f7/2, g7/2, g9/2, h9/2, h11/2,
// i11/2, i13/2, j13/2, j15/2, k15/2, k17/2 (lj = l + j + 1/2). A program works with the first nlj
// of them (9 up to g9/2 and 13 up to i13/2 for the rows of the nucleus table; shf as many as its
// nucleus needs) and hands that number to every routine. The tables are 0-based C arrays:
// llist[lj-1] is l, jmult[lj-1] is 2j+1.

inline constexpr int nlj_max = 17;
inline constexpr int llist[nlj_max] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8};
inline constexpr int jmult[nlj_max] = {2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14, 16, 16, 18};
// Labels of the blocks in the level tables.
inline constexpr const char* block_label[nlj_max] = {"S12",  "P12",  "P32",  "D32",  "D52", "F52",
                                                      "F72",  "G72",  "G92",  "H92",  "H112", "I112",
                                                      "I132", "J132", "J152", "K152", "K172"};
// Spectroscopic letters of l = 0, 1, ... (the orbital labels "1d5/2").
inline constexpr char l_letters[] = "spdfghijk";

// ---------------------------------------------------------------------------------------
// Column-major offsets, 1-based indices, first index fastest.

inline constexpr std::size_t at2(int i, int j, int n1) {
    return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(n1) * static_cast<std::size_t>(j - 1);
}
inline constexpr std::size_t at3(int i, int j, int k, int n1, int n2) {
    return static_cast<std::size_t>(i - 1) +
           static_cast<std::size_t>(n1) *
               (static_cast<std::size_t>(j - 1) + static_cast<std::size_t>(n2) * static_cast<std::size_t>(k - 1));
}
inline constexpr std::size_t at5(int i1, int i2, int i3, int i4, int i5, int n1, int n2, int n3, int n4) {
    return static_cast<std::size_t>(i1 - 1) +
           static_cast<std::size_t>(n1) *
               (static_cast<std::size_t>(i2 - 1) +
                static_cast<std::size_t>(n2) *
                    (static_cast<std::size_t>(i3 - 1) +
                     static_cast<std::size_t>(n3) *
                         (static_cast<std::size_t>(i4 - 1) + static_cast<std::size_t>(n4) * static_cast<std::size_t>(i5 - 1))));
}

// Non-owning view of an n1 x n2 x n3 block matrix (ndim x ndim x nlj): m(a, c, lj).
template <class T>
struct BlockView {
    T* data;
    int n1;
    int n2;
    T& operator()(int i, int j, int k) const { return data[at3(i, j, k, n1, n2)]; }
};

// Non-owning view of the orbital table wfrk (nr x 3 x ndim x nlj x 2): w(ir, col, i, lj, q).
template <class T>
struct OrbitalView {
    T* data;
    int nr;
    int ndim;
    int nblocks;
    T& operator()(int ir, int col, int i, int lj, int q) const {
        return data[at5(ir, col, i, lj, q, nr, 3, ndim, nblocks)];
    }
};
