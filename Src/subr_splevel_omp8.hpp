// Single-particle levels and eigenvectors of h = tkin + vmat in every block.
#pragma once

void splevel(int nlj, int ndim, const double* tkin_p, const double* tkin_n, const double* vmat_p, const double* vmat_n,
             double* esp_p, double* vec_p, double* esp_n, double* vec_n);
