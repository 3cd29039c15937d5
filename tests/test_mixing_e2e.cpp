// Broyden mixing (--mixing broyden): the same converged answer as linear mixing in fewer iterations,
// the fall-back to linear mixing when it diverges, both paths giving the same numbers, and the
// refusal of bad values.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_util.hpp"

namespace {

using e2e::run_program;
using e2e::RunResult;
using Args = std::vector<std::string>;
using Json = nlohmann::json;

std::string program(const std::string& name) { return std::string(SHF_PROGRAM_DIR) + "/" + name; }

// 16O converged on a mesh of twice the steps, with the mixing options given.
Json converged_16O(const Args& mixing, RunResult& r) {
    Args args{"--nucleus", "16O", "--mesh", "2", "--tolerance", "1e-6"};
    args.insert(args.end(), mixing.begin(), mixing.end());
    args.insert(args.end(), {"SLy4", "1", "0", "10", "2.0", "100", "200"});
    r = run_program(program("shf"), args);
    for (const auto& [name, text] : r.files)
        if (e2e::ends_with(name, ".json")) return Json::parse(text);
    return Json();
}

TEST(E2EBroyden, ReachesTheLinearAnswerInFewerIterations) {
    RunResult rl, rb;
    const Json linear = converged_16O({}, rl);
    const Json broyden = converged_16O({"--mixing", "broyden"}, rb);
    ASSERT_TRUE(linear.is_object() && broyden.is_object()) << rl.out << rb.out;
    EXPECT_NEAR(broyden["energy"]["E"].get<double>(), linear["energy"]["E"].get<double>(), 5e-6);
    const Json& sb = broyden["convergence"]["stages"];
    const Json& sl = linear["convergence"]["stages"];
    EXPECT_EQ(sb["basis"]["mixing"], "broyden");
    EXPECT_EQ(sb["rk"]["mixing"], "broyden");
    EXPECT_EQ(sl["rk"]["mixing"], "linear");
    EXPECT_LE(2 * sb["rk"]["iterations"].get<int>(), sl["rk"]["iterations"].get<int>());
    EXPECT_LT(sb["basis"]["iterations"].get<int>(), sl["basis"]["iterations"].get<int>());
    EXPECT_EQ(broyden["convergence"]["converged"], true);
    // The measures of self-consistency beside the energy change.
    EXPECT_LT(sb["rk"]["broyden_residual"].get<double>(), 1e-4);
    EXPECT_LT(sb["rk"]["largest_level_change"].get<double>(), 1e-5);
    EXPECT_LT(sl["rk"]["largest_level_change"].get<double>(), 1e-4);
    EXPECT_LT(sl["basis"]["largest_density_matrix_change"].get<double>(), 1e-4);
    EXPECT_TRUE(sl["rk"]["broyden_residual"].is_null());
}

// A first step far too long for the mean fields makes the mixing diverge: the stage says so on
// standard output and in the results file, goes on with linear mixing and still converges.
TEST(E2EBroyden, DivergingMixingFallsBackToLinearMixing) {
    RunResult rl, rb;
    const Json linear = converged_16O({}, rl);
    const Json fallen = converged_16O({"--mixing", "broyden=0.5,8"}, rb);
    ASSERT_TRUE(fallen.is_object()) << rb.out;
    EXPECT_EQ(rb.status, 0);
    EXPECT_NE(rb.out.find(" Broyden mixing diverged in the RungeKutta integration at iteration "), std::string::npos)
        << rb.out;
    const Json& rk = fallen["convergence"]["stages"]["rk"];
    EXPECT_EQ(rk["mixing"], "broyden, then linear");
    EXPECT_GT(rk["linear_from_iteration"].get<int>(), 1);
    EXPECT_EQ(fallen["convergence"]["converged"], true);
    EXPECT_NEAR(fallen["energy"]["E"].get<double>(), linear["energy"]["E"].get<double>(), 5e-6);
}

// Both paths search the same mixed fields: the same files, number for number, also filled by energy
// and with pairing.
TEST(E2EBroyden, BothPathsGiveTheSameNumbers) {
    for (const Args& options : {Args{"--nucleus", "43Ca"}, Args{"--nucleus", "119Sn", "--pairing", "G"}}) {
        Args args = options;
        args.insert(args.end(), {"--mixing", "broyden", "SLy4", "1", "1", "12", "2.1", "12", "6"});
        const RunResult fast = run_program(program("shf"), args);
        const RunResult ref = run_program(program("shf_ref"), args);
        ASSERT_EQ(fast.status, 0) << fast.out << fast.err;
        EXPECT_EQ(e2e::comparable_files(fast.files), e2e::comparable_files(ref.files)) << options[1];
    }
}

struct Refusal {
    const char* name;
    Args options;
    std::string message;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class E2EMixingRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(E2EMixingRefuses, WithOneLineOnStandardErrorAndNoFiles) {
    const Refusal& c = GetParam();
    Args args = c.options;
    args.insert(args.end(), {"SLy4", "1", "1", "8", "1.8", "16", "16"});
    const RunResult r = run_program(program("Kilvo"), args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.message + "\n");
    EXPECT_TRUE(r.files.empty());
}

const std::string needs = "\" needs the first steps of both stages (positive numbers) and optionally a history of 1 to 50";

INSTANTIATE_TEST_SUITE_P(
    Values, E2EMixingRefuses,
    ::testing::Values(
        Refusal{"unknown", {"--mixing", "anderson"},
                "option --mixing: \"anderson\" is not linear, broyden or broyden=AB,AR[,M]"},
        Refusal{"one_step", {"--mixing", "broyden=0.5"}, "option --mixing: \"broyden=0.5" + needs},
        Refusal{"zero_step", {"--mixing", "broyden=0,0.5"},
                "option --mixing: \"broyden=0,0.5" + needs},
        Refusal{"history_zero", {"--mixing", "broyden=0.5,0.5,0"},
                "option --mixing: \"broyden=0.5,0.5,0" + needs},
        Refusal{"history_not_whole", {"--mixing", "broyden=0.5,0.5,2.5"},
                "option --mixing: \"broyden=0.5,0.5,2.5" + needs},
        Refusal{"twice", {"--mixing", "broyden", "--mixing", "linear"}, "option --mixing is given twice"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
