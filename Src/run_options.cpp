// Options before the positional arguments.
#include "run_options.hpp"

#include "decimal_text.hpp"

#include "subr_Skyrme_params.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// Whole text as a decimal integer (optional sign); false on anything else or on overflow.
bool whole_integer(std::string_view s, int& out) {
    if (s.empty()) return false;
    std::size_t k = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    // A sign alone is refused, and so is any text of more than nine digits. Nine digits stay below
    // 10^9, so v can never leave the int range and no separate overflow test is needed. The cost
    // is that "1234567890" is refused as well.
    if (k == s.size() || s.size() - k > 9) return false;
    long v = 0;
    for (std::size_t i = k; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    // The sign is applied only after all digits are read, so "-0" gives 0. out is written only on
    // success.
    out = static_cast<int>(s[0] == '-' ? -v : v);
    return true;
}

// Whole text as a finite real in decimal form; false on anything else.
bool whole_real(std::string_view s, double& out) { return decimal_number(s, out); }

}  // namespace

// k is always the index of the next unread argument, and it ends as first_positional. Every
// problem returns at once, with the options read up to that point left in scan.options.
OptionScan scan_run_options(int argc, const char* const* argv) {
    OptionScan scan;
    std::vector<std::string_view> seen;  // names of the options read so far
    int k = 1;
    while (k < argc) {
        const std::string_view arg = argv[k];
        // The "--" is consumed itself, so the argument after it counts as positional even when it
        // starts with "--".
        if (arg == "--") {
            ++k;
            break;
        }
        // A lone "-", a bare "--x" of two characters, or anything without the leading "--" ends
        // the scan. That argument becomes the first positional one.
        if (arg.size() < 3 || arg.substr(0, 2) != "--") break;
        const std::string_view body = arg.substr(2);
        // With no '=' the result of find is npos, and substr(0, npos) keeps the whole body. For
        // example, "--mesh=2" gives name "mesh" and "--mesh" gives name "mesh".
        const std::size_t eq = body.find('=');
        const std::string_view name = body.substr(0, eq);
        // Messages show only the option name, never the text after '='.
        const std::string option = "--" + std::string(name);
        // k is moved past the option first, so that argv[k] below is the separate value, if there
        // is one.
        ++k;
        // The options of the nucleus report their problems alone, as one line on standard error.
        const bool nucleus_option = name == "nucleus" || name == "occupation" || name == "partial-waves" ||
                                    name == "pairing" || name == "block" || name == "mixing";
        // Every option is given at most once: a second value would silently replace the first.
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            scan.problem = "option " + option + " is given twice";
            // Only a repeated nucleus option is reported alone; any other repeat is reported as a
            // general problem.
            scan.problem_alone = nucleus_option;
            return scan;
        }
        seen.push_back(name);
        // These two flags never take the following argument. A value attached with '=' is refused.
        if (name == "help" || name == "no-results-file") {
            if (eq != std::string_view::npos) {
                scan.problem = "option " + option + " takes no value";
                return scan;
            }
            if (name == "help")
                scan.options.help = true;
            else
                scan.options.results_file = false;
            continue;
        }
        // The name check comes after the duplicate check, so an unknown option given twice is
        // reported as "given twice".
        if (name != "forces" && name != "tolerance" && name != "mesh" && name != "quadrature" && !nucleus_option) {
            scan.problem = "unknown option " + option;
            return scan;
        }
        std::string_view value;
        // "--forces=" yields an empty value, which the forces and occupation branches refuse. The
        // separate form takes the next argument whatever it is, even one starting with "--".
        if (eq != std::string_view::npos) {
            value = body.substr(eq + 1);
        } else {
            // The option was the last argument, so no value follows it.
            if (k >= argc) {
                scan.problem = "option " + option + " needs a value";
                return scan;
            }
            value = argv[k++];
        }
        if (nucleus_option) {
            RunOptions& o = scan.options;
            // Set before parsing, so every early return in this branch reports alone. It is
            // cleared again once the value is accepted.
            scan.problem_alone = true;
            if (name == "pairing" || name == "block" || name == "mixing") {
                // The three readers return an empty text on success and their message otherwise.
                scan.problem = name == "pairing" ? read_pairing_option(value, o.pairing)
                               : name == "block" ? read_block_option(value, o.pairing)
                                                 : read_mixing_option(value, o.mixing);
                if (!scan.problem.empty()) return scan;
            } else if (name == "nucleus") {
                o.nucleus_set = true;
                o.nucleus = std::string(value);
            } else if (name == "occupation") {
                if (value.empty()) {
                    scan.problem = "option --occupation needs a value: energy or table";
                    return scan;
                }
                o.occupation = std::string(value);
            } else if (!whole_integer(value, o.partial_waves) || o.partial_waves < 1) {
                o.partial_waves = 0;
                scan.problem = "option --partial-waves: \"" + std::string(value) + "\" is not a positive whole number";
                return scan;
            }
            scan.problem_alone = false;
        } else if (name == "forces") {
            if (value.empty()) {
                scan.problem = "option --forces needs a file name";
                return scan;
            }
            scan.options.forces_file = std::string(value);
        } else if (name == "tolerance") {
            double tol = 0.0;
            // !(tol > 0.0) refuses zero and negative values alike.
            if (!whole_real(value, tol) || !(tol > 0.0)) {
                scan.problem = "option --tolerance: \"" + std::string(value) + "\" is not a positive number [MeV]";
                return scan;
            }
            scan.options.tolerance_set = true;
            scan.options.tolerance = tol;
        } else if (name == "quadrature") {
            if (value == "gauss") {
                scan.options.quadrature = RadialQuadrature::gauss;
            } else if (value == "simpson") {
                scan.options.quadrature = RadialQuadrature::simpson;
            } else {
                scan.problem = "option --quadrature: \"" + std::string(value) + "\" is not gauss or simpson";
                return scan;
            }
        } else {
            // The only name left here is mesh.
            int mesh = 0;
            if (!whole_integer(value, mesh) || mesh < 1 || mesh > mesh_factor_max) {
                scan.problem = "option --mesh: \"" + std::string(value) + "\" is not an integer from 1 to " +
                               std::to_string(mesh_factor_max);
                return scan;
            }
            scan.options.mesh = mesh;
        }
    }
    // Reached after a non-option argument, after "--", or at the end of argv.
    scan.first_positional = k;
    return scan;
}

std::string option_help_lines(bool with_nucleus) {
    const std::string nucleus =
        with_nucleus
            ? "  --nucleus NUC     the nucleus: a row key of data/nuclei.tsv (Kilvo, 208Pb), 120Sn, Sn120 or Z,N\n"
              "  --occupation R    energy (filling by single-particle energy) or table (a row's orbitals; the\n"
              "                    default for a row key)\n"
              "  --partial-waves K the first K partial waves s1/2, p1/2, ... (default: as the nucleus needs)\n"
            : "";
    const std::string pairing =
        "  --pairing MODE    BCS pairing: gap (Delta = 12/sqrt(A) MeV), gap=DP,DN [MeV], G (G = 20/A MeV) or\n"
        "                    G=GP,GN [MeV] (files gain _pairD or _pairG)\n"
        "  --block q:LABEL   the level an odd kind blocks, e.g. n:0h11/2 (default: lowest quasi-particle energy)\n"
        "  --mixing MODE     linear (default) or broyden[=AB,AR[,M]]: Broyden mixing of the density matrices and\n"
        "                    of the mean fields, first steps AB, AR, history M (files gain _mixB)\n";
    // The text ends without a new line, because builtin_forces_line begins with one.
    return "options (before the seven arguments; --name value or --name=value):\n" + nucleus + pairing +
           "  --help            print this text and exit\n"
           "  --forces FILE     also accept the Skyrme sets of FILE (name t0 t1 t2 t3 x0 x1 x2 x3 W0 alpha J2)\n"
           "  --tolerance TOL   end each stage once E changed by less than TOL [MeV] in five iterations running\n"
           "  --mesh K          coordinate mesh with K times the steps, K = 1..16 (files gain _meshK)\n"
           "  --quadrature Q    radial integrals of the coordinate-space stage: gauss (96-point rule, the\n"
           "                    default) or simpson (on the mesh points; files gain _simpson)\n"
           "  --no-results-file write only the structure file and the log, no <stem>.json" +
           builtin_forces_line();
}

std::string builtin_forces_line() {
    // Every set of the built-in table, in its order (the usage line names only the first five).
    std::string line = "\nbuilt-in forces (Force):";
    std::string_view name;
    double params[10];
    // builtin_force_row reports false past the last row, which ends the loop. params receives each
    // row's numbers but is not used here.
    for (int k = 0; builtin_force_row(k, name, params); ++k) {
        line += ' ';
        line += name;
    }
    return line;
}
