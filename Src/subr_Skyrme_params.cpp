// The table of Skyrme parameter sets.
#include "subr_Skyrme_params.hpp"

#include <iterator>
#include <string_view>

#include "fortran_format.hpp"
#include "fortran_io.hpp"

namespace {

// One table row: the name that skyrme_params compares against, and the ten parameters in the order
// builtin_force_row copies them out.
struct ForceRow {
    std::string_view name;
    double alpha, t0, t1, t2, t3, x0, x1, x2, x3, W0;
};

// Searched in this order; the first match wins.
constexpr ForceRow force_table[] = {
    {"SI", 1.0, -1057.3, 235.9, -100.0, 14463.5, 0.56, 0.0, 0.0, 1.0, 120.0},
    {"SII", 1.0, -1169.9, 585.6, -27.1, 9331.1, 0.34, 0.0, 0.0, 1.0, 105.0},
    {"SIII", 1.0, -1128.75, 395.0, -95.0, 14000.0, 0.45, 0.0, 0.0, 1.0, 120.0},
    {"SLy4", 1.0 / 6.0, -2488.91, 486.818, -546.395, 13777.0, 0.834, -0.344, -1.0, 1.354, 123.0},
    {"SkMs", 1.0 / 6.0, -2645.0, 410.0, -135.0, 15595.0, 0.09, 0.0, 0.0, 0.0, 130.0},
    {"T", 1.0 / 3.0, -1788.9, 301.5, 502.5, 12764.0, 0.353, -2.5, -1.7, 0.475, 130.0},
    // Lattice-QCD based set: no spin-orbit term, negative t1.
    {"LQCD_K13840", 1.0 / 6.0, -1029.1285701330166, -46.96765120330295, 0.0, 5739.378637356993, 0.14098524559928963,
     0.2870698051664302, 0.0, 0.05514741592722829, 0.0},
};

// Character comparison with blank padding: trailing blanks do not count, leading ones do.
bool same_padded(std::string_view a, std::string_view b) {
    while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
    while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
    // Trimming only the right end means "SLy4  " matches "SLy4" but " SLy4" does not.
    return a == b;
}

}  // namespace

void skyrme_params(std::string_view force, double& alpha, double& t0, double& t1, double& t2, double& t3, double& x0,
                   double& x1, double& x2, double& x3, double& W0) {
    // Rows are tried in table order, and the first row whose name matches supplies every output.
    for (const ForceRow& row : force_table) {
        if (!same_padded(force, row.name)) continue;
        alpha = row.alpha;
        t0 = row.t0;
        t1 = row.t1;
        t2 = row.t2;
        t3 = row.t3;
        x0 = row.x0;
        x1 = row.x1;
        x2 = row.x2;
        x3 = row.x3;
        W0 = row.W0;
        // Returning here means the stop call below is reached only when no row matched.
        return;
    }
    // None of the ten outputs has been written when execution gets here.
    ftn::stop_run(ftn::ld("Wrong input in subr_skyrme_params."), ftn::exit_refused);
}

bool builtin_force_row(int k, std::string_view& name, double (&params)[10]) {
    // k is 0-based. A negative k, or one at or past the table size, gives false and leaves name
    // and params untouched.
    if (k < 0 || k >= static_cast<int>(std::size(force_table))) return false;
    const ForceRow& row = force_table[k];
    name = row.name;
    // Packed in the header's order, so params[0] is alpha and params[9] is W0.
    const double values[10] = {row.alpha, row.t0, row.t1, row.t2, row.t3, row.x0, row.x1, row.x2, row.x3, row.W0};
    for (int i = 0; i < 10; ++i) params[i] = values[i];
    return true;
}
