// The kernels of vector_kernels.hpp: x86 intrinsics, built only with SHF_VECTOR_KERNELS.
#include "vector_kernels.hpp"

#include <immintrin.h>

#include <cstddef>

// The same correctly rounded fused multiply-add, done by the processor's own instruction where it
// has one instead of through a library call; the results are the same bit for bit.
__attribute__((target("fma"))) double fused_sum_fma_unit(const double* f, const double* w, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum = __builtin_fma(f[i], w[i], sum);
    return sum;
}

__attribute__((target("fma"))) void fused_sums_fma_unit(int k, const double* const* f, const double* w, int n,
                                                        double* result) {
    if (k == 3) {
        const double* a = f[0];
        const double* b = f[1];
        const double* c = f[2];
        double sa = 0.0, sb = 0.0, sc = 0.0;
        for (int i = 0; i < n; ++i) {
            sa = __builtin_fma(a[i], w[i], sa);
            sb = __builtin_fma(b[i], w[i], sb);
            sc = __builtin_fma(c[i], w[i], sc);
        }
        result[0] = sa;
        result[1] = sb;
        result[2] = sc;
    } else if (k == 2) {
        const double* a = f[0];
        const double* b = f[1];
        double sa = 0.0, sb = 0.0;
        for (int i = 0; i < n; ++i) {
            sa = __builtin_fma(a[i], w[i], sa);
            sb = __builtin_fma(b[i], w[i], sb);
        }
        result[0] = sa;
        result[1] = sb;
    } else {
        for (int j = 0; j < k; ++j) result[j] = fused_sum_fma_unit(f[j], w, n);
    }
}

namespace {

// Columns c0 .. c0 + 4G - 1 of K terms: G groups of four lanes, every lane the chain of its column.
// In a last group with `valid` < 4 columns the lanes beyond the last column take its values again
// (a lane permutation of the loaded row), so that they repeat its operations exactly.
template <int K, int G, int valid>
__attribute__((target("avx2,fma"))) inline void product_sum_groups(const double* const* A, const double* const* C,
                                                                   std::size_t stride, const double* w, int n, int c0,
                                                                   double* const* result) {
    static_assert(valid == 4 || G == 1);
    constexpr int repeat = valid == 1 ? 0x00 : valid == 2 ? 0x54 : valid == 3 ? 0xA4 : 0xE4;
    __m256d s[K][G];
    for (int j = 0; j < K; ++j)
        for (int g = 0; g < G; ++g) s[j][g] = _mm256_setzero_pd();
    for (int i = 0; i < n; ++i) {
        const __m256d wi = _mm256_broadcast_sd(w + i);
        const std::size_t row = static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(c0);
        for (int j = 0; j < K; ++j) {
            const __m256d a = _mm256_broadcast_sd(A[j] + i);
            for (int g = 0; g < G; ++g) {
                __m256d c = _mm256_loadu_pd(C[j] + row + 4 * g);
                if constexpr (valid != 4) c = _mm256_permute4x64_pd(c, repeat);
                s[j][g] = _mm256_fmadd_pd(_mm256_mul_pd(a, c), wi, s[j][g]);
            }
        }
    }
    for (int j = 0; j < K; ++j) {
        for (int g = 0; g < G; ++g) {
            alignas(32) double out[4];
            _mm256_store_pd(out, s[j][g]);
            for (int lane = 0; lane < valid; ++lane) result[j][c0 + 4 * g + lane] = out[lane];
        }
    }
}

template <int K>
__attribute__((target("avx2,fma"))) void product_sums_lanes(const double* const* A, const double* const* C,
                                                            std::size_t stride, const double* w, int n, int ncols,
                                                            double* const* result) {
    int c0 = 0;
    for (; c0 + 8 <= ncols; c0 += 8) product_sum_groups<K, 2, 4>(A, C, stride, w, n, c0, result);
    if (c0 + 4 <= ncols) {
        product_sum_groups<K, 1, 4>(A, C, stride, w, n, c0, result);
        c0 += 4;
    }
    switch (ncols - c0) {
        case 1: product_sum_groups<K, 1, 1>(A, C, stride, w, n, c0, result); break;
        case 2: product_sum_groups<K, 1, 2>(A, C, stride, w, n, c0, result); break;
        case 3: product_sum_groups<K, 1, 3>(A, C, stride, w, n, c0, result); break;
        default: break;
    }
}

// Four radii side by side, lane j the operations of direct_sum_at for r4[j] with the fused
// multiply-add unit (the fused sum of gaussmain). The quotient and the fused multiply-add are
// correctly rounded in every lane as in the scalar instructions, and for operands that are not
// NaN the vector max gives the value of fmax. (With a NaN operand the vector max raises the
// invalid flag, which fmax does not: such radii and rules take the scalar route.)
template <int V>
__attribute__((target("avx2,fma"))) void direct_sums_lanes(int n, const double* num, const double* xg,
                                                           const double* wg, const double* r, double* out) {
    // V vectors of four radii share the loads of num, x and w.
    __m256d rv[V], sum[V];
    for (int v = 0; v < V; ++v) {
        rv[v] = _mm256_loadu_pd(r + 4 * v);
        sum[v] = _mm256_setzero_pd();
    }
    for (int k = 0; k < n; ++k) {
        const __m256d numk = _mm256_set1_pd(num[k]);
        const __m256d xk = _mm256_set1_pd(xg[k]);
        const __m256d wk = _mm256_set1_pd(wg[k]);
        for (int v = 0; v < V; ++v)
            sum[v] = _mm256_fmadd_pd(_mm256_div_pd(numk, _mm256_max_pd(rv[v], xk)), wk, sum[v]);
    }
    for (int v = 0; v < V; ++v) _mm256_storeu_pd(out + 4 * v, sum[v]);
}

}  // namespace

void gauss_product_sums_avx2(int k, const double* const* A, const double* const* C, std::size_t stride,
                             const double* w, int n, int ncols, double* const* result) {
    if (k == 1)
        product_sums_lanes<1>(A, C, stride, w, n, ncols, result);
    else if (k == 2)
        product_sums_lanes<2>(A, C, stride, w, n, ncols, result);
    else
        product_sums_lanes<3>(A, C, stride, w, n, ncols, result);
}

void direct_sums_16_avx2(int n, const double* num, const double* xg, const double* wg, const double* r, double* out) {
    direct_sums_lanes<4>(n, num, xg, wg, r, out);
}

void direct_sums_4_avx2(int n, const double* num, const double* xg, const double* wg, const double* r, double* out) {
    direct_sums_lanes<1>(n, num, xg, wg, r, out);
}

__attribute__((target("avx2"))) std::size_t squares_avx2(std::size_t ng, const int* first, const double* L1,
                                                  const double* L2, const double* L3, const double* o, double* s) {
    std::size_t i = 0;
    const __m128i one = _mm_set1_epi32(1);
    const __m256d none = _mm256_setzero_pd();
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));  // every lane loaded
    for (; i + 4 <= ng; i += 4) {
        const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i));
        const __m256d a = _mm256_mask_i32gather_pd(none, o, _mm_sub_epi32(at, one), all, 8);
        const __m256d b = _mm256_mask_i32gather_pd(none, o, at, all, 8);
        const __m256d c = _mm256_mask_i32gather_pd(none, o, _mm_add_epi32(at, one), all, 8);
        const __m256d u = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(L1 + i), a),
                                                      _mm256_mul_pd(_mm256_loadu_pd(L2 + i), b)),
                                        _mm256_mul_pd(_mm256_loadu_pd(L3 + i), c));
        _mm256_storeu_pd(s + i, _mm256_mul_pd(u, u));
    }
    return i;
}
