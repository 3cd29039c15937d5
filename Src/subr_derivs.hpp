// Mean fields at any radius from the orbitals on the mesh, and the radial Hartree-Fock equation
// u'' = alpha u + beta u' of one orbital as a first-order system.
#pragma once

// Read-only equation context handed from the eigenvalue search through the integrator to the
// right-hand side: orbitals of the previous iteration, Coulomb table, kind, block, trial energy.
struct RkContext {
    int nlj;
    const int* jmult;
    const int* llist;
    int ndim;
    const double* rhox_p;
    const double* rhox_n;
    int nr;
    const double* rr;
    const double* wfrk;
    int ngauss;
    const double* xg;
    const double* wg;
    const double* rhopg;
    int q;     // 1 proton, 2 neutron
    int lj;    // block 1..9
    double E;  // trial energy [MeV]
};

void kinefact_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                 int nr, const double* rr, const double* wfrk, double r, double& kp, double& kn);
void ddrkinef_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                 int nr, const double* rr, const double* wfrk, double r, double& dkp, double& dkn);
void mstar_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n, int nr,
              const double* rr, const double* wfrk, double r, double& mp, double& mn);
void potential_w_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                    int nr, const double* rr, const double* wfrk, double r, double& wp, double& wn);
void potential_un_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                     int nr, const double* rr, const double* wfrk, double r, double& un);
void potential_up_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                     int nr, const double* rr, const double* wfrk, int ngauss, const double* xg, const double* wg,
                     const double* rhopg, double r, double& upc, double& up);
void potential_u_rk(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                    int nr, const double* rr, const double* wfrk, int ngauss, const double* xg, const double* wg,
                    const double* rhopg, double r, double& upc, double& un, double& up);

void alphabeta(const RkContext& ctx, double r, double& alpha, double& beta);
void derivs(const RkContext& ctx, double x, const double* y, double* dydx);
