// The results file <stem>.json of whole runs: written at a normal end and at a numerical breakdown,
// never by a refused run, and its failure to be written is a file error like the others.
#include <gtest/gtest.h>

#include <string>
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

}  // namespace
