// The team size of an iterating stage, chosen by timing its own iterations. Whether two threads
// beat one depends on the machine (how fast the cores exchange the data of one iteration), on
// the size of the problem and on what else runs; so the stage tries both and keeps the faster,
// trying again now and then. The numbers never depend on the choice.
#pragma once

#include <functional>

class TeamChoice {
  public:
    // `full`: the team the stage would otherwise use (1 leaves every iteration to one thread).
    explicit TeamChoice(int full);

    // Threads for iteration `iter` (1-based). A trial runs three iterations on the full team, then
    // three on one thread; the first of each three only moves the data to the cores of the new team
    // size (and, at iteration 1, warms up) and is not timed. The faster size, by the shorter of its
    // two timed iterations, runs the following ones; a new trial starts every `reprobe` iterations.
    int threads_for(int iter) const;

    // Wall time of iteration `iter` in seconds, run on threads_for(iter) threads.
    void record(int iter, double seconds);

    static constexpr int reprobe = 48;

  private:
    int full_;
    int chosen_;
    double best_full_ = 0.0;
    double best_one_ = 0.0;
    // Step 0-5 of a trial (0-2: full team, 3-5: one thread; 0 and 3 untimed), or -1 outside.
    static int probe_step(int iter);
    static constexpr int trial_length = 6;
};

// Runs iteration(iter) for iter = 1..count, each on the team size chosen by TeamChoice (default
// build only; the straightforward build keeps the runtime's team), and restores the team size.
void iterate_with_team_choice(int count, const std::function<void(int)>& iteration);
// The same, but iteration(iter) returns true to end the stage after that iteration; returns the
// number of iterations run.
int iterate_with_team_choice_until(int count, const std::function<bool(int)>& iteration);
