// Eigenvalues and eigenvectors of a real symmetric matrix: Householder tridiagonalisation,
// root-free QR iteration, inverse iteration and back-transformation. All storage is supplied by
// the caller; thread-safe.
#pragma once

void NSHOUD(double* mat, int lda, int n, int nev, int nvec, double eps, int order, double* eigval, double* eigvec,
            int& info, double* work1, double* work2, double* work3, double* work4, double* work5, double* work6);
