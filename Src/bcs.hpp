// The BCS equations of one kind of nucleon in a space of spherical levels with a pairing force of
// constant strength (seniority pairing): quasi-particle energies E_k = sqrt((e_k - lambda)^2 +
// Delta^2), occupations v_k^2 = (1 - (e_k - lambda)/E_k)/2, the number equation
// 2 sum_k Omega_k v_k^2 = n and the gap equation (G/2) sum_k Omega_k/E_k = 1, with Omega_k the
// pairs of level k taking part ((2j+1)/2, one fewer for a level blocked by an odd nucleon).
#pragma once

#include <vector>

struct BcsLevel {
    double e;      // single-particle energy [MeV]
    double pairs;  // Omega_k: the pairs of the level that take part
};

struct BcsSolution {
    double lambda = 0.0;   // Fermi energy [MeV]
    double delta = 0.0;    // gap [MeV]; 0 when pairing has collapsed
    double G = 0.0;        // strength [MeV]
    std::vector<double> v2;  // occupation probability of each level
    bool converged = false;
};

// The accuracy to which lambda and Delta are solved [MeV], and the number equation.
inline constexpr double bcs_tolerance = 1.0e-10;

// 2 sum Omega_k v_k^2 and its derivative with respect to lambda at (lambda, delta).
double bcs_number(const std::vector<BcsLevel>& levels, double lambda, double delta, double* slope = nullptr);
// sum Omega_k / E_k at (lambda, delta).
double bcs_gap_sum(const std::vector<BcsLevel>& levels, double lambda, double delta);

// Constant gap: lambda from the number equation for n particles, Newton from lambda_start kept
// inside a bracket; G = 2 / sum Omega_k/E_k follows. delta > 0. When the pairs fill every level or
// none (n <= 0 or n >= 2 sum Omega_k) there is no pairing: delta = 0 and v2 empty.
BcsSolution bcs_constant_gap(const std::vector<BcsLevel>& levels, double n, double delta, double lambda_start);

// Constant strength G > 0: lambda and Delta from both equations, starting near the given values.
// When the gap equation has no solution with Delta > 0 (the strength is below the critical one for
// this spectrum) pairing collapses: delta = 0 and v2 empty (the caller fills the levels by energy).
BcsSolution bcs_constant_strength(const std::vector<BcsLevel>& levels, double n, double G, double lambda_start,
                                  double delta_start);

// The pairing energy -Delta^2/G, and -G sum Omega_k v_k^4 (the convention that counts the
// self-energy of the pairs instead).
double bcs_pairing_energy(const BcsSolution& s);
double bcs_pairing_energy_v4(const std::vector<BcsLevel>& levels, const BcsSolution& s);
