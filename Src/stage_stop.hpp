// The convergence stop of an iterating stage: with a tolerance, the stage ends after the first
// iteration at which the changes of E over that iteration and the four before it are all below
// the tolerance. The change over iteration i is E(i) - E(i-1) within the stage, so the earliest
// stop is after iteration 6.
#pragma once

#include <string>
#include <string_view>

class EnergyWatch {
  public:
    // tolerance <= 0: never settled (the stage runs its full count).
    explicit EnergyWatch(double tolerance);

    // E of the iteration just done; true when the stage may end after it.
    bool settled_after(double energy);
    bool converged() const { return converged_; }

    static constexpr int changes = 5;

  private:
    double tolerance_;
    double last_[changes + 1] = {};
    int seen_ = 0;
    bool converged_ = false;
};

// The line a stage with a tolerance writes when it ends (leading blank included):
// " <stage> stopped after <done> of <count> iterations: converged to <tol> MeV" or
// "...: not converged to <tol> MeV".
std::string stage_stop_line(std::string_view stage, int done, int count, bool converged, double tolerance);
