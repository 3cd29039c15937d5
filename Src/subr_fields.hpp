// Skyrme mean fields. The *_formula functions hold the expressions in terms of local densities
// and are the single implementation used by both stages (oscillator basis and radial mesh), so
// that identical densities give identical fields. The other routines evaluate the densities from
// the basis density matrices at one radius and apply the formulas.
#pragma once

#include <vector>

// Combinations of the force parameters that multiply tau, rho_q, Laplacians (current record).
struct SkyrmeCoefficients {
    double C_rho;   // (t1 (x1 + 2) + t2 (x2 + 2)) / 8
    double C_q;     // (t2 (2 x2 + 1) - t1 (2 x1 + 1)) / 8
    double C_lap;   // (t2 (x2 + 2) - 3 t1 (x1 + 2)) / 16
    double C_lapq;  // (3 t1 (2 x1 + 1) + t2 (2 x2 + 1)) / 16
};
SkyrmeCoefficients skyrme_coefficients();

// hbar^2/2m*_q with the centre-of-mass factor (1 - 1/A) [MeV fm^2].
void kinefact_formula(double rho, double rho_p, double rho_n, double& fp, double& fn);
// Effective masses m*_q [MeV] (no centre-of-mass factor).
void mstar_formula(double rho, double rho_p, double rho_n, double& mp, double& mn);
// d/dr of the kinetic factor [MeV fm].
void ddrkinef_formula(double drho, double drho_p, double drho_n, double& dp, double& dn);
// Spin-orbit form factors W_q [MeV fm].
void potential_w_formula(double drho, double drho_p, double drho_n, double J, double J_p, double J_n, double& wp,
                         double& wn);
// The local densities at one radius that the central potential reads, each with its proton,
// neutron and total value: rho [fm^-3], tau, the Laplacian of rho and div J [fm^-5].
struct LocalDensities {
    double rho, rho_p, rho_n;
    double tau, tau_p, tau_n;
    double lap, lap_p, lap_n;
    double divJ, divJ_p, divJ_n;
};

// The Coulomb table of a stage: the proton density rhopg [fm^-3] at the ngauss abscissae xg [fm]
// of a Gauss rule with weights wg, the source of the direct Coulomb potential. With running_sums
// (the simpson quadrature, whose rule has increasing abscissae on many panels) the direct sums come
// from the running sums of the table (coulomb_running_sums), at a cost per radius that does not
// grow with the abscissae.
struct CoulombTable {
    int ngauss;
    const double* xg;
    const double* wg;
    const double* rhopg;
    bool running_sums = false;
};

// The direct sum S(r) = sum_k w_k num_k / max(x_k, r), num_k = 4 pi x_k^2 rho_p(x_k), split at r:
// inner[k] = sum_{j < k} w_j num_j and outer[k] = sum_{j >= k} w_j num_j / x_j (k = 0 .. n) of
// abscissae in increasing order, so that S(r) = inner[k] / r + outer[k] with k the number of
// abscissae below r (inner[0] / r left out, also at r = 0).
struct CoulombRunningSums {
    std::vector<double> inner, outer;
};
void coulomb_running_sums(int ngauss, const double* xg, const double* wg, const double* rhopg,
                          CoulombRunningSums& sums);
double coulomb_sum_at(const CoulombRunningSums& sums, int ngauss, const double* xg, double r);
// The direct sums of a table at nrad radii: coulomb_direct_sums, or from the running sums.
void coulomb_table_sums(const CoulombTable& table, int nrad, const double* r, double* out);
// coulomb with the table as a record: from its running sums, formed for this call, when it has them.
void coulomb_with(const CoulombTable& table, double r, double rhop_r, double& vc, double& vdir, double& vex);

// Nuclear central potentials U_p, U_n [MeV]; both 0 where rho < 1e-100.
void potential_u_formula(const LocalDensities& d, double& up, double& un);

// The numerators of the direct Coulomb integrand at the abscissae of one Coulomb table (abscissae
// and proton density), with room for the integrand. They stay the same for every radius
// evaluated on that table: a caller that evaluates many keeps this record and hands it to
// coulomb_kept, which makes the numerators anew when the table's values differ.
struct CoulombNumerators {
    std::vector<double> xg, rhopg, num, f;
    // The numerators of this table (x and rho at n abscissae), made when the kept ones are not.
    const double* of(int ngauss, const double* x, const double* rho);
    // The running sums of a table with running_sums, made when the kept ones are for another.
    std::vector<double> run_xg, run_wg, run_rhopg;
    CoulombRunningSums running;
    const CoulombRunningSums& running_of(const CoulombTable& table);
};

// Central potentials from densities already evaluated at r: the nuclear part from
// potential_u_formula plus, when the Coulomb switch is on, the first result of coulomb with the
// table (d.rho_p is the proton density at r; with kept, by coulomb_kept). Results as potential_u:
// U_p + V_C, U_n, U_p.
void potential_u_from(const LocalDensities& d, const CoulombTable& coulomb, double r, double& upc, double& un,
                      double& up, CoulombNumerators* kept = nullptr);

void mstar(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* Dp, const double* Dn, double r,
           double& mp, double& mn);
void kinefact(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* Dp, const double* Dn,
              double r, double& fp, double& fn);
void ddrkinef(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* Dp, const double* Dn,
              double r, double& dp, double& dn);
void potential_w(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* Dp, const double* Dn,
                 double r, double& wp, double& wn);
// Results: U_p + V_C, U_n, U_p.
void potential_u(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* Dp, const double* Dn,
                 int ngauss, const double* xg, const double* wg, const double* rhopg, double r, double& upc,
                 double& un, double& up);
// Coulomb potential of the proton density tabulated at the abscissae xg (weights wg): direct part
// by quadrature, exchange part in the Slater approximation from rho_p(r). Results V_C, V_dir, V_ex.
void coulomb(int ngauss, const double* xg, const double* wg, const double* rhopg, double r, double rhop_r, double& vc,
             double& vdir, double& vex);
// coulomb with the numerators of the table kept in `kept` (on the fast path): the same numbers.
void coulomb_kept(CoulombNumerators& kept, const CoulombTable& table, double r, double rhop_r, double& vc, double& vdir,
                  double& vex);
// The direct sums of coulomb (the quadrature before the factor e^2) at nrad radii of one table:
// out[j] is, bit for bit, the sum that coulomb forms at r[j]. Where the processor has the vector
// and fused multiply-add units, four radii run side by side, lane j doing the operations of r[j]
// in the same order.
void coulomb_direct_sums(int ngauss, const double* xg, const double* wg, const double* rhopg, int nrad,
                         const double* r, double* out);
// V_C, V_dir, V_ex of coulomb from its direct sum at r and the proton density rho_p(r).
void coulomb_from_direct_sum(double sum, double rhop_r, double& vc, double& vdir, double& vex);
// V_C alone (the first result of coulomb_from_direct_sum). The exchange term is formed only when
// it is added, or when rho_p(r) is positive and subnormal (its root then raises the
// denormal-operand flag, as in coulomb).
double coulomb_vc_from_direct_sum(double sum, double rhop_r);
