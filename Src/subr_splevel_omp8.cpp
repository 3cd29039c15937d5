// Single-particle levels: every block of h = tkin + vmat diagonalised by the Householder solver,
// protons and neutrons side by side, the blocks of each kind spread over a team of four.
#include "subr_splevel_omp8.hpp"

#include <cstddef>
#include <vector>

#include "NSHOUD.hpp"
#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "kind_block_teams.hpp"
#include "shf_common.hpp"

namespace {

// nlj ndim^3 below which the blocks are solved on the calling thread.
constexpr long long eigen_team_threshold = 15000;

}  // namespace

int block_eigen_work_size(int ndim) {
    const int n = ndim < 0 ? 0 : ndim;
    return n * n + 6 * n;
}

void block_eigen(int ndim, int lj, const double* tkin, const double* vmat, std::string_view nan_message,
                 std::string_view fail_message, double* e, double* v, double* work) {
    const std::size_t nn = static_cast<std::size_t>(ndim < 0 ? 0 : ndim);
    double* h = work;
    double* w1 = h + nn * nn;
    for (int c = 1; c <= ndim; ++c) {
        for (int a = 1; a <= ndim; ++a) {
            const std::size_t o = at3(a, c, lj, ndim, ndim);
            const double hac = tkin[o] + vmat[o];
            h[at2(a, c, ndim)] = hac;
            if (!(hac <= 0.0) && !(hac >= 0.0)) ftn::stop_run(ftn::ld(nan_message, a, c, lj, hac), ftn::exit_breakdown);
        }
    }
    int ierr = 0;
    NSHOUD(h, ndim, ndim, ndim, ndim, 1.0e-15, -1, e, v, ierr, w1, w1 + nn, w1 + 2 * nn, w1 + 3 * nn, w1 + 4 * nn,
           w1 + 5 * nn);
    if (ierr != 0) ftn::stop_run(ftn::ld(fail_message), ftn::exit_breakdown);
}

void splevel(int nlj, int ndim, const double* tkin_p, const double* tkin_n, const double* vmat_p, const double* vmat_n,
             double* esp_p, double* vec_p, double* esp_n, double* vec_n) {
    if (ndim == 1) {
        // Each block is one number, its own level; the eigen-solver needs order 2 or more.
        for (int lj = 1; lj <= nlj; ++lj) {
            esp_p[lj - 1] = tkin_p[lj - 1] + vmat_p[lj - 1];
            vec_p[lj - 1] = 1.0;
            esp_n[lj - 1] = tkin_n[lj - 1] + vmat_n[lj - 1];
            vec_n[lj - 1] = 1.0;
        }
        return;
    }
    const auto level_block = [&](int q, int lj, double* work) {
        const double* tkin = q == 1 ? tkin_p : tkin_n;
        const double* vmat = q == 1 ? vmat_p : vmat_n;
        double* esp = q == 1 ? esp_p : esp_n;
        double* vec = q == 1 ? vec_p : vec_n;
        block_eigen(ndim, lj, tkin, vmat, "NaN is detected in splevel", "NSHOUD is failed in splevel.",
                    esp + at2(1, lj, ndim), vec + at3(1, 1, lj, ndim, ndim), work);
    };
    const std::size_t work_size = static_cast<std::size_t>(block_eigen_work_size(ndim));
    // About 60 nlj ndim^3 instructions: below a million or so, waking the sleeping team costs more
    // than it saves, and the blocks are solved on the calling thread (each block alone either way).
    if (static_cast<long long>(nlj) * ndim * ndim * ndim < eigen_team_threshold) {
        std::vector<double> work(work_size);
        for (int q = 1; q <= 2; ++q)
            for (int lj = 1; lj <= nlj; ++lj) level_block(q, lj, work.data());
        return;
    }
    for_kinds_and_blocks(nlj, work_size, BlockSchedule::static_chunks, level_block);
}
