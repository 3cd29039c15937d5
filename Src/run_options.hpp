// Options that may precede the seven positional arguments, in the GNU forms "--name value" and
// "--name=value". Without any option a run is exactly what the seven arguments make it.
#pragma once

#include <string>

#include "broyden.hpp"
#include "pairing.hpp"

struct RunOptions {
    bool help = false;
    std::string forces_file;  // empty: only the built-in sets
    bool tolerance_set = false;
    double tolerance = 0.0;   // [MeV], > 0 when set
    int mesh = 1;             // steps of the coordinate mesh in units of the standard ones (1..16)
    bool results_file = true; // write <stem>.json beside the two files
    // The nucleus of shf: --nucleus NUC, --occupation RULE, --partial-waves K (0: not given).
    bool nucleus_set = false;
    std::string nucleus;
    std::string occupation;
    int partial_waves = 0;
    // Pairing: --pairing MODE and --block q:LABEL (pairing.mode none: not given).
    PairingSettings pairing;
    // --mixing linear|broyden[=AB,AR[,M]]
    MixingSettings mixing;
};

inline constexpr int mesh_factor_max = 16;

// Result of reading the options: the options, the index in argv of the first positional argument,
// and, when the options cannot be used, the problem in one line (without a leading blank). A
// problem of the nucleus options is reported alone, as one line on standard error.
struct OptionScan {
    RunOptions options;
    int first_positional = 1;
    std::string problem;
    bool problem_alone = false;
};

// Reads options from argv[1] on, up to the first argument that does not start with "--" (or just
// after an argument "--"). Never exits; a problem is reported through OptionScan::problem. An option
// given twice is a problem, whatever its values.
OptionScan scan_run_options(int argc, const char* const* argv);

// One line per option, as --help prints them after the usage lines (with_nucleus adds the options
// of shf), then the line of the built-in forces.
std::string option_help_lines(bool with_nucleus = false);
// "\nbuilt-in forces (Force): SI SII ...": every set of the built-in table.
std::string builtin_forces_line();
