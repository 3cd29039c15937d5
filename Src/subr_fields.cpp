// Skyrme-Hartree-Fock mean fields: kinetic factor, effective mass, spin-orbit form factor,
// central potential and the Coulomb potential of the protons.
#include "subr_fields.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>


#include "shf_common.hpp"
#include "solver_path.hpp"
#include "subr_densities.hpp"
#include "subr_gaussint.hpp"
#include "vector_kernels.hpp"
#include "vector_lanes.hpp"

// Built anew from the global force parameters on every call, so each field evaluation sees the
// current skyrme_parameter; the four brace entries fill the members of SkyrmeCoefficients in
// declaration order, the combinations that kinefact_formula, mstar_formula, ddrkinef_formula and
// potential_u_formula read as C_rho, C_q, C_lap and C_lapq.
SkyrmeCoefficients skyrme_coefficients() {
    const SkyrmeParameterRecord& s = skyrme_parameter;
    return {
        (s.t1 * (s.x1 + 2.0) + s.t2 * (s.x2 + 2.0)) / 8.0,
        (s.t2 * (2.0 * s.x2 + 1.0) - s.t1 * (2.0 * s.x1 + 1.0)) / 8.0,
        (s.t2 * (s.x2 + 2.0) - 3.0 * s.t1 * (s.x1 + 2.0)) / 16.0,
        (3.0 * s.t1 * (2.0 * s.x1 + 1.0) + s.t2 * (2.0 * s.x2 + 1.0)) / 16.0,
    };
}

// ---------------------------------------------------------------------------------------
// The expressions in terms of local densities.

void kinefact_formula(const double rho, const double rho_p, const double rho_n, double& fp, double& fn) {
    const SkyrmeCoefficients C = skyrme_coefficients();
    const double hbarc = constant.hbarc;
    const double A = static_cast<double>(number.mass_number);
    // kinetic_factor(A) scales only the free term hbar^2/2m; the density terms C_rho rho + C_q
    // rho_q are added unscaled, so at rho = 0 fp is the scaled free value alone.
    fp = hbarc * hbarc / (2.0 * mass.mass_p) * kinetic_factor(A) + C.C_rho * rho + C.C_q * rho_p;
    fn = hbarc * hbarc / (2.0 * mass.mass_n) * kinetic_factor(A) + C.C_rho * rho + C.C_q * rho_n;
}

void mstar_formula(const double rho, const double rho_p, const double rho_n, double& mp, double& mn) {
    const SkyrmeCoefficients C = skyrme_coefficients();
    const double hbarc = constant.hbarc;
    // Inverts the kinetic factor without kinetic_factor(A): m* = hbar^2 / (2 (hbar^2/2m + C_rho
    // rho + C_q rho_q)), which gives back mass.mass_p or mass.mass_n at zero density.
    mp = hbarc * hbarc / (2.0 * (hbarc * hbarc / (2.0 * mass.mass_p) + C.C_rho * rho + C.C_q * rho_p));
    mn = hbarc * hbarc / (2.0 * (hbarc * hbarc / (2.0 * mass.mass_n) + C.C_rho * rho + C.C_q * rho_n));
}

void ddrkinef_formula(const double drho, const double drho_p, const double drho_n, double& dp, double& dn) {
    const SkyrmeCoefficients C = skyrme_coefficients();
    // The constant free term of the kinetic factor drops out of its derivative, so only the
    // density gradients enter.
    dp = C.C_rho * drho + C.C_q * drho_p;
    dn = C.C_rho * drho + C.C_q * drho_n;
}

void potential_w_formula(const double drho, const double drho_p, const double drho_n, const double J, const double J_p,
                         const double J_n, double& wp, double& wn) {
    const SkyrmeParameterRecord& s = skyrme_parameter;
    const double cso = s.W0 / 2.0;
    // Without the J^2 terms the spin current leaves the form factor: the same arithmetic as a force
    // with t1 = t2 = 0.
    const bool j2 = spin_current.j2_on == 1;
    const double cjq = j2 ? (s.t1 - s.t2) / 8.0 : 0.0;
    const double cj = j2 ? (s.t1 * s.x1 + s.t2 * s.x2) / 8.0 : 0.0;
    // The first term is W0/2 times the total gradient plus the gradient of the own kind, so each
    // kind counts twice in its own form factor.
    wp = cso * (drho + drho_p) + cjq * J_p - cj * J;
    wn = cso * (drho + drho_n) + cjq * J_n - cj * J;
}

void potential_u_formula(const LocalDensities& d, double& up, double& un) {
    const double rho = d.rho, rho_p = d.rho_p, rho_n = d.rho_n;
    const double tau = d.tau, lap = d.lap, divJ = d.divJ;
    // At zero density pow(rho, alpha - 1) would be infinite for alpha < 1, and infinity times
    // sumsq = 0 gives NaN; both potentials are set to zero instead.
    if (rho < 1.0e-100) {
        up = 0.0;
        un = 0.0;
        return;
    }
    const SkyrmeParameterRecord& s = skyrme_parameter;
    const SkyrmeCoefficients C = skyrme_coefficients();
    const double alpha = s.alpha;
    // The three powers of the total density are formed once and shared by both kinds.
    const double rho_a1 = std::pow(rho, alpha + 1.0);
    const double rho_a = std::pow(rho, alpha);
    const double rho_am1 = std::pow(rho, alpha - 1.0);
    const double sumsq = rho_p * rho_p + rho_n * rho_n;
    // U_q for one kind; the t3 rearrangement term alpha rho^(alpha-1) (rho_p^2 + rho_n^2) is the
    // same for protons and neutrons, only the rho_q term differs.
    const auto uq = [&](double rho_q, double tau_q, double lap_q, double divJ_q) {
        return (s.t0 / 2.0) * ((s.x0 + 2.0) * rho - (2.0 * s.x0 + 1.0) * rho_q) +
               (s.t3 / 24.0) * ((s.x3 + 2.0) * (alpha + 2.0) * rho_a1 -
                                (2.0 * s.x3 + 1.0) * (2.0 * rho_a * rho_q + alpha * rho_am1 * sumsq)) +
               C.C_rho * tau + C.C_q * tau_q + C.C_lap * lap + C.C_lapq * lap_q - (s.W0 / 2.0) * (divJ + divJ_q);
    };
    up = uq(rho_p, d.tau_p, d.lap_p, d.divJ_p);
    un = uq(rho_n, d.tau_n, d.lap_n, d.divJ_n);
}

void potential_u_from(const LocalDensities& d, const CoulombTable& coulomb_table, const double r, double& upc,
                      double& un, double& up, CoulombNumerators* kept) {
    // With coulomb_on not 1, vc stays zero and upc equals up.
    double vc = 0.0;
    if (coulomb_onoff.coulomb_on == 1) {
        double vdir = 0.0;
        double vex = 0.0;
        if (kept != nullptr)
            coulomb_kept(*kept, coulomb_table, r, d.rho_p, vc, vdir, vex);
        else
            coulomb(coulomb_table.ngauss, coulomb_table.xg, coulomb_table.wg, coulomb_table.rhopg, r, d.rho_p, vc,
                    vdir, vex);
    }
    double u_p = 0.0;
    double u_n = 0.0;
    potential_u_formula(d, u_p, u_n);
    // Outputs are ordered upc, un, up: upc carries the Coulomb potential, up is the nuclear part
    // alone.
    upc = u_p + vc;
    un = u_n;
    up = u_p;
}

// ---------------------------------------------------------------------------------------
// Coulomb potential: direct part by quadrature over the proton density, exchange part in the
// Slater approximation.

namespace {

// The numerators 2 (x^2 2 pi rho_p(x)) of the direct integrand at the abscissae.
void coulomb_numerators(int n, const double* x, const double* rho, double* num) {
    const double pi = constant.pi;
    // Same parenthesisation as the integrand in coulomb_formed_anew, so a kept numerator divided
    // by max(x, r) rounds exactly as the integrand formed anew.
    for (int k = 0; k < n; ++k) num[k] = 2.0 * (x[k] * x[k] * 2.0 * pi * rho[k]);
}

// The direct sum at one radius: f_k = num_k / max(x_k, r), then the fused sum over k.
double direct_sum_at(int n, const double* num, const double* xg, const double* wg, double r, double* f) {
    // Abscissae inside r are divided by r and those outside by themselves; for example x = 2, r =
    // 3 divides by 3, while x = 4, r = 3 divides by 4.
    for (int k = 0; k < n; ++k) f[k] = num[k] / std::fmax(xg[k], r);
    double sum = 0.0;
    gaussmain(f, wg, n, sum);
    return sum;
}

}  // namespace

const double* CoulombNumerators::of(int ngauss, const double* x, const double* rho) {
    const std::size_t n = static_cast<std::size_t>(ngauss);
    // The cache is rebuilt only when the count or the bytes of the abscissae or densities differ;
    // repeated calls with the same Gauss data reuse num and only fill the scratch f, which is
    // resized here to the same length.
    if (xg.size() != n || (n > 0 && (std::memcmp(xg.data(), x, n * sizeof(double)) != 0 ||
                                     std::memcmp(rhopg.data(), rho, n * sizeof(double)) != 0))) {
        xg.assign(x, x + n);
        rhopg.assign(rho, rho + n);
        num.resize(n);
        f.resize(n);
        coulomb_numerators(ngauss, x, rho, num.data());
    }
    return num.data();
}

namespace {

// coulomb with the integrand formed anew (the straightforward path).
void coulomb_formed_anew(const int ngauss, const double* xg, const double* wg, const double* rhopg, const double r,
                         const double rhop_r, double& vc, double& vdir, double& vex) {
    const double pi = constant.pi;
    double integral = 0.0;
    // A negative ngauss gives an empty integrand, and the integral stays 0.
    std::vector<double> f(static_cast<std::size_t>(ngauss > 0 ? ngauss : 0));
    for (int k = 0; k < ngauss; ++k)
        f[k] = 2.0 * (xg[k] * xg[k] * 2.0 * pi * rhopg[k]) / std::fmax(xg[k], r);
    gaussmain(f.data(), wg, ngauss, integral);
    coulomb_from_direct_sum(integral, rhop_r, vc, vdir, vex);
}

}  // namespace

void coulomb(const int ngauss, const double* xg, const double* wg, const double* rhopg, const double r,
             const double rhop_r, double& vc, double& vdir, double& vex) {
    coulomb_formed_anew(ngauss, xg, wg, rhopg, r, rhop_r, vc, vdir, vex);
}

void coulomb_kept(CoulombNumerators& kept, const CoulombTable& table, const double r, const double rhop_r, double& vc,
                  double& vdir, double& vex) {
    const int ngauss = table.ngauss;
    const double* xg = table.xg;
    const double* wg = table.wg;
    const double* rhopg = table.rhopg;
    // Chosen at compile time; both branches form each integrand value with the same arithmetic,
    // the second only reuses the numerators held in kept.
    if constexpr (straightforward_build) {
        coulomb_formed_anew(ngauss, xg, wg, rhopg, r, rhop_r, vc, vdir, vex);
    } else {
        const int n = ngauss > 0 ? ngauss : 0;
        const double* num = kept.of(n, xg, rhopg);
        coulomb_from_direct_sum(direct_sum_at(n, num, xg, wg, r, kept.f.data()), rhop_r, vc, vdir, vex);
    }
}

void coulomb_from_direct_sum(const double sum, const double rhop_r, double& vc, double& vdir, double& vex) {
    // Formed once, on the first call, from constant.pi as it is then.
    static const double cube_root_3_over_pi = std::pow(3.0 / constant.pi, 1.0 / 3.0);
    // The direct sum times hbarc / alpha_em_inv; the exchange term below is the Slater form
    // -(3/pi)^(1/3) rho_p^(1/3) with the same factor, left at zero when rho_p is zero, negative or
    // NaN.
    const double d = constant.hbarc * sum / elemag.alpha_em_inv;
    double x = 0.0;
    if (rhop_r > 0.0)
        x = -(cube_root_3_over_pi * std::pow(rhop_r, 1.0 / 3.0)) * constant.hbarc / elemag.alpha_em_inv;
    // vdir and vex are returned whatever exchange_on is; only vc leaves out the exchange term when
    // it is off.
    vc = coulomb_onoff.exchange_on == 1 ? d + x : d;
    vdir = d;
    vex = x;
}

double coulomb_vc_from_direct_sum(const double sum, const double rhop_r) {
    // With exchange off, vc is the direct term d from the same expression, so it is returned
    // without the full routine, except for a positive subnormal rho_p, which goes through
    // coulomb_from_direct_sum.
    if (coulomb_onoff.exchange_on != 1 && !(rhop_r > 0.0 && rhop_r < std::numeric_limits<double>::min()))
        return constant.hbarc * sum / elemag.alpha_em_inv;  // d, as coulomb_from_direct_sum forms it
    double vc = 0.0, vdir = 0.0, vex = 0.0;
    coulomb_from_direct_sum(sum, rhop_r, vc, vdir, vex);
    return vc;
}

// Numerators are formed once for all radii; each out[j] is the direct sum at r[j], to be turned
// into potentials by coulomb_from_direct_sum.
void coulomb_direct_sums(const int ngauss, const double* xg, const double* wg, const double* rhopg, const int nrad,
                         const double* r, double* out) {
    const int n = ngauss > 0 ? ngauss : 0;
    std::vector<double> num(static_cast<std::size_t>(n)), f(static_cast<std::size_t>(n));
    coulomb_numerators(n, xg, rhopg, num.data());
    int j = 0;
    // The vector kernels are used only when built, when the CPU reports AVX2 with FMA, and when no
    // abscissa is NaN; otherwise every radius goes through the scalar loop at the end.
    bool lanes = vector_kernels_built && cpu_lanes().avx2_fma;
    for (int k = 0; k < n && lanes; ++k) lanes = !std::isnan(xg[k]);
    while (lanes && j + 16 <= nrad) {  // sixteen radii at a time while there are no NaN among them
        bool ordered = true;
        for (int k = 0; k < 16; ++k) ordered = ordered && !std::isnan(r[j + k]);
        // A block of sixteen holding a NaN radius passes on to the blocks of four, which handle
        // NaN radii one at a time.
        if (!ordered) break;
        if constexpr (vector_kernels_built) direct_sums_16_avx2(n, num.data(), xg, wg, r + j, out + j);
        j += 16;
    }
    while (lanes && j < nrad) {
        // Four radii; after the last one the unused lanes repeat it.
        double r4[4], out4[4];
        // Example: nrad = 37 takes two blocks of sixteen, then count = 4 (radii 32 to 35), then
        // count = 1 with r[36] in all four lanes, and only out[36] is written.
        const int count = std::min(4, nrad - j);
        bool ordered = true;
        for (int k = 0; k < 4; ++k) {
            r4[k] = r[j + std::min(k, count - 1)];
            ordered = ordered && !std::isnan(r4[k]);
        }
        if (ordered) {
            if constexpr (vector_kernels_built) direct_sums_4_avx2(n, num.data(), xg, wg, r4, out4);
        } else {
            // A NaN among the four radii sends the whole block through the scalar sum, radius by
            // radius.
            for (int k = 0; k < count; ++k) out4[k] = direct_sum_at(n, num.data(), xg, wg, r4[k], f.data());
        }
        for (int k = 0; k < count; ++k) out[j + k] = out4[k];
        j += count;
    }
    for (; j < nrad; ++j) out[j] = direct_sum_at(n, num.data(), xg, wg, r[j], f.data());
}

// ---------------------------------------------------------------------------------------
// Fields from the basis density matrices at one radius.

namespace {

// Values of the basis functions at the radius of the derivative densities (r, or 1e-15 fm
// at r = 0), with the first and optionally the second derivative.
struct Tables {
    // Basis function values and derivatives at one radius, ndim times density_basis_columns(nlj)
    // entries each; d2R stays empty unless asked for.
    std::vector<double> R, dR, d2R;
};

Tables tables_at(const OscillatorBasis& basis, const double r, const bool want_d2) {
    const std::size_t n = static_cast<std::size_t>(basis.ndim > 0 ? basis.ndim : 0) *
                          static_cast<std::size_t>(density_basis_columns(basis.nlj));
    Tables t;
    t.R.resize(n);
    t.dR.resize(n);
    if (want_d2) t.d2R.resize(n);
    // Without want_d2 a null pointer is passed, so no second derivatives are computed.
    density_basis_values(basis, r, t.R.data(), t.dR.data(), want_d2 ? t.d2R.data() : nullptr);
    return t;
}

}  // namespace

void mstar(const int nlj, const int* jmult, const int* llist, const int ndim, const double b, const double* Dp,
           const double* Dn, const double r, double& mp, double& mn) {
    double rp = 0.0, rn = 0.0, rt = 0.0;
    // The effective mass needs only the local densities at r.
    density_rho(nlj, jmult, llist, ndim, b, Dp, Dn, r, rp, rn, rt);
    mstar_formula(rt, rp, rn, mp, mn);
}

void kinefact(const int nlj, const int* jmult, const int* llist, const int ndim, const double b, const double* Dp,
              const double* Dn, const double r, double& fp, double& fn) {
    double rp = 0.0, rn = 0.0, rt = 0.0;
    density_rho(nlj, jmult, llist, ndim, b, Dp, Dn, r, rp, rn, rt);
    kinefact_formula(rt, rp, rn, fp, fn);
}

void ddrkinef(const int nlj, const int* jmult, const int* llist, const int ndim, const double b, const double* Dp,
              const double* Dn, const double r, double& dp, double& dn) {
    double gp = 0.0, gn = 0.0, gt = 0.0;
    // The derivative of the kinetic factor needs only the density gradients at r.
    density_ddrrho(nlj, jmult, llist, ndim, b, Dp, Dn, r, gp, gn, gt);
    ddrkinef_formula(gt, gp, gn, dp, dn);
}

// The partial-wave tables are not used; the gradient and J both read one basis table, taken at
// density_radius(r) without second derivatives.
void potential_w(const int nlj, const int*, const int*, const int ndim, const double b, const double* Dp,
                 const double* Dn, const double r, double& wp, double& wn) {
    const OscillatorBasis basis{nlj, ndim, b};
    const double rr = density_radius(r);
    const Tables t = tables_at(basis, rr, false);
    double gp = 0.0, gn = 0.0, gt = 0.0;
    double jp = 0.0, jn = 0.0, jt = 0.0;
    density_ddrrho_from(basis, Dp, Dn, rr, {t.R.data(), t.dR.data(), nullptr}, gp, gn, gt);
    density_J_from(basis, Dp, Dn, rr, {t.R.data(), nullptr, nullptr}, jp, jn, jt);
    potential_w_formula(gt, gp, gn, jt, jp, jn, wp, wn);
}

void potential_u(const int nlj, const int*, const int*, const int ndim, const double b, const double* Dp,
                 const double* Dn, const int ngauss, const double* xg, const double* wg, const double* rhopg,
                 const double r, double& upc, double& un, double& up) {
    const OscillatorBasis basis{nlj, ndim, b};
    const double rr = density_radius(r);
    // tau, divJ and the Laplacian are taken at density_radius(r), so second derivatives are
    // computed here for the Laplacian.
    const Tables t = tables_at(basis, rr, true);
    // rho is taken at r itself; only r = 0 needs values of its own.
    std::vector<double> R0;
    // Extra basis values are formed only when density_radius moves r, which per Tables is at r =
    // 0.
    if (r != rr) {
        R0.resize(t.R.size());
        density_basis_values(basis, r, R0.data(), nullptr, nullptr);
    }
    const double* Rrho = r != rr ? R0.data() : t.R.data();
    LocalDensities d{};
    const BasisValues at_r{t.R.data(), t.dR.data(), t.d2R.data()};
    density_rho_from(basis, Dp, Dn, r, {Rrho, nullptr, nullptr}, d.rho_p, d.rho_n, d.rho);
    density_tau_from(basis, Dp, Dn, rr, {at_r.R, at_r.dR, nullptr}, d.tau_p, d.tau_n, d.tau);
    density_laprho_from(basis, Dp, Dn, rr, at_r, d.lap_p, d.lap_n, d.lap);
    density_divJ_from(basis, Dp, Dn, rr, {at_r.R, at_r.dR, nullptr}, d.divJ_p, d.divJ_n, d.divJ);
    // No CoulombNumerators are passed, so the Coulomb integrand is formed anew on every call.
    potential_u_from(d, CoulombTable{ngauss, xg, wg, rhopg}, r, upc, un, up);
}
