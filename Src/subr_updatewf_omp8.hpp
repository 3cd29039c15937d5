// One self-consistent iteration of the coordinate-space stage.
#pragma once

void updatewf(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
              double rmin, double rmax, double rmatch, int nstep_out, int nstep_in, double resid, const double* rr,
              double mix_rk, double* esp, double* wfrk);
