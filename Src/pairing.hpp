// Pairing in the BCS approximation with a seniority force (constant gap or constant strength), for
// each kind separately, in a space of the spherical levels from the lowest up to the top of the
// shell that holds the Fermi level; an odd kind blocks one level in the equal-filling approximation.
// The driver calls pair_occupations after every diagonalisation and every wave-function update,
// in place of the filling by energy, and keeps a KindPairing per kind from one call to the next.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class PairingMode { none, gap, strength };

// What --pairing and --block ask for.
struct PairingSettings {
    PairingMode mode = PairingMode::none;
    bool given_values = false;  // gap=DP,DN or G=GP,GN; otherwise the defaults below
    double value[2] = {0.0, 0.0};  // Delta [MeV] (gap) or G [MeV] (strength), protons and neutrons
    // --block q:LABEL, the level an odd kind blocks (kind 0: the lowest quasi-particle energy).
    int block_kind = 0;  // 1 protons, 2 neutrons
    int block_i = 0;
    int block_lj = 0;
    std::string block_label;
    std::string option;  // the value of --pairing as given ("G=0.21,0.21")
};

// The default strengths: Delta = 12/sqrt(A) MeV, G = 20/A MeV, for both kinds.
double default_pairing_gap(int A);
double default_pairing_strength(int A);

// Pairing values a set of a forces file gives (pairD=DP,DN, pairG=GP,GN): per kind a number in MeV,
// or scaled with the nucleus (a gap c/sqrtA, a strength c/A). --pairing gap or G without values uses
// them in place of the defaults.
struct ScaledValue {
    double c = 0.0;
    bool scaled = false;  // c/sqrt(A) for a gap, c/A for a strength
};
struct ForcePairing {
    bool gap_given = false;
    bool strength_given = false;
    ScaledValue gap[2];
    ScaledValue strength[2];
};
inline ForcePairing force_pairing{};
// Reads "DP,DN" (each "1.2" or "12/sqrtA") or "GP,GN" (each "0.19" or "20/A"); false on anything else.
bool read_force_pairing_values(std::string_view text, bool strength, ScaledValue (&out)[2]);
// The Delta or G of kind q (1, 2) for a nucleus of mass number A.
double pairing_value(const PairingSettings& s, int q, int A);

// Reads the value of --pairing ("gap", "gap=DP,DN", "G", "G=GP,GN") and of --block ("n:0h11/2",
// "p:0g9/2"); an empty return means accepted, otherwise the reason in one line.
std::string read_pairing_option(std::string_view value, PairingSettings& s);
std::string read_block_option(std::string_view value, PairingSettings& s);

// The file-name mark of a paired run: "_pairD" or "_pairG", with the values when given
// ("_pairG0.2_0.18").
std::string pairing_mark(const PairingSettings& s);

// Whether kind q with `particles` nucleons is paired: not at a shell closure and a strength or gap
// above zero.
bool kind_is_paired(const PairingSettings& s, int q, int particles, int A);

// The levels (i, lj) of the pairing space of `particles` nucleons: every orbital of the spherical
// shells up to the one that holds the last nucleon, as positions at2(i, lj, ndim); an orbital beyond
// the arrays is left out.
std::vector<int> pairing_space(int particles, int nlj, int ndim);

// The state and the results of one kind, carried from one iteration to the next.
struct KindPairing {
    bool active = false;     // paired in the last call
    double lambda = 0.0;     // Fermi energy [MeV]
    double delta = 0.0;      // gap [MeV]
    double G = 0.0;          // strength [MeV]
    double e_pair = 0.0;     // -Delta^2/G [MeV]
    double e_pair_v4 = 0.0;  // -G sum Omega v^4 [MeV]
    int blocked = -1;        // position at2(i, lj, ndim) of the blocked level, -1 for none
    int space_levels = 0;
    bool solved = false;     // lambda and Delta known from an earlier call
    bool converged = true;   // the equations were solved to their tolerance
};

// Occupations of kind q (weights of the 2j+1 states of each level, ndim x nlj) from its level
// energies esp (ndim x nlj): BCS in the pairing space when the kind is paired, else the filling by
// energy. `state` holds the previous call's Fermi energy, gap and blocked level and receives this
// call's.
void pair_occupations(const PairingSettings& s, int q, int particles, int A, int nlj, int ndim, const double* esp,
                      KindPairing& state, double* weights);
