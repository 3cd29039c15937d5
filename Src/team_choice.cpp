// Team size of an iterating stage, chosen by timing its iterations.
#include "team_choice.hpp"

#include <omp.h>

#include <chrono>

#include "solver_path.hpp"

TeamChoice::TeamChoice(int full) : full_(full < 1 ? 1 : full), chosen_(full < 1 ? 1 : full) {}

int TeamChoice::probe_step(int iter) {
    // Iterations 1-6, and six iterations from every multiple of `reprobe` on.
    const int start = iter < reprobe ? 1 : iter / reprobe * reprobe;
    const int k = iter - start;
    return k < 0 || k >= trial_length ? -1 : k;
}

int TeamChoice::threads_for(int iter) const {
    if (full_ == 1) return 1;
    const int k = probe_step(iter);
    if (k >= 0) return k < 3 ? full_ : 1;
    return chosen_;
}

void TeamChoice::record(int iter, double seconds) {
    const int k = probe_step(iter);
    // The first iteration on a new team size pays for moving the data between the cores (a single
    // thread then reads everything its partner wrote); only the next two show the size itself.
    if (full_ == 1 || k < 0 || k % 3 == 0) return;
    double& best = k < 3 ? best_full_ : best_one_;
    best = k % 3 == 1 ? seconds : (seconds < best ? seconds : best);
    if (k == trial_length - 1) chosen_ = best_one_ < best_full_ ? 1 : full_;
}

void iterate_with_team_choice(int count, const std::function<void(int)>& iteration) {
    iterate_with_team_choice_until(count, [&](int iter) {
        iteration(iter);
        return false;
    });
}

int iterate_with_team_choice_until(int count, const std::function<bool(int)>& iteration) {
    int iter = 1;
    if constexpr (straightforward_build) {
        for (; iter <= count; ++iter)
            if (iteration(iter)) return iter;
        return count < 0 ? 0 : count;
    }
    const int saved = omp_get_max_threads();
    TeamChoice choice(saved);
    for (; iter <= count; ++iter) {
        omp_set_num_threads(choice.threads_for(iter));
        const auto t0 = std::chrono::steady_clock::now();
        const bool stop = iteration(iter);
        choice.record(iter, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (stop) break;
    }
    omp_set_num_threads(saved);
    if (iter <= count) return iter;
    return count < 0 ? 0 : count;
}
