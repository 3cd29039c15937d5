// Local densities of the orbitals tabulated on the radial mesh, exactly at mesh points and by
// three-point Lagrange interpolation in between.
#include "subr_densities_RK.hpp"

#include <algorithm>

#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "kind_block_teams.hpp"
#include "shf_common.hpp"

namespace {

// Sum of the orbital contributions of one density at mesh point ir, protons and neutrons apart.
// With R = u/r, R1 = d(u/r)/dr and R2 = d2(u/r)/dr2 of every state (i, lj) of the kind, weighted
// by w = occupation * (2j+1) / (4 pi).
template <MeshDensity D>
void mesh_sum(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
              int nr, const double* rr, const double* wfrk, int ir, double& vp, double& vn, double& vt) {
    double sum[2] = {0.0, 0.0};
    if (nlj >= 1) {
        const double r = rr[ir - 1];
        const double fourpi = 4.0 * constant.pi;
        for (int q = 1; q <= 2; ++q) {
            const double* rhox = (q == 1) ? rhox_p : rhox_n;
            double s = 0.0;
            for (int lj = 1; lj <= nlj; ++lj) {
                // l enters only tau, J and div J; the other sums do not read llist.
                constexpr bool uses_l = D == MeshDensity::tau || D == MeshDensity::J || D == MeshDensity::divJ;
                const int l = uses_l ? llist[lj - 1] : 0;
                const double ll1 = static_cast<double>(l * (l + 1));
                const double j = (static_cast<double>(jmult[lj - 1]) - 1.0) / 2.0;
                const double ls = j * (j + 1.0) - ll1 - 0.75;
                for (int i = 1; i <= ndim; ++i) {
                    const double w = rhox[at3(i, i, lj, ndim, ndim)] * static_cast<double>(jmult[lj - 1]) / fourpi;
                    const double u = wfrk[at5(ir, 1, i, lj, q, nr, 3, ndim, nlj)];
                    const double u1 = wfrk[at5(ir, 2, i, lj, q, nr, 3, ndim, nlj)];
                    const double u2 = wfrk[at5(ir, 3, i, lj, q, nr, 3, ndim, nlj)];
                    const double r2 = r * r;
                    const double R = u / r;
                    const double R1 = (r * u1 - u) / r2;
                    if constexpr (D == MeshDensity::rho) {
                        s = s + w * (u * u) / r2;
                    } else if constexpr (D == MeshDensity::tau) {
                        s = s + w * (R1 * R1 + ll1 * (u * u) / (r2 * r2));
                    } else if constexpr (D == MeshDensity::J) {
                        s = s + w * ls * (u * u) / (r2 * r);
                    } else if constexpr (D == MeshDensity::ddrrho) {
                        s = s + w * 2.0 * R * R1;
                    } else if constexpr (D == MeshDensity::laprho) {
                        const double R2 = u2 / r - 2.0 * u1 / r2 + 2.0 * u / (r2 * r);
                        s = s + w * (2.0 * (R1 * R1) + (4.0 / r) * R * R1 + 2.0 * R * R2);
                    } else {
                        s = s + w * ls * (R * R + 2.0 * r * R * R1) / r2;
                    }
                }
            }
            sum[q - 1] = s;
        }
    }
    vp = sum[0];
    vn = sum[1];
    vt = vp + vn;
}

using MeshSumFn = void (*)(int, const int*, const int*, int, const double*, const double*, int, const double*,
                           const double*, int, double&, double&, double&);

constexpr MeshSumFn kMeshSum[6] = {&density_rho_sub,    &density_tau_sub,    &density_j_sub,
                                   &density_ddrrho_sub, &density_laprho_sub, &density_divj_sub};
// Lowest interpolation triple: rho and J from points 1, 2, 3; the quantities with derivatives of
// u/r (unreliable at the first two points, r ~ 1e-30) from points 3, 4, 5.
constexpr int kLowest[6] = {1, 3, 1, 3, 3, 3};
constexpr const char* kBeyondMessage[6] = {
    "Input r is bigger than rr(nr) in density_rho_RK.",    "Input r is bigger than rr(nr) in density_tau_RK.",
    "Input r is bigger than rr(nr) in density_J_RK.",      "Input r is bigger than rr(nr) in density_ddrrho_RK.",
    "Input r is bigger than rr(nr) in density_laprho_RK.", "Input r is bigger than rr(nr) in density_divJ_RK."};

// Interpolation to r from mesh values f(ir, p/n/t) supplied by get.
template <class Get>
void interpolate(int nr, const double* rr, double r, MeshDensity d, Get get, double& vp, double& vn, double& vt) {
    const int k = static_cast<int>(d);
    if (r > rr[nr - 1]) ftn::stop_run(ftn::ld(kBeyondMessage[k]), ftn::exit_breakdown);
    int i1 = 0, i2 = 0, i3 = 0;
    double L1 = 0.0, L2 = 0.0, L3 = 0.0;
    lagrange_triple(nr, rr, r, kLowest[k], i1, i2, i3, L1, L2, L3);
    double f1[3], f2[3], f3[3];
    get(i1, f1);
    get(i2, f2);
    get(i3, f3);
    vp = L1 * f1[0] + L2 * f2[0] + L3 * f3[0];
    vn = L1 * f1[1] + L2 * f2[1] + L3 * f3[1];
    vt = L1 * f1[2] + L2 * f2[2] + L3 * f3[2];
}

template <MeshDensity D>
void interpolate_direct(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                        const double* rhox_n, int nr, const double* rr, const double* wfrk, double r, double& vp,
                        double& vn, double& vt) {
    auto get = [&](int ir, double* f) {
        kMeshSum[static_cast<int>(D)](nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, ir, f[0], f[1], f[2]);
    };
    interpolate(nr, rr, r, D, get, vp, vn, vt);
}

}  // namespace

void lagrange_triple(int nr, const double* rr, double r, int lowest, int& i1, int& i2, int& i3, double& L1,
                     double& L2, double& L3) {
    // c = number of mesh points strictly below r (the mesh is strictly increasing).
    const int c = static_cast<int>(std::lower_bound(rr, rr + nr, r) - rr);
    int k = 1;
    if (c > 0) k = (rr[c] - r < r - rr[c - 1]) ? c + 1 : c;  // nearest point, ties to the lower one
    if (k <= lowest) {
        i1 = lowest;
    } else if (k >= nr - 1) {
        i1 = nr - 2;
    } else {
        i1 = k - 1;
    }
    i2 = i1 + 1;
    i3 = i1 + 2;
    const double x1 = rr[i1 - 1], x2 = rr[i2 - 1], x3 = rr[i3 - 1];
    L1 = (r - x2) * (r - x3) / ((x1 - x2) * (x1 - x3));
    L2 = (r - x1) * (r - x3) / ((x2 - x1) * (x2 - x3));
    L3 = (r - x1) * (r - x2) / ((x3 - x1) * (x3 - x2));
}

#define SHF_MESH_PARAMS                                                                                    \
    int nlj, const int *jmult, const int *llist, int ndim, const double *rhox_p, const double *rhox_n, int nr, \
        const double *rr, const double *wfrk
#define SHF_MESH_PASS nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk

void density_rho_sub(SHF_MESH_PARAMS, int ir, double& vp, double& vn, double& vt) {
    mesh_sum<MeshDensity::rho>(SHF_MESH_PASS, ir, vp, vn, vt);
}
void density_tau_sub(SHF_MESH_PARAMS, int ir, double& vp, double& vn, double& vt) {
    mesh_sum<MeshDensity::tau>(SHF_MESH_PASS, ir, vp, vn, vt);
}
void density_j_sub(SHF_MESH_PARAMS, int ir, double& vp, double& vn, double& vt) {
    mesh_sum<MeshDensity::J>(SHF_MESH_PASS, ir, vp, vn, vt);
}
void density_ddrrho_sub(SHF_MESH_PARAMS, int ir, double& vp, double& vn, double& vt) {
    mesh_sum<MeshDensity::ddrrho>(SHF_MESH_PASS, ir, vp, vn, vt);
}
void density_laprho_sub(SHF_MESH_PARAMS, int ir, double& vp, double& vn, double& vt) {
    mesh_sum<MeshDensity::laprho>(SHF_MESH_PASS, ir, vp, vn, vt);
}
void density_divj_sub(SHF_MESH_PARAMS, int ir, double& vp, double& vn, double& vt) {
    mesh_sum<MeshDensity::divJ>(SHF_MESH_PASS, ir, vp, vn, vt);
}

void density_rho_RK(SHF_MESH_PARAMS, double r, double& vp, double& vn, double& vt) {
    interpolate_direct<MeshDensity::rho>(SHF_MESH_PASS, r, vp, vn, vt);
}
void density_tau_RK(SHF_MESH_PARAMS, double r, double& vp, double& vn, double& vt) {
    interpolate_direct<MeshDensity::tau>(SHF_MESH_PASS, r, vp, vn, vt);
}
void density_J_RK(SHF_MESH_PARAMS, double r, double& vp, double& vn, double& vt) {
    interpolate_direct<MeshDensity::J>(SHF_MESH_PASS, r, vp, vn, vt);
}
void density_ddrrho_RK(SHF_MESH_PARAMS, double r, double& vp, double& vn, double& vt) {
    interpolate_direct<MeshDensity::ddrrho>(SHF_MESH_PASS, r, vp, vn, vt);
}
void density_laprho_RK(SHF_MESH_PARAMS, double r, double& vp, double& vn, double& vt) {
    interpolate_direct<MeshDensity::laprho>(SHF_MESH_PASS, r, vp, vn, vt);
}
void density_divJ_RK(SHF_MESH_PARAMS, double r, double& vp, double& vn, double& vt) {
    interpolate_direct<MeshDensity::divJ>(SHF_MESH_PASS, r, vp, vn, vt);
}

void tabulate_mesh_densities(SHF_MESH_PARAMS, MeshDensityTable& table) {
    table.nr = nr;
    table.values.assign(static_cast<std::size_t>(18) * static_cast<std::size_t>(nr > 0 ? nr : 0), 0.0);
    // One writer per mesh point; the sums themselves run on one thread each, so the table does
    // not depend on the number of threads.
    double* values = table.values.data();
#pragma omp parallel for num_threads(team_threads(8)) schedule(static) default(none) \
    shared(nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, values, kMeshSum)
    for (int ir = 1; ir <= nr; ++ir) {
        for (int d = 0; d < 6; ++d) {
            double* v = values + static_cast<std::size_t>(3 * d) + 18 * static_cast<std::size_t>(ir - 1);
            kMeshSum[d](SHF_MESH_PASS, ir, v[0], v[1], v[2]);
        }
        ftn::gather_thread_flags();
    }
}

void density_RK_from_table(const MeshDensityTable& table, MeshDensity d, const double* rr, double r, double& vp,
                           double& vn, double& vt) {
    auto get = [&](int ir, double* f) {
        f[0] = table.at(0, d, ir);
        f[1] = table.at(1, d, ir);
        f[2] = table.at(2, d, ir);
    };
    interpolate(table.nr, rr, r, d, get, vp, vn, vt);
}

#undef SHF_MESH_PASS
#undef SHF_MESH_PARAMS
