// The team size an iterating stage chooses from the times of its own iterations.
#include <gtest/gtest.h>

#include <vector>

#include "team_choice.hpp"

namespace {

// Feeds iterations 1..count with the time `cost(threads)` and returns the threads of each.
template <class Cost>
std::vector<int> run(int full, int count, Cost cost) {
    TeamChoice choice(full);
    std::vector<int> used;
    for (int iter = 1; iter <= count; ++iter) {
        const int t = choice.threads_for(iter);
        used.push_back(t);
        choice.record(iter, cost(iter, t));
    }
    return used;
}

TEST(TeamChoice, WarmsUpOnTheTeamThenTriesBothAndKeepsTheFaster) {
    // One thread faster: three iterations on the team, three on one thread, then one thread.
    const auto one_faster = run(2, 10, [](int, int t) { return t == 1 ? 1.0e-3 : 1.5e-3; });
    EXPECT_EQ(one_faster, (std::vector<int>{2, 2, 2, 1, 1, 1, 1, 1, 1, 1}));
    // The team faster.
    const auto team_faster = run(4, 10, [](int, int t) { return t == 1 ? 2.0e-3 : 0.8e-3; });
    EXPECT_EQ(team_faster, (std::vector<int>{4, 4, 4, 1, 1, 1, 4, 4, 4, 4}));
}

TEST(TeamChoice, JudgesByTheShorterOfTwoTimesAndIgnoresTheFirstOnEachSize) {
    // The warm-up iteration is slow, one team iteration is disturbed and the first one-thread
    // iteration is quick; the team still wins.
    const auto used = run(2, 8, [](int iter, int t) {
        if (iter == 1) return 1.0;      // warm-up, not counted
        if (iter == 2) return 5.0e-3;   // the team, disturbed once
        if (iter == 4) return 0.1e-3;   // first on one thread, not counted
        return t == 1 ? 1.2e-3 : 1.0e-3;
    });
    EXPECT_EQ(used.back(), 2);
}

TEST(TeamChoice, TheCostOfChangingTheTeamSizeDoesNotDecide) {
    // One thread is faster once it runs, but its first iteration after the team pays for moving
    // the data the other thread wrote; the team pays nothing for the move the other way.
    std::vector<int> used;
    TeamChoice choice(2);
    int previous = 2;
    for (int iter = 1; iter <= 12; ++iter) {
        const int t = choice.threads_for(iter);
        used.push_back(t);
        const double moved = (t == 1 && previous == 2) ? 0.6e-3 : 0.0;
        choice.record(iter, (t == 1 ? 1.0e-3 : 1.2e-3) + moved);
        previous = t;
    }
    EXPECT_EQ(used, (std::vector<int>{2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(TeamChoice, TriesAgainEveryReprobeIterations) {
    // The team is faster at first, one thread after the load changes at iteration 30.
    const int n = TeamChoice::reprobe + 10;
    const auto used = run(2, n, [](int iter, int t) {
        const bool loaded = iter >= 30;
        return (t == 1) == loaded ? 1.0e-3 : 2.0e-3;
    });
    EXPECT_EQ(used[TeamChoice::reprobe - 2], 2);  // iteration reprobe-1: still the team
    EXPECT_EQ(used[n - 1], 1);                    // after the new trial: one thread
}

TEST(TeamChoice, OneThreadAllowedMeansOneThreadAlways) {
    for (const int full : {1, 0, -3}) {
        const auto used = run(full, 12, [](int, int t) { return t == 1 ? 9.0 : 1.0; });
        for (const int t : used) EXPECT_EQ(t, 1) << "full " << full;
    }
}

}  // namespace
