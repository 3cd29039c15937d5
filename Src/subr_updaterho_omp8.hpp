// New density matrices from the lowest eigenvectors of h = tkin + vmat, mixed with the old ones.
#pragma once

void updaterho(int nlj, int ndim, const double* tkin_p, const double* tkin_n, const double* vmat_p,
               const double* vmat_n, double mu, double* rhomat_p, double* rhomat_n);
