// The instruction sets of the processor that the vector kernels use.
#include "vector_lanes.hpp"

#if defined(SHF_VECTOR_KERNELS) && defined(__x86_64__) && defined(__GNUC__)
CpuLanes detect_cpu_lanes() {
    CpuLanes c;
    c.fma = __builtin_cpu_supports("fma");
    c.avx2 = __builtin_cpu_supports("avx2");
    c.avx2_fma = c.avx2 && c.fma;
    c.avx512f = __builtin_cpu_supports("avx512f");
    return c;
}
#else
CpuLanes detect_cpu_lanes() { return CpuLanes{}; }
#endif
