// Time of one NSHOUD call on a dense symmetric block of order 8, 12 and 16, all eigenpairs in
// ascending order, as the basis stage asks for them. The copy of the block into the destroyed
// input is part of every call.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "NSHOUD.hpp"

namespace {

void BM_NSHOUD(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937_64 gen(42);
    std::uniform_real_distribution<double> u(-50.0, 50.0);
    std::vector<double> block(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i <= j; ++i) {
            block[i + j * n] = u(gen);
            block[j + i * n] = block[i + j * n];
        }
    }
    std::vector<double> mat(block.size()), eigval(n), eigvec(block.size()), work(6 * static_cast<std::size_t>(n));
    double* w = work.data();
    int info = 0;
    for (auto _ : state) {
        mat = block;
        NSHOUD(mat.data(), n, n, n, n, 1e-15, -1, eigval.data(), eigvec.data(), info, w, w + n, w + 2 * n, w + 3 * n,
               w + 4 * n, w + 5 * n);
        benchmark::DoNotOptimize(eigvec.data());
        benchmark::ClobberMemory();
    }
    if (info != 0) state.SkipWithError("NSHOUD refused the block");
}

BENCHMARK(BM_NSHOUD)->Arg(8)->Arg(12)->Arg(16);

}  // namespace
