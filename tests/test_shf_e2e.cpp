// The program shf, which takes its nucleus at run time: with a row key it is the row's program, byte
// for byte; any other nucleus is filled by energy; what it cannot run is refused before any file
// exists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "case_names.hpp"
#include "e2e_util.hpp"

namespace {

using e2e::run_program;
using e2e::RunResult;
using Args = std::vector<std::string>;

std::string program(const std::string& name) { return std::string(SHF_PROGRAM_DIR) + "/" + name; }

// Standard output without the clock of its time stamps (lines ending in "hh:mm:ss mm/dd").
std::string without_clock(const std::string& out) {
    const std::string layout = "99:99:99 99/99";
    std::string masked;
    for (const std::string& line : e2e::lines_of(out)) {
        bool stamp = line.size() >= layout.size();
        for (std::size_t k = 0; stamp && k < layout.size(); ++k) {
            const char c = line[line.size() - layout.size() + k];
            stamp = layout[k] == '9' ? (c >= '0' && c <= '9') : c == layout[k];
        }
        masked += stamp ? line.substr(0, line.size() - layout.size()) + "hh:mm:ss mm/dd" : line;
        masked += '\n';
    }
    return masked;
}

Args with_nucleus(const std::string& nucleus, const Args& args) {
    Args a{"--nucleus", nucleus};
    a.insert(a.end(), args.begin(), args.end());
    return a;
}

struct RowRun {
    const char* key;
    Args args;
};

void PrintTo(const RowRun& c, std::ostream* os) {
    *os << c.key;
    for (const std::string& a : c.args) *os << "_" << a;
}

class E2EShfRowKey : public ::testing::TestWithParam<RowRun> {};

// The same two files, the same messages and the same exit status as the row's own program (the
// results file differs only in naming the program).
TEST_P(E2EShfRowKey, IsTheRowsProgramByteForByte) {
    const RowRun& c = GetParam();
    const RunResult own = run_program(program(c.key), c.args);
    const RunResult any = run_program(program("shf"), with_nucleus(c.key, c.args));
    ASSERT_TRUE(own.exited && any.exited);
    EXPECT_EQ(any.status, own.status);
    EXPECT_EQ(without_clock(any.out), without_clock(own.out));
    EXPECT_EQ(any.err, own.err);
    ASSERT_EQ(any.files.size(), own.files.size());
    for (const auto& [name, text] : own.files) {
        ASSERT_EQ(any.files.count(name), 1u) << name;
        if (e2e::ends_with(name, ".json")) {
            const auto a = nlohmann::json::parse(any.files.at(name));
            const auto o = nlohmann::json::parse(text);
            EXPECT_EQ(a["run"]["program"], "shf");
            EXPECT_EQ(a["run"]["nucleus"], c.key);
            EXPECT_EQ(a["energy"], o["energy"]);
            EXPECT_EQ(a["levels"], o["levels"]);
        } else {
            EXPECT_EQ(any.files.at(name), text) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, E2EShfRowKey,
                         ::testing::Values(RowRun{"Kilvo", {"SLy4", "1", "1", "8", "1.8", "16", "16"}},
                                           RowRun{"Zemra", {"SIII", "1", "0", "6", "1.9", "8", "2"}},
                                           RowRun{"16O", {"SkMs", "0", "0", "8", "1.8", "6", "3"}},
                                           RowRun{"208Pb", {"SLy4", "1", "1", "14", "2.3", "4", "1"}},
                                           // the refusals of each row: Zemra's message has no full stop
                                           RowRun{"Zemra", {"SLy4", "1", "1", "2", "1.8", "16", "16"}},
                                           RowRun{"Kilvo", {"SLy4", "1", "1", "1", "1.8", "16", "16"}},
                                           RowRun{"Kilvo", {"SLy4", "1", "1", "8", "1.8", "16"}},
                                           RowRun{"Kilvo", {"SLy5", "1", "1", "8", "1.8", "16", "16"}}),
                         NamedByText());

struct Refusal {
    const char* name;
    const char* exe;
    Args args;
    const char* message;  // the one line on standard error
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class E2EShfRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(E2EShfRefuses, WithOneLineOnStandardErrorAndNoFiles) {
    const Refusal& c = GetParam();
    const RunResult r = run_program(program(c.exe), c.args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Error: ") + c.message + "\n");
    EXPECT_TRUE(r.files.empty());
}

const Args standard{"SLy4", "1", "1", "12", "2.1", "16", "16"};

Args options_then_standard(const Args& options) {
    Args a = options;
    a.insert(a.end(), standard.begin(), standard.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Options, E2EShfRefuses,
    ::testing::Values(
        Refusal{"no_nucleus", "shf", standard,
                "shf needs --nucleus NUC: a row key of data/nuclei.tsv (Kilvo, 208Pb), an isotope (120Sn, Sn120) or Z,N "
                "(50,70)"},
        Refusal{"unknown_symbol", "shf", options_then_standard({"--nucleus", "Xx120"}),
                "--nucleus \"Xx120\": unknown element symbol \"Xx\""},
        Refusal{"not_a_nucleus", "shf", options_then_standard({"--nucleus", "tin"}),
                "--nucleus \"tin\": \"tin\" is not a row key of data/nuclei.tsv (Kilvo, 208Pb), an isotope (120Sn, "
                "Sn120) or Z,N (50,70)"},
        Refusal{"mass_number_below_Z", "shf", options_then_standard({"--nucleus", "40Sn"}),
                "--nucleus \"40Sn\": mass number 40 is not above Z = 50 of Sn"},
        Refusal{"no_neutrons", "shf", options_then_standard({"--nucleus", "8,0"}),
                "--nucleus \"8,0\": N = 0 is outside 1..184 (the partial waves end at k17/2)"},
        Refusal{"too_many_protons", "shf", options_then_standard({"--nucleus", "130,180"}),
                "--nucleus \"130,180\": Z = 130 is outside 1..126"},
        Refusal{"nucleus_twice", "shf", options_then_standard({"--nucleus", "120Sn", "--nucleus=122Sn"}),
                "option --nucleus is given twice"},
        Refusal{"unknown_occupation", "shf", options_then_standard({"--nucleus", "120Sn", "--occupation", "bcs"}),
                "--occupation \"bcs\": choose energy or table"},
        Refusal{"empty_occupation", "shf", options_then_standard({"--nucleus", "120Sn", "--occupation="}),
                "option --occupation needs a value: energy or table"},
        Refusal{"table_without_a_row", "shf", options_then_standard({"--nucleus", "120Sn", "--occupation", "table"}),
                "--occupation table needs a row key of data/nuclei.tsv (\"120Sn\" is not one; its occupations are by "
                "energy)"},
        Refusal{"too_few_partial_waves", "shf", options_then_standard({"--nucleus", "120Sn", "--partial-waves", "9"}),
                "--partial-waves 9: 120Sn needs from 11 (up to h11/2) to 17 (up to k17/2) partial waves"},
        Refusal{"partial_waves_not_a_number", "shf",
                options_then_standard({"--nucleus", "120Sn", "--partial-waves", "nine"}),
                "option --partial-waves: \"nine\" is not a positive whole number"},
        Refusal{"nucleus_to_a_row_program", "Kilvo", options_then_standard({"--nucleus", "120Sn"}),
                "option --nucleus is an option of shf; this program computes Kilvo only"},
        Refusal{"occupation_to_a_row_program", "208Pb", options_then_standard({"--occupation", "energy"}),
                "option --occupation is an option of shf; this program computes 208Pb only"}),
    [](const auto& info) { return std::string(info.param.name); });

// A basis smaller than the shells of the nucleus need is refused with the programs' own message.
TEST(E2EShfBasis, SmallerThanTheShellsNeedIsRefused) {
    const RunResult r = run_program(program("shf"), with_nucleus("210Pb", {"SLy4", "1", "1", "3", "2.3", "16", "16"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, " Wrong argument. ndim or n.\n");
    EXPECT_TRUE(r.files.empty());
}

double E_of(const RunResult& r, const std::string& stem) {
    return nlohmann::json::parse(r.files.at(stem + ".json"))["energy"]["E"].get<double>();
}

// A nucleus outside the table, filled by energy and converged on the fine mesh, against an
// independent coordinate-space code with the same rule (SLy4 with the J^2 terms, Coulomb direct,
// no exchange): 42Ca keeps two neutrons in 0f7/2, a quarter of its states.
TEST(E2EShfByEnergy, ConvergedCalciumAgreesWithAnIndependentCode) {
    const RunResult r = run_program(program("shf"), {"--nucleus", "42Ca", "--mesh", "4", "--tolerance", "1e-7", "SLy4",
                                                     "1", "0", "12", "2.0", "100", "1000"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string stem = "structure_42Ca_SLy4_Clmb-Dir_ndim12_b20_HO**_RK**_mesh4_occE";
    ASSERT_EQ(r.files.count(stem + ".json"), 1u);
    EXPECT_NEAR(E_of(r, stem), -354.909521, 0.005);
    const auto j = nlohmann::json::parse(r.files.at(stem + ".json"));
    EXPECT_EQ(j["run"]["occupation"], "energy");
    EXPECT_EQ(j["levels"]["neutron"]["last_occupied"]["label"], "0f7/2");
    EXPECT_EQ(j["levels"]["neutron"]["last_occupied"]["occupation"], 2);
    EXPECT_EQ(j["levels"]["proton"]["empty_below_occupied"].size(), 0u);
    EXPECT_NEAR(j["particle_numbers"]["N"].get<double>(), 22.0, 1e-6);
    const std::string txt = r.files.at(stem + ".txt");
    EXPECT_EQ(txt.substr(0, txt.find('\n', txt.find('\n') + 1) + 1),
              "# Structure of 42Ca obtained in a Skyrme-Hartree-Fock calculation\n"
              "# Occupation by energy (filling approximation): Z = 20, N = 22\n");
}

// Odd nuclei and moving occupations: both paths give the same numbers, 210Pb with its 17 partial
// waves (neutron 1g9/2 holds the two beyond 208Pb, 0j15/2 is in the tables).
TEST(E2EShfByEnergy, BothPathsAgreeForOddAndHeavyNuclei) {
    for (const char* nucleus : {"43Ca", "121Sn", "210Pb", "119Sn --pairing G"}) {
        std::string name = nucleus;
        Args args = with_nucleus(name.substr(0, name.find(' ')), {"SLy4", "1", "1", "12", "2.2", "10", "4"});
        if (name.find(' ') != std::string::npos) args.insert(args.begin(), {"--pairing", "G"});
        const RunResult fast = run_program(program("shf"), args);
        const RunResult ref = run_program(program("shf_ref"), args);
        ASSERT_EQ(fast.status, 0) << nucleus << fast.out;
        EXPECT_EQ(e2e::comparable_files(fast.files), e2e::comparable_files(ref.files)) << nucleus;
    }
    const RunResult r = run_program(program("shf"), with_nucleus("210Pb", {"SLy4", "1", "1", "12", "2.2", "10", "4"}));
    const auto j = nlohmann::json::parse(r.files.at("structure_210Pb_SLy4_Clmb-On__ndim12_b22_HO10_RK04_occE.json"));
    EXPECT_EQ(j["run"]["nlj"], 17);
    EXPECT_EQ(j["levels"]["neutron"]["last_occupied"]["label"], "1g9/2");
    EXPECT_EQ(j["levels"]["neutron"]["blocks"][14]["block"], "j15/2");
}

// Where two levels cross at the Fermi energy and each is pushed up when it is filled, no filling of
// whole levels is self-consistent (150Nd): the run says so for each stage, on standard output and in
// the results file; pairing settles the occupations.
TEST(E2EShfByEnergy, FillingThatNeverSettlesIsReported) {
    const std::string notice = " Occupations by energy changed to the end of ";
    const RunResult filled = run_program(program("shf"), with_nucleus("150Nd", {"SLy4", "1", "1", "12", "2.1", "40", "40"}));
    ASSERT_EQ(filled.status, 0) << filled.out;
    EXPECT_NE(filled.out.find(notice + "the HOWF basis expansion"), std::string::npos) << filled.out;
    EXPECT_NE(filled.out.find(notice + "the RungeKutta integration"), std::string::npos) << filled.out;
    const auto j = nlohmann::json::parse(filled.files.at("structure_150Nd_SLy4_Clmb-On__ndim12_b21_HO40_RK40_occE.json"));
    EXPECT_EQ(j["convergence"]["stages"]["rk"]["occupations_unsettled"], true);
    EXPECT_EQ(j["convergence"]["converged"], false);

    Args paired{"--pairing", "G"};
    const Args rest = with_nucleus("150Nd", {"SLy4", "1", "1", "12", "2.1", "40", "40"});
    paired.insert(paired.end(), rest.begin(), rest.end());
    const RunResult r = run_program(program("shf"), paired);
    EXPECT_EQ(r.out.find(notice), std::string::npos) << r.out;
    const auto jp = nlohmann::json::parse(r.files.at("structure_150Nd_SLy4_Clmb-On__ndim12_b21_HO40_RK40_pairG.json"));
    EXPECT_EQ(jp["convergence"]["stages"]["rk"]["occupations_unsettled"], false);
}

}  // namespace
