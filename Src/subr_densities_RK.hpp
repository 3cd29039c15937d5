// Local densities from orbitals tabulated on the radial mesh: exact sums at a mesh point (_sub)
// and quadratic Lagrange interpolation between three mesh points (_RK). Each returns the proton
// value, the neutron value and their sum.
#pragma once

#define SHF_MESH_ARGS                                                                                       \
    int nlj, const int *jmult, const int *llist, int ndim, const double *rhox_p, const double *rhox_n, int nr, \
        const double *rr, const double *wfrk

void density_rho_sub(SHF_MESH_ARGS, int ir, double& vp, double& vn, double& vt);
void density_tau_sub(SHF_MESH_ARGS, int ir, double& vp, double& vn, double& vt);
void density_j_sub(SHF_MESH_ARGS, int ir, double& vp, double& vn, double& vt);
void density_ddrrho_sub(SHF_MESH_ARGS, int ir, double& vp, double& vn, double& vt);
void density_laprho_sub(SHF_MESH_ARGS, int ir, double& vp, double& vn, double& vt);
void density_divj_sub(SHF_MESH_ARGS, int ir, double& vp, double& vn, double& vt);

void density_rho_RK(SHF_MESH_ARGS, double r, double& vp, double& vn, double& vt);
void density_tau_RK(SHF_MESH_ARGS, double r, double& vp, double& vn, double& vt);
void density_J_RK(SHF_MESH_ARGS, double r, double& vp, double& vn, double& vt);
void density_ddrrho_RK(SHF_MESH_ARGS, double r, double& vp, double& vn, double& vt);
void density_laprho_RK(SHF_MESH_ARGS, double r, double& vp, double& vn, double& vt);
void density_divJ_RK(SHF_MESH_ARGS, double r, double& vp, double& vn, double& vt);

#undef SHF_MESH_ARGS
