// Self-consistency step of the basis stage: in every block the trace of the density matrix is
// spread evenly over the lowest eigenvectors of h = tkin + vmat, and the result is mixed with
// the old matrix. Protons and neutrons side by side, the blocks of each kind over a team of four.
#include "subr_updaterho_omp8.hpp"

#include <omp.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "shf_common.hpp"
#include "subr_splevel_omp8.hpp"

namespace {

constexpr int kind_threads = 2;
constexpr int block_threads = 4;

void refill_block(int ndim, int lj, const double* tkin, const double* vmat, double mu, double* rhomat,
                  double* work) {
    const std::size_t nn = static_cast<std::size_t>(ndim < 0 ? 0 : ndim);
    double* e = work;
    double* v = e + nn;
    double* rest = v + nn * nn;

    double t = 0.0;
    for (int a = 1; a <= ndim; ++a) t += rhomat[at3(a, a, lj, ndim, ndim)];
    const int nocc = filled_levels(t, ndim);
    const double docc = static_cast<double>(nocc);

    block_eigen(ndim, lj, tkin, vmat, "NaN is detected in updaterho.", "NSHOUD is failed in updaterho.", e, v, rest);

    for (int c = 1; c <= ndim; ++c) {
        for (int a = 1; a <= ndim; ++a) {
            double& d = rhomat[at3(a, c, lj, ndim, ndim)];
            d = (1.0 - mu) * d;
            for (int m = 1; m <= nocc; ++m) d = d + mu * (v[at2(a, m, ndim)] * v[at2(c, m, ndim)] * t / docc);
        }
    }
}

void refill_kind(int nlj, int ndim, const double* tkin, const double* vmat, double mu, double* rhomat) {
#pragma omp parallel num_threads(block_threads) default(none) shared(nlj, ndim, tkin, vmat, mu, rhomat)
    {
        const std::size_t nn = static_cast<std::size_t>(ndim < 0 ? 0 : ndim);
        std::vector<double> work(nn + nn * nn + static_cast<std::size_t>(block_eigen_work_size(ndim)));
#pragma omp for schedule(static)
        for (int lj = 1; lj <= nlj; ++lj) refill_block(ndim, lj, tkin, vmat, mu, rhomat, work.data());
    }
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
    omp_set_max_active_levels(2);
#pragma omp parallel sections num_threads(kind_threads) default(none) \
    shared(nlj, ndim, tkin_p, tkin_n, vmat_p, vmat_n, mu, rhomat_p, rhomat_n)
    {
#pragma omp section
        refill_kind(nlj, ndim, tkin_p, vmat_p, mu, rhomat_p);
#pragma omp section
        refill_kind(nlj, ndim, tkin_n, vmat_n, mu, rhomat_n);
    }
}
