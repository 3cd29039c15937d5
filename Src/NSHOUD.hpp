// Eigenvalues and eigenvectors of a real symmetric matrix: Householder tridiagonalisation,
// root-free QR iteration, inverse iteration and back-transformation. All storage is supplied by
// the caller; thread-safe.
#pragma once

void NSHOUD(double* mat, int lda, int n, int nev, int nvec, double eps, int order, double* eigval, double* eigvec,
            int& info, double* work1, double* work2, double* work3, double* work4, double* work5, double* work6);

// The back-transformation of NSHOUD: columns 1..nvec of eigvec (leading dimension lda) multiplied
// by the reflections kept in the rows of mat (row k: the vector u(k+1..n), a(k,k) its scale H;
// k = n-2 down to 1, a reflection with H = 0 skipped). back_transform takes the columns one after
// the other; back_transform_side_by_side several at once in vector lanes, each lane through the
// same operations, so with the same results; NSHOUD uses it on the fast path.
void back_transform(const double* mat, int lda, int n, int nvec, double* eigvec);
void back_transform_side_by_side(const double* mat, int lda, int n, int nvec, double* eigvec);
