// The results file <stem>.json of whole runs: written at a normal end and at a numerical breakdown,
// never by a refused run, and its failure to be written is a file error like the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_util.hpp"

namespace {

using e2e::lines_of;
using e2e::run_program;
using e2e::RunResult;
using Json = nlohmann::json;

const std::string kilvo = SHF_KILVO_EXE;

Json results_of(const RunResult& r, const std::string& stem) {
    const auto it = r.files.find(stem + ".json");
    if (it == r.files.end()) return Json();
    return Json::parse(it->second, nullptr, false);
}

// The energy line of the structure file: "# Egr =" E_HF E_R " = " E ...
double printed_energy(const std::string& txt) {
    for (const std::string& line : lines_of(txt))
        if (line.rfind("# Egr =", 0) == 0) return std::stod(line.substr(line.find(" = ", 7) + 3, 14));
    return 0.0;
}

TEST(E2EResultsFile, BasisOnlyRunHasItsLevelsWithoutNodes) {
    const RunResult r = run_program(kilvo, {"SLy4", "1", "0", "8", "1.8", "12", "0"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string stem = "structure_Kilvo_SLy4_Clmb-Dir_ndim08_b18_HO12_RK00";
    const Json j = results_of(r, stem);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["run"]["outcome"], "ok");
    EXPECT_EQ(j["run"]["iterations"]["rk"], 0);
    EXPECT_NEAR(j["energy"]["E"].get<double>(), printed_energy(r.files.at(stem + ".txt")), 5e-9);
    EXPECT_EQ(j["energy"]["terms"]["coulomb_exchange"], 0.0);
    EXPECT_EQ(j["energy"]["exchange_rearrangement"], 0.0);
    int protons = 0;
    for (const Json& b : j["levels"]["proton"]["blocks"]) {
        ASSERT_EQ(b["energy"].size(), 8u);
        for (const Json& n : b["nodes"]) EXPECT_TRUE(n.is_null());
        for (const Json& o : b["occupation"]) protons += o.get<int>();
    }
    EXPECT_EQ(protons, 50);
    EXPECT_NEAR(j["particle_numbers"]["Z"].get<double>(), 50.0, 1e-6);
    EXPECT_NEAR(j["particle_numbers"]["N"].get<double>(), 68.0, 1e-6);
}

// A run that breaks down (a basis far too compact for the coordinate-space stage) leaves the file
// with the stop message, what the iterations gave, and no levels, radii or particle numbers.
TEST(E2EResultsFile, BreakdownWritesTheFileWithTheStopMessage) {
    const RunResult r = run_program(kilvo, {"SLy4", "1", "1", "8", "0.3", "2", "2"});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.status, 3) << r.out;
    const std::string stem = "structure_Kilvo_SLy4_Clmb-On__ndim08_b 3_HO02_RK02";
    ASSERT_EQ(r.files.size(), 3u);
    const Json j = results_of(r, stem);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["run"]["exit_status"], 3);
    const std::string outcome = j["run"]["outcome"];
    ASSERT_FALSE(outcome.empty());
    EXPECT_NE(r.out.find("\n " + outcome), std::string::npos) << outcome << "\n" << r.out;
    EXPECT_TRUE(j["levels"].is_null());
    EXPECT_TRUE(j["radii"].is_null());
    EXPECT_TRUE(j["particle_numbers"].is_null());
    EXPECT_FALSE(j["convergence"]["converged"].get<bool>());
    EXPECT_EQ(j["run"]["iterations"]["basis"], 2);
    // The energies of the last iteration (the log prints them as asterisks: they do not fit).
    EXPECT_TRUE(j["energy"]["E_functional"].is_null());
    EXPECT_DOUBLE_EQ(j["energy"]["E"].get<double>(),
                     j["energy"]["E_HF"].get<double>() + j["energy"]["E_R"].get<double>());
}

TEST(E2EResultsFile, RefusedRunWritesNone) {
    const RunResult r = run_program(kilvo, {"SLy4", "1", "1", "1", "1.8", "16", "16"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.files.empty());
}

// The results file is written to a temporary name and renamed: a folder in its place makes the
// rename fail, which ends the run with the file error (status 2) and without the normal end; the
// two other files are complete and the temporary file is gone.
TEST(E2EResultsFile, FileThatCannotBeWrittenIsAFileError) {
    const std::string stem = "structure_Kilvo_SLy4_Clmb-On__ndim02_b18_HO01_RK00";
    e2e::RunOptions opt;
    opt.preset_dirs = {stem + ".json"};
    const RunResult r = run_program(kilvo, {"SLy4", "1", "1", "2", "1.8", "1", "0"}, opt);
    const RunResult plain = run_program(kilvo, {"SLy4", "1", "1", "2", "1.8", "1", "0"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Error: cannot write to file '" + stem + ".json': Is a directory"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("----Normal termination.----"), std::string::npos);
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files.at(stem + ".txt"), plain.files.at(stem + ".txt"));
    EXPECT_EQ(r.files.at(stem + ".log"), plain.files.at(stem + ".log"));
}

// Texts that are not UTF-8, an argument or a set name of a Latin-1 forces file, are held replaced
// by U+FFFD, and run.text_replaced says where; the run ends normally (it used to abort at the end).
TEST(E2EResultsFile, TextsThatAreNotUtf8AreReplacedAndSaidSo) {
    const std::string fffd = "\xEF\xBF\xBD";
    const RunResult argument = run_program(kilvo, {"SLy4", "1", "1", "2", "1.8", "1", "0 \xff"});
    ASSERT_TRUE(argument.exited) << "signal " << argument.signal;
    ASSERT_EQ(argument.status, 0) << argument.err;
    Json j = results_of(argument, "structure_Kilvo_SLy4_Clmb-On__ndim02_b18_HO01_RK00");
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["run"]["arguments"][6], "0 " + fffd);
    EXPECT_EQ(j["run"]["text_replaced"], Json::array({"run.arguments[6]"}));

    e2e::RunOptions latin1;
    latin1.preset_files["latin1.tsv"] =
        "Sk\xe9 -2488.91 486.818 -546.395 13777.0 0.834 -0.344 -1.0 1.354 123.0 1/6 on\n";
    const RunResult name = run_program(kilvo, {"--forces", "latin1.tsv", "Sk\xe9", "1", "1", "2", "1.8", "1", "0"}, latin1);
    ASSERT_TRUE(name.exited) << "signal " << name.signal;
    ASSERT_EQ(name.status, 0) << name.err;
    EXPECT_NE(name.out.find("----Normal termination.----"), std::string::npos);
    j = results_of(name, "structure_Kilvo_Sk\xe9_Clmb-On__ndim02_b18_HO01_RK00");
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["run"]["force"]["name"], "Sk" + fffd);
    EXPECT_EQ(j["run"]["text_replaced"], Json::array({"run.force.name", "run.arguments[2]"}));

    const RunResult plain = run_program(kilvo, {"SLy4", "1", "1", "2", "1.8", "1", "0"});
    EXPECT_EQ(results_of(plain, "structure_Kilvo_SLy4_Clmb-On__ndim02_b18_HO01_RK00")["run"]["text_replaced"],
              Json::array());
}

// A results file of an earlier run of the same stem describes files a new run replaces: the run
// removes it as soon as it holds the files, so that a run without one (--no-results-file) or one
// killed before it wrote its own never leaves the old one beside its new files. A run refused
// because another live run holds the files touches nothing of theirs.
struct EarlierFileCase {
    const char* name;
    std::vector<std::string> args;
    std::string stem;
    unsigned time_limit;  // seconds until the run is killed; 0: none
    bool held;            // the files are held by another live run
    bool kept;
};

void PrintTo(const EarlierFileCase& c, std::ostream* os) { *os << c.name; }

const std::string earlier_json = "{\"an earlier run\": true}\n";

class EarlierResultsFile : public ::testing::TestWithParam<EarlierFileCase> {};

TEST_P(EarlierResultsFile, GoesWhenARunOfTheStemStarts) {
    const EarlierFileCase& c = GetParam();
    e2e::RunOptions o;
    o.preset_files[c.stem + ".json"] = earlier_json;
    o.time_limit = c.time_limit;
    if (c.held) {
        o.preset_files[c.stem + ".txt"] = "# another run\n";
        o.locked_files = {c.stem + ".txt"};
    }
    const RunResult r = run_program(kilvo, c.args, o);
    const auto it = r.files.find(c.stem + ".json");
    if (c.kept) {
        ASSERT_NE(it, r.files.end());
        EXPECT_EQ(it->second, earlier_json);
    } else {
        EXPECT_EQ(it, r.files.end()) << it->second;
        EXPECT_EQ(r.files.count(c.stem + ".txt"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    E2E, EarlierResultsFile,
    ::testing::Values(
        EarlierFileCase{"without_results_file", {"--no-results-file", "SLy4", "1", "1", "8", "1.8", "16", "16"},
                        "structure_Kilvo_SLy4_Clmb-On__ndim08_b18_HO16_RK16", 0, false, false},
        // Killed (here by its alarm, in the middle of 99999 iterations) before its own results file:
        // the old one is gone already.
        EarlierFileCase{"killed", {"SLy4", "1", "1", "8", "1.8", "16", "99999"},
                        "structure_Kilvo_SLy4_Clmb-On__ndim08_b18_HO16_RK**", 1, false, false},
        EarlierFileCase{"files_of_a_live_run", {"SLy4", "1", "1", "8", "1.8", "16", "16"},
                        "structure_Kilvo_SLy4_Clmb-On__ndim08_b18_HO16_RK16", 0, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// run.threads is the team the run had, not what OMP_NUM_THREADS asked for: at most the processors
// the process may use and at most 8.
TEST(E2EResultsFile, ThreadsAreThoseOfTheTeam) {
    e2e::RunOptions many;
    many.env["OMP_NUM_THREADS"] = "1000";
    const RunResult r = run_program(kilvo, {"SLy4", "1", "1", "2", "1.8", "1", "0"}, many);
    ASSERT_EQ(r.status, 0) << r.err;
    const int threads = results_of(r, "structure_Kilvo_SLy4_Clmb-On__ndim02_b18_HO01_RK00")["run"]["threads"];
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, std::min(8, static_cast<int>(std::thread::hardware_concurrency())));
}

// Forces that bind nothing (t0 >= 0, alpha = 0, all parameters zero) run on, and say so: the
// occupied levels above zero and those whose node count disagrees with the label, on standard
// output and in the results file. A physical force prints no such line.
TEST(E2EResultsFile, UnboundOccupiedLevelsAreNamedAndFlagged) {
    const std::string o16 = std::string(SHF_PROGRAM_DIR) + "/16O";
    e2e::RunOptions forces;
    forces.preset_files["f.tsv"] =
        "T0pos  2488.91 486.818 -546.395 13777.0 0.834 -0.344 -1.0 1.354 123.0 1/6 on\n"
        "Alpha0 -2488.91 486.818 -546.395 13777.0 0.834 -0.344 -1.0 1.354 123.0 0 on\n"
        "Zero 0 0 0 0 0 0 0 0 0 0 on\n";
    for (const char* force : {"T0pos", "Alpha0", "Zero"}) {
        const RunResult r = run_program(o16, {"--forces", "f.tsv", force, "1", "1", "8", "1.8", "16", "16"}, forces);
        ASSERT_EQ(r.status, 0) << force << r.err;
        const std::string stem = std::string("structure_16O_") + force + "_Clmb-On__ndim08_b18_HO16_RK16";
        const Json j = results_of(r, stem);
        ASSERT_TRUE(j.is_object()) << force;
        EXPECT_GT(j["energy"]["E"].get<double>(), 0.0) << force;
        EXPECT_FALSE(j["levels"]["occupied_bound"].get<bool>()) << force;
        // 16O fills 0s1/2, 0p1/2 and 0p3/2 of both kinds: all of them above zero.
        for (const char* kind : {"proton", "neutron"})
            EXPECT_EQ(j["levels"][kind]["unbound_occupied"], Json::array({"0s1/2", "0p1/2", "0p3/2"})) << force << kind;
        EXPECT_NE(r.out.find("\n Occupied levels at or above zero energy (unbound): proton 0s1/2 0p1/2 0p3/2; neutron "
                             "0s1/2 0p1/2 0p3/2\n"),
                  std::string::npos)
            << force << r.out;
        // The node counts unlike the labels, as the results file lists them, named on the next line.
        const std::string head = " Occupied levels whose orbital has another node count than its label:";
        const std::size_t at = r.out.find("\n" + head);
        ASSERT_NE(at, std::string::npos) << force << r.out;
        const std::string line = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
        std::size_t listed = 0;
        for (const char* kind : {"proton", "neutron"}) {
            const std::size_t from = line.find(std::string(" ") + kind + " ");
            for (const Json& label : j["levels"][kind]["nodes_unlike_label"]) {
                ++listed;
                ASSERT_NE(from, std::string::npos) << force << kind << line;
                EXPECT_NE(line.find(" " + label.get<std::string>() + " (", from), std::string::npos) << force << line;
            }
        }
        EXPECT_GT(listed, 0u) << force;
    }
    const RunResult physical = run_program(o16, {"SLy4", "1", "1", "8", "1.8", "16", "16"});
    ASSERT_EQ(physical.status, 0);
    EXPECT_EQ(physical.out.find("Occupied levels"), std::string::npos) << physical.out;
    const Json j = results_of(physical, "structure_16O_SLy4_Clmb-On__ndim08_b18_HO16_RK16");
    EXPECT_TRUE(j["levels"]["occupied_bound"].get<bool>());
    EXPECT_EQ(j["levels"]["proton"]["unbound_occupied"], Json::array());
    EXPECT_EQ(j["levels"]["neutron"]["nodes_unlike_label"], Json::array());
}

}  // namespace
