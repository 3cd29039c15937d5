// The number of threads the programs ask of the runtime: what the user allows, at most the
// processors, at most 8, at most the workers of the team, at least 1; and the default team size
// when the user sets none: the processors that other runnable tasks leave free.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>

#include "kind_block_teams.hpp"
#include "processor_load.hpp"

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

namespace {

// Runnable tasks besides the reader, from the kernel's load line; -1 for anything malformed.
TEST(ProcessorLoad, RunnableOthersFromTheLoadLine) {
    const struct {
        const char* text;
        int others;
    } cases[] = {
        {"0.52 0.58 0.59 1/412 12345\n", 0},
        {"2.00 1.50 1.00 3/250 999", 2},
        {"0.00 0.00 0.00 17/1000 1", 16},
        {"0.52 0.58 0.59 0/412 12345", -1},   // the reader itself always runs
        {"0.52 0.58 0.59 x/412 12345", -1},
        {"0.52 0.58 0.59 3 412 12345", -1},
        {"0.52 0.58 3/412", -1},              // a field missing
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(runnable_others(c.text), c.others) << c.text;
}

// The first field of the kernel's load line; -1 for anything that is not a number there.
TEST(ProcessorLoad, MinuteLoadFromTheLoadLine) {
    const struct {
        const char* text;
        double load;
    } cases[] = {
        {"0.52 0.58 0.59 1/412 12345\n", 0.52},
        {"2.00 1.50 1.00 3/250 999", 2.0},
        {"13.75 9.10 4.02 17/1000 1", 13.75},
        {"x.52 0.58 0.59 1/412 12345", -1.0},
        {"-1.00 0.58 0.59 1/412 12345", -1.0},
        {" 0.52 0.58", -1.0},
        {"0.52", -1.0},   // no blank after it
        {"", -1.0},
    };
    for (const auto& c : cases) EXPECT_EQ(minute_load(c.text), c.load) << c.text;
}

// The state letter follows the last closing parenthesis: the name may hold blanks and ")".
TEST(ProcessorLoad, RunnableStateOfATask) {
    const struct {
        const char* text;
        bool runnable;
    } cases[] = {
        {"4321 (bash) R 4000 4321 4000 34816", true},
        {"4321 (python3) S 4000 4321", false},
        {"4321 (a) R (b) S 1 2", false},       // a name ending in ") R (b"
        {"4321 (x) S) R 7 8", true},            // a name ending in " S"
        {"4321 (snakemake) D 1", false},
        {"4321 (bash)", false},                 // no state
        {"4321 (bash)R 1", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(task_runnable(c.text), c.runnable) << c.text;
}

TEST(ProcessorLoad, FreeProcessorsStayBetweenOneAndAll) {
    const struct {
        int processors, others, free;
    } cases[] = {
        {2, 0, 2}, {2, 1, 1}, {2, 2, 1}, {2, 7, 1}, {8, 3, 5}, {2, -1, 2}, {0, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(processors_free_of_load(c.processors, c.others), c.free)
            << c.processors << " processors, " << c.others << " others";
}

}  // namespace
