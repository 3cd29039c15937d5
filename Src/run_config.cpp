// Start-up of a run: the seven arguments are captured at their fixed widths, converted in free
// format as a Fortran list-directed read does, checked, and turned into the output file names.
#include "run_config.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fortran_format.hpp"
#include "force_file.hpp"
#include "fortran_io.hpp"
#include "run_options.hpp"
#include "shf_common.hpp"
#include "subr_Skyrme_params.hpp"

namespace {

// A value ends at a blank, a tab, a comma or a slash; the comma and slash also mark a null value
// when they come first.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_separator(char c) { return is_blank(c) || c == ',' || c == '/'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sign(char c) { return c == '+' || c == '-'; }

// Lowers only the ASCII capitals A to Z, so the comparison does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (lower(a[k]) != lower(b[k])) return false;
    return true;
}

// Skips leading blanks and isolates the text of the first value, without an "r*" repeat count.
ItemStatus isolate_value(std::string_view field, std::string_view& value) {
    // Example: the field "  1.8,2" skips two blanks and isolates "1.8"; a field of only blanks is
    // empty, and a field whose first non-blank is ',' or '/' is a null value.
    std::size_t p = 0;
    while (p < field.size() && is_blank(field[p])) ++p;
    if (p == field.size()) return ItemStatus::empty;
    if (field[p] == ',' || field[p] == '/') return ItemStatus::null_value;
    std::size_t q = p;
    while (q < field.size() && !is_separator(field[q])) ++q;
    std::string_view v = field.substr(p, q - p);

    // A repeat count "r*" is checked and dropped: "3*5" gives "5"; "0*5", "*5", "a*5" and a count
    // of more than nine digits are bad forms.
    const std::size_t star = v.find('*');
    if (star != std::string_view::npos) {
        const std::string_view count = v.substr(0, star);
        if (count.empty() || count.size() > 9) return ItemStatus::bad_form;
        bool nonzero = false;
        for (const char c : count) {
            if (!is_digit(c)) return ItemStatus::bad_form;
            nonzero = nonzero || c != '0';
        }
        if (!nonzero) return ItemStatus::bad_form;
        v = v.substr(star + 1);
        if (v.empty()) return ItemStatus::null_value;  // "r*" stands for r null values
    }
    value = v;
    return ItemStatus::ok;
}

// Flushes standard output first so that the error line follows whatever the run has already
// printed; the exit status is 2, as for the other refusals.
[[noreturn]] void conversion_failure(int position, std::string_view name, const char* argument, ItemStatus status,
                                     bool integer) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error: argument %d (%.*s) \"%s\": %s\n", position, static_cast<int>(name.size()),
                 name.data(), argument, item_status_text(status, integer).c_str());
    std::fflush(stderr);
    std::exit(2);
}

// A refused nucleus option: one line on standard error, status 2, before any file exists.
[[noreturn]] void refuse_alone(const std::string& problem) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s\n", problem.c_str());
    std::fflush(stderr);
    std::exit(2);
}

// The nucleus of the run: the program's own row, or what the options of shf name.
NucleusChoice choose_nucleus(const RunOptions& o, std::string_view fixed_key) {
    // With a fixed nucleus, the options that name a nucleus belong to shf and are refused, the
    // first found in the order --nucleus, --occupation, --partial-waves.
    if (!fixed_key.empty()) {
        const char* given = o.nucleus_set ? "--nucleus" : !o.occupation.empty() ? "--occupation"
                                                        : o.partial_waves != 0  ? "--partial-waves"
                                                                                : nullptr;
        if (given != nullptr)
            refuse_alone("option " + std::string(given) + " is an option of shf; this program computes " +
                         std::string(fixed_key) + " only");
        NucleusChoice c = nucleus_of_row(*find_nucleus(fixed_key));
        // A paired run raises the row's block count and smallest ndim to at least what the shells
        // of Z and N need, and never lowers them.
        if (o.pairing.mode != PairingMode::none) {
            // Paired, the row's levels are filled by energy, with the partial waves of its shells.
            c.occupation = OccupationRule::energy;
            c.nlj = std::max(c.nlj, blocks_default(c.Z, c.N));
            c.ndim_min = std::max(c.ndim_min, smallest_ndim_by_shells(c.Z, c.N));
        }
        return c;
    }
    if (!o.nucleus_set) refuse_alone("shf needs --nucleus NUC: a row key of data/nuclei.tsv (Kilvo, 208Pb), an isotope (120Sn, Sn120) or Z,N (50,70)");
    const bool paired = o.pairing.mode != PairingMode::none;
    // A paired run refuses a table occupation; with no --occupation given it asks the resolver for
    // "energy".
    if (paired && o.occupation == "table")
        refuse_alone("option --pairing fills the levels by energy; it cannot go with --occupation table");
    const NucleusResolution r =
        resolve_nucleus({o.nucleus, paired && o.occupation.empty() ? "energy" : o.occupation, o.partial_waves});
    if (!r.problem.empty()) refuse_alone(r.problem);
    return r.choice;
}

// --block names a level of the pairing space of an odd kind of a paired run.
void check_block(const RunOptions& o, const NucleusChoice& c) {
    const PairingSettings& p = o.pairing;
    // block_kind 0 means no --block was given; 1 selects the protons, any other value the
    // neutrons.
    if (p.block_kind == 0) return;
    const std::string option = "option --block " + p.block_label + ": ";
    if (p.mode == PairingMode::none) refuse_alone(option + "a level is blocked only with --pairing");
    const int particles = p.block_kind == 1 ? c.Z : c.N;
    const char* kind = p.block_kind == 1 ? "protons" : "neutrons";
    if (particles % 2 == 0)
        refuse_alone(option + "the " + kind + " are even (" + std::to_string(particles) + "); only an odd kind blocks a level");
    // Searches every orbital of the shells 0..last for the blocked i and lj; the outer loop stops
    // at the first shell that contains it.
    const int last = shell_of_last(particles);
    bool in_space = false;
    for (int s = 0; s <= last && !in_space; ++s) {
        std::string_view list = spin_orbit_shells[s].orbitals;
        Orbital orb{};
        while (next_orbital(list, orb) == OrbitalParse::orbital)
            in_space = in_space || (orb.i == p.block_i && orb.lj == p.block_lj);
    }
    if (!in_space)
        refuse_alone(option + "not in the pairing space of the " + kind + " (the shells up to " +
                     std::to_string(spin_orbit_shells[last].closure) + " nucleons)");
}

}  // namespace

std::string occupation_mark(const NucleusChoice& choice) {
    return choice.occupation == OccupationRule::energy ? "_occE" : "";
}

std::string partial_waves_mark(int partial_waves) {
    return partial_waves > 0 ? "_pw" + std::to_string(partial_waves) : "";
}

// Example: "-2147483648" is accepted as INT_MIN because the magnitude may reach INT_MAX + 1, while
// "2147483648" passes the digit loop and is refused at the range check as overflow.
ItemStatus read_integer_item(std::string_view field, int& value) {
    std::string_view v;
    const ItemStatus s = isolate_value(field, v);
    if (s != ItemStatus::ok) return s;

    std::size_t k = 0;
    const bool negative = v[0] == '-';
    if (is_sign(v[0])) ++k;
    // A sign alone, "+" or "-", has no digits and is a bad form.
    if (k == v.size()) return ItemStatus::bad_form;
    long long magnitude = 0;
    bool too_large = false;
    for (; k < v.size(); ++k) {
        if (!is_digit(v[k])) return ItemStatus::bad_form;
        // Once the magnitude passes INT_MAX + 1 it stops growing, so the long long never
        // overflows, but the remaining characters are still checked: "99999999999x" is a bad form,
        // not an overflow.
        if (!too_large) {
            magnitude = magnitude * 10 + (v[k] - '0');
            too_large = magnitude > static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (too_large) return ItemStatus::overflow;
    const long long result = negative ? -magnitude : magnitude;
    if (result > INT_MAX || result < INT_MIN) return ItemStatus::overflow;
    value = static_cast<int>(result);
    return ItemStatus::ok;
}

// Converts a Fortran real: "1.8D-2" becomes "1.8e-2", 0.018; "1.5+3" (sign straight after the
// mantissa) becomes "1.5e+3"; ".5" and "5." are accepted, "." and "e3" are not.
ItemStatus read_real_item(std::string_view field, double& value) {
    std::string_view v;
    const ItemStatus s = isolate_value(field, v);
    if (s != ItemStatus::ok) return s;

    // Infinity and NaN are real forms of the input layer, but no run can use them.
    std::string_view unsigned_part = is_sign(v[0]) ? v.substr(1) : v;
    if (equals_ignoring_case(unsigned_part, "inf") || equals_ignoring_case(unsigned_part, "infinity") ||
        equals_ignoring_case(unsigned_part, "nan") ||
        (unsigned_part.size() > 4 && equals_ignoring_case(unsigned_part.substr(0, 4), "nan(") &&
         unsigned_part.back() == ')'))
        return ItemStatus::not_finite;

    // Normalise to the C form [sign]digits[.digits][e[sign]digits] for the conversion.
    std::string text;
    std::size_t k = 0;
    if (is_sign(v[k])) text.push_back(v[k++]);
    int mantissa_digits = 0;
    while (k < v.size() && is_digit(v[k])) {
        text.push_back(v[k++]);
        ++mantissa_digits;
    }
    if (k < v.size() && v[k] == '.') {
        text.push_back(v[k++]);
        while (k < v.size() && is_digit(v[k])) {
            text.push_back(v[k++]);
            ++mantissa_digits;
        }
    }
    // The mantissa needs at least one digit before or after the point.
    if (mantissa_digits == 0) return ItemStatus::bad_form;
    if (k < v.size()) {
        const char c = lower(v[k]);
        if (c == 'e' || c == 'd' || c == 'q') {
            ++k;
            text.push_back('e');
            if (k < v.size() && is_sign(v[k])) text.push_back(v[k++]);
        } else if (is_sign(c)) {
            text.push_back('e');
            text.push_back(v[k++]);
        } else {
            return ItemStatus::bad_form;
        }
        int exponent_digits = 0;
        while (k < v.size() && is_digit(v[k])) {
            text.push_back(v[k++]);
            ++exponent_digits;
        }
        // The exponent needs at least one digit and must end the value; "1.8e" and "1.8e2x" are
        // bad forms.
        if (exponent_digits == 0 || k != v.size()) return ItemStatus::bad_form;
    }

    const double result = std::strtod(text.c_str(), nullptr);
    // A finite text can still convert to infinity, e.g. "1e999", which is refused as not finite.
    if (!std::isfinite(result)) return ItemStatus::not_finite;
    value = result;
    return ItemStatus::ok;
}

// The integer flag only changes the wording for a bad form.
std::string item_status_text(ItemStatus status, bool integer) {
    switch (status) {
        case ItemStatus::ok:
            return "ok";
        case ItemStatus::empty:
            return "no value (empty argument)";
        case ItemStatus::null_value:
            return "no value (null value)";
        case ItemStatus::bad_form:
            return integer ? "not an integer" : "not a real number";
        case ItemStatus::overflow:
            return "integer out of range";
        case ItemStatus::not_finite:
            return "not a finite real number";
    }
    return "unreadable";
}

// Example: ndim 8 gives " 8", zero-filled "08"; only the first two columns are filled.
std::string name_field(long long v, bool zero_fill) {
    std::string s = ftn::i(v, 2);
    if (zero_fill) {
        if (s[0] == ' ') s[0] = '0';
        if (s[1] == ' ') s[1] = '0';
    }
    return s;
}

std::string name_field_zero_filled(std::string field) {
    for (char& c : field)
        if (c == ' ') c = '0';
    return field;
}

// Example: b = 2.5 gives t = 25 and "25"; b = 0.3 gives t = 3 and " 3". A NaN fails both
// comparisons and also gives "**".
std::string b_name_field(double b) {
    const double t = std::trunc(10.0 * b);
    // Only -9..99 fit two columns; test in floating point so that no out-of-range conversion
    // to an integer ever happens.
    if (!(t >= -9.0 && t <= 99.0)) return "**";
    return name_field(static_cast<long long>(t), false);
}

// Only three pairs are valid: Coulomb off with exchange off, direct only, or both on; any other
// pair gives an empty tag, which configure_run refuses.
std::string coulomb_tag(int coulomb_on, int exchange_on) {
    if (coulomb_on == 0 && exchange_on == 0) return "_Clmb-Off";
    if (coulomb_on == 1 && exchange_on == 0) return "_Clmb-Dir";
    if (coulomb_on == 1 && exchange_on == 1) return "_Clmb-On_";
    return "";
}

std::string fit_name(std::string_view s) { return ftn::pad(s, name_width); }

// A mesh factor of 1 or less adds nothing; 4 gives "_mesh4".
std::string mesh_mark(int mesh) { return mesh > 1 ? "_mesh" + std::to_string(mesh) : ""; }

// Two records, each padded to 120 columns, joined by a newline.
std::string usage_record() {
    return ftn::pad("usage: XXX.exe  Force  0,1=Coulomb  0,1=Exchange  ndim  b[fm]  n=HOWF  m=RungeKutta", 120) +
           "\n" +
           ftn::pad(" (Force={SI,SII,SIII,SLy4,SkMs}, standard setting is ndim=8, b=1.8, n=16, m=16)", 120);
}

RunConfig configure_run(int argc, const char* const* argv, std::string_view fixed_key) {
    // Options come first; argv is then read from the first positional argument on.
    const bool any_nucleus = fixed_key.empty();
    // Option problems flagged to stand alone stop with their own line; the others stop with the
    // usage text before them; --help stops with status normal after usage and option help.
    const OptionScan scan = scan_run_options(argc, argv);
    if (!scan.problem.empty() && scan.problem_alone) refuse_alone(scan.problem);
    if (!scan.problem.empty()) ftn::stop_run(usage_record() + "\n" + ftn::ld(scan.problem), ftn::exit_refused);
    if (scan.options.help) ftn::stop_run(usage_record() + "\n" + option_help_lines(any_nucleus), ftn::exit_normal);
    // Shifts argv so that argv[1] is the first positional argument: with first_positional 3, argc
    // and argv move by 2.
    argc -= scan.first_positional - 1;
    argv += scan.first_positional - 1;

    RunConfig cfg;
    // The nucleus and --block checks run before the argument count, so their refusals come first.
    cfg.choice = choose_nucleus(scan.options, fixed_key);
    check_block(scan.options, cfg.choice);
    // Exactly seven positional arguments: force, Coulomb, exchange, ndim, b, n, m.
    if (argc - 1 != 7) ftn::stop_run(usage_record(), ftn::exit_refused);

    const int ndim_min = cfg.choice.ndim_min;
    const std::string& dim_message = cfg.choice.dim_message;
    cfg.nlj = cfg.choice.nlj;
    cfg.options = scan.options;
    cfg.program = any_nucleus ? "shf" : std::string(fixed_key);
    cfg.nucleus = ftn::pad(cfg.choice.name, force_width);
    cfg.force = ftn::pad(argv[1], force_width);
    // Indices match argument positions, so field[0] and field[1] stay unused; each field is padded
    // to argument_width.
    std::string field[8];
    for (int k = 2; k <= 7; ++k) field[k] = ftn::pad(argv[k], argument_width);

    // Conversions in the order of the original read statements.
    auto integer = [&](int position, std::string_view name, int& out) {
        const ItemStatus s = read_integer_item(field[position], out);
        if (s != ItemStatus::ok) conversion_failure(position, name, argv[position], s, true);
    };
    {
        // b is converted first, then ndim, n, m and the two switches; the first failure ends the
        // run with status 2.
        const ItemStatus s = read_real_item(field[5], cfg.b);
        if (s != ItemStatus::ok) conversion_failure(5, "b[fm]", argv[5], s, false);
    }
    integer(4, "ndim", cfg.ndim);
    integer(6, "n=HOWF", cfg.n);
    integer(7, "m=RungeKutta", cfg.m);
    // The two switches are stored in coulomb_onoff, not in cfg.
    integer(2, "0,1=Coulomb", coulomb_onoff.coulomb_on);
    integer(3, "0,1=Exchange", coulomb_onoff.exchange_on);

    // shf writes the b field without a blank (b below 1 fm gives "_b03_").
    const std::string B2 = any_nucleus ? name_field_zero_filled(b_name_field(cfg.b)) : b_name_field(cfg.b);
    const std::string N2 = name_field(cfg.ndim, true);
    const std::string H2 = name_field(cfg.n, true);
    const std::string R2 = name_field(cfg.m, true);

    // The name fields are already built, but the run stops here when ndim is below the nucleus's
    // minimum or n is zero or negative.
    if (cfg.ndim < ndim_min || cfg.n <= 0) ftn::stop_run(ftn::ld(dim_message), ftn::exit_refused);

    const std::string tag = coulomb_tag(coulomb_onoff.coulomb_on, coulomb_onoff.exchange_on);
    if (tag.empty()) ftn::stop_run(ftn::ld("Wrong combination of Coulomb and Exchange."), ftn::exit_refused);
    // The oscillator length (also -0, which compares equal to 0).
    if (!(cfg.b > 0.0)) ftn::stop_run(ftn::ld("Wrong argument. b must be positive."), ftn::exit_refused);

    // Example shape: structure_<nucleus>_SLy4_Clmb-On_ndim08_b18_HO16_RK16 followed by the mesh,
    // pairing or occupation, partial-wave and mixing marks; a paired run's pairing mark replaces
    // the occupation mark.
    cfg.base_name = fit_name("structure_" + ftn::trim(cfg.nucleus) + "_" + ftn::trim(cfg.force) +
                             ftn::trim(ftn::pad(tag, 20)) + "_ndim" + N2 + "_b" + B2 + "_HO" + H2 + "_RK" + R2 + mesh_mark(cfg.options.mesh) +
                             (cfg.options.pairing.mode != PairingMode::none ? pairing_mark(cfg.options.pairing)
                                                                            : occupation_mark(cfg.choice)) +
                             partial_waves_mark(cfg.options.partial_waves) + mixing_mark(cfg.options.mixing));

    // Without a forces file the Skyrme parameters come from skyrme_params by force name into
    // skyrme_parameter; with one, skyrme_params_with_file takes the force from that file.
    if (cfg.options.forces_file.empty()) {
        SkyrmeParameterRecord& p = skyrme_parameter;
        skyrme_params(cfg.force, p.alpha, p.t0, p.t1, p.t2, p.t3, p.x0, p.x1, p.x2, p.x3, p.W0);
    } else {
        skyrme_params_with_file(cfg.force, cfg.options.forces_file);
    }

    // Both names are the trimmed base name plus an extension, padded again to name_width.
    cfg.structure_file = fit_name(ftn::trim(cfg.base_name) + ".txt");
    cfg.log_file = fit_name(ftn::trim(cfg.base_name) + ".log");
    return cfg;
}
