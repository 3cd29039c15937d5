// Modified Broyden mixing (D.D. Johnson, Phys. Rev. B 38, 12807 (1988)) of the input and output of a
// self-consistent map x -> F(x): from the vector an iteration started from and the one it produced,
// the vector the next iteration starts from. A history of the last few differences of inputs and
// residuals F(x) - x builds an approximate inverse Jacobian; the first step, and the part of the
// residual the history does not cover, is linear mixing with weight alpha.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

struct BroydenSettings {
    double alpha = 0.5;  // weight of the residual in a linear step
    int history = 7;     // differences kept
    double w0 = 0.01;    // regularisation of the small linear system (Johnson's w0)
};

// What the mixer keeps from one iteration to the next, for vectors of one length.
struct BroydenHistory {
    BroydenSettings settings;
    std::size_t n = 0;
    int steps = 0;
    std::vector<double> last_input, last_residual;
    std::deque<std::vector<double>> dF, dV;  // normalised differences of residuals and inputs
    double residual = 0.0;                   // the largest |F(x) - x| of the last call
};

// Starts a history for vectors of length n.
BroydenHistory broyden_history(std::size_t n, const BroydenSettings& settings);

// The next input from this iteration's input and output (n values each); next may be the storage
// of input. Every sum runs in index order on the calling thread, so the result does not depend on
// the number of threads. Returns false, leaving next unchanged, when a value of input or output is
// not finite.
bool broyden_mix(BroydenHistory& h, const double* input, const double* output, double* next);

// What --mixing asks for: linear (the default: the density matrices and the orbitals mixed with
// fixed weights) or broyden, with the first steps of the two stages and the history length.
struct MixingSettings {
    bool broyden = false;
    bool given_values = false;
    double alpha_basis = 0.5;  // the density matrices of the oscillator-basis stage
    double alpha_rk = 0.5;     // the mean fields of the coordinate-space stage
    int history = 7;
};

// Reads the value of --mixing ("linear", "broyden" or "broyden=AB,AR[,M]"); an empty return means
// accepted, otherwise the reason in one line.
std::string read_mixing_option(std::string_view value, MixingSettings& s);
// The file-name mark of a Broyden run: "_mixB", with the values when given ("_mixB0.7_0.4_5").
std::string mixing_mark(const MixingSettings& s);

// The watch over a stage mixed by Broyden's method. True when the mixing has to give way to linear
// mixing: a residual that is not finite, one that grew five times running, one above 1000 times the
// smallest so far, or ten iterations running without a new smallest one while it is still above
// 1e-9 (Broyden's method gains nothing there; near convergence the residual is rounding).
struct DivergenceWatch {
    double smallest = 0.0;
    double last = 0.0;
    int growing = 0;
    int stalled = 0;
    int seen = 0;
    bool diverged(double residual);
};
