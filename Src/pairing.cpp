// Pairing: options, the pairing space, blocking and the occupations of one kind.
#include "pairing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "bcs.hpp"
#include "decimal_text.hpp"
#include "nucleus_choice.hpp"
#include "occupation.hpp"
#include "shf_common.hpp"

namespace {

// A whole text as a finite real >= 0 in decimal form.
bool non_negative_real(std::string_view s, double& out) {
    double v = 0.0;
    // Written as !(v >= 0.0) so that a NaN, which fails every comparison, is refused together with
    // negatives; -0.0 passes this test.
    if (!decimal_number(s, v) || !(v >= 0.0)) return false;
    out = v == 0.0 ? 0.0 : v;  // no negative zero
    return true;
}

bool in_shells_up_to(int last_shell, int i, int lj) {
    // Walks the orbital lists of shells 0 to last_shell, capped at spin_orbit_shell_count, parsing
    // each list until next_orbital stops returning an orbital, and stops at the first entry with
    // the same i and lj.
    for (int s = 0; s <= last_shell && s < spin_orbit_shell_count; ++s) {
        std::string_view list = spin_orbit_shells[s].orbitals;
        Orbital orb{};
        while (next_orbital(list, orb) == OrbitalParse::orbital)
            if (orb.i == i && orb.lj == lj) return true;
    }
    return false;
}

bool is_closure(int particles) {
    // A particle count equal to any shell's closure count marks a closed shell, which
    // kind_is_paired leaves unpaired.
    for (const SpinOrbitShell& s : spin_orbit_shells)
        if (s.closure == particles) return true;
    return false;
}

}  // namespace

// For A = 144 the default gap is 12/12 = 1 MeV and the default strength 20/144, about 0.139 MeV.
double default_pairing_gap(int A) { return 12.0 / std::sqrt(static_cast<double>(A)); }
double default_pairing_strength(int A) { return 20.0 / static_cast<double>(A); }

double pairing_value(const PairingSettings& s, int q, int A) {
    // Values given with --pairing win over the forces file's, which win over the defaults; q is 1
    // or 2, so q - 1 indexes protons then neutrons. A scaled strength c = 20 with A = 100 gives
    // 0.2 MeV.
    if (s.given_values) return s.value[q - 1];
    const ForcePairing& f = force_pairing;
    if (s.mode == PairingMode::gap) {
        if (!f.gap_given) return default_pairing_gap(A);
        const ScaledValue& v = f.gap[q - 1];
        return v.scaled ? v.c / std::sqrt(static_cast<double>(A)) : v.c;
    }
    if (s.mode == PairingMode::strength) {
        if (!f.strength_given) return default_pairing_strength(A);
        const ScaledValue& v = f.strength[q - 1];
        return v.scaled ? v.c / static_cast<double>(A) : v.c;
    }
    return 0.0;
}

bool read_force_pairing_values(std::string_view text, bool strength, ScaledValue (&out)[2]) {
    const std::size_t comma = text.find(',');
    // The split is at the first comma, so a third value stays in the second part and makes its
    // parse fail.
    if (comma == std::string_view::npos) return false;
    const std::string_view parts[2] = {text.substr(0, comma), text.substr(comma + 1)};
    const std::string_view scale = strength ? "/A" : "/sqrtA";
    for (int q = 0; q < 2; ++q) {
        std::string_view v = parts[q];
        // The text must be longer than the suffix, so a bare "/A" is not taken as scaled and then
        // fails as a number; "20/A" gives c = 20, scaled.
        out[q].scaled = v.size() > scale.size() && v.substr(v.size() - scale.size()) == scale;
        if (out[q].scaled) v.remove_suffix(scale.size());
        if (!non_negative_real(v, out[q].c)) return false;
    }
    return true;
}

std::string read_pairing_option(std::string_view value, PairingSettings& s) {
    s.option = std::string(value);
    const std::size_t eq = value.find('=');
    const std::string_view mode = value.substr(0, eq);
    if (mode == "gap")
        s.mode = PairingMode::gap;
    else if (mode == "G")
        s.mode = PairingMode::strength;
    else
        return "option --pairing: \"" + std::string(value) + "\" is not gap, gap=DP,DN, G or G=GP,GN";
    // Without '=' the mode above was the whole text, and the mode alone is accepted with
    // given_values false, leaving pairing_value to the forces file or the defaults.
    if (eq == std::string_view::npos) return {};
    const std::string_view pair = value.substr(eq + 1);
    const std::size_t comma = pair.find(',');
    const char* what = s.mode == PairingMode::gap ? "gaps DP,DN" : "strengths GP,GN";
    // Both halves must parse as whole non-negative numbers; a refusal here leaves s.mode and
    // s.option already set.
    if (comma == std::string_view::npos || !non_negative_real(pair.substr(0, comma), s.value[0]) ||
        !non_negative_real(pair.substr(comma + 1), s.value[1]))
        return "option --pairing: \"" + std::string(value) + "\" needs the " + what +
               " [MeV] of protons and neutrons, two numbers of at least 0";
    s.given_values = true;
    return {};
}

std::string read_block_option(std::string_view value, PairingSettings& s) {
    const auto refuse = [&] {
        return "option --block: \"" + std::string(value) + "\" is not a level of one kind, such as n:0h11/2 or p:0g9/2";
    };
    // The text must be a kind letter p or n, a colon and at least one character of label.
    if (value.size() < 3 || value[1] != ':' || (value[0] != 'p' && value[0] != 'n')) return refuse();
    std::string_view label = value.substr(2);
    Orbital orb{};
    // The label must be exactly one orbital with nothing left after it and lj within nlj_max.
    if (next_orbital(label, orb) != OrbitalParse::orbital || !label.empty() || orb.lj > nlj_max) return refuse();
    s.block_kind = value[0] == 'p' ? 1 : 2;
    s.block_i = orb.i;
    s.block_lj = orb.lj;
    s.block_label = std::string(value);
    return {};
}

std::string pairing_mark(const PairingSettings& s) {
    if (s.mode == PairingMode::none) return {};
    std::string mark = s.mode == PairingMode::gap ? "_pairD" : "_pairG";
    if (s.given_values) mark += shortest_decimal(s.value[0]) + "_" + shortest_decimal(s.value[1]);
    // The block part is the kind letter and the label up to its '/': "n:0h11/2" gives
    // "_blockn0h11".
    if (s.block_kind != 0) mark += "_block" + std::string(1, s.block_label[0]) + s.block_label.substr(2, s.block_label.find('/') - 2);
    return mark;
}

bool kind_is_paired(const PairingSettings& s, int q, int particles, int A) {
    return s.mode != PairingMode::none && !is_closure(particles) && pairing_value(s, q, A) > 0.0;
}

std::vector<int> pairing_space(int particles, int nlj, int ndim) {
    std::vector<int> space;
    // Positions are pushed lj by lj, and i by i within each; sol.v2 is indexed in this same order
    // in pair_occupations.
    const int last = shell_of_last(particles);
    for (int lj = 1; lj <= nlj; ++lj)
        for (int i = 1; i <= ndim; ++i)
            if (in_shells_up_to(last, i, lj)) space.push_back(static_cast<int>(at2(i, lj, ndim)));
    return space;
}

void pair_occupations(const PairingSettings& s, int q, int particles, int A, int nlj, int ndim, const double* esp,
                      KindPairing& state, double* weights) {
    state.active = kind_is_paired(s, q, particles, A);
    if (!state.active) {
        state.lambda = state.delta = state.G = state.e_pair = state.e_pair_v4 = 0.0;
        state.blocked = -1;
        state.space_levels = 0;
        fill_by_energy(nlj, ndim, esp, particles, weights);
        return;
    }
    const std::vector<int> space = pairing_space(particles, nlj, ndim);
    state.space_levels = static_cast<int>(space.size());
    // Omega is half the multiplicity jmult of the level's lj column k / ndim, the number of pairs
    // the level holds.
    const auto omega = [&](int k) { return 0.5 * static_cast<double>(jmult[k / ndim]); };
    const double strength = pairing_value(s, q, A);
    const bool odd = particles % 2 == 1;

    auto solve = [&](int blocked) {
        std::vector<BcsLevel> levels;
        levels.reserve(space.size());
        // The blocked level has one pair place fewer and the particle number is one fewer: a
        // 0h11/2 level with Omega 6 enters with 5, and 51 neutrons are solved as 50.
        for (const int k : space) levels.push_back({esp[k], omega(k) - (k == blocked ? 1.0 : 0.0)});
        const double n = static_cast<double>(particles - (blocked >= 0 ? 1 : 0));
        // A converged earlier call seeds lambda, and Delta for constant strength; otherwise lambda
        // starts as NaN and Delta as 1 MeV.
        const double lambda0 = state.solved ? state.lambda : std::numeric_limits<double>::quiet_NaN();
        BcsSolution sol = s.mode == PairingMode::gap
                              ? bcs_constant_gap(levels, n, strength, lambda0)
                              : bcs_constant_strength(levels, n, strength, lambda0, state.solved ? state.delta : 1.0);
        return std::make_pair(levels, sol);
    };

    // The blocked level: the one the user names, else the one of lowest quasi-particle energy in
    // the solution without blocking for the same levels (a function of the levels alone, so that
    // the choice does not feed back on itself from one iteration to the next).
    int blocked = -1;
    if (odd) {
        // A --block level applies only to the kind it names, and only when that kind is odd.
        if (s.block_kind == q) {
            blocked = static_cast<int>(at2(s.block_i, s.block_lj, ndim));
        } else {
            const BcsSolution unblocked = solve(-1).second;
            double lowest = std::numeric_limits<double>::infinity();
            for (const int k : space) {
                const double d = esp[k] - unblocked.lambda;
                // One Delta holds for all levels, so the level nearest lambda wins: with lambda =
                // -8 and Delta = 1, levels at -7.5 and -9 give 1.118 and 1.414, so -7.5 is
                // blocked; a tie keeps the earlier level in space order.
                const double E = std::sqrt(d * d + unblocked.delta * unblocked.delta);
                if (E < lowest) {
                    lowest = E;
                    blocked = k;
                }
            }
        }
    }
    const auto [levels, sol] = solve(blocked);
    state.blocked = blocked;
    state.converged = sol.converged;
    state.lambda = sol.lambda;
    state.delta = sol.delta;
    state.G = sol.G;
    // Only a converged solution seeds the next call.
    state.solved = sol.converged;
    // Written as !(delta > 0) so that a NaN gap also counts as collapsed.
    if (!(sol.delta > 0.0)) {
        // Pairing has collapsed: the levels are filled by energy.
        state.e_pair = state.e_pair_v4 = 0.0;
        fill_by_energy(nlj, ndim, esp, particles, weights);
        return;
    }
    state.e_pair = bcs_pairing_energy(sol);
    state.e_pair_v4 = bcs_pairing_energy_v4(levels, sol);
    // Levels outside the pairing space keep weight 0.
    std::fill(weights, weights + static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj), 0.0);
    for (std::size_t m = 0; m < space.size(); ++m) {
        const int k = space[m];
        const double v2 = sol.v2[m];
        if (k == blocked) {
            const double g = static_cast<double>(jmult[k / ndim]);
            // Equal filling: the odd nucleon is spread over the g states and the other g - 2
            // states are paired with v2; g = 12, v2 = 0.5 gives (1 + 5)/12 = 0.5.
            weights[k] = (1.0 + (g - 2.0) * v2) / g;
        } else {
            weights[k] = v2;
        }
    }
}
