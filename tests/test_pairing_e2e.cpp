// Runs with pairing (--pairing): the energy against an independent code, zero strength as the filling
// approximation, odd nuclei by blocking, unbound levels of the pairing space above 208Pb, the
// programs named after a row, and what is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <sstream>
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

Json results(const RunResult& r, const std::string& stem) {
    const auto it = r.files.find(stem + ".json");
    return it == r.files.end() ? Json() : Json::parse(it->second);
}

// The nucleons the levels of one kind hold, by their occupations in the results file.
double held(const Json& j, const char* kind) {
    double n = 0.0;
    for (const Json& b : j["levels"][kind]["blocks"])
        for (const Json& o : b["occupation"]) n += o.get<double>();
    return n;
}

// 120Sn with the constant gap 12/sqrt(A) for the neutrons (protons closed), converged on the fine
// mesh, against an independent coordinate-space code with the same model (SLy4 with the J^2 terms,
// Coulomb direct, no exchange): E -997.363718, E_pair -6.418563, lambda -8.045584 MeV,
// G 0.18695774 MeV.
TEST(E2EPairing, ConstantGapTinAgreesWithAnIndependentCode) {
    const RunResult r = run_program(program("shf"), {"--nucleus", "120Sn", "--pairing", "gap", "--mesh", "4",
                                                     "--tolerance", "1e-7", "SLy4", "1", "0", "12", "2.1", "100", "1000"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string stem = "structure_120Sn_SLy4_Clmb-Dir_ndim12_b21_HO**_RK**_mesh4_pairD";
    const Json j = results(r, stem);
    ASSERT_TRUE(j.is_object());
    EXPECT_NEAR(j["energy"]["E"].get<double>(), -997.363718, 0.005);
    EXPECT_NEAR(j["energy"]["E_pair"].get<double>(), -6.418563, 0.002);
    const Json& n = j["pairing"]["neutron"];
    EXPECT_NEAR(n["lambda"].get<double>(), -8.045584, 0.002);
    EXPECT_NEAR(n["G"].get<double>(), 0.18695774, 1e-6);
    EXPECT_NEAR(n["Delta"].get<double>(), 12.0 / std::sqrt(120.0), 1e-12);
    EXPECT_EQ(j["pairing"]["proton"]["paired"], false);
    EXPECT_NEAR(held(j, "neutron"), 70.0, 1e-9);
    EXPECT_NEAR(j["particle_numbers"]["N"].get<double>(), 70.0, 1e-4);
    // The structure file gives the pairing energy and the total; the log a column for E_pair.
    const std::string txt = r.files.at(stem + ".txt");
    EXPECT_NE(txt.find("# E = Egr + Epair ="), std::string::npos);
    const std::vector<std::string> log = e2e::lines_of(r.files.at(stem + ".log"));
    EXPECT_EQ(log.at(0), "#           Ehf              Er               Etot             Epair");
    std::istringstream last(log.back());
    int iter = 0;
    double ehf = 0, er = 0, etot = 0, epair = 0;
    last >> iter >> ehf >> er >> etot >> epair;
    EXPECT_NEAR(etot, ehf + er + epair, 2e-8);
    EXPECT_NEAR(etot, j["energy"]["E"].get<double>(), 1e-7);
}

// Zero strength is no pairing: the run is the filling approximation, number for number.
TEST(E2EPairing, ZeroGapIsTheFillingApproximation) {
    const Args tail{"SLy4", "1", "1", "12", "2.1", "20", "8"};
    Args paired{"--nucleus", "120Sn", "--pairing", "gap=0,0"}, filled{"--nucleus", "120Sn"};
    paired.insert(paired.end(), tail.begin(), tail.end());
    filled.insert(filled.end(), tail.begin(), tail.end());
    const RunResult a = run_program(program("shf"), paired);
    const RunResult b = run_program(program("shf"), filled);
    const Json ja = results(a, "structure_120Sn_SLy4_Clmb-On__ndim12_b21_HO20_RK08_pairD0_0");
    const Json jb = results(b, "structure_120Sn_SLy4_Clmb-On__ndim12_b21_HO20_RK08_occE");
    ASSERT_TRUE(ja.is_object() && jb.is_object()) << a.out << b.out;
    EXPECT_EQ(ja["energy"]["E"], jb["energy"]["E"]);
    EXPECT_EQ(ja["energy"]["E_pair"], 0.0);
    EXPECT_EQ(ja["levels"], jb["levels"]);
}

// An odd nucleus blocks a level of the shell at the Fermi energy (that of lowest quasi-particle
// energy), or the one named with --block; the results file names it and the nucleons add up.
TEST(E2EPairing, OddTinBlocksOneLevel) {
    for (const char* block : {"", "n:2s1/2"}) {
        Args args{"--nucleus", "119Sn", "--pairing", "G"};
        if (*block != '\0') args.insert(args.end(), {"--block", block});
        args.insert(args.end(), {"SLy4", "1", "0", "12", "2.1", "40", "20"});
        const RunResult r = run_program(program("shf"), args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string stem = std::string("structure_119Sn_SLy4_Clmb-Dir_ndim12_b21_HO40_RK20_pairG") +
                                 (*block != '\0' ? "_blockn2s1" : "");
        const Json j = results(r, stem);
        ASSERT_TRUE(j.is_object()) << stem;
        const Json& n = j["pairing"]["neutron"];
        EXPECT_EQ(n["paired"], true);
        const std::string blocked = n["blocked"].get<std::string>();
        if (*block != '\0')
            EXPECT_EQ(blocked, "2s1/2");
        else
            EXPECT_NE(std::string(" 0g7/2 1d5/2 1d3/2 2s1/2 0h11/2 ").find(" " + blocked + " "), std::string::npos)
                << blocked << " is not a level of the shell that holds the Fermi energy";
        EXPECT_NEAR(held(j, "neutron"), 69.0, 1e-9);
    }
}

// Above 208Pb the neutron pairing space (the shell up to 184) holds levels that are not bound: the
// coordinate-space stage keeps their last energy and orbital of the basis stage, and the run says
// which ones on standard output.
TEST(E2EPairing, UnboundLevelsOfThePairingSpaceKeepTheirBasisValues) {
    const Args tail{"SLy4", "1", "0", "14", "2.3", "40"};
    Args basis{"--nucleus", "210Pb", "--pairing", "gap"}, full = basis;
    basis.insert(basis.end(), tail.begin(), tail.end());
    basis.push_back("0");
    full.insert(full.end(), tail.begin(), tail.end());
    full.push_back("30");
    const RunResult rb = run_program(program("shf"), basis);
    const RunResult rf = run_program(program("shf"), full);
    ASSERT_EQ(rb.status, 0) << rb.out;
    ASSERT_EQ(rf.status, 0) << rf.out;
    const Json jb = results(rb, "structure_210Pb_SLy4_Clmb-Dir_ndim14_b23_HO40_RK00_pairD");
    const Json jf = results(rf, "structure_210Pb_SLy4_Clmb-Dir_ndim14_b23_HO40_RK30_pairD");
    int unbound = 0;
    for (std::size_t b = 0; b < jf["levels"]["neutron"]["blocks"].size(); ++b) {
        const Json& fb = jf["levels"]["neutron"]["blocks"][b];
        const Json& bb = jb["levels"]["neutron"]["blocks"][b];
        for (std::size_t i = 0; i < fb["energy"].size(); ++i) {
            const double e = fb["energy"][i].get<double>();
            if (e < 0.0) continue;
            EXPECT_NEAR(e, bb["energy"][i].get<double>(), 1e-12 * std::fabs(e)) << fb["label"][i];
            const bool occupied = fb["occupation"][i].get<double>() > 0.0;
            if (occupied) {
                ++unbound;
                EXPECT_NE(rf.out.find(fb["label"][i].get<std::string>()), std::string::npos) << rf.out;
            }
        }
    }
    EXPECT_GT(unbound, 0) << "no occupied unbound level: the case no longer shows the treatment";
    EXPECT_NE(rf.out.find("unbound"), std::string::npos) << rf.out;
    EXPECT_NEAR(held(jf, "neutron"), 128.0, 1e-9);
}

// A program named after a row takes --pairing too: its levels are then filled by BCS with the
// partial waves of its shells.
TEST(E2EPairing, RowProgramPairsItsNucleus) {
    const RunResult r = run_program(program("Kilvo"), {"--pairing", "G", "SLy4", "1", "1", "8", "1.8", "16", "16"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Json j = results(r, "structure_Kilvo_SLy4_Clmb-On__ndim08_b18_HO16_RK16_pairG");
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["run"]["nlj"], 13);
    EXPECT_EQ(j["pairing"]["neutron"]["paired"], true);
    EXPECT_NEAR(held(j, "neutron"), 68.0, 1e-9);
}

// The conventions a set was fitted in, from optional columns of the forces file: the masses and the
// centre-of-mass factor enter the run, the pairing strengths replace the defaults of --pairing; a set
// that states the defaults is the built-in set.
TEST(E2EForceConventions, EnterTheRunAndThePairing) {
    const std::string sly4 = "-2488.91 486.818 -546.395 13777.0 0.834 -0.344 -1.0 1.354 123.0 1/6 on";
    e2e::RunOptions files;
    files.preset_files["f.tsv"] = "Same " + sly4 + " mass=939,939 com=on\n" + "Fit " + sly4 +
                                  " mass=938.272,939.565 com=off pairG=30/A,0.25\n";
    auto run = [&](const std::string& force, bool with_file) {
        Args args{"--nucleus", "122Sn", "--pairing", "G"};
        if (with_file) args.insert(args.end(), {"--forces", "f.tsv"});
        args.insert(args.end(), {force, "1", "0", "10", "2.1", "12", "4"});
        return run_program(program("shf"), args, files);
    };
    const RunResult builtin = run("SLy4", false), same = run("Same", true), fit = run("Fit", true);
    ASSERT_EQ(fit.status, 0) << fit.out << fit.err;
    const std::string tail = "_Clmb-Dir_ndim10_b21_HO12_RK04_pairG";
    const Json jb = results(builtin, "structure_122Sn_SLy4" + tail);
    const Json js = results(same, "structure_122Sn_Same" + tail);
    const Json jf = results(fit, "structure_122Sn_Fit" + tail);
    ASSERT_TRUE(jb.is_object() && js.is_object() && jf.is_object());
    EXPECT_EQ(js["energy"], jb["energy"]);
    EXPECT_NE(jf["energy"]["E"], jb["energy"]["E"]);
    EXPECT_EQ(jf["run"]["force"]["mass_p"], 938.272);
    EXPECT_EQ(jf["run"]["force"]["centre_of_mass"], false);
    EXPECT_NEAR(jf["pairing"]["neutron"]["G"].get<double>(), 0.25, 1e-15);
    EXPECT_NEAR(jb["pairing"]["neutron"]["G"].get<double>(), 20.0 / 122.0, 1e-15);
    const std::string txt = fit.files.at("structure_122Sn_Fit" + tail + ".txt");
    EXPECT_NE(txt.find("# Nucleon masses are  938.272000 &  939.565000  [MeV]."), std::string::npos);
    EXPECT_NE(txt.find("# Centre-of-mass correction (1 - 1/A) is OFF"), std::string::npos);
}

struct Refusal {
    const char* name;
    const char* exe;
    Args options;
    const char* message;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class E2EPairingRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(E2EPairingRefuses, WithOneLineOnStandardErrorAndNoFiles) {
    const Refusal& c = GetParam();
    Args args = c.options;
    args.insert(args.end(), {"SLy4", "1", "1", "12", "2.1", "16", "16"});
    const RunResult r = run_program(program(c.exe), args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Error: ") + c.message + "\n");
    EXPECT_TRUE(r.files.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Options, E2EPairingRefuses,
    ::testing::Values(
        Refusal{"unknown_mode", "shf", {"--nucleus", "120Sn", "--pairing", "bcs"},
                "option --pairing: \"bcs\" is not gap, gap=DP,DN, G or G=GP,GN"},
        Refusal{"negative_strength", "shf", {"--nucleus", "120Sn", "--pairing", "G=-0.1,0.2"},
                "option --pairing: \"G=-0.1,0.2\" needs the strengths GP,GN [MeV] of protons and neutrons, two "
                "numbers of at least 0"},
        Refusal{"one_kind", "Kilvo", {"--pairing", "gap=1.1"},
                "option --pairing: \"gap=1.1\" needs the gaps DP,DN [MeV] of protons and neutrons, two numbers of "
                "at least 0"},
        Refusal{"twice", "shf", {"--nucleus", "120Sn", "--pairing", "G", "--pairing", "gap"},
                "option --pairing is given twice"},
        Refusal{"with_table", "shf", {"--nucleus", "Kilvo", "--occupation", "table", "--pairing", "G"},
                "option --pairing fills the levels by energy; it cannot go with --occupation table"},
        Refusal{"block_without_pairing", "shf", {"--nucleus", "119Sn", "--block", "n:0h11/2"},
                "option --block n:0h11/2: a level is blocked only with --pairing"},
        Refusal{"block_of_an_even_kind", "shf", {"--nucleus", "120Sn", "--pairing", "G", "--block", "n:0h11/2"},
                "option --block n:0h11/2: the neutrons are even (70); only an odd kind blocks a level"},
        Refusal{"block_outside_the_space", "shf", {"--nucleus", "119Sn", "--pairing", "G", "--block", "n:0i13/2"},
                "option --block n:0i13/2: not in the pairing space of the neutrons (the shells up to 82 nucleons)"},
        Refusal{"block_malformed", "shf", {"--nucleus", "119Sn", "--pairing", "G", "--block", "0h11/2"},
                "option --block: \"0h11/2\" is not a level of one kind, such as n:0h11/2 or p:0g9/2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
