// Shooting eigenvalue search for one orbital: matching function, Newton iteration, normalisation.
#pragma once

#include "subr_derivs.hpp"

void fofe(const RkContext& ctx, double rmin, double rmax, double rmatch, int nstep_out, int nstep_in, double& f,
          double& df, double* mesh, double* orbital);
// ctx.E is the start energy; the accepted energy is returned in E.
void newton(const RkContext& ctx, double rmin, double rmax, double rmatch, int nstep_out, int nstep_in, double resid,
            double& E, double* mesh, double* orbital);
void normalize(int ngauss, const double* xg, const double* wg, int nr, const double* mesh, double* orbital);
