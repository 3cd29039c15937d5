// Hartree-Fock and rearrangement energies of the orbitals on the mesh, by 96-point Gauss
// quadrature over the box or by the rule of the mesh points.
#include "subr_binding_RK_omp8.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "kind_block_teams.hpp"
#include "shf_common.hpp"
#include "subr_densities_RK.hpp"
#include "subr_gaussint.hpp"

namespace {

constexpr int kGauss = radial_gauss_points;

double kinetic_integrand(double x, double tp, double tn) {
    return 4.0 * constant.pi * (x * x) * (constant.hbarc * constant.hbarc) *
           (tp / (2.0 * mass.mass_p) + tn / (2.0 * mass.mass_n));
}

// Occupied single-particle energies with their 2j+1 degeneracy, and E_HF from the kinetic integral.
double hf_energy_of(const MeshOrbitals& o, const double* esp, double T) {
    const int nlj = o.nlj, ndim = o.ndim;
    const double* rhox_p = o.rhox_p;
    const double* rhox_n = o.rhox_n;
    double S = 0.0;
    for (int lj = 1; lj <= nlj; ++lj) {
        for (int i = 1; i <= ndim; ++i) {
            S = S + static_cast<double>(jmult[lj - 1]) *
                        (rhox_p[at3(i, i, lj, ndim, ndim)] * esp[at3(i, lj, 1, ndim, nlj)] +
                         rhox_n[at3(i, i, lj, ndim, ndim)] * esp[at3(i, lj, 2, ndim, nlj)]);
        }
    }
    const double A = static_cast<double>(number.mass_number);
    return 0.5 * (kinetic_factor(A) * T + S);
}

double rearrangement_integrand_rk(double x, double rp, double rn, double rt) {
    if (rp < 1.0e-25 || rn < 1.0e-25 || rt < 1.0e-25) return 0.0;
    const double alpha = skyrme_parameter.alpha;
    const double x3 = skyrme_parameter.x3;
    return 4.0 * constant.pi * (x * x) * std::pow(rt, alpha) *
           ((x3 + 2.0) * (rt * rt) - (2.0 * x3 + 1.0) * (rp * rp + rn * rn));
}

double rearrangement_of(int n, const double* fg, const double* wg) {
    double I = 0.0;
    gaussmain(fg, wg, n, I);
    return -(skyrme_parameter.t3 * skyrme_parameter.alpha / 48.0) * I;
}

// The nodes and weights of an energy integral: the rule on [0, min(rr(nr), 25)] (announced as
// `where` when the mesh ends short of 25 fm), or the mesh points with the given weights.
struct EnergyRule {
    std::vector<double> x, w;
    std::vector<double> f;  // the integrand at the nodes
    int n() const { return static_cast<int>(x.size()); }
};

EnergyRule energy_rule(const double* rr, int nr, const double* mesh_weights, const char* where) {
    EnergyRule rule;
    if (mesh_weights != nullptr) {
        const std::size_t n = static_cast<std::size_t>(nr > 0 ? nr : 0);
        rule.x.assign(rr, rr + n);
        rule.w.assign(mesh_weights, mesh_weights + n);
    } else {
        rule.x.resize(kGauss);
        rule.w.resize(kGauss);
        gausabnew_kept(rule.x.data(), rule.w.data(), 0.0, mesh_quadrature_end(rr, nr, where), 1.0, kGauss);
    }
    rule.f.resize(rule.x.size());
    return rule;
}

// f(x, proton, neutron, total) of one density at the nodes of the rule, the density summed over
// the orbitals at each node; each thread fills a contiguous block of nodes.
template <class Integrand>
void direct_integrand(const MeshOrbitals& orbitals, MeshDensity density, Integrand f, EnergyRule& rule) {
    const double* x = rule.x.data();
    double* fg = rule.f.data();
    for_points(rule.n(), [&](int i) {
        double p = 0.0, n = 0.0, t = 0.0;
        mesh_density_at(orbitals, density, x[i], p, n, t);
        fg[i] = f(x[i], p, n, t);
    });
}

}  // namespace

void HFenergy_RK(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                 const double* rr, const double* wfrk, const double* esp, double& ehf, const double* mesh_weights) {
    const MeshOrbitals orbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk};
    EnergyRule rule = energy_rule(rr, nr, mesh_weights, "in HFenergy_RK");
    direct_integrand(orbitals, MeshDensity::tau,
                     [](double x, double tp, double tn, double) { return kinetic_integrand(x, tp, tn); }, rule);
    double T = 0.0;
    gaussmain(rule.f.data(), rule.w.data(), rule.n(), T);
    ehf = hf_energy_of(orbitals, esp, T);
}

void rearrange_RK(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, int nr,
                  const double* rr, const double* wfrk, double& erearr, const double* mesh_weights) {
    EnergyRule rule = energy_rule(rr, nr, mesh_weights, "in rearrange_RK");
    direct_integrand(MeshOrbitals{nlj, ndim, rhox_p, rhox_n, nr, rr, wfrk}, MeshDensity::rho,
                     rearrangement_integrand_rk, rule);
    erearr = rearrangement_of(rule.n(), rule.f.data(), rule.w.data());
}

namespace {

// f of one tabulated density at the nodes of the rule.
template <class Integrand>
void table_integrand(const double* rr, const MeshDensityTable& dens, MeshDensity which, Integrand f,
                     EnergyRule& rule) {
    MeshCursor cursor;
    for (int i = 0; i < rule.n(); ++i) {
        double p = 0.0, n = 0.0, t = 0.0;
        density_RK_from_table(dens, which, rr, rule.x[static_cast<std::size_t>(i)], p, n, t, cursor);
        rule.f[static_cast<std::size_t>(i)] = f(rule.x[static_cast<std::size_t>(i)], p, n, t);
    }
}

}  // namespace

void HFenergy_RK_table(const MeshOrbitals& orbitals, const MeshDensityTable& dens, const double* esp, double& ehf,
                       const double* mesh_weights) {
    EnergyRule rule = energy_rule(orbitals.rr, orbitals.nr, mesh_weights, "in HFenergy_RK");
    table_integrand(orbitals.rr, dens, MeshDensity::tau,
                    [](double x, double tp, double tn, double) { return kinetic_integrand(x, tp, tn); }, rule);
    double T = 0.0;
    gaussmain(rule.f.data(), rule.w.data(), rule.n(), T);
    ehf = hf_energy_of(orbitals, esp, T);
}

void rearrange_RK_table(int nr, const double* rr, const MeshDensityTable& dens, double& erearr,
                        const double* mesh_weights) {
    EnergyRule rule = energy_rule(rr, nr, mesh_weights, "in rearrange_RK");
    table_integrand(rr, dens, MeshDensity::rho, rearrangement_integrand_rk, rule);
    erearr = rearrangement_of(rule.n(), rule.f.data(), rule.w.data());
}
