// The radial mesh of the coordinate-space stage and the tabulation of basis eigenvectors on it.
#pragma once

// Two uniform segments by repeated addition: rmin..rmatch upward, rmax..rmatch downward.
void makexx(double rmin, double rmax, double rmatch, int nstep_out, int nstep_in, double* mesh);
// rr (nstep_out + nstep_in + 1 points) and wfrk (nr x 3 x ndim x nlj x 2: u, du/dr, d2u/dr2).
void makewf(int nlj, const int* llist, int ndim, double b, const double* vec_p, const double* vec_n, double rmin,
            double rmax, double rmatch, int nstep_out, int nstep_in, double* rr, double* wfrk);
