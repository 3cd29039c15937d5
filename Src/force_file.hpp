// Skyrme parameter sets read from a text file, beside the built-in table.
//
// One set per line, blank-separated columns:
//   name  t0  t1  t2  t3  x0  x1  x2  x3  W0  alpha  J2
// alpha may be written as a fraction p/q (1/6 is the double nearest to 1.0/6.0); J2 is "on" or
// "off" (off: the spin-current J^2 terms are left out of the functional). Optional columns after
// J2 give the conventions the set was fitted in, each as key=value:
//   mass=MP,MN     nucleon masses [MeV] (hbar^2/2m = (hbar c)^2 / 2m); default 939,939
//   com=on|off     the one-body centre-of-mass correction, the factor (1 - 1/A) on the kinetic
//                  energy; default on
//   pairD=DP,DN    the gaps --pairing gap uses [MeV]; "12/sqrtA" scales with the nucleus
//   pairG=GP,GN    the strengths --pairing G uses [MeV]; "20/A" scales with the nucleus
// Everything from a "#" to the end of the line is a comment; blank lines are skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pairing.hpp"

struct SkyrmeSet {
    std::string name;
    double alpha = 0.0, t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0, x0 = 0.0, x1 = 0.0, x2 = 0.0, x3 = 0.0, W0 = 0.0;
    bool j2 = true;
    // The conventions of the fit (optional columns): masses, centre-of-mass factor, pairing.
    double mass_p = 939.0, mass_n = 939.0;
    bool com = true;
    ForcePairing pairing;
};

// The sets of a file, or the first problem found: one line naming the file, the line and the
// field ("forces.tsv, line 4, field 3 (t1): ...").
struct ForceFileContents {
    std::vector<SkyrmeSet> sets;
    std::string problem;
};

// Parses the text of a forces file; `file` names it in the problem line. A name longer than 20
// characters, a name given twice, or a name of the built-in table with other parameters (or J2
// off) is a problem too.
ForceFileContents parse_force_file(std::string_view text, std::string_view file);
// Reads and parses the file at `path` (a file that cannot be read is a problem as well).
ForceFileContents read_force_file(const std::string& path);

// The set of that name, built-in sets first, then those of the file; nullptr when there is none.
// Names compare as blank-padded texts (trailing blanks do not count).
const SkyrmeSet* find_skyrme_set(std::string_view name, const std::vector<SkyrmeSet>& file_sets);
// The built-in sets, in their table order.
const std::vector<SkyrmeSet>& builtin_skyrme_sets();

// Start-up with a forces file: fills skyrme_parameter, spin_current, mass, centre_of_mass and
// force_pairing from the named set. A file
// problem ends the run with its line; an unknown name with " Wrong input in subr_skyrme_params."
// and a second line listing the sets there are (status 2 for both, before any file is opened).
void skyrme_params_with_file(std::string_view force, const std::string& path);
