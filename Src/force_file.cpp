// Reading a forces file and looking a set up by name.
#include "force_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "decimal_text.hpp"
#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "shf_common.hpp"
#include "subr_Skyrme_params.hpp"
#include "text_safety.hpp"

namespace {

// Counted in bytes, so a name of multi-byte UTF-8 characters reaches the limit sooner.
constexpr std::size_t name_width_max = 20;
// A forces file holds a few lines; anything larger is not one (and /dev/zero never ends).
constexpr std::size_t force_file_bytes_max = std::size_t{1} << 20;
// Indexed by field number minus one (1 name, 11 alpha, 12 J2); problem_at relies on this order.
constexpr const char* column_names[12] = {"name", "t0", "t1", "t2", "t3", "x0", "x1", "x2", "x3", "W0", "alpha", "J2"};

// Whole text as a finite decimal real; false on anything else.
bool decimal_real(const std::string& s, double& out) { return decimal_number(s, out); }

// A decimal real or a fraction p/q of two of them (q not zero).
bool real_or_fraction(const std::string& s, double& out) {
    // Only the first slash splits: in "1/2/3", q gets "2/3", which fails the decimal check.
    const std::size_t slash = s.find('/');
    if (slash == std::string::npos) return decimal_real(s, out);
    double p = 0.0, q = 0.0;
    // "1/6" gives p = 1, q = 6 and out = 0.1666...; "1/0" is refused rather than becoming an
    // infinity.
    if (!decimal_real(s.substr(0, slash), p) || !decimal_real(s.substr(slash + 1), q) || q == 0.0) return false;
    out = p / q;
    // A quotient of two finite numbers can still overflow, as 1e308/1e-10 does.
    return std::isfinite(out);
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Masses, the centre-of-mass factor and J2 are compared besides the ten parameters, so a built-in
// name redefined with J2 off counts as different; a pairing column on either side does too.
bool same_parameters(const SkyrmeSet& a, const SkyrmeSet& b) {
    return a.alpha == b.alpha && a.t0 == b.t0 && a.t1 == b.t1 && a.t2 == b.t2 && a.t3 == b.t3 && a.x0 == b.x0 &&
           a.x1 == b.x1 && a.x2 == b.x2 && a.x3 == b.x3 && a.W0 == b.W0 && a.j2 == b.j2 && a.mass_p == b.mass_p &&
           a.mass_n == b.mass_n && a.com == b.com && !a.pairing.gap_given && !b.pairing.gap_given &&
           !a.pairing.strength_given && !b.pairing.strength_given;
}

// Reads one optional column key=value into the set; an empty return means accepted.
std::string read_convention(const std::string& word, SkyrmeSet& s, std::vector<std::string>& seen) {
    // A word without "=" is all key with an empty value, so a bare "com" reaches the value check
    // and is told it takes on or off.
    const std::size_t eq = word.find('=');
    const std::string key = eq == std::string::npos ? word : word.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
    if (key != "mass" && key != "com" && key != "pairD" && key != "pairG")
        return "is not a column of the conventions (mass=MP,MN, com=on|off, pairD=DP,DN, pairG=GP,GN)";
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return "is given twice";
    seen.push_back(key);
    if (key == "com") {
        if (value != "on" && value != "off") return "takes on or off";
        s.com = value == "on";
        return {};
    }
    if (key == "mass") {
        const std::size_t comma = value.find(',');
        double mp = 0.0, mn = 0.0;
        // "939,939" passes; "939" (no comma), "0,939" and "939,939,1" fail, the last because
        // "939,1" holds a comma.
        if (comma == std::string::npos || !decimal_real(value.substr(0, comma), mp) ||
            !decimal_real(value.substr(comma + 1), mn) || !(mp > 0.0) || !(mn > 0.0))
            return "needs the proton and neutron masses [MeV], two positive numbers";
        s.mass_p = mp;
        s.mass_n = mn;
        return {};
    }
    // pairG fills the strengths and pairD the gaps; the given flag is set only after the values
    // were read, and same_parameters looks at it.
    const bool strength = key == "pairG";
    if (!read_force_pairing_values(value, strength, strength ? s.pairing.strength : s.pairing.gap))
        return strength ? "needs the strengths GP,GN [MeV] of protons and neutrons, each a number >= 0 or c/A"
                        : "needs the gaps DP,DN [MeV] of protons and neutrons, each a number >= 0 or c/sqrtA";
    (strength ? s.pairing.strength_given : s.pairing.gap_given) = true;
    return {};
}

}  // namespace

const std::vector<SkyrmeSet>& builtin_skyrme_sets() {
    // Built once, on the first call, and kept for the run, so pointers that find_skyrme_set
    // returns into it stay valid.
    static const std::vector<SkyrmeSet> sets = [] {
        std::vector<SkyrmeSet> v;
        std::string_view name;
        double p[10];
        // Rows are taken until builtin_force_row answers false; p holds alpha first, then t0 to
        // W0.
        for (int k = 0; builtin_force_row(k, name, p); ++k) {
            SkyrmeSet set;
            set.name = std::string(name);
            set.alpha = p[0];
            set.t0 = p[1];
            set.t1 = p[2];
            set.t2 = p[3];
            set.t3 = p[4];
            set.x0 = p[5];
            set.x1 = p[6];
            set.x2 = p[7];
            set.x3 = p[8];
            set.W0 = p[9];
            v.push_back(set);
        }
        return v;
    }();
    return sets;
}

const SkyrmeSet* find_skyrme_set(std::string_view name, const std::vector<SkyrmeSet>& file_sets) {
    const std::string_view key = trimmed(name);
    // Built-in sets are searched first, so a name in both resolves to the table entry;
    // parse_force_file lets such a name through only with equal parameters.
    for (const SkyrmeSet& s : builtin_skyrme_sets())
        if (s.name == key) return &s;
    for (const SkyrmeSet& s : file_sets)
        if (s.name == key) return &s;
    return nullptr;
}

ForceFileContents parse_force_file(std::string_view text, std::string_view file) {
    ForceFileContents out;
    // Texts of the file are shown with their control bytes escaped: a binary file must not write
    // to the terminal.
    const std::string shown_file = printable_text(file);
    auto quoted = [](const std::string& word) {
        std::string q(1, '"');
        q += printable_text(word);
        q += '"';
        return q;
    };
    // A byte-order mark, as some editors write one, is no part of the first line.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::istringstream in{std::string(text)};
    std::string line;
    int line_number = 0;
    // Every problem ends the parse: the sets read so far are dropped and the copy returned holds
    // only the problem line, so a caller never gets part of a file.
    auto problem_named = [&](int field, const std::string& column, const std::string& what) {
        out.sets.clear();
        out.problem = shown_file + ", line " + std::to_string(line_number) + ", field " + std::to_string(field) + " (" +
                      column + "): " + what;
        return out;
    };
    auto problem_at = [&](int field, const std::string& what) {
        return problem_named(field, column_names[field - 1], what);
    };
    while (std::getline(in, line)) {
        ++line_number;
        // The comment is cut before splitting, so "name # t0" counts as a line of one column.
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        // Words split on any whitespace, tabs included; the carriage return of a CRLF line is
        // whitespace too and disappears here.
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        // With fewer than 12 words, the first absent column is named: a line of 5 words reports
        // field 6 (x0).
        if (w.size() < 12) return problem_at(static_cast<int>(w.size()) + 1, "missing (a set has 12 columns)");

        SkyrmeSet s;
        s.name = w[0];
        if (s.name.size() > name_width_max) return problem_at(1, "name longer than 20 characters");
        // The name becomes part of the output file names.
        if (s.name.find('/') != std::string::npos)
            return problem_at(1, quoted(s.name) + " holds a '/', which no file name can hold");
        if (std::any_of(s.name.begin(), s.name.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return u < 0x20u || u == 0x7Fu;
            }))
            return problem_at(1, quoted(s.name) + " holds a control character");
        // The order follows the file's columns 2 to 11, so fields[k] takes w[k + 1]; only the
        // last, alpha, may be a fraction.
        double* const fields[10] = {&s.t0, &s.t1, &s.t2, &s.t3, &s.x0, &s.x1, &s.x2, &s.x3, &s.W0, &s.alpha};
        for (int k = 0; k < 10; ++k) {
            const bool ok = k == 9 ? real_or_fraction(w[10], *fields[k]) : decimal_real(w[k + 1], *fields[k]);
            if (!ok) return problem_at(k + 2, quoted(w[k + 1]) + " is not a number");
        }
        if (w[11] == "on")
            s.j2 = true;
        else if (w[11] == "off")
            s.j2 = false;
        else
            return problem_at(12, quoted(w[11]) + " is neither on nor off");
        std::vector<std::string> seen;
        for (std::size_t k = 12; k < w.size(); ++k) {
            const std::string what = read_convention(w[k], s, seen);
            // The column named is the key as written, as in "field 14 (mass)", since these columns
            // have no fixed place.
            if (!what.empty())
                return problem_named(static_cast<int>(k) + 1, printable_text(w[k].substr(0, w[k].find('='))),
                                     quoted(w[k]) + " " + what);
        }

        // A built-in name is accepted only when it equals the table entry in every compared value,
        // since a lookup would pick the table entry anyway.
        for (const SkyrmeSet& b : builtin_skyrme_sets())
            if (b.name == s.name && !same_parameters(b, s))
                return problem_at(1, "\"" + s.name +
                                         "\" is a built-in set with other parameters; give this set another name");
        for (const SkyrmeSet& earlier : out.sets)
            if (earlier.name == s.name) return problem_at(1, quoted(s.name) + " is named twice");
        out.sets.push_back(s);
    }
    // Reached with no sets only when every line was blank or a comment, an empty file included.
    if (out.sets.empty())
        out.problem = shown_file + ": no Skyrme set in the file (a set is one line: name t0 t1 t2 t3 x0 x1 x2 x3 W0 alpha J2)";
    return out;
}

ForceFileContents read_force_file(const std::string& path) {
    ForceFileContents out;
    std::error_code ec;
    // The error_code form does not throw; a path that does not exist is no folder and fails at the
    // open below.
    if (std::filesystem::is_directory(path, ec)) {
        out.problem = printable_text(path) + ": a folder, not a forces file";
        return out;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        out.problem = printable_text(path) + ": cannot be read";
        return out;
    }
    // At most one byte more than a forces file may hold.
    std::string text(force_file_bytes_max + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short read sets eofbit and failbit, which are expected here; only badbit means a read
    // error.
    if (in.bad()) {
        out.problem = printable_text(path) + ": cannot be read";
        return out;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    // A file of exactly 1 MiB passes; a larger one fills the extra byte and is refused without
    // reading further.
    if (text.size() > force_file_bytes_max) {
        out.problem = printable_text(path) + ": larger than 1 MiB, not a forces file";
        return out;
    }
    return parse_force_file(text, path);
}

void skyrme_params_with_file(std::string_view force, const std::string& path) {
    const ForceFileContents contents = read_force_file(path);
    if (!contents.problem.empty()) ftn::stop_run(ftn::ld(contents.problem), ftn::exit_refused);
    const SkyrmeSet* set = find_skyrme_set(force, contents.sets);
    if (set == nullptr) {
        std::string known = "Known sets: built in";
        for (const SkyrmeSet& s : builtin_skyrme_sets()) known += " " + s.name;
        known += "; in " + printable_text(path) + ":";
        for (const SkyrmeSet& s : contents.sets) {
            known += ' ';
            known += printable_text(s.name);
        }
        ftn::stop_run(ftn::ld("Wrong input in subr_skyrme_params.") + "\n" + ftn::ld(known), ftn::exit_refused);
    }
    // Copied in the order alpha, t0 to W0, as the built-in rows hold them; J2 and the
    // centre-of-mass factor are stored as 1 or 0.
    skyrme_parameter = {set->alpha, set->t0, set->t1, set->t2, set->t3, set->x0, set->x1, set->x2, set->x3, set->W0};
    spin_current.j2_on = set->j2 ? 1 : 0;
    mass = {set->mass_p, set->mass_n};
    centre_of_mass.one_body_on = set->com ? 1 : 0;
    force_pairing = set->pairing;
}
