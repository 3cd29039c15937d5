// The radial mesh of the coordinate-space stage and the tabulation of the oscillator-basis
// eigenvectors on it as u = rR, du/dr, d2u/dr2.
#include "subr_makewf.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "shf_common.hpp"
#include "solver_path.hpp"
#include "subr_misc.hpp"
#include "vector_lanes.hpp"

namespace {

constexpr int mesh_lanes = 8;  // the mesh points of Lanes8

template <class T>
[[gnu::always_inline]] inline void load(T& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}
template <class T>
[[gnu::always_inline]] inline void store(double* p, const T& v) {
    std::memcpy(p, &v, sizeof v);
}

// u = rR, du/dr and d2u/dr2 of one eigenvector c at every mesh point: R, dR, d2R hold the radial
// functions of its partial wave, mesh point fastest. Eight mesh points side by side; each lane
// sums over n in the order and with the operations of a single point.
SHF_CLONES_AVX512_AVX2 void state_on_mesh(
    int ndim, int nr, const double* c, const double* R, const double* dR, const double* d2R, const double* rr,
    double* u, double* du, double* d2u) {
    int i = 0;
    for (; i + mesh_lanes <= nr; i += mesh_lanes) {
        Lanes8 r;
        load(r, rr + i);
        Lanes8 su = {}, sdu = {}, sd2u = {};
        for (int n = 0; n < ndim; ++n) {
            const double cn = c[n];
            const std::size_t o = static_cast<std::size_t>(n) * static_cast<std::size_t>(nr) + static_cast<std::size_t>(i);
            Lanes8 Rn, dRn, d2Rn;
            load(Rn, R + o);
            load(dRn, dR + o);
            load(d2Rn, d2R + o);
            su = su + cn * Rn * r;
            sdu = sdu + cn * (Rn + r * dRn);
            sd2u = sd2u + cn * (2.0 * dRn + r * d2Rn);
        }
        store(u + i, su);
        store(du + i, sdu);
        store(d2u + i, sd2u);
    }
    for (; i < nr; ++i) {
        const double r = rr[i];
        double su = 0.0, sdu = 0.0, sd2u = 0.0;
        for (int n = 0; n < ndim; ++n) {
            const double cn = c[n];
            const std::size_t o = static_cast<std::size_t>(n) * static_cast<std::size_t>(nr) + static_cast<std::size_t>(i);
            su = su + cn * R[o] * r;
            sdu = sdu + cn * (R[o] + r * dR[o]);
            sd2u = sd2u + cn * (2.0 * dR[o] + r * d2R[o]);
        }
        u[i] = su;
        du[i] = sdu;
        d2u[i] = sd2u;
    }
}

// Tables of R, dR/dr and d2R/dr2 for ndim basis states, nr mesh points and l = 0..lmax (the
// largest l of the partial waves in use), and which l are in use.
struct BasisOnMesh {
    int lmax = 0;
    std::vector<double> R, dR, d2R;
    std::vector<bool> used;

    BasisOnMesh(const int nlj, const int* llist, const int ndim, const int nr) {
        for (int lj = 1; lj <= nlj; ++lj) lmax = std::max(lmax, llist[lj - 1]);
        const std::size_t ntab =
            static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nr) * static_cast<std::size_t>(lmax + 1);
        R.assign(ntab, 0.0);
        dR.assign(ntab, 0.0);
        d2R.assign(ntab, 0.0);
        used.assign(static_cast<std::size_t>(lmax) + 1, false);
        for (int lj = 1; lj <= nlj; ++lj) used[static_cast<std::size_t>(llist[lj - 1])] = true;
    }
};

// u, du/dr, d2u/dr2 of every eigenvector at every mesh point, one point after the other (the
// straightforward path).
void orbitals_on_mesh_by_point(const int nlj, const int* llist, const int ndim, const double b, const double* vec_p,
                               const double* vec_n, const int nr, const double* rr, double* wfrk) {
    // R, dR/dr, d2R/dr2 of every basis state at every mesh point, once per (n, l, point), for the
    // partial waves in use.
    BasisOnMesh tables(nlj, llist, ndim, nr);
    auto& [lmax, R, dR, d2R, used] = tables;
    // Element (n+1, i, l+1) of each table.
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
}

// The same numbers, the mesh points side by side (the fast path).
void orbitals_on_mesh_in_lanes(const int nlj, const int* llist, const int ndim, const double b, const double* vec_p,
                               const double* vec_n, const int nr, const double* rr, double* wfrk) {
    // R, dR/dr, d2R/dr2 of every basis state at every mesh point, once per (n, l, point), for the
    // partial waves in use.
    BasisOnMesh tables(nlj, llist, ndim, nr);
    auto& [lmax, R, dR, d2R, used] = tables;
    // Element (i, n+1, l+1) of each table, so that neighbouring mesh points lie side by side.
    for (int l = 0; l <= lmax; ++l) {
        if (!used[static_cast<std::size_t>(l)]) continue;
        for (int n = 0; n < ndim; ++n) {
            const std::size_t o = at3(1, n + 1, l + 1, nr, ndim);
            for (int i = 1; i <= nr; i += radial_lanes) {
                const int count = std::min(radial_lanes, nr - i + 1);
                radial_values_lanes(n, l, b, rr + (i - 1), count, R.data() + o + (i - 1), dR.data() + o + (i - 1),
                                    d2R.data() + o + (i - 1), nullptr);
            }
        }
    }

    const OrbitalView<double> wf{wfrk, nr, ndim, nlj};
    const double* vecs[2] = {vec_p, vec_n};
    for (int q = 1; q <= 2; ++q) {
        for (int lj = 1; lj <= nlj; ++lj) {
            const std::size_t o = at3(1, 1, llist[lj - 1] + 1, nr, ndim);
            for (int k = 1; k <= ndim; ++k)
                state_on_mesh(ndim, nr, vecs[q - 1] + at3(1, k, lj, ndim, ndim), R.data() + o, dR.data() + o,
                              d2R.data() + o, rr, &wf(1, 1, k, lj, q), &wf(1, 2, k, lj, q), &wf(1, 3, k, lj, q));
        }
    }
}

}  // namespace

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

    if constexpr (straightforward_build)
        orbitals_on_mesh_by_point(nlj, llist, ndim, b, vec_p, vec_n, nr, rr, wfrk);
    else
        orbitals_on_mesh_in_lanes(nlj, llist, ndim, b, vec_p, vec_n, nr, rr, wfrk);

    const OrbitalView<double> wf{wfrk, nr, ndim, nlj};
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
