// Self-consistency step of the basis stage: in every block the trace of the density matrix is
// spread evenly over the lowest eigenvectors of h = tkin + vmat, and the result is mixed with
// the old matrix. Protons and neutrons side by side, the blocks of each kind over a team of four.
#include "subr_updaterho_omp8.hpp"

#include <cmath>
#include <algorithm>
#include <cstddef>
#include <vector>

#include "kind_block_teams.hpp"
#include "shf_common.hpp"
#include "subr_splevel_omp8.hpp"

namespace {

// Spreads the trace of the block over the lowest nocc eigenvectors v (by columns) and mixes.
void mix_block(int ndim, int lj, const double* v, double mu, double* rhomat) {
    double t = 0.0;
    for (int a = 1; a <= ndim; ++a) t += rhomat[at3(a, a, lj, ndim, ndim)];
    const int nocc = filled_levels(t, ndim);
    const double docc = static_cast<double>(nocc);
    for (int c = 1; c <= ndim; ++c) {
        for (int a = 1; a <= ndim; ++a) {
            double& d = rhomat[at3(a, c, lj, ndim, ndim)];
            d = (1.0 - mu) * d;
            for (int m = 1; m <= nocc; ++m) d = d + mu * (v[at2(a, m, ndim)] * v[at2(c, m, ndim)] * t / docc);
        }
    }
}

// D = (1 - mu) D + mu sum_m w_m v_m v_m^T over the levels m of the block with a weight.
void mix_block_weights(int ndim, int lj, const double* v, const double* rhox, double mu, double* rhomat) {
    for (int c = 1; c <= ndim; ++c) {
        for (int a = 1; a <= ndim; ++a) {
            double& d = rhomat[at3(a, c, lj, ndim, ndim)];
            d = (1.0 - mu) * d;
            for (int m = 1; m <= ndim; ++m) {
                const double w = rhox[at3(m, m, lj, ndim, ndim)];
                if (w != 0.0) d = d + mu * (v[at2(a, m, ndim)] * v[at2(c, m, ndim)] * w);
            }
        }
    }
}

void refill_block(int ndim, int lj, const double* tkin, const double* vmat, double mu, double* rhomat,
                  double* work) {
    const std::size_t nn = static_cast<std::size_t>(ndim < 0 ? 0 : ndim);
    double* e = work;
    double* v = e + nn;
    double* rest = v + nn * nn;
    block_eigen(ndim, lj, tkin, vmat, "NaN is detected in updaterho.", "NSHOUD is failed in updaterho.", e, v, rest);
    mix_block(ndim, lj, v, mu, rhomat);
}

}  // namespace

int filled_levels(double t, int ndim) {
    const double y = t - 0.001;
    const double whole = std::trunc(y);
    const double n = y > whole ? whole + 1.0 : whole;
    if (!(n > 0.0)) return 0;  // also a NaN trace: nothing to fill
    if (n >= static_cast<double>(ndim)) return ndim;
    return static_cast<int>(n);
}

void updaterho(int nlj, int ndim, const double* tkin_p, const double* tkin_n, const double* vmat_p,
               const double* vmat_n, double mu, double* rhomat_p, double* rhomat_n) {
    if (ndim == 1) return;  // one level per block: nothing to refill
    const std::size_t nn = static_cast<std::size_t>(ndim < 0 ? 0 : ndim);
    const std::size_t work_size = nn + nn * nn + static_cast<std::size_t>(block_eigen_work_size(ndim));
    for_kinds_and_blocks(nlj, work_size, BlockSchedule::static_chunks, [&](int q, int lj, double* work) {
        if (q == 1)
            refill_block(ndim, lj, tkin_p, vmat_p, mu, rhomat_p, work);
        else
            refill_block(ndim, lj, tkin_n, vmat_n, mu, rhomat_n, work);
    });
}

void updaterho_vectors(int nlj, int ndim, const double* vec_p, const double* vec_n, double mu, double* rhomat_p,
                       double* rhomat_n) {
    if (ndim == 1) return;
    // A few ndim^3 operations per block: less than waking a second thread costs.
    for (int lj = 1; lj <= nlj; ++lj) {
        mix_block(ndim, lj, vec_p + at3(1, 1, lj, ndim, ndim), mu, rhomat_p);
        mix_block(ndim, lj, vec_n + at3(1, 1, lj, ndim, ndim), mu, rhomat_n);
    }
}

void updaterho_weights(int nlj, int ndim, const double* vec_p, const double* vec_n, const double* rhox_p,
                       const double* rhox_n, double mu, double* rhomat_p, double* rhomat_n) {
    for (int lj = 1; lj <= nlj; ++lj) {
        mix_block_weights(ndim, lj, vec_p + at3(1, 1, lj, ndim, ndim), rhox_p, mu, rhomat_p);
        mix_block_weights(ndim, lj, vec_n + at3(1, 1, lj, ndim, ndim), rhox_n, mu, rhomat_n);
    }
}

void density_output(int nlj, int ndim, const double* vec_p, const double* vec_n, const double* rhox_p,
                    const double* rhox_n, bool by_weights, const double* rhomat_p, const double* rhomat_n,
                    double* out_p, double* out_n) {
    const std::size_t nmat = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj);
    std::vector<double> w(static_cast<std::size_t>(ndim));
    for (int q = 1; q <= 2; ++q) {
        const double* vec = q == 1 ? vec_p : vec_n;
        const double* rhox = q == 1 ? rhox_p : rhox_n;
        const double* D = q == 1 ? rhomat_p : rhomat_n;
        double* out = q == 1 ? out_p : out_n;
        std::fill(out, out + nmat, 0.0);
        for (int lj = 1; lj <= nlj; ++lj) {
            if (by_weights) {
                for (int m = 1; m <= ndim; ++m) w[static_cast<std::size_t>(m - 1)] = rhox[at3(m, m, lj, ndim, ndim)];
            } else {
                double t = 0.0;
                for (int a = 1; a <= ndim; ++a) t += D[at3(a, a, lj, ndim, ndim)];
                const int nocc = filled_levels(t, ndim);
                for (int m = 1; m <= ndim; ++m)
                    w[static_cast<std::size_t>(m - 1)] = m <= nocc ? t / static_cast<double>(nocc) : 0.0;
            }
            const double* v = vec + at3(1, 1, lj, ndim, ndim);
            for (int c = 1; c <= ndim; ++c)
                for (int a = 1; a <= ndim; ++a) {
                    double d = 0.0;
                    for (int m = 1; m <= ndim; ++m)
                        if (w[static_cast<std::size_t>(m - 1)] != 0.0)
                            d += v[at2(a, m, ndim)] * v[at2(c, m, ndim)] * w[static_cast<std::size_t>(m - 1)];
                    out[at3(a, c, lj, ndim, ndim)] = d;
                }
        }
    }
}
