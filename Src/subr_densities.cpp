// Local densities of the Skyrme functional at one radius from the oscillator-basis density
// matrices. Each routine evaluates the radial functions of the basis at the radius once and
// hands them to a kernel that forms the block sums: blocks ascending, outer sum over c, inner
// over a, the block prefactor multiplied into every term; protons first, total = n + p.
#include "subr_densities.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "shf_common.hpp"
#include "subr_misc.hpp"
#include "vector_lanes.hpp"

namespace {

// Block quantities: degeneracy g = 2j+1 and spin-orbit factor j(j+1) - l(l+1) - 0.75.
struct BlockFactors {
    int l;
    double g;
    double so;
};

BlockFactors block_factors(const int lj) {
    const int l = llist[lj - 1];
    const double g = static_cast<double>(jmult[lj - 1]);
    const double j = (g - 1.0) * 0.5;
    const double dl = static_cast<double>(l);
    return {l, g, j * (j + 1.0) - dl * (dl + 1.0) - 0.75};
}

// Sums over the blocks of both kinds: blocks ascending, c outer, a inner, the block prefactor
// `prefactor(BlockFactors)` in every term `term(pref, D, R, dR, d2R, a, c, l)`. The proton and the
// neutron sums are separate running sums, each formed term by term in that order, so they are the
// same as when the proton sum is completed first; running them side by side only lets the
// processor overlap the two chains of additions.
//
// T is double for one radius, or NodeLanes for several radii at once: every lane then goes
// through exactly the operations of the scalar version on its own values.
// The vectors are handed by reference only (their passing by value depends on the instruction
// set): prefactor(bf, pref) sets the prefactor, term(pref, D, R, dR, d2R, a, c, l, sum) adds a term.
template <class T, class P, class Prefactor, class Term>
[[gnu::always_inline]] inline void both_kinds(const int nlj, const int ndim, const double* Dp, const double* Dn,
                const T* R, const T* dR, const T* d2R, Prefactor prefactor, Term term, T& vp, T& vn, T& vt) {
    T p = T{} + 0.0;
    T n = T{} + 0.0;
    for (int lj = 1; lj <= nlj; ++lj) {
        const BlockFactors bf = block_factors(lj);
        P pref;
        prefactor(bf, pref);
        const std::size_t col = at2(1, bf.l + 1, ndim);
        const T* Rl = R ? R + col : nullptr;
        const T* dRl = dR ? dR + col : nullptr;
        const T* d2Rl = d2R ? d2R + col : nullptr;
        for (int c = 0; c < ndim; ++c) {
            for (int a = 0; a < ndim; ++a) {
                const std::size_t o = at3(a + 1, c + 1, lj, ndim, ndim);
                term(pref, Dp[o], Rl, dRl, d2Rl, a, c, bf.l, p);
                term(pref, Dn[o], Rl, dRl, d2Rl, a, c, bf.l, n);
            }
        }
    }
    vp = p;
    vn = n;
    vt = n + p;
}

// Tables at the radius of one public routine; which of the three are filled is chosen by the caller.
struct ValueTables {
    std::vector<double> R, dR, d2R;
};

ValueTables tables_at(const OscillatorBasis& basis, const double r, const bool want_d, const bool want_d2) {
    const std::size_t n = static_cast<std::size_t>(std::max(basis.ndim, 0)) *
                          static_cast<std::size_t>(density_basis_columns(basis.nlj));
    ValueTables t;
    t.R.resize(n);
    if (want_d) t.dR.resize(n);
    if (want_d2) t.d2R.resize(n);
    density_basis_values(basis, r, t.R.data(), want_d ? t.dR.data() : nullptr,
                         want_d2 ? t.d2R.data() : nullptr);
    return t;
}

const double* ptr(const std::vector<double>& v) { return v.empty() ? nullptr : v.data(); }

}  // namespace

int density_basis_columns(const int nlj) {
    int ncol = 0;
    for (int lj = 1; lj <= nlj; ++lj) ncol = std::max(ncol, llist[lj - 1] + 1);
    return ncol;
}

void density_basis_values(const OscillatorBasis& basis, const double r, double* R,
                          double* dR, double* d2R) {
    const int ndim = basis.ndim;
    const double b = basis.b;
    const int ncol = density_basis_columns(basis.nlj);
    for (int l = 0; l < ncol; ++l) {
        for (int n = 0; n < ndim; ++n) {
            const std::size_t o = at2(n + 1, l + 1, ndim);
            radial_values(n, l, b, r, R ? R + o : nullptr, dR ? dR + o : nullptr, d2R ? d2R + o : nullptr, nullptr);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Kernels, for one radius (T = double) or for the lanes of several radii (T = NodeLanes). The
// radius argument is the one the kernel uses (already replaced by density_radius where the
// kernel does so).

namespace {

template <class T>
[[gnu::always_inline]] inline void rho_kernel(const int nlj, const int ndim, const double* Dp, const double* Dn,
                const T* R, T& vp, T& vn, T& vt) {
    const double pi = constant.pi;
    both_kinds<T, double>(
        nlj, ndim, Dp, Dn, R, nullptr, nullptr, [pi](const BlockFactors& bf, double& pref) { pref = bf.g / (4.0 * pi); },
        [](double pref, double d, const T* Rl, const T*, const T*, int a, int c, int, T& sum) {
            sum = sum + pref * d * Rl[a] * Rl[c];
        },
        vp, vn, vt);
}

template <class T>
[[gnu::always_inline]] inline void tau_kernel(const int nlj, const int ndim, const double* Dp, const double* Dn,
                const T& rr, const T* R, const T* dR, T& vp, T& vn, T& vt) {
    const double pi = constant.pi;
    both_kinds<T, double>(
        nlj, ndim, Dp, Dn, R, dR, nullptr, [pi](const BlockFactors& bf, double& pref) { pref = bf.g / (4.0 * pi); },
        [&rr](double pref, double d, const T* Rl, const T* dRl, const T*, int a, int c, int l, T& sum) {
            const int ll = l * l + l;
            sum = sum + pref * d * (dRl[a] * dRl[c] + static_cast<double>(ll) / (rr * rr) * Rl[a] * Rl[c]);
        },
        vp, vn, vt);
}

template <class T>
[[gnu::always_inline]] inline void J_kernel(const int nlj, const int ndim, const double* Dp, const double* Dn,
              const T& rr, const T* R, T& vp, T& vn, T& vt) {
    const double pi = constant.pi;
    both_kinds<T, T>(
        nlj, ndim, Dp, Dn, R, nullptr, nullptr,
        [&rr, pi](const BlockFactors& bf, T& pref) { pref = bf.g / (4.0 * pi * rr) * bf.so; },
        [](const T& pref, double d, const T* Rl, const T*, const T*, int a, int c, int, T& sum) {
            sum = sum + pref * d * Rl[a] * Rl[c];
        },
        vp, vn, vt);
}

template <class T>
[[gnu::always_inline]] inline void laprho_kernel(const int nlj, const int ndim, const double* Dp,
                   const double* Dn, const T& rr, const T* R, const T* dR, const T* d2R, T& vp, T& vn, T& vt) {
    const double pi = constant.pi;
    both_kinds<T, double>(
        nlj, ndim, Dp, Dn, R, dR, d2R, [pi](const BlockFactors& bf, double& pref) { pref = bf.g / (4.0 * pi); },
        [&rr](double pref, double d, const T* Rl, const T* dRl, const T* d2Rl, int a, int c, int, T& sum) {
            sum = sum + pref * d * ((4.0 / rr) * Rl[a] * dRl[c] + 2.0 * dRl[a] * dRl[c] + 2.0 * Rl[a] * d2Rl[c]);
        },
        vp, vn, vt);
}

template <class T>
[[gnu::always_inline]] inline void ddrrho_kernel(const int nlj, const int ndim, const double* Dp,
                   const double* Dn, const T* R, const T* dR, T& vp, T& vn, T& vt) {
    const double pi = constant.pi;
    both_kinds<T, double>(
        nlj, ndim, Dp, Dn, R, dR, nullptr, [pi](const BlockFactors& bf, double& pref) { pref = bf.g / (4.0 * pi); },
        [](double pref, double d, const T* Rl, const T* dRl, const T*, int a, int c, int, T& sum) {
            sum = sum + pref * 2.0 * d * Rl[a] * dRl[c];
        },
        vp, vn, vt);
}

template <class T>
[[gnu::always_inline]] inline void divJ_kernel(const int nlj, const int ndim, const double* Dp, const double* Dn,
                 const T& rr, const T* R, const T* dR, T& vp, T& vn, T& vt) {
    const double pi = constant.pi;
    both_kinds<T, T>(
        nlj, ndim, Dp, Dn, R, dR, nullptr,
        // g / (4 pi r^2) with r^2 formed first, as one operand of the denominator.
        [&rr, pi](const BlockFactors& bf, T& pref) { pref = bf.g / (4.0 * pi * (rr * rr)) * bf.so; },
        [&rr](const T& pref, double d, const T* Rl, const T* dRl, const T*, int a, int c, int, T& sum) {
            sum = sum + pref * d * (Rl[a] * Rl[c] + 2.0 * rr * Rl[a] * dRl[c]);
        },
        vp, vn, vt);
}

// The six kernels in two passes over the blocks, three densities each, for several radii at once:
// each pass loads a matrix element and the values of its pair of functions once for the terms of
// its three densities. Every sum is still a running sum of its own with its terms in the order of
// both_kinds, each term formed as in its kernel above (the factors that do not depend on a and c,
// such as the prefactors and l(l+1)/r^2, are the same numbers wherever they are formed).
// Proton, neutron and total value of one density into out[0..2], the total as n + p.
template <class T>
[[gnu::always_inline]] inline void put_kinds(T* out, const T& p, const T& n) {
    out[0] = p;
    out[1] = n;
    out[2] = n + p;
}

template <class T>
[[gnu::always_inline]] inline void rho_tau_J_lanes(const int nlj, const int ndim,
                                                   const double* Dp, const double* Dn, const T& rr, const T* R,
                                                   const T* dR, T* out) {
    const double pi = constant.pi;
    T rho_p = T{} + 0.0, rho_n = T{} + 0.0;
    T tau_p = T{} + 0.0, tau_n = T{} + 0.0;
    T J_p = T{} + 0.0, J_n = T{} + 0.0;
    for (int lj = 1; lj <= nlj; ++lj) {
        const BlockFactors bf = block_factors(lj);
        const double pref = bf.g / (4.0 * pi);
        const T prefJ = bf.g / (4.0 * pi * rr) * bf.so;
        const int ll = bf.l * bf.l + bf.l;
        const T centrifugal = static_cast<double>(ll) / (rr * rr);
        const std::size_t col = at2(1, bf.l + 1, ndim);
        const T* Rl = R + col;
        const T* dRl = dR + col;
        for (int c = 0; c < ndim; ++c) {
            const T Rc = Rl[c];
            const T dRc = dRl[c];
            for (int a = 0; a < ndim; ++a) {
                const std::size_t o = at3(a + 1, c + 1, lj, ndim, ndim);
                const double dp = Dp[o];
                const double dn = Dn[o];
                const T Ra = Rl[a];
                const T tau_pair = dRl[a] * dRc + centrifugal * Ra * Rc;
                rho_p = rho_p + pref * dp * Ra * Rc;
                rho_n = rho_n + pref * dn * Ra * Rc;
                tau_p = tau_p + pref * dp * tau_pair;
                tau_n = tau_n + pref * dn * tau_pair;
                J_p = J_p + prefJ * dp * Ra * Rc;
                J_n = J_n + prefJ * dn * Ra * Rc;
            }
        }
    }
    put_kinds(out, rho_p, rho_n);
    put_kinds(out + 3, tau_p, tau_n);
    put_kinds(out + 6, J_p, J_n);
}

template <class T>
[[gnu::always_inline]] inline void ddrrho_laprho_divJ_lanes(const int nlj, const int ndim, const double* Dp, const double* Dn,
                                                            const T& rr, const T* R, const T* dR, const T* d2R,
                                                            T* out) {
    const double pi = constant.pi;
    T ddr_p = T{} + 0.0, ddr_n = T{} + 0.0;
    T lap_p = T{} + 0.0, lap_n = T{} + 0.0;
    T div_p = T{} + 0.0, div_n = T{} + 0.0;
    const T four_over_r = 4.0 / rr;
    const T two_r = 2.0 * rr;
    for (int lj = 1; lj <= nlj; ++lj) {
        const BlockFactors bf = block_factors(lj);
        const double pref = bf.g / (4.0 * pi);
        const double pref2 = pref * 2.0;
        const T prefdivJ = bf.g / (4.0 * pi * (rr * rr)) * bf.so;
        const std::size_t col = at2(1, bf.l + 1, ndim);
        const T* Rl = R + col;
        const T* dRl = dR + col;
        const T* d2Rl = d2R + col;
        for (int c = 0; c < ndim; ++c) {
            const T Rc = Rl[c];
            const T dRc = dRl[c];
            const T d2Rc = d2Rl[c];
            for (int a = 0; a < ndim; ++a) {
                const std::size_t o = at3(a + 1, c + 1, lj, ndim, ndim);
                const double dp = Dp[o];
                const double dn = Dn[o];
                const T Ra = Rl[a];
                const T dRa = dRl[a];
                const T lap_pair = four_over_r * Ra * dRc + 2.0 * dRa * dRc + 2.0 * Ra * d2Rc;
                const T div_pair = Ra * Rc + two_r * Ra * dRc;
                ddr_p = ddr_p + pref2 * dp * Ra * dRc;
                ddr_n = ddr_n + pref2 * dn * Ra * dRc;
                lap_p = lap_p + pref * dp * lap_pair;
                lap_n = lap_n + pref * dn * lap_pair;
                div_p = div_p + prefdivJ * dp * div_pair;
                div_n = div_n + prefdivJ * dn * div_pair;
            }
        }
    }
    put_kinds(out, ddr_p, ddr_n);
    put_kinds(out + 3, lap_p, lap_n);
    put_kinds(out + 6, div_p, div_n);
}

}  // namespace

void density_rho_from(const OscillatorBasis& basis, const double* Dp, const double* Dn, const double /*r*/,
                      const BasisValues& values, double& vp, double& vn, double& vt) {
    rho_kernel<double>(basis.nlj, basis.ndim, Dp, Dn, values.R, vp, vn, vt);
}

void density_tau_from(const OscillatorBasis& basis, const double* Dp, const double* Dn, const double r,
                      const BasisValues& values, double& vp, double& vn, double& vt) {
    tau_kernel<double>(basis.nlj, basis.ndim, Dp, Dn, density_radius(r), values.R, values.dR, vp, vn, vt);
}

void density_J_from(const OscillatorBasis& basis, const double* Dp, const double* Dn, const double r,
                    const BasisValues& values, double& vp, double& vn, double& vt) {
    J_kernel<double>(basis.nlj, basis.ndim, Dp, Dn, density_radius(r), values.R, vp, vn, vt);
}

void density_laprho_from(const OscillatorBasis& basis, const double* Dp, const double* Dn, const double r,
                         const BasisValues& values, double& vp, double& vn, double& vt) {
    laprho_kernel<double>(basis.nlj, basis.ndim, Dp, Dn, density_radius(r), values.R, values.dR, values.d2R, vp, vn,
                          vt);
}

void density_ddrrho_from(const OscillatorBasis& basis, const double* Dp, const double* Dn, const double /*r*/,
                         const BasisValues& values, double& vp, double& vn, double& vt) {
    ddrrho_kernel<double>(basis.nlj, basis.ndim, Dp, Dn, values.R, values.dR, vp, vn, vt);
}

void density_divJ_from(const OscillatorBasis& basis, const double* Dp, const double* Dn, const double r,
                       const BasisValues& values, double& vp, double& vn, double& vt) {
    divJ_kernel<double>(basis.nlj, basis.ndim, Dp, Dn, density_radius(r), values.R, values.dR, vp, vn, vt);
}

// Half of a group of node lanes: Lanes4.
static_assert(node_lanes / 2 == 4);

// All six densities at node_lanes radii at once, in one register per value where the processor's
// registers hold node_lanes doubles (AVX-512), otherwise in two halves one after the other, which
// needs half the registers. Every lane is computed as the scalar kernels compute it either way.
SHF_TARGET_AVX512 void density_all_lanes_wide(const OscillatorBasis& basis, const double* Dp, const double* Dn,
                                              const NodeLanes& r, const BasisLaneValues& values,
                                              NodeLanes* out) {
    const int nlj = basis.nlj, ndim = basis.ndim;
    const NodeLanes* R = values.R;
    const NodeLanes* dR = values.dR;
    const NodeLanes* d2R = values.d2R;
    NodeLanes rr;
    for (int k = 0; k < node_lanes; ++k) rr[k] = density_radius(r[k]);
    rho_tau_J_lanes<NodeLanes>(nlj, ndim, Dp, Dn, rr, R, dR, out);
    ddrrho_laprho_divJ_lanes<NodeLanes>(nlj, ndim, Dp, Dn, rr, R, dR, d2R, out + 9);
}

SHF_CLONES_AVX2 void density_all_lanes_halves(const OscillatorBasis& basis, const double* Dp, const double* Dn,
                                              const NodeLanes& r, const BasisLaneValues& values,
                                              NodeLanes* out) {
    const int nlj = basis.nlj, ndim = basis.ndim;
    constexpr int half = node_lanes / 2;
    int lmax = 0;
    for (int lj = 1; lj <= nlj; ++lj) lmax = std::max(lmax, llist[lj - 1]);
    const std::size_t n = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(lmax + 1);
    // Storage for the halves of the three tables, aligned for the vector type by hand (a standard
    // vector of a vector type does not keep its alignment).
    std::vector<double> storage(3 * n * half + half);
    const auto skew = reinterpret_cast<std::uintptr_t>(storage.data()) % sizeof(Lanes4);
    Lanes4* const tables =
        reinterpret_cast<Lanes4*>(storage.data() + (skew == 0 ? 0 : (sizeof(Lanes4) - skew) / sizeof(double)));
    for (int first = 0; first < node_lanes; first += half) {
        Lanes4 rr;
        for (int k = 0; k < half; ++k) rr[k] = density_radius(r[first + k]);
        // The half of every table element, contiguous for the kernels.
        Lanes4* part[3] = {tables, tables + n, tables + 2 * n};
        const NodeLanes* whole[3] = {values.R, values.dR, values.d2R};
        for (int t = 0; t < 3; ++t)
            for (std::size_t i = 0; i < n; ++i)
                for (int k = 0; k < half; ++k) part[t][i][k] = whole[t][i][first + k];
        Lanes4 h[18];
        rho_tau_J_lanes<Lanes4>(nlj, ndim, Dp, Dn, rr, part[0], part[1], h);
        ddrrho_laprho_divJ_lanes<Lanes4>(nlj, ndim, Dp, Dn, rr, part[0], part[1], part[2], h + 9);
        for (int v = 0; v < 18; ++v)
            for (int k = 0; k < half; ++k) out[v][first + k] = h[v][k];
    }
}

void density_all_lanes_from(const OscillatorBasis& basis, const double* Dp, const double* Dn, const NodeLanes& r,
                            const BasisLaneValues& values, NodeLanes* out) {
    if (cpu_lanes().avx512f)
        density_all_lanes_wide(basis, Dp, Dn, r, values, out);
    else
        density_all_lanes_halves(basis, Dp, Dn, r, values, out);
}

// ---------------------------------------------------------------------------------------
// The routines of the method: values at the radius, then the kernel.

void density_rho(const int nlj, const int*, const int*, const int ndim, const double b, const double* Dp,
                 const double* Dn, const double r, double& vp, double& vn, double& vt) {
    const OscillatorBasis basis{nlj, ndim, b};
    const ValueTables t = tables_at(basis, r, false, false);
    density_rho_from(basis, Dp, Dn, r, {ptr(t.R), nullptr, nullptr}, vp, vn, vt);
}

void density_tau(const int nlj, const int*, const int*, const int ndim, const double b, const double* Dp,
                 const double* Dn, const double r, double& vp, double& vn, double& vt) {
    const OscillatorBasis basis{nlj, ndim, b};
    const double rr = density_radius(r);
    const ValueTables t = tables_at(basis, rr, true, false);
    density_tau_from(basis, Dp, Dn, rr, {ptr(t.R), ptr(t.dR), nullptr}, vp, vn, vt);
}

void density_J(const int nlj, const int*, const int*, const int ndim, const double b, const double* Dp,
               const double* Dn, const double r, double& vp, double& vn, double& vt) {
    const OscillatorBasis basis{nlj, ndim, b};
    const double rr = density_radius(r);
    const ValueTables t = tables_at(basis, rr, false, false);
    density_J_from(basis, Dp, Dn, rr, {ptr(t.R), nullptr, nullptr}, vp, vn, vt);
}

void density_laprho(const int nlj, const int*, const int*, const int ndim, const double b, const double* Dp,
                    const double* Dn, const double r, double& vp, double& vn, double& vt) {
    const OscillatorBasis basis{nlj, ndim, b};
    const double rr = density_radius(r);
    const ValueTables t = tables_at(basis, rr, true, true);
    density_laprho_from(basis, Dp, Dn, rr, {ptr(t.R), ptr(t.dR), ptr(t.d2R)}, vp, vn, vt);
}

void density_ddrrho(const int nlj, const int*, const int*, const int ndim, const double b, const double* Dp,
                    const double* Dn, const double r, double& vp, double& vn, double& vt) {
    const OscillatorBasis basis{nlj, ndim, b};
    const double rr = density_radius(r);
    const ValueTables t = tables_at(basis, rr, true, false);
    density_ddrrho_from(basis, Dp, Dn, rr, {ptr(t.R), ptr(t.dR), nullptr}, vp, vn, vt);
}

void density_divJ(const int nlj, const int*, const int*, const int ndim, const double b, const double* Dp,
                  const double* Dn, const double r, double& vp, double& vn, double& vt) {
    const OscillatorBasis basis{nlj, ndim, b};
    const double rr = density_radius(r);
    const ValueTables t = tables_at(basis, rr, true, false);
    density_divJ_from(basis, Dp, Dn, rr, {ptr(t.R), ptr(t.dR), nullptr}, vp, vn, vt);
}
