// The options before the seven arguments, run as a user runs them: help, refusals, forces files,
// the J^2 switch, the convergence stop and the refined mesh.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e_util.hpp"

namespace {

using e2e::lines_of;
using e2e::pad_to;
using e2e::run_program;
using e2e::RunResult;

const std::string kilvo = SHF_KILVO_EXE;
const std::string kilvo_ref = SHF_KILVO_REF_EXE;

using Args = std::vector<std::string>;

std::string usage_text() {
    return pad_to("usage: XXX.exe  Force  0,1=Coulomb  0,1=Exchange  ndim  b[fm]  n=HOWF  m=RungeKutta", 120) + "\n" +
           pad_to(" (Force={SI,SII,SIII,SLy4,SkMs}, standard setting is ndim=8, b=1.8, n=16, m=16)", 120) + "\n";
}

Args with(Args options, const Args& seven) {
    options.insert(options.end(), seven.begin(), seven.end());
    return options;
}

const Args small{"SLy4", "1", "0", "8", "1.8", "16", "4"};

// Sets with SLy4's parameters under other names, and SIII without t1 and t2 (where the J^2 terms
// vanish anyway; SLy4 without them collapses) with the switch on and off.
const std::string forces_text =
    "# name t0 t1 t2 t3 x0 x1 x2 x3 W0 alpha J2\n"
    "MySLy4     -2488.91  486.818  -546.395  13777.0  0.834  -0.344  -1.0  1.354  123.0  1/6  on\n"
    "MySLy4_off -2488.91  486.818  -546.395  13777.0  0.834  -0.344  -1.0  1.354  123.0  1/6  off\n"
    "NoT12      -1128.75  0.0      0.0       14000.0  0.45   0.0     0.0   1.0    120.0  1    on\n"
    "NoT12_off  -1128.75  0.0      0.0       14000.0  0.45   0.0     0.0   1.0    120.0  1    off\n";

e2e::RunOptions with_forces_file() {
    e2e::RunOptions o;
    o.preset_files["forces.tsv"] = forces_text;
    return o;
}

// The one file of a run whose name ends in `suffix`.
std::string file_ending(const RunResult& r, const std::string& suffix) {
    std::string found;
    for (const auto& [name, text] : r.files)
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            name != "forces.tsv")
            found = text;
    return found;
}

// The structure file without the lines that name the set or its J^2 switch.
std::string numbers_of(const std::string& structure) {
    std::string kept;
    for (const std::string& line : lines_of(structure))
        if (line.rfind("# Skyrme force parameter set is ", 0) != 0 && line.rfind("# Spin-current", 0) != 0)
            kept += line + "\n";
    return kept;
}

// Standard output without the clock stamps (columns 31 to 44 of the banner lines).
std::string without_stamps(const std::string& out) {
    std::string kept;
    for (const std::string& line : lines_of(out)) kept += (line.size() == 44 ? line.substr(0, 30) : line) + "\n";
    return kept;
}

// ---------------------------------------------------------------------------------------------

TEST(E2EOptions, HelpPrintsUsageAndOneLinePerOptionAndExitsZero) {
    for (const Args& args : {Args{"--help"}, with(Args{"--mesh=2", "--help"}, small)}) {
        const RunResult r = run_program(kilvo, args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.substr(0, usage_text().size()), usage_text());
        for (const char* option : {"  --help ", "  --forces FILE ", "  --tolerance TOL ", "  --mesh K ", "  --no-results-file "}) {
            int count = 0;
            for (const std::string& line : lines_of(r.out)) count += line.rfind(option, 0) == 0 ? 1 : 0;
            EXPECT_EQ(count, 1) << option;
        }
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.files.empty());
    }
}

struct RefusalCase {
    const char* name;
    Args args;
    std::string out;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class OptionRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(OptionRefusal, WritesItsLinesWithStatusTwoAndNoFile) {
    const RefusalCase& c = GetParam();
    e2e::RunOptions o = with_forces_file();
    o.preset_files["broken.tsv"] = "# fine\nX -1000 1 2 3 0.1 0.2 0.3 0.4 100 1/6 on\nY -1000 1 2 3 0.1 0.2 q 0.4 100 1/6 on\n";
    o.preset_files["empty.tsv"] = "";
    o.preset_files["binary.tsv"] = std::string("A \x1b[2J\x07") + '\0' + " 2 3 4 5 6 7 8 9 1/6 on\n";
    o.preset_files["slash.tsv"] = "my/set -2488.91 486.818 -546.395 13777.0 0.834 -0.344 -1.0 1.354 123.0 1/6 on\n";
    o.preset_dirs = {"folder.tsv"};
    o.time_limit = 60;  // reading /dev/zero without end would take all memory first
    const RunResult r = run_program(kilvo, c.args, o);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "") << "a run refused before it starts prints only its refusal";
    EXPECT_EQ(r.files.size(), o.preset_files.size()) << "only the preset forces files";
}

INSTANTIATE_TEST_SUITE_P(
    E2E, OptionRefusal,
    ::testing::Values(
        RefusalCase{"unknown_option", with({"--grid=4"}, small), usage_text() + " unknown option --grid\n"},
        RefusalCase{"missing_value", {"--mesh"}, usage_text() + " option --mesh needs a value\n"},
        RefusalCase{"bad_mesh", with({"--mesh", "x"}, small),
                    usage_text() + " option --mesh: \"x\" is not an integer from 1 to 16\n"},
        RefusalCase{"bad_tolerance", with({"--tolerance=-1"}, small),
                    usage_text() + " option --tolerance: \"-1\" is not a positive number [MeV]\n"},
        RefusalCase{"options_then_six", with({"--mesh=2"}, Args(small.begin(), small.end() - 1)), usage_text()},
        RefusalCase{"malformed_file", with({"--forces", "broken.tsv"}, small),
                    " broken.tsv, line 3, field 8 (x2): \"q\" is not a number\n"},
        RefusalCase{"missing_file", with({"--forces=none.tsv"}, small), " none.tsv: cannot be read\n"},
        RefusalCase{"unknown_force", with({"--forces=forces.tsv"}, Args{"SLY4", "1", "0", "8", "1.8", "16", "4"}),
                    " Wrong input in subr_skyrme_params.\n"
                    " Known sets: built in SI SII SIII SLy4 SkMs T LQCD_K13840; in forces.tsv: MySLy4 MySLy4_off "
                    "NoT12 NoT12_off\n"},
        // The underflow of reading 1e-400 is no part of a computation: no floating-point note.
        RefusalCase{"tolerance_underflow", with({"--tolerance", "1e-400"}, small),
                    usage_text() + " option --tolerance: \"1e-400\" is not a positive number [MeV]\n"},
        RefusalCase{"repeated_option", with({"--mesh=2", "--tolerance=1e-6", "--mesh=2"}, small),
                    usage_text() + " option --mesh is given twice\n"},
        // What is no forces file is named so, and no byte of one reaches the terminal raw.
        RefusalCase{"forces_folder", with({"--forces", "folder.tsv"}, small), " folder.tsv: a folder, not a forces file\n"},
        RefusalCase{"forces_empty", with({"--forces", "empty.tsv"}, small),
                    " empty.tsv: no Skyrme set in the file (a set is one line: name t0 t1 t2 t3 x0 x1 x2 x3 W0 alpha "
                    "J2)\n"},
        RefusalCase{"forces_binary", with({"--forces", "binary.tsv"}, small),
                    " binary.tsv, line 1, field 2 (t0): \"\\x1b[2J\\x07\\x00\" is not a number\n"},
        RefusalCase{"forces_endless", with({"--forces", "/dev/zero"}, small),
                    " /dev/zero: larger than 1 MiB, not a forces file\n"},
        RefusalCase{"forces_name_with_slash", with({"--forces", "slash.tsv"}, Args{"my/set", "1", "0", "8", "1.8", "16", "4"}),
                    " slash.tsv, line 1, field 1 (name): \"my/set\" holds a '/', which no file name can hold\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(E2EOptions, UnknownForceWithoutAFileKeepsItsOneLine) {
    const RunResult r = run_program(kilvo, with({"--mesh=2"}, Args{"SLY4", "1", "0", "8", "1.8", "16", "4"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, " Wrong input in subr_skyrme_params.\n");
    EXPECT_TRUE(r.files.empty());
}

// ---------------------------------------------------------------------------------------------
// Forces files and the J^2 switch.

TEST(E2EForces, SLy4UnderAnotherNameGivesSLy4sNumbers) {
    const RunResult builtin = run_program(kilvo, small);
    const RunResult file = run_program(kilvo, with({"--forces", "forces.tsv"}, Args{"MySLy4", "1", "0", "8", "1.8", "16", "4"}),
                                       with_forces_file());
    ASSERT_EQ(builtin.status, 0);
    ASSERT_EQ(file.status, 0) << file.out;
    ASSERT_EQ(file.files.count("structure_Kilvo_MySLy4_Clmb-Dir_ndim08_b18_HO16_RK04.txt"), 1u);
    EXPECT_EQ(numbers_of(file_ending(file, ".txt")), numbers_of(file_ending(builtin, ".txt")));
    EXPECT_EQ(file_ending(file, ".log"), file_ending(builtin, ".log"));
    EXPECT_EQ(without_stamps(file.out), without_stamps(builtin.out));
}

TEST(E2EForces, J2OffEqualsJ2OnWhereTheTermsVanish) {
    // t1 = t2 = 0: the spin-current terms are zero with the switch on, so leaving them out must
    // change no number, on either path.
    for (const std::string* exe : {&kilvo, &kilvo_ref}) {
        // The straightforward path is slow with this force (its levels take long searches): one
        // coordinate-space iteration there.
        const Args rest = exe == &kilvo ? Args{"1", "1", "8", "1.8", "16", "6"} : Args{"1", "1", "8", "1.8", "4", "1"};
        const RunResult on = run_program(*exe, with({"--forces=forces.tsv", "NoT12"}, rest), with_forces_file());
        const RunResult off = run_program(*exe, with({"--forces=forces.tsv", "NoT12_off"}, rest), with_forces_file());
        ASSERT_EQ(on.status, 0) << on.out;
        ASSERT_EQ(off.status, 0) << off.out;
        const std::string off_txt = file_ending(off, ".txt");
        EXPECT_NE(off_txt.find("\n# Spin-current (J^2) terms are OFF\n"), std::string::npos);
        EXPECT_EQ(file_ending(on, ".txt").find("Spin-current"), std::string::npos);
        EXPECT_EQ(numbers_of(off_txt), numbers_of(file_ending(on, ".txt")));
        EXPECT_EQ(file_ending(off, ".log"), file_ending(on, ".log"));
    }
}

// The structure file and the log of a run (the results file beside them holds the run's own
// arguments and wall times, so it differs between two runs of the same calculation).
std::map<std::string, std::string> text_files(const RunResult& r) {
    std::map<std::string, std::string> kept;
    for (const auto& [name, text] : r.files)
        if (!name.ends_with(".json")) kept.emplace(name, text);
    return kept;
}

std::size_t results_files(const RunResult& r) {
    std::size_t n = 0;
    for (const auto& [name, text] : r.files) n += name.ends_with(".json") ? 1 : 0;
    return n;
}

TEST(E2EForces, J2OffChangesSLy4AndBothPathsAgree) {
    // On a refined mesh, so that the fast path is checked against the straightforward one there too.
    const Args args = with({"--forces", "forces.tsv", "--mesh=2"}, Args{"MySLy4_off", "1", "0", "8", "1.8", "6", "2"});
    const RunResult fast = run_program(kilvo, args, with_forces_file());
    const RunResult ref = run_program(kilvo_ref, args, with_forces_file());
    const RunResult on = run_program(kilvo, with({"--forces", "forces.tsv", "--mesh=2"},
                                                 Args{"MySLy4", "1", "0", "8", "1.8", "6", "2"}),
                                     with_forces_file());
    ASSERT_EQ(fast.status, 0) << fast.out;
    ASSERT_EQ(ref.status, 0) << ref.out;
    EXPECT_EQ(text_files(fast), text_files(ref));
    EXPECT_EQ(results_files(fast), 1u);
    EXPECT_EQ(results_files(ref), 1u);
    EXPECT_NE(file_ending(fast, ".log"), file_ending(on, ".log"));
}

// ---------------------------------------------------------------------------------------------
// The convergence stop and the refined mesh.

TEST(E2EOptions, ToleranceEndsTheStagesAndSaysWhen) {
    // The basis stage of Kilvo settles within 60 iterations at 1e-4 MeV; four coordinate-space
    // iterations cannot settle (at least six are needed).
    const RunResult r = run_program(kilvo, with({"--tolerance", "1e-4"}, Args{"SLy4", "1", "0", "8", "1.8", "60", "4"}));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string stem = "structure_Kilvo_SLy4_Clmb-Dir_ndim08_b18_HO60_RK04";
    ASSERT_EQ(r.files.count(stem + ".log"), 1u);
    const std::vector<std::string> log = lines_of(r.files.at(stem + ".log"));
    int basis = 0;
    while (1 + basis < static_cast<int>(log.size()) && !log[1 + basis].empty()) ++basis;
    EXPECT_LT(basis, 60);
    EXPECT_GE(basis, 6);
    EXPECT_EQ(log.size(), static_cast<std::size_t>(1 + basis + 1 + 4));
    const std::string out = r.out;
    EXPECT_NE(out.find(" HOWF basis expansion stopped after " + std::to_string(basis) +
                       " of 60 iterations: converged to 1.0E-04 MeV\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" RungeKutta integrate stopped after 4 of 4 iterations: not converged to 1.0E-04 MeV\n"),
              std::string::npos)
        << out;
    // The last five changes of the basis stage are all below the tolerance, those before not.
    auto total = [&](int i) { return std::stod(log[static_cast<std::size_t>(i)].substr(40)); };
    for (int i = basis - 4; i <= basis; ++i) EXPECT_LT(std::abs(total(i) - total(i - 1)), 1e-4) << i;
}

TEST(E2EOptions, MeshOneAndNoResultsFileAreTodaysRunAndRefinedMeshesMarkTheirFiles) {
    const RunResult plain = run_program(kilvo, small);
    const RunResult one = run_program(kilvo, with({"--mesh=1"}, small));
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(text_files(one), text_files(plain));
    EXPECT_EQ(results_files(one), 1u);
    EXPECT_EQ(without_stamps(one.out), without_stamps(plain.out));

    const RunResult without = run_program(kilvo, with({"--no-results-file"}, small));
    ASSERT_EQ(without.status, 0);
    EXPECT_EQ(text_files(without), text_files(plain));
    EXPECT_EQ(results_files(without), 0u);
    EXPECT_EQ(without_stamps(without.out), without_stamps(plain.out));

    const Args two_iterations{"SLy4", "1", "0", "8", "1.8", "16", "2"};
    for (const int k : {4, 16}) {
        const RunResult r = run_program(kilvo, with({"--mesh", std::to_string(k)}, two_iterations));
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string stem = "structure_Kilvo_SLy4_Clmb-Dir_ndim08_b18_HO16_RK02_mesh" + std::to_string(k);
        ASSERT_EQ(r.files.count(stem + ".txt"), 1u) << r.files.begin()->first;
        const std::string steps = k == 4 ? "400" : "1600";
        const std::string txt = r.files.at(stem + ".txt");
        EXPECT_NE(txt.find("\n#     1.0E-30 [fm] to 6.5 [fm] by " + steps + " steps.\n"), std::string::npos);
        EXPECT_NE(txt.find("\n#        25.0 [fm] to 6.5 [fm] by " + steps + " steps.\n"), std::string::npos);
    }
}

}  // namespace
