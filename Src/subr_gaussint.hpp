// Gauss-Legendre quadrature: nodes and weights on finite, half-infinite and infinite intervals,
// and the weighted sum of integrand values.
#pragma once

#include <string_view>

#include <cstddef>

// npt nodes x(1..npt) ascending and weights w(1..npt) on [a, b]; an end beyond -+5e19 is
// infinite (tangent map of length scale).
void gausabnew(double* x, double* w, double a, double b, double scale, int npt);
// result = sum_{i=1..n} f(i) * w(i), one fused multiply-add per term, in index order.
void gaussmain(const double* f, const double* w, int n, double& result);
// k weighted sums with one rule side by side (k = 2 or 3; f[j] the integrand of sum j): each
// result[j] is the number gaussmain gives for f[j]; the independent chains only overlap in time.
void gaussmain_side_by_side(int k, const double* const* f, const double* w, int n, double* result);
// Weighted sums of products with one rule, several columns side by side. For term j (0 <= j < k,
// k = 1, 2 or 3) and column c (0 <= c < ncols),
//   result[j][c] = sum_{i=0..n-1} (A[j][i] * C[j][i*stride + c]) * w[i],
// each the number gaussmain gives for the integrand f(i) = A[j][i] * C[j][i*stride + c]: one
// rounded product, then one fused multiply-add per term in index order. stride is a multiple of
// product_sum_lanes and at least ncols; every row of C is read up to the next multiple of
// product_sum_lanes above ncols. Columns run in vector lanes where the processor has them, each
// lane its own chain; the lanes beyond the last column repeat that column's operations, so no
// operation is done that the scalar sums would not do.
inline constexpr int product_sum_lanes = 4;
void gauss_product_sums(int k, const double* const* A, const double* const* C, std::size_t stride, const double* w,
                        int n, int ncols, double* const* result);
// The same sums one column at a time, without vector lanes.
void gauss_product_sums_scalar(int k, const double* const* A, const double* const* C, std::size_t stride,
                               const double* w, int n, int ncols, double* const* result);
// kind 0: positive half of the npt-point Legendre rule; kind 1: the rule mapped onto [0, inf).
void gausnew(int npt, double scale, int kind, double* x, double* w);
// Zeros t(1..n) (descending) and weights A(1..n) of the n-point Gauss-Jacobi rule on [-1, 1].
void jacobi(int n, double* t, double* A, double walpha, double wbeta, const double* rb, const double* rc, double eps);
// ln Gamma(W) for 0.5 < W <= 7 by a shifted Stirling series.
double FLGAMA(double W);

// Gauss points of every radial rule of the solver: the basis stage, the energies and the Coulomb
// table on the coordinate mesh, and the Coulomb table of the final profile.
inline constexpr int radial_gauss_points = 96;
// Upper end of the radial quadratures [fm].
inline constexpr double radial_quadrature_end = 25.0;
// Upper end of a quadrature over orbitals on the mesh rr(1..nr): the smaller of rr(nr) and 25 fm,
// with the notice " Upper-end of integration is adjusted <where>." on standard output when the
// mesh ends short of 25 fm.
double mesh_quadrature_end(const double* rr, int nr, std::string_view where);

// The same nodes and weights as gausabnew. A rule depends on nothing but its arguments, so the
// fast path keeps the last few rules it has made and copies them out again; the straightforward
// path makes every rule anew.
void gausabnew_kept(double* x, double* w, double a, double b, double scale, int npt);
