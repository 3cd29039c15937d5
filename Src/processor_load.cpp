// Default team size on a machine shared with other processes.
#include "processor_load.hpp"

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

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
    // The runnable count sits between the fourth field's start and the '/'; it must fill that span
    // and be at least 1, since the reader counts itself: "3/412" gives 2 others.
    int runnable = 0;
    const char* first = text.data() + pos;
    const char* last = text.data() + slash;
    const auto [end, err] = std::from_chars(first, last, runnable);
    if (err != std::errc() || end != last || runnable < 1) return -1;
    return runnable - 1;
}

double minute_load(std::string_view text) {
    const std::size_t blank = text.find(' ');
    // A blank at position 0 means an empty first field; !(load >= 0.0) also refuses a NaN.
    if (blank == 0 || blank == std::string_view::npos) return -1.0;
    double load = -1.0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + blank, load);
    if (err != std::errc() || end != text.data() + blank || !(load >= 0.0)) return -1.0;
    return load;
}

bool task_runnable(std::string_view text) {
    // The last ')' is taken so that a name holding parentheses is passed over; the state letter is
    // two characters after it.
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos || close + 2 >= text.size() || text[close + 1] != ' ') return false;
    return text[close + 2] == 'R';
}

int processors_free_of_load(int processors, int others) {
    if (processors < 1) return 1;
    if (others < 0) return processors;
    // Clamped to 1..processors: 8 processors with 3 others give 5, and with 10 others give 1.
    const int free = processors - others;
    return free < 1 ? 1 : (free > processors ? processors : free);
}

namespace {

// The first bytes of a file (at most size - 1), or 0 when it cannot be read.
std::size_t read_start(const char* path, char* text, std::size_t size) {
    std::size_t n = 0;
    if (std::FILE* f = std::fopen(path, "r")) {
        // Reading at most size - 1 bytes into the zeroed buffer keeps a terminating zero after the
        // text.
        n = std::fread(text, 1, size - 1, f);
        std::fclose(f);
    }
    return n;
}

}  // namespace

void fit_default_team_to_load() {
    const char* user = std::getenv("OMP_NUM_THREADS");
    // A non-empty OMP_NUM_THREADS leaves the runtime's default untouched.
    if (user != nullptr && *user != '\0') return;
    char text[128] = {};
    const std::size_t n = read_start("/proc/loadavg", text, sizeof text);
    int others = n > 0 ? runnable_others(std::string_view(text, n)) : -1;
    if (others > 0) {
        char stat[512] = {};
        const std::string path = "/proc/" + std::to_string(getppid()) + "/stat";
        const std::size_t m = read_start(path.c_str(), stat, sizeof stat);
        // The parent process, runnable while it starts the run, is not counted; then the others
        // are capped at the rounded one-minute load: 4 others with a runnable parent and a load of
        // 1.4 leave 1.
        if (m > 0 && task_runnable(std::string_view(stat, m))) --others;
        const double average = minute_load(std::string_view(text, n));
        if (average >= 0.0) others = std::min(others, static_cast<int>(std::lround(average)));
    }
    const int team = processors_free_of_load(omp_get_num_procs(), others);
    // The team is only ever lowered from the runtime's default, never raised.
    if (team < omp_get_max_threads()) omp_set_num_threads(team);
}
