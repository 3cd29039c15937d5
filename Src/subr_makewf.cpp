// The radial mesh of the coordinate-space stage and the tabulation of the oscillator-basis
// eigenvectors on it as u = rR, du/dr, d2u/dr2.
#include "subr_makewf.hpp"

#include <algorithm>
#include <vector>

#include "shf_common.hpp"
#include "subr_misc.hpp"

void makexx(const double rmin, const double rmax, const double rmatch, const int nstep_out, const int nstep_in,
            double* mesh) {
    // Inner segment, upward from rmin by repeated addition; its last point is the matching point.
    std::vector<double> out(static_cast<std::size_t>(nstep_out) + 1);
    const double h_out = (rmatch - rmin) / nstep_out;
    out[0] = rmin;
    for (int i = 1; i <= nstep_out; ++i) out[i] = out[i - 1] + h_out;
    // Outer segment, downward from rmax, so that the last mesh point is rmax exactly.
    std::vector<double> in(static_cast<std::size_t>(nstep_in) + 1);
    const double h_in = (rmatch - rmax) / nstep_in;
    in[0] = rmax;
    for (int k = 1; k <= nstep_in; ++k) in[k] = in[k - 1] + h_in;

    for (int i = 0; i <= nstep_out; ++i) mesh[i] = out[i];
    for (int k = 1; k <= nstep_in; ++k) mesh[nstep_out + k] = in[nstep_in - k];
}

void makewf(const int nlj, const int* llist, const int ndim, const double b, const double* vec_p, const double* vec_n,
            const double rmin, const double rmax, const double rmatch, const int nstep_out, const int nstep_in,
            double* rr, double* wfrk) {
    makexx(rmin, rmax, rmatch, nstep_out, nstep_in, rr);
    const int nr = nstep_out + nstep_in + 1;
    if (nlj < 1 || ndim < 1) return;

    // R, dR/dr, d2R/dr2 of every basis state at every mesh point, once per (n, l, point):
    // element (n+1, i, l+1) of each table.
    int lmax = 0;
    for (int lj = 1; lj <= nlj; ++lj) lmax = std::max(lmax, llist[lj - 1]);
    const std::size_t ntab = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nr) * static_cast<std::size_t>(lmax + 1);
    std::vector<double> R(ntab), dR(ntab), d2R(ntab);
    std::vector<bool> used(static_cast<std::size_t>(lmax) + 1, false);
    for (int lj = 1; lj <= nlj; ++lj) used[static_cast<std::size_t>(llist[lj - 1])] = true;
    for (int l = 0; l <= lmax; ++l) {
        if (!used[static_cast<std::size_t>(l)]) continue;
        for (int i = 1; i <= nr; i += radial_lanes) {
            // radial_lanes mesh points side by side
            const int count = std::min(radial_lanes, nr - i + 1);
            for (int n = 0; n < ndim; ++n) {
                double v[3][radial_lanes];
                radial_values_lanes(n, l, b, rr + (i - 1), count, v[0], v[1], v[2], nullptr);
                for (int j = 0; j < count; ++j) {
                    const std::size_t o = at3(n + 1, i + j, l + 1, ndim, nr);
                    R[o] = v[0][j];
                    dR[o] = v[1][j];
                    d2R[o] = v[2][j];
                }
            }
        }
    }

    const OrbitalView<double> wf{wfrk, nr, ndim, nlj};
    const double* vecs[2] = {vec_p, vec_n};
    for (int q = 1; q <= 2; ++q) {
        const double* vec = vecs[q - 1];
        for (int lj = 1; lj <= nlj; ++lj) {
            const int l = llist[lj - 1];
            for (int k = 1; k <= ndim; ++k) {
                for (int i = 1; i <= nr; ++i) {
                    const double r = rr[i - 1];
                    double u = 0.0;
                    double du = 0.0;
                    double d2u = 0.0;
                    for (int n = 0; n < ndim; ++n) {
                        const double c = vec[at3(n + 1, k, lj, ndim, ndim)];
                        const std::size_t o = at3(n + 1, i, l + 1, ndim, nr);
                        u = u + c * R[o] * r;
                        du = du + c * (R[o] + r * dR[o]);
                        d2u = d2u + c * (2.0 * dR[o] + r * d2R[o]);
                    }
                    wf(i, 1, k, lj, q) = u;
                    wf(i, 2, k, lj, q) = du;
                    wf(i, 3, k, lj, q) = d2u;
                }
            }
        }
    }

    // Phase: every level is made non-negative at the last mesh point below 1 fm.
    int i1 = 0;
    for (int i = 1; i <= nr; ++i)
        if (rr[i - 1] < 1.0) ++i1;
    if (i1 < 1) return;
    for (int q = 1; q <= 2; ++q) {
        for (int lj = 1; lj <= nlj; ++lj) {
            for (int k = 1; k <= ndim; ++k) {
                if (!(wf(i1, 1, k, lj, q) < 0.0)) continue;
                for (int col = 1; col <= 3; ++col)
                    for (int i = 1; i <= nr; ++i) wf(i, col, k, lj, q) = -wf(i, col, k, lj, q);
            }
        }
    }
}
