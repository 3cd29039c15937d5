// Regression of whole runs: every case of tests/data/regression/cases.txt must write structure and
// log files identical, byte for byte, to the stored ones; and a few cases must give identical files
// on the fast path and on the straightforward path that recomputes every field where it is used.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.hpp"

namespace {

struct Case {
    std::string program;            // Kilvo or Zemra
    std::vector<std::string> args;  // the seven arguments
    std::string label;
};

std::vector<Case> read_cases() {
    std::vector<Case> cases;
    std::ifstream in(std::string(SHF_TEST_DATA_DIR) + "/regression/cases.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        Case c;
        words >> c.program;
        std::string w;
        while (words >> w) c.args.push_back(w);
        c.label = line;
        cases.push_back(c);
    }
    return cases;
}

std::string exe_of(const std::string& program, bool reference) {
    if (program == "Kilvo") return reference ? SHF_KILVO_REF_EXE : SHF_KILVO_EXE;
    return reference ? SHF_ZEMRA_REF_EXE : SHF_ZEMRA_EXE;
}

// The first line where two texts differ, for a readable failure.
std::string first_difference(const std::string& a, const std::string& b) {
    const auto la = e2e::lines_of(a);
    const auto lb = e2e::lines_of(b);
    for (std::size_t i = 0; i < std::max(la.size(), lb.size()); ++i) {
        const std::string x = i < la.size() ? la[i] : "<none>";
        const std::string y = i < lb.size() ? lb[i] : "<none>";
        if (x != y) return "line " + std::to_string(i + 1) + ":\n  got      " + x + "\n  expected " + y;
    }
    return "same lines, different bytes";
}

TEST(E2ERegression, EveryStoredRunIsReproducedByteForByte) {
    const auto cases = read_cases();
    ASSERT_GE(cases.size(), 10u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = e2e::run_program(exe_of(c.program, false), c.args);
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // The structure file and the log as stored, and the results file beside them.
        ASSERT_EQ(r.files.size(), 3u);
        for (const auto& [name, text] : r.files) {
            if (e2e::ends_with(name, ".json")) continue;
            const std::string stored = e2e::read_file(std::string(SHF_TEST_DATA_DIR) + "/regression/" + name);
            ASSERT_FALSE(stored.empty()) << "no stored file " << name;
            EXPECT_TRUE(text == stored) << name << " " << first_difference(text, stored);
        }
    }
}

// Small runs of both stages, with the Coulomb settings and both programs; the straightforward path
// is slow in the coordinate-space stage, so m stays at 1 or 2.
TEST(E2ERegression, FastAndStraightforwardPathsWriteIdenticalFiles) {
    const std::vector<Case> cases{
        {"Kilvo", {"SLy4", "1", "1", "6", "1.8", "10", "1"}, "Kilvo SLy4 1 1 6 1.8 10 1"},
        {"Zemra", {"SkMs", "1", "0", "6", "2.0", "10", "1"}, "Zemra SkMs 1 0 6 2.0 10 1"},
        {"Kilvo", {"SIII", "0", "0", "6", "1.9", "12", "2"}, "Kilvo SIII 0 0 6 1.9 12 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto fast = e2e::run_program(exe_of(c.program, false), c.args);
        const auto ref = e2e::run_program(exe_of(c.program, true), c.args);
        ASSERT_TRUE(fast.exited && ref.exited);
        ASSERT_EQ(fast.status, 0) << fast.out;
        ASSERT_EQ(ref.status, 0) << ref.out;
        ASSERT_EQ(fast.files.size(), 3u);
        ASSERT_EQ(ref.files.size(), 3u);
        const auto fast_files = e2e::comparable_files(fast.files);
        const auto ref_files = e2e::comparable_files(ref.files);
        for (const auto& [name, text] : fast_files) {
            ASSERT_EQ(ref_files.count(name), 1u) << name;
            EXPECT_TRUE(text == ref_files.at(name)) << name << " " << first_difference(text, ref_files.at(name));
        }
    }
}

// The runtime may grant fewer threads than the program asks for; every output slot has one writer
// and every sum runs in a fixed order, so the files must not change.
TEST(E2ERegression, OneThreadWritesTheSameFilesAsTheFullTeam) {
    const std::vector<Case> cases{
        {"Kilvo", {"SLy4", "1", "1", "8", "1.8", "16", "16"}, "Kilvo SLy4 1 1 8 1.8 16 16"},
        {"Zemra", {"SIII", "1", "0", "8", "1.8", "16", "0"}, "Zemra SIII 1 0 8 1.8 16 0"},
    };
    // Thread settings a user or a workflow may give: limits, team sizes, waiting policies.
    const std::vector<std::map<std::string, std::string>> settings{
        {{"OMP_THREAD_LIMIT", "1"}},
        {{"OMP_NUM_THREADS", "1"}},
        {{"OMP_NUM_THREADS", "2"}, {"OMP_WAIT_POLICY", "active"}},
        {{"OMP_NUM_THREADS", "64"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto many = e2e::run_program(exe_of(c.program, false), c.args);
        ASSERT_TRUE(many.exited);
        ASSERT_EQ(many.status, 0) << many.out;
        ASSERT_EQ(many.files.size(), 3u);
        const auto many_files = e2e::comparable_files(many.files);
        for (const auto& env : settings) {
            e2e::RunOptions opt;
            std::string label;
            for (const auto& [k, v] : env) {
                opt.env[k] = v;
                label += k + "=" + v + " ";
            }
            SCOPED_TRACE(label);
            const auto other = e2e::run_program(exe_of(c.program, false), c.args, opt);
            ASSERT_TRUE(other.exited);
            ASSERT_EQ(other.status, 0) << other.out;
            const auto other_files = e2e::comparable_files(other.files);
            for (const auto& [name, text] : many_files) {
                ASSERT_EQ(other_files.count(name), 1u) << name;
                EXPECT_TRUE(text == other_files.at(name))
                    << name << " " << first_difference(other_files.at(name), text);
            }
        }
    }
}

// Waiting threads sleep unless the user chooses how they wait; the runtime reports the policy in
// effect (a spin count of 0 means no spinning) when asked to display its settings.
TEST(E2EThreads, WaitingThreadsSleepUnlessTheUserChoosesAPolicy) {
    struct Setting {
        std::map<std::string, std::string> env;
        std::string expected;
    };
    const std::vector<Setting> settings{
        {{{"OMP_WAIT_POLICY", ""}, {"GOMP_SPINCOUNT", ""}}, "GOMP_SPINCOUNT = '0'"},
        {{{"OMP_WAIT_POLICY", "active"}}, "OMP_WAIT_POLICY = 'ACTIVE'"},
        {{{"GOMP_SPINCOUNT", "1234"}}, "GOMP_SPINCOUNT = '1234'"},
    };
    for (const auto& s : settings) {
        e2e::RunOptions opt;
        opt.env = s.env;
        opt.env["OMP_DISPLAY_ENV"] = "verbose";
        const auto r = e2e::run_program(SHF_KILVO_EXE, {"SLy4", "1", "1", "4", "1.8", "1", "0"}, opt);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find(s.expected), std::string::npos) << s.expected << "\n" << r.err;
    }
}

}  // namespace
