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
template <class Prefactor, class Term>
void both_kinds(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp, const double* Dn,
                const double* R, const double* dR, const double* d2R, Prefactor prefactor, Term term, double& vp,
                double& vn, double& vt) {
    double p = 0.0;
    double n = 0.0;
    for (int lj = 1; lj <= nlj; ++lj) {
        const BlockFactors bf = block_factors(jmult, llist, lj);
        const double pref = prefactor(bf);
        const std::size_t col = at2(1, bf.l + 1, ndim);
        const double* Rl = R ? R + col : nullptr;
        const double* dRl = dR ? dR + col : nullptr;
        const double* d2Rl = d2R ? d2R + col : nullptr;
        for (int c = 0; c < ndim; ++c) {
            for (int a = 0; a < ndim; ++a) {
                const std::size_t o = at3(a + 1, c + 1, lj, ndim, ndim);
                p = p + term(pref, Dp[o], Rl, dRl, d2Rl, a, c, bf.l);
                n = n + term(pref, Dn[o], Rl, dRl, d2Rl, a, c, bf.l);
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
// Kernels

void density_rho_from(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp,
                      const double* Dn, const double /*r*/, const double* R, const double* dR, const double* d2R,
                      double& vp, double& vn, double& vt) {
    const double pi = constant.pi;
    both_kinds(
        nlj, jmult, llist, ndim, Dp, Dn, R, dR, d2R, [pi](const BlockFactors& bf) { return bf.g / (4.0 * pi); },
        [](double pref, double d, const double* Rl, const double*, const double*, int a, int c, int) {
            return pref * d * Rl[a] * Rl[c];
        },
        vp, vn, vt);
}

void density_tau_from(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp,
                      const double* Dn, const double r, const double* R, const double* dR, const double* d2R,
                      double& vp, double& vn, double& vt) {
    const double pi = constant.pi;
    const double rr = density_radius(r);
    both_kinds(
        nlj, jmult, llist, ndim, Dp, Dn, R, dR, d2R, [pi](const BlockFactors& bf) { return bf.g / (4.0 * pi); },
        [rr](double pref, double d, const double* Rl, const double* dRl, const double*, int a, int c, int l) {
            const int ll = l * l + l;
            return pref * d * (dRl[a] * dRl[c] + static_cast<double>(ll) / (rr * rr) * Rl[a] * Rl[c]);
        },
        vp, vn, vt);
}

void density_J_from(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp,
                    const double* Dn, const double r, const double* R, const double* dR, const double* d2R, double& vp,
                    double& vn, double& vt) {
    const double pi = constant.pi;
    const double rr = density_radius(r);
    both_kinds(
        nlj, jmult, llist, ndim, Dp, Dn, R, dR, d2R,
        [pi, rr](const BlockFactors& bf) { return bf.g / (4.0 * pi * rr) * bf.so; },
        [](double pref, double d, const double* Rl, const double*, const double*, int a, int c, int) {
            return pref * d * Rl[a] * Rl[c];
        },
        vp, vn, vt);
}

void density_laprho_from(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp,
                         const double* Dn, const double r, const double* R, const double* dR, const double* d2R,
                         double& vp, double& vn, double& vt) {
    const double pi = constant.pi;
    const double rr = density_radius(r);
    both_kinds(
        nlj, jmult, llist, ndim, Dp, Dn, R, dR, d2R, [pi](const BlockFactors& bf) { return bf.g / (4.0 * pi); },
        [rr](double pref, double d, const double* Rl, const double* dRl, const double* d2Rl, int a, int c, int) {
            return pref * d * ((4.0 / rr) * Rl[a] * dRl[c] + 2.0 * dRl[a] * dRl[c] + 2.0 * Rl[a] * d2Rl[c]);
        },
        vp, vn, vt);
}

void density_ddrrho_from(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp,
                         const double* Dn, const double /*r*/, const double* R, const double* dR, const double* d2R,
                         double& vp, double& vn, double& vt) {
    const double pi = constant.pi;
    both_kinds(
        nlj, jmult, llist, ndim, Dp, Dn, R, dR, d2R, [pi](const BlockFactors& bf) { return bf.g / (4.0 * pi); },
        [](double pref, double d, const double* Rl, const double* dRl, const double*, int a, int c, int) {
            return pref * 2.0 * d * Rl[a] * dRl[c];
        },
        vp, vn, vt);
}

void density_divJ_from(const int nlj, const int* jmult, const int* llist, const int ndim, const double* Dp,
                       const double* Dn, const double r, const double* R, const double* dR, const double* d2R,
                       double& vp, double& vn, double& vt) {
    const double pi = constant.pi;
    const double rr = density_radius(r);
    both_kinds(
        nlj, jmult, llist, ndim, Dp, Dn, R, dR, d2R,
        // g / (4 pi r^2) with r^2 formed first, as one operand of the denominator.
        [pi, rr](const BlockFactors& bf) { return bf.g / (4.0 * pi * (rr * rr)) * bf.so; },
        [rr](double pref, double d, const double* Rl, const double* dRl, const double*, int a, int c, int) {
            return pref * d * (Rl[a] * Rl[c] + 2.0 * rr * Rl[a] * dRl[c]);
        },
        vp, vn, vt);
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
