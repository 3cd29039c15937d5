// Vector lanes and the choice of the processor's instruction set, in one place.
//
// Lane types: a few doubles side by side in one register (GCC vector extensions); every operation
// on lanes is the scalar operation in each lane, so a lane holds the number the scalar code gives.
// Kernels with processor intrinsics live in vector_kernels_x86.cpp (declared in
// vector_kernels.hpp), each beside a portable twin in the unit that calls it; the callers ask
// cpu_lanes() which ones the processor runs. Functions that the compiler vectorises for several
// instruction sets carry SHF_CLONES_* (versions chosen when the program starts).
//
// A build with -DSHF_VECTOR_KERNELS=OFF (no SHF_VECTOR_KERNELS definition) has no intrinsic kernel
// and no clones: every lane runs the portable code, and the programs write the same files.
#pragma once

#if defined(SHF_VECTOR_KERNELS) && defined(__x86_64__) && defined(__GNUC__)
inline constexpr bool vector_kernels_built = true;
#define SHF_CLONES_AVX2 __attribute__((target_clones("avx2", "default")))
#define SHF_CLONES_AVX512_AVX2 __attribute__((target_clones("avx512f", "avx2", "default")))
#define SHF_TARGET_AVX512 __attribute__((target("avx512f")))
#else
inline constexpr bool vector_kernels_built = false;
#define SHF_CLONES_AVX2
#define SHF_CLONES_AVX512_AVX2
#define SHF_TARGET_AVX512
#endif

typedef double Lanes4 __attribute__((vector_size(4 * sizeof(double))));
typedef long long Mask4 __attribute__((vector_size(4 * sizeof(double))));
typedef double Lanes8 __attribute__((vector_size(8 * sizeof(double))));
// N doubles side by side, for kernels written for several widths (N = 4 and 8 are Lanes4 and
// Lanes8).
template <int N>
struct LanesOf {
    typedef double type __attribute__((vector_size(N * sizeof(double))));
};
static_assert(__is_same(LanesOf<4>::type, Lanes4) && __is_same(LanesOf<8>::type, Lanes8));

// What the processor offers of the instruction sets the kernels use; all false in a build without
// vector kernels. Asked once per process.
struct CpuLanes {
    bool fma = false;
    bool avx2_fma = false;  // AVX2 and FMA
    bool avx2 = false;
    bool avx512f = false;
};
CpuLanes detect_cpu_lanes();
inline const CpuLanes& cpu_lanes() {
    static const CpuLanes lanes = detect_cpu_lanes();
    return lanes;
}
