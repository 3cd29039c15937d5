// Default team size on a machine shared with other processes.
#include "processor_load.hpp"

#include <omp.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

int runnable_others(std::string_view text) {
    // Skip the three load averages.
    std::size_t pos = 0;
    for (int field = 0; field < 3; ++field) {
        const std::size_t blank = text.find(' ', pos);
        if (blank == std::string_view::npos) return -1;
        pos = blank + 1;
    }
    const std::size_t slash = text.find('/', pos);
    if (slash == std::string_view::npos) return -1;
    int runnable = 0;
    const char* first = text.data() + pos;
    const char* last = text.data() + slash;
    const auto [end, err] = std::from_chars(first, last, runnable);
    if (err != std::errc() || end != last || runnable < 1) return -1;
    return runnable - 1;
}

int processors_free_of_load(int processors, int others) {
    if (processors < 1) return 1;
    if (others < 0) return processors;
    const int free = processors - others;
    return free < 1 ? 1 : (free > processors ? processors : free);
}

void fit_default_team_to_load() {
    const char* user = std::getenv("OMP_NUM_THREADS");
    if (user != nullptr && *user != '\0') return;
    char text[128] = {};
    std::size_t n = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
    }
    const int others = n > 0 ? runnable_others(std::string_view(text, n)) : -1;
    const int team = processors_free_of_load(omp_get_num_procs(), others);
    if (team < omp_get_max_threads()) omp_set_num_threads(team);
}
