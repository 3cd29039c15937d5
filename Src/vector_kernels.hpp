// Kernels with processor intrinsics (x86 AVX2 and FMA), each the twin of a portable loop in the
// unit that calls it and giving its numbers bit for bit. Callers reach them only under
// `if constexpr (vector_kernels_built)` and when cpu_lanes() reports the instruction set; a build
// without vector kernels leaves out their unit.
#pragma once

#include <cstddef>

// sum_i fma(f[i], w[i], sum) from 0 (gaussmain), with the processor's fused multiply-add (FMA).
double fused_sum_fma_unit(const double* f, const double* w, int n);
// The same for k integrands side by side, result[j] for f[j] (FMA).
void fused_sums_fma_unit(int k, const double* const* f, const double* w, int n, double* result);
// gauss_product_sums for k = 1, 2, 3 with the columns in four-wide lanes (AVX2 and FMA).
void gauss_product_sums_avx2(int k, const double* const* A, const double* const* C, std::size_t stride,
                             const double* w, int n, int ncols, double* const* result);
// The direct Coulomb sums of sixteen radii r[0..15], or four r[0..3], to out (AVX2 and FMA); no
// NaN among the radii and abscissae (the vector max differs from fmax there).
void direct_sums_16_avx2(int n, const double* num, const double* xg, const double* wg, const double* r, double* out);
void direct_sums_4_avx2(int n, const double* num, const double* xg, const double* wg, const double* r, double* out);
// s[i] = u * u of the interpolated orbital for the abscissae i < ng in groups of four (AVX2);
// returns the first abscissa it left for the scalar loop.
std::size_t squares_avx2(std::size_t ng, const int* first, const double* L1, const double* L2, const double* L3,
                         const double* o, double* s);
