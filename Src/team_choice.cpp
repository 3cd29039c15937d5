// Team size of an iterating stage, chosen by timing its iterations.
#include "team_choice.hpp"

#include <omp.h>

#include <chrono>

TeamChoice::TeamChoice(int full) : full_(full < 1 ? 1 : full), chosen_(full < 1 ? 1 : full) {}

bool TeamChoice::probing(int iter, int& which) const {
    // Iterations 2-5, and four iterations from every multiple of `reprobe` on: full, one, full, one.
    const int start = iter < reprobe ? 2 : iter / reprobe * reprobe;
    const int k = iter - start;
    if (iter < 2 || k < 0 || k > 3) return false;
    which = k % 2;
    return true;
}

int TeamChoice::threads_for(int iter) const {
    if (full_ == 1) return 1;
    if (iter < 2) return full_;
    int which = 0;
    if (probing(iter, which)) return which == 0 ? full_ : 1;
    return chosen_;
}

void TeamChoice::record(int iter, double seconds) {
    int which = 0;
    if (full_ == 1 || !probing(iter, which)) return;
    const int start = iter < reprobe ? 2 : iter / reprobe * reprobe;
    const int k = iter - start;
    double& best = which == 0 ? best_full_ : best_one_;
    best = k < 2 ? seconds : (seconds < best ? seconds : best);
    if (k == 3) chosen_ = best_one_ < best_full_ ? 1 : full_;
}

void iterate_with_team_choice(int count, const std::function<void(int)>& iteration) {
#ifdef SHF_REFERENCE_PATH
    for (int iter = 1; iter <= count; ++iter) iteration(iter);
#else
    const int saved = omp_get_max_threads();
    TeamChoice choice(saved);
    for (int iter = 1; iter <= count; ++iter) {
        omp_set_num_threads(choice.threads_for(iter));
        const auto t0 = std::chrono::steady_clock::now();
        iteration(iter);
        choice.record(iter, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    omp_set_num_threads(saved);
#endif
}
