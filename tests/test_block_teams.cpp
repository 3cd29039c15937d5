// The thread layout over kinds and partial-wave blocks, for the 9 blocks up to g9/2 and the 13 of
// the heaviest nuclei.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "kind_block_teams.hpp"

namespace {

TEST(BlockTeams, StaticSharesOfFourMembers) {
    struct Case {
        int nblocks;
        std::vector<int> sizes;
    };
    for (const Case& c : {Case{9, {3, 2, 2, 2}}, Case{13, {4, 3, 3, 3}}, Case{2, {1, 1, 0, 0}}}) {
        int next = 1;
        for (int s = 0; s < 4; ++s) {
            int first = 0, last = 0;
            static_block_range(c.nblocks, 4, s, first, last);
            EXPECT_EQ(first, next) << c.nblocks << " blocks, member " << s;
            EXPECT_EQ(last - first + 1, c.sizes[static_cast<std::size_t>(s)]) << c.nblocks << " blocks, member " << s;
            next = last + 1;
        }
        EXPECT_EQ(next, c.nblocks + 1);
    }
}

// Every (kind, block) is handled exactly once, whatever the schedule and the number of blocks.
TEST(BlockTeams, EveryKindAndBlockOnce) {
    for (const BlockSchedule schedule : {BlockSchedule::static_chunks, BlockSchedule::dynamic_one}) {
        for (const int nblocks : {9, 13}) {
            std::vector<std::atomic<int>> visits(2 * static_cast<std::size_t>(nblocks));
            for_kinds_and_blocks(nblocks, 4, schedule, [&](int q, int lj, double* scratch) {
                scratch[0] = lj;  // each member owns its scratch
                visits[static_cast<std::size_t>((q - 1) * nblocks + lj - 1)].fetch_add(1);
            });
            for (std::size_t k = 0; k < visits.size(); ++k) EXPECT_EQ(visits[k].load(), 1) << nblocks << " blocks, slot " << k;
        }
    }
}

}  // namespace
