// Single-particle levels and eigenvectors of h = tkin + vmat in every block.
#pragma once

#include <string_view>

void splevel(int nlj, int ndim, const double* tkin_p, const double* tkin_n, const double* vmat_p, const double* vmat_n,
             double* esp_p, double* vec_p, double* esp_n, double* vec_n);

// Number of doubles of the work storage that block_eigen needs for blocks of order ndim.
int block_eigen_work_size(int ndim);

// Eigenvalues e(1..ndim) ascending and eigenvectors v (ndim x ndim, by columns) of
// h = tkin + vmat of block lj (ndim x ndim x nlj arrays). h is formed column by column in work,
// each element tested for NaN as soon as it is formed: a NaN ends the run with the record
// nan_message followed by its row, column, block and value; a failure of NSHOUD ends it with
// fail_message alone. work holds block_eigen_work_size(ndim) doubles private to the caller.
void block_eigen(int ndim, int lj, const double* tkin, const double* vmat, std::string_view nan_message,
                 std::string_view fail_message, double* e, double* v, double* work);
