// Local densities of the orbitals tabulated on the radial mesh, exactly at mesh points and by
// three-point Lagrange interpolation in between.
#include "subr_densities_RK.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "kind_block_teams.hpp"
#include "shf_common.hpp"
#include "vector_lanes.hpp"

namespace {

// Sum of the orbital contributions of one density at mesh point ir, protons and neutrons apart.
// With R = u/r, R1 = d(u/r)/dr and R2 = d2(u/r)/dr2 of every state (i, lj) of the kind, weighted
// by w = occupation * (2j+1) / (4 pi).
template <MeshDensity D>
void mesh_sum(const MeshOrbitals& o, int ir, double& vp, double& vn, double& vt) {
    const int nlj = o.nlj;
    const int ndim = o.ndim;
    const int nr = o.nr;
    const double* wfrk = o.wfrk;
    double sum[2] = {0.0, 0.0};
    if (nlj >= 1) {
        const double r = o.rr[ir - 1];
        const double fourpi = 4.0 * constant.pi;
        for (int q = 1; q <= 2; ++q) {
            const double* rhox = (q == 1) ? o.rhox_p : o.rhox_n;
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

// Lowest interpolation triple: rho and J from points 1, 2, 3; the quantities with derivatives of
// u/r (unreliable at the first two points, r ~ 1e-30) from points 3, 4, 5.
constexpr int kLowest[6] = {1, 3, 1, 3, 3, 3};
constexpr const char* kBeyondMessage[6] = {
    "Input r is bigger than rr(nr) in density_rho_RK.",    "Input r is bigger than rr(nr) in density_tau_RK.",
    "Input r is bigger than rr(nr) in density_J_RK.",      "Input r is bigger than rr(nr) in density_ddrrho_RK.",
    "Input r is bigger than rr(nr) in density_laprho_RK.", "Input r is bigger than rr(nr) in density_divJ_RK."};

// Interpolation to r from mesh values f(ir, p/n/t) supplied by get.
template <class Get>
void interpolate(MeshCursor& cursor, int nr, const double* rr, double r, MeshDensity d, Get get, double& vp,
                 double& vn, double& vt) {
    const int k = static_cast<int>(d);
    if (r > rr[nr - 1]) ftn::stop_run(ftn::ld(kBeyondMessage[k]), ftn::exit_breakdown);
    const LagrangeRule rule = lagrange_triple(cursor, nr, rr, r, kLowest[k]);
    const double L1 = rule.L1, L2 = rule.L2, L3 = rule.L3;
    double f1[3], f2[3], f3[3];
    get(rule.i1, f1);
    get(rule.i1 + 1, f2);
    get(rule.i1 + 2, f3);
    vp = L1 * f1[0] + L2 * f2[0] + L3 * f3[0];
    vn = L1 * f1[1] + L2 * f2[1] + L3 * f3[1];
    vt = L1 * f1[2] + L2 * f2[2] + L3 * f3[2];
}

template <MeshDensity D>
void interpolate_direct(const MeshOrbitals& o, double r, double& vp, double& vn, double& vt) {
    auto get = [&](int ir, double* f) { mesh_sum<D>(o, ir, f[0], f[1], f[2]); };
    MeshCursor cursor;
    interpolate(cursor, o.nr, o.rr, r, D, get, vp, vn, vt);
}

}  // namespace

namespace {

// Number of mesh points strictly below r (the mesh is increasing): the c with rr[c-1] < r <= rr[c].
// Radii come mostly in increasing order, so the search starts from the count the cursor kept from
// its last call: when the point before it is below r, the count is at least that, and steps of
// growing length bracket it before the binary search. Every step only narrows the range by
// comparisons that hold for the answer, so the count does not depend on the history.
int points_below(MeshCursor& cursor, int nr, const double* rr, double r) {
    int& last = cursor.below;
    int lo = 0, hi = nr;  // lo <= c <= hi
    if (last >= 1 && last < nr && rr[last - 1] < r) {
        lo = last;
        for (int step = 1; lo + step - 1 < nr; step *= 2) {
            if (!(rr[lo + step - 1] < r)) {
                hi = lo + step - 1;
                break;
            }
            lo = lo + step;
        }
    }
    if (hi - lo <= 4) {
        while (lo < hi && rr[lo] < r) ++lo;
        last = lo;
    } else {
        last = static_cast<int>(std::lower_bound(rr + lo, rr + hi, r) - rr);
    }
    return last;
}

}  // namespace

LagrangeRule lagrange_triple(int nr, const double* rr, double r, int lowest) {
    MeshCursor cursor;
    return lagrange_triple(cursor, nr, rr, r, lowest);
}

LagrangeRule lagrange_triple(MeshCursor& cursor, int nr, const double* rr, double r, int lowest) {
    const int c = points_below(cursor, nr, rr, r);
    int k = 1;
    if (c >= nr)
        k = nr;  // beyond the last point (callers stop before; kept in bounds all the same)
    else if (c > 0)
        k = (rr[c] - r < r - rr[c - 1]) ? c + 1 : c;  // nearest point, ties to the lower one
    int i1 = 0;
    if (k <= lowest) {
        i1 = lowest;
    } else if (k >= nr - 1) {
        i1 = nr - 2;
    } else {
        i1 = k - 1;
    }
    const double x1 = rr[i1 - 1], x2 = rr[i1], x3 = rr[i1 + 1];
    return {i1, (r - x2) * (r - x3) / ((x1 - x2) * (x1 - x3)), (r - x1) * (r - x3) / ((x2 - x1) * (x2 - x3)),
            (r - x1) * (r - x2) / ((x3 - x1) * (x3 - x2))};
}

namespace {

// Calls f with the density d as a compile-time value (a std::integral_constant).
template <class F>
void with_density(MeshDensity d, F&& f) {
    using K = MeshDensity;
    switch (d) {
        case K::rho: f(std::integral_constant<K, K::rho>{}); break;
        case K::tau: f(std::integral_constant<K, K::tau>{}); break;
        case K::J: f(std::integral_constant<K, K::J>{}); break;
        case K::ddrrho: f(std::integral_constant<K, K::ddrrho>{}); break;
        case K::laprho: f(std::integral_constant<K, K::laprho>{}); break;
        case K::divJ: f(std::integral_constant<K, K::divJ>{}); break;
    }
}

}  // namespace

void mesh_density_sum(const MeshOrbitals& orbitals, MeshDensity d, int ir, double& vp, double& vn, double& vt) {
    with_density(d, [&](auto k) { mesh_sum<decltype(k)::value>(orbitals, ir, vp, vn, vt); });
}

void mesh_density_at(const MeshOrbitals& orbitals, MeshDensity d, double r, double& vp, double& vn, double& vt) {
    with_density(d, [&](auto k) { interpolate_direct<decltype(k)::value>(orbitals, r, vp, vn, vt); });
}

// The routines of the method: the partial-wave tables they take are the program's own, which the
// sums read directly.
void density_rho_sub(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                     const double* rr, const double* wfrk, int ir, double& vp, double& vn, double& vt) {
    mesh_sum<MeshDensity::rho>(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, ir, vp, vn, vt);
}
void density_tau_sub(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                     const double* rr, const double* wfrk, int ir, double& vp, double& vn, double& vt) {
    mesh_sum<MeshDensity::tau>(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, ir, vp, vn, vt);
}
void density_j_sub(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                   const double* rr, const double* wfrk, int ir, double& vp, double& vn, double& vt) {
    mesh_sum<MeshDensity::J>(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, ir, vp, vn, vt);
}
void density_ddrrho_sub(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                        const double* rr, const double* wfrk, int ir, double& vp, double& vn, double& vt) {
    mesh_sum<MeshDensity::ddrrho>(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, ir, vp, vn, vt);
}
void density_laprho_sub(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                        const double* rr, const double* wfrk, int ir, double& vp, double& vn, double& vt) {
    mesh_sum<MeshDensity::laprho>(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, ir, vp, vn, vt);
}
void density_divj_sub(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                      const double* rr, const double* wfrk, int ir, double& vp, double& vn, double& vt) {
    mesh_sum<MeshDensity::divJ>(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, ir, vp, vn, vt);
}

void density_rho_RK(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                    const double* rr, const double* wfrk, double r, double& vp, double& vn, double& vt) {
    interpolate_direct<MeshDensity::rho>(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, r, vp, vn, vt);
}
void density_tau_RK(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                    const double* rr, const double* wfrk, double r, double& vp, double& vn, double& vt) {
    interpolate_direct<MeshDensity::tau>(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, r, vp, vn, vt);
}
void density_J_RK(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                  const double* rr, const double* wfrk, double r, double& vp, double& vn, double& vt) {
    interpolate_direct<MeshDensity::J>(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, r, vp, vn, vt);
}
void density_ddrrho_RK(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                       const double* rr, const double* wfrk, double r, double& vp, double& vn, double& vt) {
    interpolate_direct<MeshDensity::ddrrho>(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, r, vp, vn, vt);
}
void density_laprho_RK(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                       const double* rr, const double* wfrk, double r, double& vp, double& vn, double& vt) {
    interpolate_direct<MeshDensity::laprho>(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, r, vp, vn, vt);
}
void density_divJ_RK(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                     const double* rr, const double* wfrk, double r, double& vp, double& vn, double& vt) {
    interpolate_direct<MeshDensity::divJ>(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, r, vp, vn, vt);
}

namespace {

// The states of one kind whose weight w is not zero, in the order of the sums.
struct OccupiedState {
    int i, lj;
    double w, ll1, ls;
};

// Four mesh points side by side (Lanes4): lane k holds the value at point ir + k. Every
// operation on lanes is the scalar operation in each lane, so a lane holds the number the scalar
// code gives.

// Whether |u[t]| <= bound for all n values (false where one is NaN). Every value is compared, as
// in the scalar loop, so the same floating-point flags are raised; sixteen values per step.
SHF_CLONES_AVX2 bool values_within(const double* u, std::size_t n, double bound) {
    const long long magnitude = 0x7fffffffffffffffLL;  // all bits but the sign
    Mask4 bad = {0, 0, 0, 0};
    std::size_t t = 0;
    for (; t + 16 <= n; t += 16) {
        for (int k = 0; k < 4; ++k) {
            Lanes4 v;
            std::memcpy(&v, u + t + 4 * k, sizeof v);
            bad |= ~(reinterpret_cast<Lanes4>(reinterpret_cast<Mask4>(v) & magnitude) <= bound);
        }
    }
    bool any = (bad[0] | bad[1] | bad[2] | bad[3]) != 0;
    for (; t < n; ++t) any = any | !(std::fabs(u[t]) <= bound);
    return !any;
}

// Whether every state left out of the sums (w = 0) adds exactly zero: w * X is a signed zero
// when X is finite, and adding a signed zero to a sum that starts at +0 leaves it unchanged. X is
// finite when the mesh stays away from 0 and the values u, u', u'' of those states are bounded:
// with K their largest magnitude, rb = max(1, r_max) and ia = max(1, 1/r_min), every product and
// quotient in the six sums is below 600 (K rb ia^3)^2 (ll1 <= 72, |ls| <= 9).
bool empty_states_add_zero(const MeshOrbitals& o, const std::vector<OccupiedState> (&occupied)[2]) {
    const int nlj = o.nlj, ndim = o.ndim, nr = o.nr;
    const double* rr = o.rr;
    const double* wfrk = o.wfrk;
    double rmin = 1.0e100, rmax = 1.0e-70;
    for (int ir = 0; ir < nr; ++ir) {
        if (!(rr[ir] >= 1.0e-70 && rr[ir] <= 1.0e100)) return false;  // also NaN
        rmin = std::min(rmin, rr[ir]);
        rmax = std::max(rmax, rr[ir]);
    }
    // K rb ia^3 <= 1e140 for every value K of a left-out state.
    const double rb = std::max(1.0, rmax);
    const double ia = std::max(1.0, 1.0 / rmin);
    const double bound = 1.0e140 / (rb * ia * ia * ia);
    for (int q = 1; q <= 2; ++q) {
        std::size_t next = 0;
        for (int lj = 1; lj <= nlj; ++lj) {
            for (int i = 1; i <= ndim; ++i) {
                const std::vector<OccupiedState>& occ = occupied[q - 1];
                if (next < occ.size() && occ[next].i == i && occ[next].lj == lj) {
                    ++next;
                    continue;
                }
                if (!values_within(wfrk + at5(1, 1, i, lj, q, nr, 3, ndim, nlj), 3 * static_cast<std::size_t>(nr),
                                   bound))
                    return false;
            }
        }
    }
    return true;
}

template <class T>
[[gnu::always_inline]] inline void load_mesh_value(T& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}

// The six sums at mesh point ir (T = double) or at the points ir, ir + 1, ... in the lanes of T,
// over the given states, term by term as mesh_sum forms them; r holds the radii.
template <class T>
[[gnu::always_inline]] inline void occupied_sums_of(const MeshOrbitals& o, const T& r,
                                                    const std::vector<OccupiedState> (&occupied)[2], int ir,
                                                    T (&sum)[2][6]) {
    const int nlj = o.nlj, ndim = o.ndim, nr = o.nr;
    const double* wfrk = o.wfrk;
    for (int q = 1; q <= 2; ++q) {
        T s_rho = T{}, s_tau = T{}, s_J = T{}, s_ddr = T{}, s_lap = T{}, s_div = T{};
        for (const OccupiedState& st : occupied[q - 1]) {
            const double w = st.w;
            const double ll1 = st.ll1;
            const double ls = st.ls;
            T u, u1, u2;
            load_mesh_value(u, wfrk + at5(ir, 1, st.i, st.lj, q, nr, 3, ndim, nlj));
            load_mesh_value(u1, wfrk + at5(ir, 2, st.i, st.lj, q, nr, 3, ndim, nlj));
            load_mesh_value(u2, wfrk + at5(ir, 3, st.i, st.lj, q, nr, 3, ndim, nlj));
            const T r2 = r * r;
            const T R = u / r;
            const T R1 = (r * u1 - u) / r2;
            s_rho = s_rho + w * (u * u) / r2;
            s_tau = s_tau + w * (R1 * R1 + ll1 * (u * u) / (r2 * r2));
            s_J = s_J + w * ls * (u * u) / (r2 * r);
            s_ddr = s_ddr + w * 2.0 * R * R1;
            const T R2 = u2 / r - 2.0 * u1 / r2 + 2.0 * u / (r2 * r);
            s_lap = s_lap + w * (2.0 * (R1 * R1) + (4.0 / r) * R * R1 + 2.0 * R * R2);
            s_div = s_div + w * ls * (R * R + 2.0 * r * R * R1) / r2;
        }
        sum[q - 1][0] = s_rho;
        sum[q - 1][1] = s_tau;
        sum[q - 1][2] = s_J;
        sum[q - 1][3] = s_ddr;
        sum[q - 1][4] = s_lap;
        sum[q - 1][5] = s_div;
    }
}

// The table entries (18 per point, v at point ir) from the sums of one point.
void store_sums(const double (&sum)[2][6], double* v) {
    for (int d = 0; d < 6; ++d) {
        v[3 * d] = sum[0][d];
        v[3 * d + 1] = sum[1][d];
        v[3 * d + 2] = sum[0][d] + sum[1][d];
    }
}

void occupied_sums(const MeshOrbitals& o, const std::vector<OccupiedState> (&occupied)[2], int ir, double* v) {
    double sum[2][6];
    occupied_sums_of<double>(o, o.rr[ir - 1], occupied, ir, sum);
    store_sums(sum, v);
}

// The entries of the four points ir .. ir + 3 (v at point ir), with the processor's wider vector
// registers where it has them.
SHF_CLONES_AVX2 void occupied_sums_lanes(const MeshOrbitals& o, const std::vector<OccupiedState> (&occupied)[2],
                                         int ir, double* v) {
    Lanes4 r, sum[2][6];
    load_mesh_value(r, o.rr + (ir - 1));
    occupied_sums_of<Lanes4>(o, r, occupied, ir, sum);
    for (int k = 0; k < 4; ++k) {
        double one[2][6];
        for (int q = 0; q < 2; ++q)
            for (int d = 0; d < 6; ++d) one[q][d] = sum[q][d][k];
        store_sums(one, v + 18 * k);
    }
}

}  // namespace

void tabulate_mesh_densities(const MeshOrbitals& orbitals, MeshDensityTable& table) {
    const int nlj = orbitals.nlj, ndim = orbitals.ndim, nr = orbitals.nr;
    table.nr = nr;
    table.values.resize(static_cast<std::size_t>(18) * static_cast<std::size_t>(nr > 0 ? nr : 0));
    double* values = table.values.data();
    if (nr < 1) return;

    // The states with a non-zero weight, formed as mesh_sum forms w, l(l+1) and the spin-orbit
    // factor. When the others provably add nothing, only these are summed.
    std::vector<OccupiedState> occupied[2];
    const double fourpi = 4.0 * constant.pi;
    for (int q = 1; q <= 2; ++q) {
        const double* rhox = (q == 1) ? orbitals.rhox_p : orbitals.rhox_n;
        for (int lj = 1; lj <= nlj; ++lj) {
            const int l = llist[lj - 1];
            const double ll1 = static_cast<double>(l * (l + 1));
            const double j = (static_cast<double>(jmult[lj - 1]) - 1.0) / 2.0;
            const double ls = j * (j + 1.0) - ll1 - 0.75;
            for (int i = 1; i <= ndim; ++i) {
                const double w = rhox[at3(i, i, lj, ndim, ndim)] * static_cast<double>(jmult[lj - 1]) / fourpi;
                if (w != 0.0) occupied[q - 1].push_back({i, lj, w, ll1, ls});
            }
        }
    }
    const bool skip_empty = nlj >= 1 && empty_states_add_zero(orbitals, occupied);

    // One writer per mesh point; the sums themselves run on one thread each, so the table does
    // not depend on the number of threads.
    for_points((nr + 3) / 4, [&](int g) {  // four points at a time
        const int ir = 1 + 4 * g;
        const int last = std::min(ir + 3, nr);
        if (skip_empty && last == ir + 3) {
            occupied_sums_lanes(orbitals, occupied, ir, values + 18 * static_cast<std::size_t>(ir - 1));
        } else {
            for (int p = ir; p <= last; ++p) {
                double* v = values + 18 * static_cast<std::size_t>(p - 1);
                if (skip_empty) {
                    occupied_sums(orbitals, occupied, p, v);
                } else {
                    for (int d = 0; d < 6; ++d)
                        mesh_density_sum(orbitals, static_cast<MeshDensity>(d), p, v[3 * d], v[3 * d + 1],
                                         v[3 * d + 2]);
                }
            }
        }
    });
}

void density_RK_from_table(const MeshDensityTable& table, MeshDensity d, const double* rr, double r, double& vp,
                           double& vn, double& vt) {
    MeshCursor cursor;
    density_RK_from_table(table, d, rr, r, vp, vn, vt, cursor);
}

void density_RK_from_table(const MeshDensityTable& table, MeshDensity d, const double* rr, double r, double& vp,
                           double& vn, double& vt, MeshCursor& cursor) {
    auto get = [&](int ir, double* f) {
        f[0] = table.at(0, d, ir);
        f[1] = table.at(1, d, ir);
        f[2] = table.at(2, d, ir);
    };
    interpolate(cursor, table.nr, rr, r, d, get, vp, vn, vt);
}

int lowest_triple(MeshDensity d) { return kLowest[static_cast<int>(d)]; }

void density_RK_from_table_weights(const MeshDensityTable& table, MeshDensity d, const LagrangeRule& rule, double& vp,
                                   double& vn, double& vt) {
    const double L1 = rule.L1, L2 = rule.L2, L3 = rule.L3;
    double f[3][3];
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c) f[a][c] = table.at(c, d, rule.i1 + a);
    vp = L1 * f[0][0] + L2 * f[1][0] + L3 * f[2][0];
    vn = L1 * f[0][1] + L2 * f[1][1] + L3 * f[2][1];
    vt = L1 * f[0][2] + L2 * f[1][2] + L3 * f[2][2];
}

// The 18 entries of a mesh point are contiguous: four of them side by side in vector lanes, each
// lane L1 f1 + L2 f2 + L3 f3 in that order.
SHF_CLONES_AVX2 void densities_RK_from_table_weights(const MeshDensityTable& table, const LagrangeRule& rule,
                                                     double* value) {
    const double L1 = rule.L1, L2 = rule.L2, L3 = rule.L3;
    const double* f1 = table.values.data() + 18 * static_cast<std::size_t>(rule.i1 - 1);
    const double* f2 = f1 + 18;
    const double* f3 = f2 + 18;
    int e = 0;
    for (; e + 4 <= 18; e += 4) {
        Lanes4 a, b, c;
        std::memcpy(&a, f1 + e, sizeof a);
        std::memcpy(&b, f2 + e, sizeof b);
        std::memcpy(&c, f3 + e, sizeof c);
        const Lanes4 v = L1 * a + L2 * b + L3 * c;
        std::memcpy(value + e, &v, sizeof v);
    }
    for (; e < 18; ++e) value[e] = L1 * f1[e] + L2 * f2[e] + L3 * f3[e];
}

