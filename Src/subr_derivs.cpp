// Mean fields at any radius from the orbitals on the mesh, and the right-hand side of the radial
// Hartree-Fock equation.
#include "subr_derivs.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "kind_block_teams.hpp"
#include "shf_common.hpp"
#include "subr_fields.hpp"
#include "vector_lanes.hpp"

namespace {

// Densities interpolated from the precomputed mesh-point sums. The fields at one radius read
// several densities there; the triples and weights of the last radius are kept (one object per
// radius and thread), and the mesh is searched from the cursor of the thread's loop (if any).
struct TabledDensities {
    const MeshDensityTable& table;
    const double* rr;
    MeshCursor* cursor = nullptr;
    mutable double r_known = -1.0;
    mutable bool known[2] = {false, false};  // lowest triple 1, 3
    mutable LagrangeRule rule[2] = {};
    void operator()(MeshDensity d, double r, double& p, double& n, double& t) const {
        if (!(r <= rr[table.nr - 1])) {  // beyond the mesh: the routine's own message
            density_RK_from_table(table, d, rr, r, p, n, t);
            return;
        }
        if (r != r_known) {
            r_known = r;
            known[0] = known[1] = false;
        }
        const int lowest = lowest_triple(d);
        const int k = lowest == 1 ? 0 : 1;
        if (!known[k]) triple(lowest);
        density_RK_from_table_weights(table, d, rule[k], p, n, t);
    }
    // The triple and weights of r_known from the given lowest triple. The triple from 1 starting
    // at point 3 or above is the triple from 3 as well (the nearest point is then 4 or above, where
    // the two rules agree), with the same weights.
    void triple(int lowest) const {
        const int k = lowest == 1 ? 0 : 1;
        if (k == 1 && known[0] && rule[0].i1 >= 3) {
            keep(1, rule[0]);
        } else {
            MeshCursor fresh;
            const LagrangeRule made = lagrange_triple(cursor != nullptr ? *cursor : fresh, table.nr, rr, r_known, lowest);
            keep(k, made);
        }
        known[k] = true;
    }
    // Kept member by member: a rule that a call has just stored member by member and that is then
    // copied as one block waits for those stores to complete (2 ms of the 60 ms converged run).
    void keep(int k, const LagrangeRule& from) const {
        rule[k].i1 = from.i1;
        rule[k].L1 = from.L1;
        rule[k].L2 = from.L2;
        rule[k].L3 = from.L3;
    }
    // All six densities at r within the mesh (value[d] = p, n, total of MeshDensity d), each
    // interpolated once; false beyond the mesh, where nothing is evaluated.
    bool all(double r, double (&value)[6][3]) const {
        if (!(r <= rr[table.nr - 1])) return false;
        r_known = r;
        known[0] = known[1] = false;
        triple(1);
        triple(3);
        if (rule[0].i1 == rule[1].i1) {  // the same triple, hence the same weights: all six in one pass
            densities_RK_from_table_weights(table, rule[0], &value[0][0]);
            return true;
        }
        for (int d = 0; d < 6; ++d) {
            const int k = lowest_triple(static_cast<MeshDensity>(d)) == 1 ? 0 : 1;
            density_RK_from_table_weights(table, static_cast<MeshDensity>(d), rule[k], value[d][0], value[d][1],
                                          value[d][2]);
        }
        return true;
    }
};

// Density d at r: by the interpolating routines straight from the orbitals, or from the table.
void interpolated(const MeshOrbitals& orbitals, MeshDensity d, double r, double& p, double& n, double& t) {
    mesh_density_at(orbitals, d, r, p, n, t);
}
void interpolated(const TabledDensities& tabled, MeshDensity d, double r, double& p, double& n, double& t) {
    tabled(d, r, p, n, t);
}

template <class Dens>
void kinefact_of(const Dens& dens, double r, double& kp, double& kn) {
    double rp, rn, rt;
    interpolated(dens, MeshDensity::rho, r, rp, rn, rt);
    kinefact_formula(rt, rp, rn, kp, kn);
}

template <class Dens>
void ddrkinef_of(const Dens& dens, double r, double& dkp, double& dkn) {
    double dp, dn, dt;
    interpolated(dens, MeshDensity::ddrrho, r, dp, dn, dt);
    ddrkinef_formula(dt, dp, dn, dkp, dkn);
}

template <class Dens>
void potential_w_of(const Dens& dens, double r, double& wp, double& wn) {
    double dp, dn, dt, jp, jn, jt;
    interpolated(dens, MeshDensity::ddrrho, r, dp, dn, dt);
    interpolated(dens, MeshDensity::J, r, jp, jn, jt);
    potential_w_formula(dt, dp, dn, jt, jp, jn, wp, wn);
}

// Nuclear central potentials of both kinds; rho_p(r) is returned for the Coulomb exchange term.
template <class Dens>
void central_of(const Dens& dens, double r, double& up, double& un, double& rhop) {
    LocalDensities d;
    double jp, jn, jt;
    interpolated(dens, MeshDensity::rho, r, d.rho_p, d.rho_n, d.rho);
    interpolated(dens, MeshDensity::tau, r, d.tau_p, d.tau_n, d.tau);
    interpolated(dens, MeshDensity::J, r, jp, jn, jt);  // evaluated as the direct routines do; not in the formula
    interpolated(dens, MeshDensity::laprho, r, d.lap_p, d.lap_n, d.lap);
    interpolated(dens, MeshDensity::divJ, r, d.divJ_p, d.divJ_n, d.divJ);
    potential_u_formula(d, up, un);
    rhop = d.rho_p;
}

// The fields of the table at r: U_p and U_n (with rho_p(r) for the Coulomb exchange term) and
// v[2..7] = W_p, W_n, K_p, K_n, dK_p/dr, dK_n/dr.
template <class Dens>
void fields_at(const Dens& dens, double r, double& up, double& un, double& rhop, double* v) {
    central_of(dens, r, up, un, rhop);
    potential_w_of(dens, r, v[2], v[3]);
    kinefact_of(dens, r, v[4], v[5]);
    ddrkinef_of(dens, r, v[6], v[7]);
}

// The same numbers from the tabulated sums with every density interpolated once per radius
// (the densities the formulas read are the same numbers wherever they are read).
void fields_at(const TabledDensities& dens, double r, double& up, double& un, double& rhop, double* v) {
    double d[6][3];
    if (!dens.all(r, d)) {  // beyond the mesh: the messages of the routines, in their order
        fields_at<TabledDensities>(dens, r, up, un, rhop, v);
        return;
    }
    const double(&rho)[3] = d[static_cast<int>(MeshDensity::rho)];
    const double(&tau)[3] = d[static_cast<int>(MeshDensity::tau)];
    const double(&J)[3] = d[static_cast<int>(MeshDensity::J)];
    const double(&ddr)[3] = d[static_cast<int>(MeshDensity::ddrrho)];
    const double(&lap)[3] = d[static_cast<int>(MeshDensity::laprho)];
    const double(&divJ)[3] = d[static_cast<int>(MeshDensity::divJ)];
    const LocalDensities local{rho[2], rho[0], rho[1], tau[2],  tau[0],  tau[1],
                               lap[2], lap[0], lap[1], divJ[2], divJ[0], divJ[1]};
    potential_u_formula(local, up, un);
    rhop = rho[0];
    potential_w_formula(ddr[2], ddr[0], ddr[1], J[2], J[0], J[1], v[2], v[3]);
    kinefact_formula(rho[2], rho[0], rho[1], v[4], v[5]);
    ddrkinef_formula(ddr[2], ddr[0], ddr[1], v[6], v[7]);
}

double coulomb_term(const CoulombTable& c, double r, double rhop, CoulombNumerators* kept = nullptr) {
    double vc = 0.0;
    if (coulomb_onoff.coulomb_on == 1) {
        double vdir = 0.0, vex = 0.0;
        if (kept != nullptr)
            coulomb_kept(*kept, c, r, rhop, vc, vdir, vex);
        else
            coulomb(c.ngauss, c.xg, c.wg, c.rhopg, r, rhop, vc, vdir, vex);
    }
    return vc;
}

// l(l+1) and the spin-orbit factor j(j+1) - l(l+1) - 0.75 of a block.
struct EquationFactors {
    double ll1;
    double ls;
};
EquationFactors equation_factors(int l, int jm) {
    const double ll1 = static_cast<double>(l * (l + 1));
    const double j = (static_cast<double>(jm) - 1.0) / 2.0;
    return {ll1, j * (j + 1.0) - ll1 - 0.75};
}

// U + l(l+1) K/r^2 + K'/r + ls W/r, evaluated left to right; alpha = (this - E)/K. (The table
// forms the same sum with rs^2 and K'/rs taken once per radius.)
double energy_free_part(const EquationFactors& f, double rs, double U, double W, double K, double dK) {
    return U + f.ll1 * K / (rs * rs) + dK / rs + f.ls * W / rs;
}

// S of every block and beta at radius k (T = double) or at the radii k, k + 1, ... in the lanes of
// T, for kind q, in the order of the direct formula; the terms that do not depend on the block
// (rs^2 and K'/rs) are formed once. U, W, K, dK: the fields of kind q; rs: the radius, 1e-30 at 0.
template <class T>
[[gnu::always_inline]] inline void equation_coefficients_of(const T& rs, const T& U, const T& W, const T& K,
                                                            const T& dK, const EquationFactors* f, int nlj,
                                                            std::size_t nrad, double* beta, double* S) {
    const T b = -dK / K;
    std::memcpy(beta, &b, sizeof b);
    const T rs2 = rs * rs;
    const T dK_r = dK / rs;
    for (int lj = 0; lj < nlj; ++lj) {
        const T v = U + f[lj].ll1 * K / rs2 + dK_r + f[lj].ls * W / rs;
        std::memcpy(S + nrad * static_cast<std::size_t>(lj), &v, sizeof v);
    }
}

// Where the coefficients of radius k and kind q go.
double* beta_slot(RkFieldTable& t, int q, std::size_t k) {
    return &t.coef_beta[k + t.r.size() * static_cast<std::size_t>(q - 1)];
}
double* coef_slot(RkFieldTable& t, int q, std::size_t k) {
    return &t.coef_s[k + t.r.size() * static_cast<std::size_t>(t.nblocks) * static_cast<std::size_t>(q - 1)];
}
double radius_off_origin(double r) { return (r == 0.0) ? 1.0e-30 : r; }

void equation_coefficients_at(RkFieldTable& t, const EquationFactors* f, int q, std::size_t k) {
    const double* v = &t.values[k * kRkFieldCount];
    equation_coefficients_of<double>(radius_off_origin(t.r[k]), v[q - 1], v[2 + q - 1], v[4 + q - 1], v[6 + q - 1],
                                     f, t.nblocks, t.r.size(), beta_slot(t, q, k), coef_slot(t, q, k));
}

// Four radii side by side (k .. k + 3) in Lanes4, each lane the numbers of
// equation_coefficients_at.
SHF_CLONES_AVX2 void equation_coefficients_lanes(RkFieldTable& t,
                                                                                   const EquationFactors* f, int q,
                                                                                   std::size_t k) {
    Lanes4 rs, U, W, K, dK;
    for (int j = 0; j < 4; ++j) {
        const double* v = &t.values[(k + static_cast<std::size_t>(j)) * kRkFieldCount];
        rs[j] = radius_off_origin(t.r[k + static_cast<std::size_t>(j)]);
        U[j] = v[q - 1];
        W[j] = v[2 + q - 1];
        K[j] = v[4 + q - 1];
        dK[j] = v[6 + q - 1];
    }
    equation_coefficients_of<Lanes4>(rs, U, W, K, dK, f, t.nblocks, t.r.size(), beta_slot(t, q, k),
                                          coef_slot(t, q, k));
}

int bucket_of(const RkFieldTable& t, double r) {
    const int nb = static_cast<int>(t.bucket_first.size()) - 1;
    const double pos = (r - t.r.front()) * t.bucket_scale;
    if (!(pos >= 0.0)) return 0;
    if (pos >= static_cast<double>(nb)) return nb - 1;
    return static_cast<int>(pos);
}

// Radii in increasing order. Those of the two integrations of a search arrive as a few monotone
// runs (each integration, with its end point appended, which rounding may put just before the
// last step): the decreasing runs are reversed and the runs merged, which gives the order of
// sorting in fewer steps. Many runs, or a NaN, are sorted.
void sort_radii(std::vector<double>& radii) {
    constexpr std::size_t max_runs = 8;
    const std::size_t n = radii.size();
    std::size_t ends[max_runs];
    std::size_t runs = 0;
    for (std::size_t i = 0; i < n;) {
        if (runs == max_runs || std::isnan(radii[i])) {  // a NaN can only start a run
            std::sort(radii.begin(), radii.end());
            return;
        }
        std::size_t j = i + 1;
        if (j < n && radii[j] < radii[i]) {
            while (j < n && radii[j] <= radii[j - 1]) ++j;
            const auto first = radii.begin() + static_cast<std::ptrdiff_t>(i);
            std::reverse(first, first + static_cast<std::ptrdiff_t>(j - i));
        } else {
            while (j < n && radii[j - 1] <= radii[j]) ++j;
        }
        ends[runs++] = j;
        i = j;
    }
    for (std::size_t k = 1; k < runs; ++k)
        std::inplace_merge(radii.begin(), radii.begin() + static_cast<std::ptrdiff_t>(ends[k - 1]),
                           radii.begin() + static_cast<std::ptrdiff_t>(ends[k]));
}

[[noreturn]] void wrong_kind() { ftn::stop_run(ftn::ld("Wrong ii in alphabeta."), ftn::exit_breakdown); }

}  // namespace

// The routines of the method: the partial-wave tables they take are the program's own, which the
// density sums read directly.

void kinefact_rk(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                 const double* rr, const double* wfrk, double r, double& kp, double& kn) {
    kinefact_of(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, r, kp, kn);
}

void ddrkinef_rk(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                 const double* rr, const double* wfrk, double r, double& dkp, double& dkn) {
    ddrkinef_of(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, r, dkp, dkn);
}

void mstar_rk(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
              const double* rr, const double* wfrk, double r, double& mp, double& mn) {
    double rp, rn, rt;
    mesh_density_at(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, MeshDensity::rho, r, rp, rn, rt);
    mstar_formula(rt, rp, rn, mp, mn);
}

void potential_w_rk(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                    const double* rr, const double* wfrk, double r, double& wp, double& wn) {
    potential_w_of(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, r, wp, wn);
}

void potential_un_rk(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                     const double* rr, const double* wfrk, double r, double& un) {
    double up = 0.0, rhop = 0.0;
    central_of(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, r, up, un, rhop);
}

void potential_up_rk(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                     const double* rr, const double* wfrk, int ngauss, const double* xg, const double* wg,
                     const double* rhopg, double r, double& upc, double& up) {
    double un = 0.0, rhop = 0.0;
    central_of(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, r, up, un, rhop);
    upc = up + coulomb_term(CoulombTable{ngauss, xg, wg, rhopg}, r, rhop);
}

void potential_u_rk(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                    const double* rr, const double* wfrk, int ngauss, const double* xg, const double* wg,
                    const double* rhopg, double r, double& upc, double& un, double& up) {
    double rhop = 0.0;
    central_of(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, r, up, un, rhop);
    upc = up + coulomb_term(CoulombTable{ngauss, xg, wg, rhopg}, r, rhop);
}

void potential_u_rk_table(const MeshDensityTable& dens, const double* rr, const CoulombTable& coulomb, double r,
                          double& upc, double& un, double& up, CoulombNumerators* kept) {
    double rhop = 0.0;
    central_of(TabledDensities{dens, rr}, r, up, un, rhop);
    upc = up + coulomb_term(coulomb, r, rhop, kept);
}

void potential_w_rk_table(const MeshDensityTable& dens, const double* rr, double r, double& wp, double& wn) {
    potential_w_of(TabledDensities{dens, rr}, r, wp, wn);
}

void mstar_rk_table(const MeshDensityTable& dens, const double* rr, double r, double& mp, double& mn) {
    double rp, rn, rt;
    density_RK_from_table(dens, MeshDensity::rho, rr, r, rp, rn, rt);
    mstar_formula(rt, rp, rn, mp, mn);
}

void tabulate_fields_rk(const MeshOrbitals& orbitals, const CoulombTable& coulomb, const MeshDensityTable* dens,
                        std::vector<double> radii, RkFieldTable& table) {
    const int nlj = orbitals.nlj;
    sort_radii(radii);
    radii.erase(std::unique(radii.begin(), radii.end()), radii.end());
    table.r = std::move(radii);
    table.values.clear();
    table.values.resize(table.r.size() * kRkFieldCount);  // every element written below
    // One writer per radius; each field is computed on one thread, so the table does not depend
    // on the number of threads.
    const int nrad_fill = static_cast<int>(table.r.size());
    const double* radius = table.r.data();
    double* field_values = table.values.data();
    // The direct Coulomb sums of all radii in one batch (radii side by side in vector lanes); the
    // exchange term needs rho_p(r) and is added per radius.
    const bool coulomb_on = coulomb_onoff.coulomb_on == 1;
    WrittenVector<double> direct(coulomb_on ? table.r.size() : 0);
    if (coulomb_on)
        on_calling_thread([&] {
            coulomb_direct_sums(coulomb.ngauss, coulomb.xg, coulomb.wg, coulomb.rhopg, nrad_fill, radius,
                                direct.data());
        });
    const double* direct_sum = direct.data();
    // source_at(cursor): the densities of one radius, looked up on the mesh from the thread's cursor.
    auto fill = [coulomb_on, direct_sum, nrad_fill, radius, field_values](const auto& source_at) {
        for_points_with<MeshCursor>(nrad_fill, [&](int k, MeshCursor& cursor) {
            const auto src = source_at(cursor);  // per radius and thread
            const double r = radius[k];
            double* v = field_values + static_cast<std::size_t>(k) * kRkFieldCount;
            double up = 0.0, un = 0.0, rhop = 0.0;
            fields_at(src, r, up, un, rhop, v);
            const double vc = coulomb_on ? coulomb_vc_from_direct_sum(direct_sum[k], rhop) : 0.0;
            v[0] = up + vc;
            v[1] = un;
        });
    };
    if (dens != nullptr) {
        fill([dens, &orbitals](MeshCursor& cursor) { return TabledDensities{*dens, orbitals.rr, &cursor}; });
    } else {
        fill([&orbitals](MeshCursor&) { return orbitals; });
    }

    refresh_field_coefficients(table, nlj);
}

void refresh_field_coefficients(RkFieldTable& table, int nlj) {
    // Energy-independent parts of the equation, in the order of the direct formula.
    const std::size_t nrad = table.r.size();
    table.nblocks = nlj;
    table.coef_s.clear();
    table.coef_s.resize(nrad * static_cast<std::size_t>(nlj) * 2);  // every element written below
    table.coef_beta.clear();
    table.coef_beta.resize(nrad * 2);
    std::vector<EquationFactors> factors;
    for (int lj = 1; lj <= nlj; ++lj) factors.push_back(equation_factors(llist[lj - 1], jmult[lj - 1]));
    for (int q = 1; q <= 2; ++q) {
        std::size_t k = 0;
        for (; k + 4 <= nrad; k += 4) equation_coefficients_lanes(table, factors.data(), q, k);
        for (; k < nrad; ++k) equation_coefficients_at(table, factors.data(), q, k);
    }

    // Bucket index: bucket b holds the radii with bucket_of(r) = b, contiguous since the map is
    // monotone in r.
    table.bucket_first.clear();
    table.bucket_scale = 0.0;
    if (nrad > 1 && table.r.back() > table.r.front()) {
        const int nb = static_cast<int>(4 * nrad);
        table.bucket_scale = static_cast<double>(nb) / (table.r.back() - table.r.front());
        table.bucket_first.resize(static_cast<std::size_t>(nb) + 1);  // every element written below
        // The bucket of radius k is formed once (it is the same number each time).
        std::size_t k = 0;
        int bucket_k = bucket_of(table, table.r[0]);
        for (int b = 0; b < nb; ++b) {
            table.bucket_first[static_cast<std::size_t>(b)] = static_cast<int>(k);
            while (k < nrad && bucket_k == b) {
                ++k;
                if (k < nrad) bucket_k = bucket_of(table, table.r[k]);
            }
        }
        table.bucket_first[static_cast<std::size_t>(nb)] = static_cast<int>(nrad);
    }
}

int find_field_radius(const RkFieldTable& table, double r) {
    if (table.bucket_first.empty()) {
        const auto it = std::lower_bound(table.r.begin(), table.r.end(), r);
        if (it == table.r.end() || *it != r) return -1;
        return static_cast<int>(it - table.r.begin());
    }
    if (!(r >= table.r.front() && r <= table.r.back())) return -1;  // also NaN
    const int b = bucket_of(table, r);
    const int last = table.bucket_first[static_cast<std::size_t>(b) + 1];
    for (int k = table.bucket_first[static_cast<std::size_t>(b)]; k < last; ++k)
        if (table.r[static_cast<std::size_t>(k)] == r) return k;
    return -1;
}

void alphabeta(const RkContext& ctx, double r, double& alpha, double& beta) {
    const int q = ctx.q;
    if (q != 1 && q != 2) wrong_kind();
    if (ctx.fields != nullptr) {
        const int pos = find_field_radius(*ctx.fields, r);
        if (pos >= 0) {
            const RkFieldTable& t = *ctx.fields;
            const std::size_t nrad = t.r.size();
            const std::size_t k = static_cast<std::size_t>(pos);
            const double S = t.coef_s[k + nrad * (static_cast<std::size_t>(ctx.lj - 1) +
                                                  static_cast<std::size_t>(t.nblocks) * static_cast<std::size_t>(q - 1))];
            const double K = t.values[k * kRkFieldCount + 4 + static_cast<std::size_t>(q - 1)];
            alpha = (S - ctx.E) / K;
            beta = t.coef_beta[k + nrad * static_cast<std::size_t>(q - 1)];
            return;
        }
    }

    // The fields of potential_up_rk (protons) or potential_un_rk, potential_w_rk, kinefact_rk and
    // ddrkinef_rk, in that order.
    const MeshOrbitals& o = ctx.orbitals;
    double U = 0.0, W = 0.0, K = 0.0, dK = 0.0;
    double other = 0.0;
    if (q == 1) {
        double un = 0.0, rhop = 0.0;
        central_of(o, r, other, un, rhop);
        U = other + coulomb_term(ctx.coulomb, r, rhop);
        potential_w_of(o, r, W, other);
        kinefact_of(o, r, K, other);
        ddrkinef_of(o, r, dK, other);
    } else {
        double up = 0.0, rhop = 0.0;
        central_of(o, r, up, U, rhop);
        potential_w_of(o, r, other, W);
        kinefact_of(o, r, other, K);
        ddrkinef_of(o, r, other, dK);
    }

    const double rs = (r == 0.0) ? 1.0e-30 : r;  // only the 1/r terms avoid the origin
    const EquationFactors f = equation_factors(llist[ctx.lj - 1], jmult[ctx.lj - 1]);
    alpha = (energy_free_part(f, rs, U, W, K, dK) - ctx.E) / K;
    beta = -dK / K;
}

void derivs(const RkContext& ctx, double x, const double* y, double* dydx) {
    double alpha = 0.0, beta = 0.0;
    alphabeta(ctx, x, alpha, beta);
    dydx[0] = y[1];
    dydx[1] = alpha * y[0] + beta * y[1];
}
