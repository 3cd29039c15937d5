// The filling approximation: levels occupied in order of their single-particle energy.
#include "occupation.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "nucleus_choice.hpp"
#include "shf_common.hpp"

namespace {

// Gives level (i, lj) as much of `left` as its 2j+1 states take: the whole level, or the remaining
// nucleons shared equally.
void take(int i, int lj, int ndim, int& left, double* weights) {
    const int g = jmult[lj - 1];
    if (left <= 0) return;
    if (left >= g) {
        weights[at2(i, lj, ndim)] = 1.0;
        left -= g;
    } else {
        weights[at2(i, lj, ndim)] = static_cast<double>(left) / static_cast<double>(g);
        left = 0;
    }
}

}  // namespace

void fill_by_energy(int nlj, int ndim, const double* esp, int particles, double* weights) {
    if (nlj < 1 || ndim < 1) return;
    const std::size_t n = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj);
    std::fill(weights, weights + n, 0.0);
    // The levels in block order; a stable sort by energy keeps that order among equal energies.
    std::vector<std::size_t> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = k;
    auto key = [esp](std::size_t k) {
        const double e = esp[k];
        return std::isnan(e) ? std::numeric_limits<double>::infinity() : e;
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    int left = particles;
    for (const std::size_t k : order) {
        if (left <= 0) break;
        const int i = static_cast<int>(k % static_cast<std::size_t>(ndim)) + 1;
        const int lj = static_cast<int>(k / static_cast<std::size_t>(ndim)) + 1;
        take(i, lj, ndim, left, weights);
    }
}

void fill_by_shells(int nlj, int ndim, int particles, double* weights) {
    if (nlj < 1 || ndim < 1) return;
    std::fill(weights, weights + static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj), 0.0);
    int left = particles;
    for (const SpinOrbitShell& shell : spin_orbit_shells) {
        std::string_view list = shell.orbitals;
        Orbital orb{};
        while (left > 0 && next_orbital(list, orb) == OrbitalParse::orbital)
            if (orb.i <= ndim && orb.lj <= nlj) take(orb.i, orb.lj, ndim, left, weights);
    }
}

void set_occupation_pattern(int nlj, int ndim, const double* weights, double* rhox) {
    for (int lj = 1; lj <= nlj; ++lj)
        for (int i = 1; i <= ndim; ++i) rhox[at3(i, i, lj, ndim, ndim)] = weights[at2(i, lj, ndim)];
}

void occupation_weights(int nlj, int ndim, const double* rhox, double* weights) {
    for (int lj = 1; lj <= nlj; ++lj)
        for (int i = 1; i <= ndim; ++i) weights[at2(i, lj, ndim)] = rhox[at3(i, i, lj, ndim, ndim)];
}
