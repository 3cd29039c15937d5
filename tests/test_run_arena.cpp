// Run-long storage: aligned, disjoint, zero-filled blocks that hold their whole length.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "run_arena.hpp"

namespace {

TEST(RunArena, BlocksAreAlignedDisjointZeroAndWritable) {
    // Sizes around the alignment, one beyond a whole region, and small ones after it.
    const std::vector<std::size_t> sizes = {0, 1, 63, 64, 65, 1000, 3u << 20, 8, 200000, 5u << 20, 24};
    struct Block {
        unsigned char* p;
        std::size_t n;
    };
    std::vector<Block> blocks;
    for (const std::size_t n : sizes) {
        auto* p = static_cast<unsigned char*>(take_run_storage(n));
        ASSERT_NE(p, nullptr) << n << " bytes";
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u) << n << " bytes";
        for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(p[k], 0) << n << " bytes, byte " << k;
        blocks.push_back({p, n == 0 ? 1 : n});
        std::memset(p, static_cast<int>(blocks.size()), blocks.back().n);
    }
    // Every block still holds its own fill: no later block overlapped it.
    for (std::size_t b = 0; b < blocks.size(); ++b)
        for (std::size_t k = 0; k < blocks[b].n; ++k)
            ASSERT_EQ(blocks[b].p[k], static_cast<unsigned char>(b + 1)) << "block " << b << ", byte " << k;
}

TEST(RunArena, ImpossibleSizesGiveNoBlock) {
    EXPECT_EQ(take_run_storage(SIZE_MAX), nullptr);
    EXPECT_EQ(take_run_storage(SIZE_MAX - 64), nullptr);
    EXPECT_EQ(take_run_storage(std::size_t{1} << 62), nullptr);  // beyond any address space
    EXPECT_NE(take_run_storage(16), nullptr);                  // and the arena still works
}

}  // namespace
