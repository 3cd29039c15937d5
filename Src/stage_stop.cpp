// Convergence stop of a stage.
#include "stage_stop.hpp"

#include <cmath>
#include <cstdio>

EnergyWatch::EnergyWatch(double tolerance) : tolerance_(tolerance) {}

bool EnergyWatch::settled_after(double energy) {
    if (!(tolerance_ > 0.0)) return false;
    // Slides the window of the last six energies one place, oldest first, so the newest lands in
    // last_[5].
    for (int k = 0; k < changes; ++k) last_[k] = last_[k + 1];
    last_[changes] = energy;
    // Five changes need six energies, so the first five calls only fill the window.
    if (++seen_ <= changes) return false;
    // A NaN change fails the comparison and keeps the stage running.
    for (int k = 0; k < changes; ++k)
        if (!(std::fabs(last_[k + 1] - last_[k]) < tolerance_)) return false;
    converged_ = true;
    return true;
}

std::string stage_stop_line(std::string_view stage, int done, int count, bool converged, double tolerance) {
    char line[200];
    std::snprintf(line, sizeof line, " %.*s stopped after %d of %d iterations: %sconverged to %.1E MeV",
                  static_cast<int>(stage.size()), stage.data(), done, count, converged ? "" : "not ", tolerance);
    return line;
}
