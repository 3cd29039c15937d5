// Local densities of the Skyrme functional at one radius from the oscillator-basis density
// matrices. Each routine evaluates the radial functions of the basis at the radius once and
// hands them to a kernel that forms the block sums: blocks ascending, outer sum over c, inner
// over a, the block prefactor multiplied into every term; protons first, total = n + p.
#include "subr_densities.hpp"

#include <algorithm>
#include <vector>

#include "shf_common.hpp"
#include "subr_misc.hpp"

namespace {

// Block quantities: degeneracy g = 2j+1 and spin-orbit factor j(j+1) - l(l+1) - 0.75.
struct BlockFactors {
    int l;
    double g;
    double so;
};

BlockFactors block_factors(const int* jmult, const int* llist, const int lj) {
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
[[gnu::always_inline]] inline void both_kinds(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp, const double* Dn,
                const T* R, const T* dR, const T* d2R, Prefactor prefactor, Term term, T& vp, T& vn, T& vt) {
    T p = T{} + 0.0;
    T n = T{} + 0.0;
    for (int lj = 1; lj <= nlj; ++lj) {
        const BlockFactors bf = block_factors(jmult, llist, lj);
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

ValueTables tables_at(const int nlj, const int* llist, const int ndim, const double b, const double r, const bool want_d,
                      const bool want_d2) {
    const std::size_t n =
        static_cast<std::size_t>(std::max(ndim, 0)) * static_cast<std::size_t>(density_basis_columns(nlj, llist));
    ValueTables t;
    t.R.resize(n);
    if (want_d) t.dR.resize(n);
    if (want_d2) t.d2R.resize(n);
    density_basis_values(nlj, llist, ndim, b, r, t.R.data(), want_d ? t.dR.data() : nullptr,
                         want_d2 ? t.d2R.data() : nullptr);
    return t;
}

const double* ptr(const std::vector<double>& v) { return v.empty() ? nullptr : v.data(); }

}  // namespace

int density_basis_columns(const int nlj, const int* llist) {
    int ncol = 0;
    for (int lj = 1; lj <= nlj; ++lj) ncol = std::max(ncol, llist[lj - 1] + 1);
    return ncol;
}

void density_basis_values(const int nlj, const int* llist, const int ndim, const double b, const double r, double* R,
                          double* dR, double* d2R) {
    const int ncol = density_basis_columns(nlj, llist);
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
[[gnu::always_inline]] inline void rho_kernel(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp, const double* Dn,
                const T* R, T& vp, T& vn, T& vt) {
    const double pi = constant.pi;
    both_kinds<T, double>(
        nlj, jmult, llist, ndim, Dp, Dn, R, nullptr, nullptr, [pi](const BlockFactors& bf, double& pref) { pref = bf.g / (4.0 * pi); },
        [](double pref, double d, const T* Rl, const T*, const T*, int a, int c, int, T& sum) {
            sum = sum + pref * d * Rl[a] * Rl[c];
        },
        vp, vn, vt);
}

template <class T>
[[gnu::always_inline]] inline void tau_kernel(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp, const double* Dn,
                const T& rr, const T* R, const T* dR, T& vp, T& vn, T& vt) {
    const double pi = constant.pi;
    both_kinds<T, double>(
        nlj, jmult, llist, ndim, Dp, Dn, R, dR, nullptr, [pi](const BlockFactors& bf, double& pref) { pref = bf.g / (4.0 * pi); },
        [&rr](double pref, double d, const T* Rl, const T* dRl, const T*, int a, int c, int l, T& sum) {
            const int ll = l * l + l;
            sum = sum + pref * d * (dRl[a] * dRl[c] + static_cast<double>(ll) / (rr * rr) * Rl[a] * Rl[c]);
        },
        vp, vn, vt);
}

template <class T>
[[gnu::always_inline]] inline void J_kernel(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp, const double* Dn,
              const T& rr, const T* R, T& vp, T& vn, T& vt) {
    const double pi = constant.pi;
    both_kinds<T, T>(
        nlj, jmult, llist, ndim, Dp, Dn, R, nullptr, nullptr,
        [&rr, pi](const BlockFactors& bf, T& pref) { pref = bf.g / (4.0 * pi * rr) * bf.so; },
        [](const T& pref, double d, const T* Rl, const T*, const T*, int a, int c, int, T& sum) {
            sum = sum + pref * d * Rl[a] * Rl[c];
        },
        vp, vn, vt);
}

template <class T>
[[gnu::always_inline]] inline void laprho_kernel(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp,
                   const double* Dn, const T& rr, const T* R, const T* dR, const T* d2R, T& vp, T& vn, T& vt) {
    const double pi = constant.pi;
    both_kinds<T, double>(
        nlj, jmult, llist, ndim, Dp, Dn, R, dR, d2R, [pi](const BlockFactors& bf, double& pref) { pref = bf.g / (4.0 * pi); },
        [&rr](double pref, double d, const T* Rl, const T* dRl, const T* d2Rl, int a, int c, int, T& sum) {
            sum = sum + pref * d * ((4.0 / rr) * Rl[a] * dRl[c] + 2.0 * dRl[a] * dRl[c] + 2.0 * Rl[a] * d2Rl[c]);
        },
        vp, vn, vt);
}

template <class T>
[[gnu::always_inline]] inline void ddrrho_kernel(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp,
                   const double* Dn, const T* R, const T* dR, T& vp, T& vn, T& vt) {
    const double pi = constant.pi;
    both_kinds<T, double>(
        nlj, jmult, llist, ndim, Dp, Dn, R, dR, nullptr, [pi](const BlockFactors& bf, double& pref) { pref = bf.g / (4.0 * pi); },
        [](double pref, double d, const T* Rl, const T* dRl, const T*, int a, int c, int, T& sum) {
            sum = sum + pref * 2.0 * d * Rl[a] * dRl[c];
        },
        vp, vn, vt);
}

template <class T>
[[gnu::always_inline]] inline void divJ_kernel(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp, const double* Dn,
                 const T& rr, const T* R, const T* dR, T& vp, T& vn, T& vt) {
    const double pi = constant.pi;
    both_kinds<T, T>(
        nlj, jmult, llist, ndim, Dp, Dn, R, dR, nullptr,
        // g / (4 pi r^2) with r^2 formed first, as one operand of the denominator.
        [&rr, pi](const BlockFactors& bf, T& pref) { pref = bf.g / (4.0 * pi * (rr * rr)) * bf.so; },
        [&rr](const T& pref, double d, const T* Rl, const T* dRl, const T*, int a, int c, int, T& sum) {
            sum = sum + pref * d * (Rl[a] * Rl[c] + 2.0 * rr * Rl[a] * dRl[c]);
        },
        vp, vn, vt);
}

}  // namespace

void density_rho_from(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp,
                      const double* Dn, const double /*r*/, const double* R, const double*, const double*, double& vp,
                      double& vn, double& vt) {
    rho_kernel<double>(nlj, jmult, llist, ndim, Dp, Dn, R, vp, vn, vt);
}

void density_tau_from(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp,
                      const double* Dn, const double r, const double* R, const double* dR, const double*, double& vp,
                      double& vn, double& vt) {
    tau_kernel<double>(nlj, jmult, llist, ndim, Dp, Dn, density_radius(r), R, dR, vp, vn, vt);
}

void density_J_from(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp,
                    const double* Dn, const double r, const double* R, const double*, const double*, double& vp,
                    double& vn, double& vt) {
    J_kernel<double>(nlj, jmult, llist, ndim, Dp, Dn, density_radius(r), R, vp, vn, vt);
}

void density_laprho_from(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp,
                         const double* Dn, const double r, const double* R, const double* dR, const double* d2R,
                         double& vp, double& vn, double& vt) {
    laprho_kernel<double>(nlj, jmult, llist, ndim, Dp, Dn, density_radius(r), R, dR, d2R, vp, vn, vt);
}

void density_ddrrho_from(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp,
                         const double* Dn, const double /*r*/, const double* R, const double* dR, const double*,
                         double& vp, double& vn, double& vt) {
    ddrrho_kernel<double>(nlj, jmult, llist, ndim, Dp, Dn, R, dR, vp, vn, vt);
}

void density_divJ_from(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp,
                       const double* Dn, const double r, const double* R, const double* dR, const double*, double& vp,
                       double& vn, double& vt) {
    divJ_kernel<double>(nlj, jmult, llist, ndim, Dp, Dn, density_radius(r), R, dR, vp, vn, vt);
}

// All six densities at node_lanes radii at once. The processor's wider vector registers are used
// where it has them; every lane is computed as the scalar kernels compute it either way.
__attribute__((target_clones("avx2", "default"))) void density_all_lanes_from(
    const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp, const double* Dn,
    const NodeLanes& r, const NodeLanes* R, const NodeLanes* dR, const NodeLanes* d2R, NodeLanes* out) {
    NodeLanes rr;
    for (int k = 0; k < node_lanes; ++k) rr[k] = density_radius(r[k]);
    rho_kernel<NodeLanes>(nlj, jmult, llist, ndim, Dp, Dn, R, out[0], out[1], out[2]);
    tau_kernel<NodeLanes>(nlj, jmult, llist, ndim, Dp, Dn, rr, R, dR, out[3], out[4], out[5]);
    J_kernel<NodeLanes>(nlj, jmult, llist, ndim, Dp, Dn, rr, R, out[6], out[7], out[8]);
    ddrrho_kernel<NodeLanes>(nlj, jmult, llist, ndim, Dp, Dn, R, dR, out[9], out[10], out[11]);
    laprho_kernel<NodeLanes>(nlj, jmult, llist, ndim, Dp, Dn, rr, R, dR, d2R, out[12], out[13], out[14]);
    divJ_kernel<NodeLanes>(nlj, jmult, llist, ndim, Dp, Dn, rr, R, dR, out[15], out[16], out[17]);
}

// ---------------------------------------------------------------------------------------
// Public routines: values at the radius, then the kernel.

void density_rho(const int nlj, const int* jmult, const int* llist, const int ndim, const double b, const double* Dp,
                 const double* Dn, const double r, double& vp, double& vn, double& vt) {
    const ValueTables t = tables_at(nlj, llist, ndim, b, r, false, false);
    density_rho_from(nlj, jmult, llist, ndim, Dp, Dn, r, ptr(t.R), nullptr, nullptr, vp, vn, vt);
}

void density_tau(const int nlj, const int* jmult, const int* llist, const int ndim, const double b, const double* Dp,
                 const double* Dn, const double r, double& vp, double& vn, double& vt) {
    const double rr = density_radius(r);
    const ValueTables t = tables_at(nlj, llist, ndim, b, rr, true, false);
    density_tau_from(nlj, jmult, llist, ndim, Dp, Dn, rr, ptr(t.R), ptr(t.dR), nullptr, vp, vn, vt);
}

void density_J(const int nlj, const int* jmult, const int* llist, const int ndim, const double b, const double* Dp,
               const double* Dn, const double r, double& vp, double& vn, double& vt) {
    const double rr = density_radius(r);
    const ValueTables t = tables_at(nlj, llist, ndim, b, rr, false, false);
    density_J_from(nlj, jmult, llist, ndim, Dp, Dn, rr, ptr(t.R), nullptr, nullptr, vp, vn, vt);
}

void density_laprho(const int nlj, const int* jmult, const int* llist, const int ndim, const double b,
                    const double* Dp, const double* Dn, const double r, double& vp, double& vn, double& vt) {
    const double rr = density_radius(r);
    const ValueTables t = tables_at(nlj, llist, ndim, b, rr, true, true);
    density_laprho_from(nlj, jmult, llist, ndim, Dp, Dn, rr, ptr(t.R), ptr(t.dR), ptr(t.d2R), vp, vn, vt);
}

void density_ddrrho(const int nlj, const int* jmult, const int* llist, const int ndim, const double b,
                    const double* Dp, const double* Dn, const double r, double& vp, double& vn, double& vt) {
    const double rr = density_radius(r);
    const ValueTables t = tables_at(nlj, llist, ndim, b, rr, true, false);
    density_ddrrho_from(nlj, jmult, llist, ndim, Dp, Dn, rr, ptr(t.R), ptr(t.dR), nullptr, vp, vn, vt);
}

void density_divJ(const int nlj, const int* jmult, const int* llist, const int ndim, const double b, const double* Dp,
                  const double* Dn, const double r, double& vp, double& vn, double& vt) {
    const double rr = density_radius(r);
    const ValueTables t = tables_at(nlj, llist, ndim, b, rr, true, false);
    density_divJ_from(nlj, jmult, llist, ndim, Dp, Dn, rr, ptr(t.R), ptr(t.dR), nullptr, vp, vn, vt);
}
