// New density matrices from the lowest eigenvectors of h = tkin + vmat, mixed with the old ones.
#pragma once

void updaterho(int nlj, int ndim, const double* tkin_p, const double* tkin_n, const double* vmat_p,
               const double* vmat_n, double mu, double* rhomat_p, double* rhomat_n);

// Number of filled levels of a block with trace t: the smallest integer not below t - 0.001.
// The result is kept within 0..ndim (a trace above ndim spreads over all ndim levels).
int filled_levels(double t, int ndim);

// The same step with the eigenvectors of every block already known (vec_p, vec_n by columns in
// ascending order of the levels, as splevel leaves them for the same tkin + vmat): no
// diagonalisation, the same numbers.
void updaterho_vectors(int nlj, int ndim, const double* vec_p, const double* vec_n, double mu, double* rhomat_p,
                       double* rhomat_n);

// The step of a nucleus filled by energy: in every block the new matrix is the sum over its levels
// of weight x v v^T (v the eigenvector of the level, by columns in ascending order as splevel leaves
// them; the weights on the diagonal of the occupation patterns rhox_p, rhox_n), mixed with the old
// matrix. The trace of a block follows the weights, so nucleons move between blocks.
void updaterho_weights(int nlj, int ndim, const double* vec_p, const double* vec_n, const double* rhox_p,
                       const double* rhox_n, double mu, double* rhomat_p, double* rhomat_n);

// The density matrices the levels of h make, without mixing: in every block the sum over its levels
// of weight x v v^T, the weights those of updaterho (the trace of the old block spread over its
// lowest levels) or, with by_weights, those on the diagonal of rhox_p, rhox_n (updaterho_weights).
// What a mixer other than the linear one combines with the old matrices rhomat_p, rhomat_n.
void density_output(int nlj, int ndim, const double* vec_p, const double* vec_n, const double* rhox_p,
                    const double* rhox_n, bool by_weights, const double* rhomat_p, const double* rhomat_n,
                    double* out_p, double* out_n);
