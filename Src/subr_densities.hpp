// Local densities at one radius from the oscillator-basis density matrices Dp, Dn
// (ndim x ndim x nlj). Each returns the proton value, the neutron value and their sum.
#pragma once

// rho [fm^-3]
void density_rho(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* Dp, const double* Dn, double r,
                 double& vp, double& vn, double& vt);
// kinetic density tau [fm^-5]
void density_tau(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* Dp, const double* Dn, double r,
                 double& vp, double& vn, double& vt);
// spin-orbit density J [fm^-4]
void density_J(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* Dp, const double* Dn, double r,
                 double& vp, double& vn, double& vt);
// Laplacian of rho [fm^-5]
void density_laprho(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* Dp, const double* Dn, double r,
                 double& vp, double& vn, double& vt);
// d rho / dr [fm^-4]
void density_ddrrho(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* Dp, const double* Dn, double r,
                 double& vp, double& vn, double& vt);
// div J [fm^-5]
void density_divJ(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* Dp, const double* Dn, double r,
                 double& vp, double& vn, double& vt);
