// The energy of the Skyrme functional evaluated directly from given local densities, term by
// term, on a radial quadrature. It is the functional whose variation gives the mean fields of
// subr_fields (central potential, spin-orbit form factor, kinetic factor with the (1 - 1/A)
// centre-of-mass factor) and of the Coulomb routine (direct part, Slater exchange).
#pragma once

#include "shf_common.hpp"

// Local densities of both kinds at the nodes r[0..n-1] of a radial rule with weights w (for
// integrals over r; the 4 pi r^2 volume factor is applied here). J is the radial component of the
// spin-orbit density, drho the radial derivative of rho.
struct NodeDensities {
    int n = 0;
    const double* r = nullptr;
    const double* w = nullptr;
    const double* rho_p = nullptr;
    const double* rho_n = nullptr;
    const double* tau_p = nullptr;
    const double* tau_n = nullptr;
    const double* J_p = nullptr;
    const double* J_n = nullptr;
    const double* drho_p = nullptr;
    const double* drho_n = nullptr;
    // Nodes per panel: the rule is made of consecutive Gauss-Legendre rules of `panel` nodes each
    // (0: one rule on [0, R] for all n nodes).
    int panel = 0;
    // The direct Coulomb potential V_dir [MeV] at the nodes, when it is known (then the nodes may be
    // those of any rule); nullptr: V_dir from rho_p on the Gauss-Legendre nodes themselves.
    const double* v_coulomb = nullptr;
};

// Everything of the functional that is not a density: the force, hbar^2/2m of both kinds, the
// centre-of-mass factor of the kinetic term (1 - 1/A), e^2 [MeV fm] and the Coulomb switches.
struct FunctionalConstants {
    SkyrmeParameterRecord force{};
    double hbar2_2m_p = 0.0;
    double hbar2_2m_n = 0.0;
    double com_factor = 1.0;
    double e2 = 0.0;
    bool coulomb = false;
    bool exchange = false;
    bool spin_current = true;  // the J^2 terms of the force (off for a set without them)
};

// The terms [MeV], with rho = rho_p + rho_n, the same for tau and J, sums over q = p, n, and
// C_rho, C_q, C_lap, C_lapq the coefficients of the mean fields:
//   kinetic        (1 - 1/A) sum_q hbar^2/2m_q tau_q
//   t0             (t0/4) ((x0 + 2) rho^2 - (2 x0 + 1) sum_q rho_q^2)
//   rho_tau        C_rho rho tau + C_q sum_q rho_q tau_q
//   gradient       -(C_lap/2) (drho/dr)^2 - (C_lapq/2) sum_q (drho_q/dr)^2
//   t3             (t3/24) rho^alpha ((x3 + 2) rho^2 - (2 x3 + 1) sum_q rho_q^2)
//   spin_orbit     (W0/2) (drho/dr J + sum_q drho_q/dr J_q)
//   spin_current   ((t1 - t2)/16) sum_q J_q^2 - ((t1 x1 + t2 x2)/16) J^2
//   coulomb_direct (1/2) rho_p(r) V_dir(r), V_dir(r) = e^2 int 4 pi r'^2 rho_p(r') / max(r, r') dr'
//                  (V_dir as given, or from rho_p at the nodes, which must then be those of a
//                  Gauss-Legendre rule on [0, R]; rho = 0 beyond R)
//   coulomb_exchange -(3/4) (3/pi)^(1/3) e^2 rho_p^(4/3)
// each integrated as sum_k w_k 4 pi r_k^2 (...). The Coulomb terms are 0 when their switch is off;
// total is the sum of all terms.
struct FunctionalTerms {
    double kinetic = 0.0;
    double t0 = 0.0;
    double rho_tau = 0.0;
    double gradient = 0.0;
    double t3 = 0.0;
    double spin_orbit = 0.0;
    double spin_current = 0.0;
    double coulomb_direct = 0.0;
    double coulomb_exchange = 0.0;
    double total = 0.0;
};

FunctionalTerms functional_energy(const NodeDensities& d, const FunctionalConstants& c);

// out[j][k] = integral of f[j] (j < nf) from the start of the rule to r[k], for node values of
// consecutive Gauss-Legendre panels of `panel` nodes (0: one panel of all n): in each panel the
// exact integral of the polynomial through its values, after the full integrals of the panels
// before it.
void cumulative_integrals(int n, const double* r, const double* w, int nf, const double* const* f, double* const* out,
                          int panel = 0);

// Integral of 4 pi r^2 f(r) over the rule: particle numbers and moments.
double volume_integral(int n, const double* r, const double* w, const double* f);
