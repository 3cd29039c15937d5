// The options before the seven arguments, the forces file, the convergence stop and the refined
// coordinate mesh, each on its own.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "force_file.hpp"
#include "rk_mesh.hpp"
#include "run_config.hpp"
#include "run_options.hpp"
#include "stage_stop.hpp"

namespace {

// Builds an argv whose element 0 is a program name, so scan_run_options sees the layout main
// receives and first_positional counts that name as index 0. The pointers in argv point into args,
// which stays alive and unchanged until the scan returns.
OptionScan scan(std::vector<std::string> args) {
    args.insert(args.begin(), "Kilvo");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return scan_run_options(static_cast<int>(argv.size()), argv.data());
}

// The seven positional arguments appended after the options; their values are not checked here,
// only the index where they begin.
const std::vector<std::string> seven = {"SLy4", "1", "0", "8", "1.8", "16", "16"};

// Options come first and the seven follow, so when every option is consumed first_positional is 1
// plus the number of option words, e.g. {"--mesh", "4"} gives 3.
std::vector<std::string> with_seven(std::vector<std::string> options) {
    options.insert(options.end(), seven.begin(), seven.end());
    return options;
}

// ---------------------------------------------------------------------------------------------
// Accepted options: both GNU forms, the value taken, where the positional arguments start.

struct AcceptedCase {
    const char* name;
    std::vector<std::string> options;
    RunOptions expected;
    // Index into argv of the first positional argument, with the program name at index 0.
    int first_positional;
};

// Lets gtest print just the case name for a failing parameter instead of dumping the struct's
// bytes.
void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

// Expected values for a scan: the defaults asserted here are mesh 1, tolerance 0.0 with
// tolerance_set false, an empty forces name, help off and results_file on.
RunOptions opts(std::string forces, bool tol_set, double tol, int mesh, bool help = false, bool results_file = true) {
    RunOptions o;
    o.help = help;
    o.results_file = results_file;
    o.forces_file = std::move(forces);
    o.tolerance_set = tol_set;
    o.tolerance = tol;
    o.mesh = mesh;
    return o;
}

class AcceptedOptions : public ::testing::TestWithParam<AcceptedCase> {};

// Quadrature is not compared in this suite; the quadrature test below covers it together with
// first_positional.
TEST_P(AcceptedOptions, AreReadAndLeaveTheSevenArguments) {
    const AcceptedCase& c = GetParam();
    const OptionScan s = scan(with_seven(c.options));
    EXPECT_EQ(s.problem, "");
    EXPECT_EQ(s.options.help, c.expected.help);
    EXPECT_EQ(s.options.forces_file, c.expected.forces_file);
    EXPECT_EQ(s.options.tolerance_set, c.expected.tolerance_set);
    EXPECT_EQ(s.options.tolerance, c.expected.tolerance);
    EXPECT_EQ(s.options.mesh, c.expected.mesh);
    EXPECT_EQ(s.options.results_file, c.expected.results_file);
    EXPECT_EQ(s.first_positional, c.first_positional);
}

// Only the first '=' splits an option from its value, so "--forces=dir/f=1.tsv" keeps
// "dir/f=1.tsv" whole. "--" is consumed and ends the options, so in double_dash_ends the
// positionals start at 3, just after it.
INSTANTIATE_TEST_SUITE_P(
    Options, AcceptedOptions,
    ::testing::Values(AcceptedCase{"none", {}, opts("", false, 0.0, 1), 1},
                      AcceptedCase{"mesh_separate", {"--mesh", "4"}, opts("", false, 0.0, 4), 3},
                      AcceptedCase{"mesh_equals", {"--mesh=16"}, opts("", false, 0.0, 16), 2},
                      AcceptedCase{"mesh_one", {"--mesh=1"}, opts("", false, 0.0, 1), 2},
                      AcceptedCase{"tolerance_separate", {"--tolerance", "1e-7"}, opts("", true, 1e-7, 1), 3},
                      AcceptedCase{"tolerance_equals", {"--tolerance=0.5"}, opts("", true, 0.5, 1), 2},
                      AcceptedCase{"forces_separate", {"--forces", "f.tsv"}, opts("f.tsv", false, 0.0, 1), 3},
                      AcceptedCase{"forces_equals", {"--forces=dir/f=1.tsv"}, opts("dir/f=1.tsv", false, 0.0, 1), 2},
                      AcceptedCase{"no_results_file", {"--no-results-file"}, opts("", false, 0.0, 1, false, false), 2},
                      AcceptedCase{"no_results_file_after_mesh", {"--mesh=2", "--no-results-file"},
                                   opts("", false, 0.0, 2, false, false), 3},
                      AcceptedCase{"all_three", {"--mesh", "2", "--tolerance=1e-6", "--forces", "x"},
                                   opts("x", true, 1e-6, 2), 6},
                      AcceptedCase{"double_dash_ends", {"--mesh=2", "--"}, opts("", false, 0.0, 2), 3},
                      AcceptedCase{"help", {"--help"}, opts("", false, 0.0, 1, true), 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Options, QuadratureIsGaussOrSimpsonAndGaussByDefault) {
    struct Case {
        std::vector<std::string> options;
        RadialQuadrature quadrature;
        int first_positional;
    };
    for (const Case& c :
         {Case{{}, RadialQuadrature::gauss, 1}, Case{{"--quadrature", "simpson"}, RadialQuadrature::simpson, 3},
          Case{{"--quadrature=gauss"}, RadialQuadrature::gauss, 2},
          Case{{"--mesh=8", "--quadrature=simpson"}, RadialQuadrature::simpson, 3}}) {
        // Gauss is expected when no --quadrature is given, and both the separate and the '=' form
        // are read, also after another option.
        const OptionScan s = scan(with_seven(c.options));
        EXPECT_EQ(s.problem, "");
        // first_positional is streamed so a failing loop iteration can be told apart from the
        // others.
        EXPECT_EQ(s.options.quadrature, c.quadrature) << c.first_positional;
        EXPECT_EQ(s.first_positional, c.first_positional);
    }
}

TEST(Options, NegativeNumbersAndSingleDashesArePositional) {
    // "-8" is a value of the seven arguments, not an option.
    const OptionScan s = scan({"-8", "1", "0", "8", "1.8", "16", "16"});
    EXPECT_EQ(s.problem, "");
    EXPECT_EQ(s.first_positional, 1);
}

// ---------------------------------------------------------------------------------------------
// Refused options: the problem in one line.

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    std::string problem;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedOptions : public ::testing::TestWithParam<RefusedCase> {};

// Only the one-line message is compared. Cases that end right after an option such as "--mesh"
// show that a value missing at the end of argv is caught.
TEST_P(RefusedOptions, NameTheProblem) {
    const RefusedCase& c = GetParam();
    EXPECT_EQ(scan(c.args).problem, c.problem);
}

// The scan reports the first problem it meets, left to right: "--x" is named even though a valid
// "--mesh=2" follows. Mesh must be a whole integer from 1 to 16, so "2.0", "" and a value too
// large for an int are refused with the same message. Tolerance must be a finite positive number
// using the whole string, so "1e-6x", "nan" and "inf" fail. A repeat is refused even with an equal
// value, and quadrature names are case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Options, RefusedOptions,
    ::testing::Values(
        RefusedCase{"unknown", with_seven({"--meshes=4"}), "unknown option --meshes"},
        RefusedCase{"unknown_before_good", with_seven({"--x", "--mesh=2"}), "unknown option --x"},
        RefusedCase{"mesh_missing", {"--mesh"}, "option --mesh needs a value"},
        RefusedCase{"tolerance_missing", {"--tolerance"}, "option --tolerance needs a value"},
        RefusedCase{"forces_missing", {"--forces"}, "option --forces needs a value"},
        RefusedCase{"forces_empty", with_seven({"--forces="}), "option --forces needs a file name"},
        RefusedCase{"mesh_zero", with_seven({"--mesh", "0"}), "option --mesh: \"0\" is not an integer from 1 to 16"},
        RefusedCase{"mesh_17", with_seven({"--mesh=17"}), "option --mesh: \"17\" is not an integer from 1 to 16"},
        RefusedCase{"mesh_real", with_seven({"--mesh=2.0"}), "option --mesh: \"2.0\" is not an integer from 1 to 16"},
        RefusedCase{"mesh_empty", with_seven({"--mesh="}), "option --mesh: \"\" is not an integer from 1 to 16"},
        RefusedCase{"mesh_huge", with_seven({"--mesh=99999999999"}),
                    "option --mesh: \"99999999999\" is not an integer from 1 to 16"},
        RefusedCase{"tolerance_zero", with_seven({"--tolerance=0"}),
                    "option --tolerance: \"0\" is not a positive number [MeV]"},
        RefusedCase{"tolerance_negative", with_seven({"--tolerance", "-1e-6"}),
                    "option --tolerance: \"-1e-6\" is not a positive number [MeV]"},
        RefusedCase{"tolerance_text", with_seven({"--tolerance=abc"}),
                    "option --tolerance: \"abc\" is not a positive number [MeV]"},
        RefusedCase{"tolerance_nan", with_seven({"--tolerance=nan"}),
                    "option --tolerance: \"nan\" is not a positive number [MeV]"},
        RefusedCase{"tolerance_inf", with_seven({"--tolerance=inf"}),
                    "option --tolerance: \"inf\" is not a positive number [MeV]"},
        RefusedCase{"tolerance_trailing", with_seven({"--tolerance=1e-6x"}),
                    "option --tolerance: \"1e-6x\" is not a positive number [MeV]"},
        RefusedCase{"help_with_value", {"--help=yes"}, "option --help takes no value"},
        RefusedCase{"no_results_file_with_value", with_seven({"--no-results-file=1"}),
                    "option --no-results-file takes no value"},
        // An option given twice is refused, whatever its values: the second would silently win.
        RefusedCase{"mesh_twice", with_seven({"--mesh=2", "--mesh", "3"}), "option --mesh is given twice"},
        RefusedCase{"tolerance_twice_same_value", with_seven({"--tolerance=1e-6", "--mesh=2", "--tolerance=1e-6"}),
                    "option --tolerance is given twice"},
        RefusedCase{"forces_twice", with_seven({"--forces", "a.tsv", "--forces=b.tsv"}), "option --forces is given twice"},
        RefusedCase{"no_results_file_twice", with_seven({"--no-results-file", "--no-results-file"}),
                    "option --no-results-file is given twice"},
        RefusedCase{"help_twice", {"--help", "--help"}, "option --help is given twice"},
        RefusedCase{"quadrature_missing", {"--quadrature"}, "option --quadrature needs a value"},
        RefusedCase{"quadrature_unknown", with_seven({"--quadrature", "trapezoid"}),
                    "option --quadrature: \"trapezoid\" is not gauss or simpson"},
        RefusedCase{"quadrature_case_matters", with_seven({"--quadrature=Simpson"}),
                    "option --quadrature: \"Simpson\" is not gauss or simpson"},
        RefusedCase{"quadrature_empty", with_seven({"--quadrature="}),
                    "option --quadrature: \"\" is not gauss or simpson"},
        RefusedCase{"quadrature_twice", with_seven({"--quadrature=gauss", "--quadrature=simpson"}),
                    "option --quadrature is given twice"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Options, HelpListsEveryBuiltInForce) {
    // The usage line names five sets; the table has seven, and help names them all.
    EXPECT_EQ(builtin_forces_line(), "\nbuilt-in forces (Force): SI SII SIII SLy4 SkMs T LQCD_K13840");
    const std::string text = option_help_lines();
    EXPECT_TRUE(text.ends_with(builtin_forces_line())) << text;
}

// Each option must appear once as the start of an indented help line ("\n  " followed by the
// option and its argument name).
TEST(Options, HelpHasOneLinePerOption) {
    const std::string text = option_help_lines();
    for (const char* option :
         {"--help", "--forces FILE", "--tolerance TOL", "--mesh K", "--quadrature Q", "--no-results-file"}) {
        std::size_t lines = 0;
        std::size_t from = 0;
        // Advancing from by one past the start of each match keeps find from returning the same
        // match again while still counting every later one.
        while ((from = text.find("\n  " + std::string(option), from)) != std::string::npos) {
            ++lines;
            ++from;
        }
        EXPECT_EQ(lines, 1u) << option;
    }
}

// ---------------------------------------------------------------------------------------------
// The refined mesh and its file-name mark.

TEST(RefinedMesh, KeepsTheEndsAndMultipliesTheSteps) {
    // For each factor k the three radii and the residual stay fixed and both step counts grow to
    // 100·k, so the grid has 200·k + 1 points, e.g. k = 4 gives 801.
    for (const int k : {1, 2, 4, 16}) {
        const RkMesh m = refined_rk_mesh(k);
        EXPECT_EQ(m.rmin, 1.0e-30);
        EXPECT_EQ(m.rmatch, 6.5);
        EXPECT_EQ(m.rmax, 25.0);
        EXPECT_EQ(m.nstep_out, 100 * k);
        EXPECT_EQ(m.nstep_in, 100 * k);
        EXPECT_EQ(m.nr(), 200 * k + 1);
        EXPECT_EQ(m.resid, 1.0e-8);
    }
}

TEST(RefinedMesh, MarksFileNamesOnlyAboveOne) {
    // Factor 1 adds no mark, so file names of the standard mesh stay as they are.
    EXPECT_EQ(mesh_mark(1), "");
    EXPECT_EQ(mesh_mark(4), "_mesh4");
    EXPECT_EQ(mesh_mark(16), "_mesh16");
}

TEST(RefinedMesh, CarriesTheQuadratureWhichMarksFileNamesWhenSimpson) {
    // Gauss is the default both for the standard mesh and for a refined mesh built without a
    // quadrature argument.
    EXPECT_EQ(standard_rk_mesh.quadrature, RadialQuadrature::gauss);
    EXPECT_EQ(refined_rk_mesh(8).quadrature, RadialQuadrature::gauss);
    const RkMesh m = refined_rk_mesh(8, RadialQuadrature::simpson);
    EXPECT_EQ(m.quadrature, RadialQuadrature::simpson);
    // The quadrature does not change the step count: factor 8 still gives 100·8 = 800 outward
    // steps.
    EXPECT_EQ(m.nstep_out, 800);
    EXPECT_EQ(quadrature_mark(RadialQuadrature::gauss), "");
    EXPECT_EQ(quadrature_mark(RadialQuadrature::simpson), "_simpson");
}

// ---------------------------------------------------------------------------------------------
// The convergence stop on synthetic energy sequences.

// The iteration (1-based) after which the watch lets the stage end, or 0 when it never does.
int stop_of(double tolerance, const std::vector<double>& energies) {
    // The watch keeps state across calls, so each energy is fed once and in order; the first call
    // that returns true gives the 1-based iteration.
    EnergyWatch w(tolerance);
    for (std::size_t i = 0; i < energies.size(); ++i)
        if (w.settled_after(energies[i])) return static_cast<int>(i) + 1;
    return 0;
}

TEST(EnergyWatch, StopsAfterFiveSmallChangesInARow) {
    // Changes at iterations 2..5: 10, 1, 0.1, 0.01; from iteration 6 on 1e-7 each.
    const std::vector<double> e = {-100.0, -110.0,       -111.0,        -111.1,        -111.11,
                                   -111.1100001, -111.1100002, -111.1100003, -111.1100004, -111.1100005,
                                   -111.1100006};
    EXPECT_EQ(stop_of(1e-6, e), 10);  // small at 6..10
    EXPECT_EQ(stop_of(0.02, e), 9);   // small at 5..9
    EXPECT_EQ(stop_of(0.2, e), 8);    // small at 4..8
    EXPECT_EQ(stop_of(1e-8, e), 0);   // never: the stage runs its count
}

TEST(EnergyWatch, OneLargeChangeRestartsTheCount) {
    // All energies equal except index 8, which is iteration 9; the changes into and out of it are
    // large.
    std::vector<double> e(20, -50.0);
    e[8] = -50.5;  // changes at 8 and 9 are large
    // Iterations 2..6 change nothing: stop after 6 when the jump lies beyond.
    EXPECT_EQ(stop_of(1e-6, e), 6);
    std::vector<double> late(20, -50.0);
    late[4] = -49.0;  // changes at iterations 5 and 6 are large; five quiet ones follow at 7..11
    // The large changes at 5 and 6 reset the count to zero; the quiet changes at 7, 8, 9, 10 and
    // 11 make five, so the stop comes at 11.
    EXPECT_EQ(stop_of(1e-6, late), 11);
}

TEST(EnergyWatch, NeedsSixEnergiesAndNeverStopsWithoutATolerance) {
    // Five equal energies give only four changes, one short of a stop; the sixth energy completes
    // five.
    EXPECT_EQ(stop_of(1.0, {1.0, 1.0, 1.0, 1.0, 1.0}), 0);
    EXPECT_EQ(stop_of(1.0, {1.0, 1.0, 1.0, 1.0, 1.0, 1.0}), 6);
    // With tolerance 0 even changes of exactly zero never count as small, so fifty equal energies
    // never stop the stage.
    EXPECT_EQ(stop_of(0.0, std::vector<double>(50, 1.0)), 0);
    // An oscillation never settles, however small its mean drift.
    std::vector<double> osc;
    // Every change here is 0.001, above the tolerance 1e-4, so the count never starts.
    for (int i = 0; i < 40; ++i) osc.push_back(i % 2 == 0 ? -10.0 : -10.001);
    EXPECT_EQ(stop_of(1e-4, osc), 0);
    // A NaN energy is never a small change.
    std::vector<double> nan_seq(10, 1.0);
    nan_seq[7] = std::numeric_limits<double>::quiet_NaN();
    // The NaN at index 7 is iteration 8, after the five zero changes of iterations 2 to 6, so the
    // stop at 6 comes first.
    EXPECT_EQ(stop_of(1.0, nan_seq), 6);
    nan_seq[3] = std::numeric_limits<double>::quiet_NaN();
    // With a second NaN at iteration 4, the changes at 4, 5, 8 and 9 involve a NaN, leaving runs
    // of at most two small changes, so there is no stop.
    EXPECT_EQ(stop_of(1.0, nan_seq), 0);
}

TEST(EnergyWatch, StopLineSaysWhetherTheStageConverged) {
    // The line starts with a space, and the tolerance is printed in scientific form with one
    // decimal and an upper-case E, e.g. 1e-6 as 1.0E-06. The flag alone chooses between
    // "converged" and "not converged".
    EXPECT_EQ(stage_stop_line("RungeKutta integrate", 74, 1000, true, 1e-6),
              " RungeKutta integrate stopped after 74 of 1000 iterations: converged to 1.0E-06 MeV");
    EXPECT_EQ(stage_stop_line("HOWF basis expansion", 16, 16, false, 1e-7),
              " HOWF basis expansion stopped after 16 of 16 iterations: not converged to 1.0E-07 MeV");
}

// ---------------------------------------------------------------------------------------------
// Forces files.

const std::string sly4_line = "SLy4 -2488.91 486.818 -546.395 13777.0 0.834 -0.344 -1.0 1.354 123.0 1/6 on\n";

TEST(ForceFile, ReadsSetsCommentsAndFractions) {
    // Comment lines, blank lines, a tab as separator and a trailing '#' comment after the twelve
    // columns are all accepted.
    const ForceFileContents c = parse_force_file(
        "# a comment line\n\n" + sly4_line +
            "Mine\t-2488.91 486.818 -546.395 13777.0 0.834 -0.344 -1.0 1.354 123.0 0.25 off  # trailing comment\n",
        "f.tsv");
    ASSERT_EQ(c.problem, "");
    ASSERT_EQ(c.sets.size(), 2u);
    // alpha is compared with exact equality, so the parser must evaluate 1/6 as 1.0 / 6.0 in
    // double.
    EXPECT_EQ(c.sets[0].alpha, 1.0 / 6.0);  // the fraction is the double of 1.0 / 6.0
    EXPECT_TRUE(c.sets[0].j2);
    EXPECT_EQ(c.sets[1].name, "Mine");
    EXPECT_EQ(c.sets[1].alpha, 0.25);
    EXPECT_EQ(c.sets[1].t2, -546.395);
    EXPECT_EQ(c.sets[1].W0, 123.0);
    EXPECT_FALSE(c.sets[1].j2);
}

TEST(ForceFile, ReadsTheConventionsOfAFit) {
    // The optional columns are key=value words after J2: "22/A" is a strength scaled by A, a plain
    // number such as 0.18 is unscaled, and "12/sqrtA" is a gap scaled by sqrtA.
    const ForceFileContents c = parse_force_file(
        "Fit -2488.91 486.818 -546.395 13777.0 0.834 -0.344 -1.0 1.354 123.0 1/6 off mass=938.272,939.565 com=off "
        "pairG=22/A,0.18 pairD=12/sqrtA,1.1\n"
        "Plain -2488.91 486.818 -546.395 13777.0 0.834 -0.344 -1.0 1.354 123.0 1/6 on\n",
        "f.tsv");
    ASSERT_EQ(c.problem, "");
    const SkyrmeSet& fit = c.sets[0];
    EXPECT_EQ(fit.mass_p, 938.272);
    EXPECT_EQ(fit.mass_n, 939.565);
    EXPECT_FALSE(fit.com);
    ASSERT_TRUE(fit.pairing.strength_given && fit.pairing.gap_given);
    EXPECT_EQ(fit.pairing.strength[0].c, 22.0);
    EXPECT_TRUE(fit.pairing.strength[0].scaled);
    EXPECT_EQ(fit.pairing.strength[1].c, 0.18);
    EXPECT_FALSE(fit.pairing.strength[1].scaled);
    EXPECT_TRUE(fit.pairing.gap[0].scaled);
    EXPECT_EQ(fit.pairing.gap[1].c, 1.1);
    // Without the columns a set keeps today's meaning.
    const SkyrmeSet& plain = c.sets[1];
    // A set without mass columns gets 939.0 MeV for both protons and neutrons, com on and no
    // pairing values.
    EXPECT_EQ(plain.mass_p, 939.0);
    EXPECT_EQ(plain.mass_n, 939.0);
    EXPECT_TRUE(plain.com);
    EXPECT_FALSE(plain.pairing.strength_given || plain.pairing.gap_given);
}

TEST(ForceFile, LookupTakesBuiltInSetsFirstThenTheFile) {
    const ForceFileContents c =
        parse_force_file("Mine -1000 1 2 3 0.1 0.2 0.3 0.4 100 1/3 on\n", "f.tsv");
    ASSERT_EQ(c.problem, "");
    // Trailing spaces on the requested name are ignored, while a leading space and a different
    // letter case make the lookup fail.
    const SkyrmeSet* sly4 = find_skyrme_set("SLy4                ", c.sets);
    ASSERT_NE(sly4, nullptr);
    EXPECT_EQ(sly4->t0, -2488.91);
    const SkyrmeSet* mine = find_skyrme_set("Mine", c.sets);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->t1, 1.0);
    EXPECT_EQ(find_skyrme_set("mine", c.sets), nullptr);
    EXPECT_EQ(find_skyrme_set(" Mine", c.sets), nullptr);
    // Seven built-in sets, matching the seven names in the help line above.
    EXPECT_EQ(builtin_skyrme_sets().size(), 7u);
}

using namespace std::string_literals;

// Message for a file with no set at all, shared by the empty and comments-only cases.
const std::string no_set =
    "my.tsv: no Skyrme set in the file (a set is one line: name t0 t1 t2 t3 x0 x1 x2 x3 W0 alpha J2)";

struct FileErrorCase {
    const char* name;
    std::string text;
    std::string problem;
};

void PrintTo(const FileErrorCase& c, std::ostream* os) { *os << c.name; }

class ForceFileErrors : public ::testing::TestWithParam<FileErrorCase> {};

// On any error the result holds no sets, even when earlier lines parsed well.
TEST_P(ForceFileErrors, NameFileLineAndField) {
    const FileErrorCase& c = GetParam();
    const ForceFileContents r = parse_force_file(c.text, "my.tsv");
    EXPECT_EQ(r.problem, c.problem);
    EXPECT_TRUE(r.sets.empty());
}

// Lines count from 1 including comments and blank lines, and fields count from 1 with the name as
// field 1. A convention column is labelled by its key, and an unknown extra column by its own
// text. Conventions may come in any order, so a bad mass after com=off is reported at field 14.
// Strengths accept only c/A scaling and gaps only c/sqrtA, so "20/sqrtA" in pairG is refused. A
// comma as decimal mark, a division by zero and "nan" are not numbers. A built-in name with
// different masses, a changed alpha or J2 off is refused as a built-in with other parameters, and
// a name over 20 characters is refused too.
INSTANTIATE_TEST_SUITE_P(
    ForceFile, ForceFileErrors,
    ::testing::Values(
        FileErrorCase{"too_few", "# x\nA 1 2 3 4 5 6 7 8 9 1/6\n",
                      "my.tsv, line 2, field 12 (J2): missing (a set has 12 columns)"},
        FileErrorCase{"name_only", "A\n", "my.tsv, line 1, field 2 (t0): missing (a set has 12 columns)"},
        FileErrorCase{"too_many", "A 1 2 3 4 5 6 7 8 9 1/6 on 7\n",
                      "my.tsv, line 1, field 13 (7): \"7\" is not a column of the conventions (mass=MP,MN, "
                      "com=on|off, pairD=DP,DN, pairG=GP,GN)"},
        // The conventions of a fit, in optional key=value columns after J2.
        FileErrorCase{"mass_of_one_kind", "A 1 2 3 4 5 6 7 8 9 1/6 on mass=939\n",
                      "my.tsv, line 1, field 13 (mass): \"mass=939\" needs the proton and neutron masses [MeV], two "
                      "positive numbers"},
        FileErrorCase{"mass_zero", "A 1 2 3 4 5 6 7 8 9 1/6 on com=off mass=0,939\n",
                      "my.tsv, line 1, field 14 (mass): \"mass=0,939\" needs the proton and neutron masses [MeV], two "
                      "positive numbers"},
        FileErrorCase{"com_value", "A 1 2 3 4 5 6 7 8 9 1/6 on com=yes\n",
                      "my.tsv, line 1, field 13 (com): \"com=yes\" takes on or off"},
        FileErrorCase{"convention_twice", "A 1 2 3 4 5 6 7 8 9 1/6 on com=on com=off\n",
                      "my.tsv, line 1, field 14 (com): \"com=off\" is given twice"},
        FileErrorCase{"pairing_strength_scaled_wrongly", "A 1 2 3 4 5 6 7 8 9 1/6 on pairG=20/sqrtA,20/A\n",
                      "my.tsv, line 1, field 13 (pairG): \"pairG=20/sqrtA,20/A\" needs the strengths GP,GN [MeV] of "
                      "protons and neutrons, each a number >= 0 or c/A"},
        FileErrorCase{"pairing_gap_negative", "A 1 2 3 4 5 6 7 8 9 1/6 on pairD=-1,1\n",
                      "my.tsv, line 1, field 13 (pairD): \"pairD=-1,1\" needs the gaps DP,DN [MeV] of protons and "
                      "neutrons, each a number >= 0 or c/sqrtA"},
        FileErrorCase{"builtin_with_other_masses",
                      "SLy4 -2488.91 486.818 -546.395 13777.0 0.834 -0.344 -1.0 1.354 123.0 1/6 on mass=938,940\n",
                      "my.tsv, line 1, field 1 (name): \"SLy4\" is a built-in set with other parameters; give this "
                      "set another name"},
        FileErrorCase{"bad_t1", "A 1 x 3 4 5 6 7 8 9 1/6 on\n", "my.tsv, line 1, field 3 (t1): \"x\" is not a number"},
        FileErrorCase{"bad_W0", "A 1 2 3 4 5 6 7 8 1,5 1/6 on\n",
                      "my.tsv, line 1, field 10 (W0): \"1,5\" is not a number"},
        FileErrorCase{"bad_alpha", "A 1 2 3 4 5 6 7 8 9 1/0 on\n",
                      "my.tsv, line 1, field 11 (alpha): \"1/0\" is not a number"},
        FileErrorCase{"nan_t0", "A nan 2 3 4 5 6 7 8 9 1/6 on\n",
                      "my.tsv, line 1, field 2 (t0): \"nan\" is not a number"},
        FileErrorCase{"bad_switch", "A 1 2 3 4 5 6 7 8 9 1/6 yes\n",
                      "my.tsv, line 1, field 12 (J2): \"yes\" is neither on nor off"},
        FileErrorCase{"long_name", "ABCDEFGHIJKLMNOPQRSTU 1 2 3 4 5 6 7 8 9 1/6 on\n",
                      "my.tsv, line 1, field 1 (name): name longer than 20 characters"},
        FileErrorCase{"twice", "A 1 2 3 4 5 6 7 8 9 1/6 on\n\nA 1 2 3 4 5 6 7 8 9 1/6 on\n",
                      "my.tsv, line 3, field 1 (name): \"A\" is named twice"},
        FileErrorCase{"builtin_changed",
                      "SLy4 -2488.91 486.818 -546.395 13777.0 0.834 -0.344 -1.0 1.354 123.0 0.1666 on\n",
                      "my.tsv, line 1, field 1 (name): \"SLy4\" is a built-in set with other parameters; give this "
                      "set another name"},
        FileErrorCase{"builtin_without_j2",
                      "SLy4 -2488.91 486.818 -546.395 13777.0 0.834 -0.344 -1.0 1.354 123.0 1/6 off\n",
                      "my.tsv, line 1, field 1 (name): \"SLy4\" is a built-in set with other parameters; give this "
                      "set another name"},
        // A file without any set is a problem of its own, not an empty list of names.
        FileErrorCase{"empty", "", no_set},
        FileErrorCase{"comments_only", "# name t0 t1 t2 t3 x0 x1 x2 x3 W0 alpha J2\n\n   # nothing\n", no_set},
        // The name becomes part of the output file names.
        FileErrorCase{"slash_in_name", "my/set 1 2 3 4 5 6 7 8 9 1/6 on\n",
                      "my.tsv, line 1, field 1 (name): \"my/set\" holds a '/', which no file name can hold"},
        // Control bytes of a binary file are shown escaped, never written to the terminal raw.
        FileErrorCase{"control_bytes_in_name", "A\x01\x1b[31m 1 2 3 4 5 6 7 8 9 1/6 on\n",
                      "my.tsv, line 1, field 1 (name): \"A\\x01\\x1b[31m\" holds a control character"},
        FileErrorCase{"control_bytes_in_a_number", "A 1 2\x07\x00 3 4 5 6 7 8 9 1/6 on\n"s,
                      "my.tsv, line 1, field 3 (t1): \"2\\x07\\x00\" is not a number"},
        FileErrorCase{"bytes_not_utf8", "A 1 2 3 4 5 6 7 8 9 1/6 \xff\xfe\n",
                      "my.tsv, line 1, field 12 (J2): \"\\xff\\xfe\" is neither on nor off"},
        // A byte-order mark is no part of the first line: here a comment, then a short line.
        FileErrorCase{"bom_then_short_line", "\xEF\xBB\xBF# comment\nA 1\n",
                      "my.tsv, line 2, field 3 (t1): missing (a set has 12 columns)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ForceFile, ABuiltInNameWithItsOwnParametersIsAccepted) {
    // A built-in name whose parameters equal the built-in set is accepted as one set rather than
    // reported as named twice.
    const ForceFileContents c = parse_force_file(sly4_line, "f.tsv");
    EXPECT_EQ(c.problem, "");
    EXPECT_EQ(c.sets.size(), 1u);
}

TEST(ForceFile, TheExampleFileHoldsSLy4WithAndWithoutJ2AndWithAPairingStrength) {
    // The path is built from the SHF_TEST_DATA_DIR macro, so this test depends on the data file at
    // that place relative to it.
    const ForceFileContents c = read_force_file(std::string(SHF_TEST_DATA_DIR) + "/../../data/forces.tsv");
    ASSERT_EQ(c.problem, "");
    ASSERT_EQ(c.sets.size(), 3u);
    // An empty list of file sets makes the lookup return the built-in SLy4 as the reference for
    // all three sets.
    const SkyrmeSet& builtin = *find_skyrme_set("SLy4", {});
    for (const SkyrmeSet& s : c.sets) {
        EXPECT_EQ(s.alpha, builtin.alpha);
        EXPECT_EQ(s.t0, builtin.t0);
        EXPECT_EQ(s.t1, builtin.t1);
        EXPECT_EQ(s.t2, builtin.t2);
        EXPECT_EQ(s.t3, builtin.t3);
        EXPECT_EQ(s.x0, builtin.x0);
        EXPECT_EQ(s.x1, builtin.x1);
        EXPECT_EQ(s.x2, builtin.x2);
        EXPECT_EQ(s.x3, builtin.x3);
        EXPECT_EQ(s.W0, builtin.W0);
    }
    EXPECT_TRUE(c.sets[0].j2);
    EXPECT_FALSE(c.sets[1].j2);
    EXPECT_EQ(c.sets[2].name, "SLy4_G25");
    EXPECT_TRUE(c.sets[2].j2);
    ASSERT_TRUE(c.sets[2].pairing.strength_given);
    EXPECT_EQ(c.sets[2].pairing.strength[1].c, 25.0);
    EXPECT_TRUE(c.sets[2].pairing.strength[1].scaled);
}

TEST(ForceFile, AMissingFileIsAProblem) {
    // A path that cannot be opened gives a problem naming the path, not an empty list of sets.
    const ForceFileContents c = read_force_file("/nonexistent/forces.tsv");
    EXPECT_EQ(c.problem, "/nonexistent/forces.tsv: cannot be read");
}

TEST(ForceFile, AByteOrderMarkBeforeACommentIsSkipped) {
    // The mark is dropped before the comment, so the '#' still starts a comment and the SLy4 line
    // parses.
    const ForceFileContents c = parse_force_file("\xEF\xBB\xBF# name t0 ...\n" + sly4_line, "f.tsv");
    EXPECT_EQ(c.problem, "");
    EXPECT_EQ(c.sets.size(), 1u);
}

// What is not a forces file is named as such: a folder, and anything larger than 1 MiB (a device
// that never ends included), read no further than that.
TEST(ForceFile, AFolderOrAnEndlessFileIsNamedAsNoForcesFile) {
    // "/" is refused as a folder, and "/dev/zero", which never ends, is read only up to the 1 MiB
    // limit and then refused.
    EXPECT_EQ(read_force_file("/").problem, "/: a folder, not a forces file");
    EXPECT_EQ(read_force_file("/dev/zero").problem, "/dev/zero: larger than 1 MiB, not a forces file");
}

}  // namespace
