// The number of threads the programs ask of the runtime: what the user allows, at most the
// processors, at most 8, at most the workers of the team, at least 1.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>

#include "kind_block_teams.hpp"

namespace {

TEST(TeamThreads, FollowTheUsersTeamSizeWithinProcessorsAndEight) {
    const int saved = omp_get_max_threads();
    const int procs = omp_get_num_procs();
    for (const int user : {1, 2, 3, 8, 64}) {
        omp_set_num_threads(user);
        for (const int workers : {1, 2, 8}) {
            const int expected = std::max(1, std::min({user, procs, 8, workers, omp_get_thread_limit()}));
            EXPECT_EQ(team_threads(workers), expected) << "user " << user << " workers " << workers;
        }
    }
    omp_set_num_threads(saved);
}

}  // namespace
