// Run configuration from the seven command-line arguments: capture, list-directed conversion,
// checks, Coulomb tag and the names of the two output files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "nucleus_choice.hpp"
#include "run_options.hpp"

inline constexpr std::size_t force_width = 20;     // capture width of the force name
inline constexpr std::size_t argument_width = 5;   // capture width of arguments 2 to 7
inline constexpr std::size_t name_width = 120;     // base name and file names

// Outcome of reading one value from a capture field in free (list-directed) format.
enum class ItemStatus {
    ok,
    empty,       // nothing but blanks
    null_value,  // the field starts (after blanks) with a comma or a slash: no value given
    bad_form,    // not a number of the expected kind
    overflow,    // an integer outside the 4-byte range
    not_finite,  // a real that is infinite or not a number
};

// Free-format read of one integer: leading blanks skipped, the value ends at a blank, a comma, a
// slash or the end of the field; optional sign and digits only (an optional "r*" repeat count
// before the value is accepted). On anything but ok, value is left unchanged.
ItemStatus read_integer_item(std::string_view field, int& value);
// The same for a real: [sign] digits [. digits] with an optional exponent introduced by e, E, d,
// D, q or Q, or by its sign alone ("1.5-1"). Infinite or NaN results are refused.
ItemStatus read_real_item(std::string_view field, double& value);
// Human-readable reason for a status other than ok.
std::string item_status_text(ItemStatus status, bool integer);

// "(i2)" of v; with zero_fill a blank in either column is replaced by "0".
std::string name_field(long long v, bool zero_fill);
// "(i2)" of the integer part of 10*b (toward zero), "**" whenever it does not fit two columns
// (including values outside the 4-byte range).
std::string b_name_field(double b);
// A name field with its blanks replaced by zeros (" 3" gives "03"; "**" stays).
std::string name_field_zero_filled(std::string field);
// The Coulomb tag of the switch pair, or an empty text for a pair that is not allowed.
std::string coulomb_tag(int coulomb_on, int exchange_on);
// Cut to name_width characters or pad with blanks.
std::string fit_name(std::string_view s);
// The mark a mesh of K times the standard steps adds to the file names: "" for K = 1, "_meshK".
std::string mesh_mark(int mesh);

// Everything the stages need from the command line. Texts are held at their fixed widths
// (blank-padded); the two switches live in the record coulomb_onoff.
struct RunConfig {
    std::string program;         // the program: the row key it is built for, or "shf"
    std::string nucleus;         // 20 characters: the nucleus's name
    std::string force;           // 20 characters
    NucleusChoice choice;        // the nucleus: Z, N, A, occupation rule, blocks
    int nlj = 9;                 // partial-wave blocks of the nucleus
    int ndim = 0;
    double b = 0.0;
    int n = 0;
    int m = 0;
    std::string base_name;       // 120 characters
    std::string structure_file;  // 120 characters
    std::string log_file;        // 120 characters
    RunOptions options;          // options given before the seven arguments
};

// The two usage lines, each padded to 120 columns, joined by a new line.
std::string usage_record();

// The mark the occupation rule adds to the file names of shf: "_occE" for occupations by energy.
std::string occupation_mark(const NucleusChoice& choice);
// The mark of a partial-wave count given with --partial-waves K: "_pwK" ("" when not given).
std::string partial_waves_mark(int partial_waves);

// Start-up: options, the nucleus, argument count, capture, conversion, file-name fields, checks
// (ndim and n, the switch pair, b > 0), Coulomb tag, base name, force parameters, file names.
// Fills coulomb_onoff and skyrme_parameter. A program built for one nucleus passes its row key as
// fixed_key; shf passes "" and takes the nucleus from --nucleus. A bad count or a failed check writes
// its message on standard output and stops; a failed conversion or a refused nucleus option writes
// one line on standard error; both exit with status 2.
RunConfig configure_run(int argc, const char* const* argv, std::string_view fixed_key);
