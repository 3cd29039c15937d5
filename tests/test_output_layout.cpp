// Layout of the structure file and the log file: the header and stage lines written into a
// scratch file, the pieces of the final results block, the run-long allocation, and whole small
// runs of the built programs checked line by line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "case_names.hpp"
#include "e2e_util.hpp"
#include "fortran_io.hpp"
#include "run_output.hpp"
#include "nine_partial_waves.hpp"
#include "shf_common.hpp"
#include "stage_drivers.hpp"

#include "scratch_dir.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The allocation tests ask for more memory than exists and expect a null pointer back.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

using e2e::lines_of;
using e2e::pad_to;
using Lines = std::vector<std::string>;

// Lines that write(unit) puts into a fresh file.
Lines written_lines(const std::function<void(int)>& write) {
    // Each call takes the next number, so every written_lines call in this process gets its own
    // scratch file (layout_1, layout_2, …) and no test reads lines left by another.
    static int serial = 0;
    const std::filesystem::path path = scratch::path("layout_" + std::to_string(++serial));
    // The writer gets only this unit number, so it must write to the unit it is handed; opening
    // before and closing after brackets everything it writes.
    constexpr int unit = 31;
    ftn::open_unit(unit, path.string());
    write(unit);
    ftn::close_unit(unit);
    // The file is read only after the unit is closed, so the lines compared are those of the
    // finished file.
    const Lines lines = lines_of(e2e::read_file(path));
    std::filesystem::remove(path);
    return lines;
}

// The header writers read the global skyrme_parameter, so a header test must call this before
// writing; the braces give alpha first, then t0 to t3, x0 to x3 and W0, the same SLy4 numbers as
// in the forces files of the end-to-end tests.
void set_sly4_record() {
    skyrme_parameter = SkyrmeParameterRecord{1.0 / 6.0, -2488.91, 486.818, -546.395, 13777.0,
                                             0.834,     -0.344,   -1.0,    1.354,    123.0};
}

// The four parameter lines the header prints for set_sly4_record: alpha 1/6 as 0.1666667, the t
// values to two decimals (486.818 shows as 486.82), the x values to three and W0 to two.
const Lines sly4_lines{"#   alpha       t0        t1        t2        t3",
                       "# 0.1666667  -2488.91    486.82   -546.39  13777.00",
                       "#     x0      x1      x2      x3       W0", "#    0.834  -0.344  -1.000   1.354   123.00"};

// ---------------------------------------------------------------------------------------------
// Structure-file header for the three Coulomb settings and for names at their full width.

struct HeaderCase {
    const char* name;
    int coulomb_on;
    int exchange_on;
    // The expected force_line holds the name without its padding, so the header trims trailing
    // blanks; a name of the full 20 characters stays whole.
    std::string nucleus;  // as handed over: 20 characters, blank-padded
    std::string force;    // likewise
    std::string title_line;
    std::string force_line;
    Lines coulomb_lines;
};

// Lets gtest name each instance by its case name in failure messages.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class Header : public ::testing::TestWithParam<HeaderCase> {};

// Expected layout: title, blank, masses, blank, force name, the four parameter lines, blank, the
// Coulomb line or lines, then two blank lines.
TEST_P(Header, MatchesToTheCharacter) {
    const HeaderCase& c = GetParam();
    set_sly4_record();
    // The Coulomb part of the header comes from this global pair, set just before writing.
    coulomb_onoff = CoulombOnoffRecord{c.coulomb_on, c.exchange_on};
    const Lines got = written_lines([&](int unit) { write_structure_header(unit, c.nucleus, c.force); });

    Lines want{c.title_line, "# ", "# Nucleon masses are  939.000000 &  939.000000  [MeV].", "# ", c.force_line};
    want.insert(want.end(), sly4_lines.begin(), sly4_lines.end());
    want.push_back("# ");
    want.insert(want.end(), c.coulomb_lines.begin(), c.coulomb_lines.end());
    want.push_back("# ");
    want.push_back("# ");
    EXPECT_EQ(got, want);
}

const std::string kilvo_title = "# Structure of Kilvo obtained in a Skyrme-Hartree-Fock calculation";

// The exchange line is expected only when Coulomb is on: off gives one line, on gives two whatever
// the exchange flag.
INSTANTIATE_TEST_SUITE_P(
    Settings, Header,
    ::testing::Values(
        HeaderCase{"coulomb_off", 0, 0, pad_to("Kilvo", 20), pad_to("SLy4", 20), kilvo_title,
                   "# Skyrme force parameter set is SLy4", {"# Coulomb interaction is OFF"}},
        HeaderCase{"direct_only", 1, 0, pad_to("Kilvo", 20), pad_to("SLy4", 20), kilvo_title,
                   "# Skyrme force parameter set is SLy4",
                   {"# Coulomb interaction is ON", "#       Exchange part is OFF"}},
        HeaderCase{"with_exchange", 1, 1, pad_to("Zemra", 20), pad_to("SLy4", 20),
                   "# Structure of Zemra obtained in a Skyrme-Hartree-Fock calculation",
                   "# Skyrme force parameter set is SLy4",
                   {"# Coulomb interaction is ON", "#       Exchange part is ON"}},
        HeaderCase{"long_force_name", 1, 1, pad_to("Kilvo", 20), "LQCD_K13840_and_more", kilvo_title,
                   "# Skyrme force parameter set is LQCD_K13840_and_more",
                   {"# Coulomb interaction is ON", "#       Exchange part is ON"}}),
    [](const auto& info) { return std::string(info.param.name); });

// b is printed with two decimals in four columns; 10.0 needs five, so it comes out as ****.
TEST(StageLines, BasisStage) {
    EXPECT_EQ(written_lines([](int unit) { write_basis_stage_lines(unit, 16, 8, 1.8); }),
              (Lines{"# Diagonalize Hamiltonian 16 times iteration",
                     "#  using 8-dimension HOWF basis set with b = 1.80 [fm] for each LJ.", "# ", "# "}));
    // b of 10 fm or more does not fit its four columns.
    EXPECT_EQ(written_lines([](int unit) { write_basis_stage_lines(unit, 1, 12, 10.0); })[1],
              "#  using 12-dimension HOWF basis set with b = **** [fm] for each LJ.");
}

// standard_rk_mesh gives 100 steps outward from 1.0E-30 fm and inward from 25 fm, both meeting at
// 6.5 fm, with a residual condition of 1.0E-08.
TEST(StageLines, RungeKuttaStageWithTheProgramsMesh) {
    EXPECT_EQ(written_lines([](int unit) {
                  write_rk_stage_lines(unit, 16, standard_rk_mesh);
              }),
              (Lines{"# Then, continue to the Runge-Kutta method 16 times iteration.",
                     "#     1.0E-30 [fm] to 6.5 [fm] by 100 steps.", "#        25.0 [fm] to 6.5 [fm] by 100 steps.",
                     "#    residual condition =  1.0E-08", "# ", "# "}));
}

// The log starts with this one column-header line and nothing else.
TEST(StageLines, LogHeader) {
    EXPECT_EQ(written_lines([](int unit) { write_log_header(unit); }),
              Lines{"#           Ehf              Er               Etot"});
}

// ---------------------------------------------------------------------------------------------
// Pieces of the final results block.

const std::string level_header =
    "#         S12             P12             P32             D32             D52             F52             F72   "
    "          G72             G92   ";

// The table has a title, a header, one row per level with one 16-column field per partial wave,
// and a closing "# " line.
TEST(ResultsBlock, LevelTableIsLevelByPartialWave) {
    // esp(i, lj), first index fastest: level 1 holds -lj, level 2 holds 10.5 lj.
    constexpr int ndim = 2;
    // nlj waves give the nine columns S12 to G92 of level_header.
    double esp[ndim * nlj];
    for (int lj = 1; lj <= nlj; ++lj) {
        esp[at2(1, lj, ndim)] = -lj;
        esp[at2(2, lj, ndim)] = 10.5 * lj;
    }
    const Lines got = written_lines([&](int unit) { write_level_table(unit, "# Proton single-particle levels", nlj, ndim, esp); });
    const Lines want{
        "# Proton single-particle levels", level_header,
        "#    -1.0000000000   -2.0000000000   -3.0000000000   -4.0000000000   -5.0000000000   -6.0000000000"
        "   -7.0000000000   -8.0000000000   -9.0000000000",
        "#    10.5000000000   21.0000000000   31.5000000000   42.0000000000   52.5000000000   63.0000000000"
        "   73.5000000000   84.0000000000   94.5000000000",
        "# "};
    EXPECT_EQ(got, want);
    // 144 = 9 × 16: the '#' sits inside the first field of the header.
    EXPECT_EQ(level_header.size(), 144u);
    // Rows start with "# " and then hold nine 16-column fields: 2 + 144 = 146.
    EXPECT_EQ(got[2].size(), 146u);
}

// The heaviest nuclei work with 13 partial waves: four more 16-column fields, h9/2 to i13/2.
TEST(ResultsBlock, LevelTableOfThirteenPartialWaves) {
    // Thirteen waves extend the header by four fields: 144 + 4 × 16 = 208 columns, and a row is 2
    // + 13 × 16 = 210.
    constexpr int blocks = 13;
    constexpr int ndim = 1;
    double esp[ndim * blocks];
    for (int lj = 1; lj <= blocks; ++lj) esp[at2(1, lj, ndim)] = -0.25 * lj;
    const Lines got =
        written_lines([&](int unit) { write_level_table(unit, "# Neutron single-particle levels", blocks, ndim, esp); });
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1], level_header + "          H92            H112            I112            I132   ");
    EXPECT_EQ(got[1].size(), 208u);
    EXPECT_EQ(got[2],
              "#    -0.2500000000   -0.5000000000   -0.7500000000   -1.0000000000   -1.2500000000   -1.5000000000"
              "   -1.7500000000   -2.0000000000   -2.2500000000   -2.5000000000   -2.7500000000   -3.0000000000"
              "   -3.2500000000");
    EXPECT_EQ(got[2].size(), 210u);
    // The header for more waves is this nine-wave header with fields appended.
    EXPECT_EQ(level_table_header(9), level_header);
}

TEST(ResultsBlock, EnergyLines) {
    // E_HF −1192.25 plus E_R 12.25 gives −1180.00; divided by A = 118 this is E/A = −10.00.
    const Lines got = written_lines([](int unit) { write_energy_lines(unit, -1192.25, 12.25, 118); });
    EXPECT_EQ(got, (Lines{"# Ground state energy", "#            E_HF          E_R",
                          "# Egr =-1192.25000000    12.25000000 = -1180.00000000 [MeV],  E/A = -10.00000000 [MeV]",
                          "# "}));
}

TEST(ResultsBlock, ProfileHeaderAndRow) {
    // r and the potential columns come out in fixed notation, the three densities in E notation
    // (0.05 as 0.5000000E-01); −0.0 keeps its sign as -0.00000000.
    const double row[11] = {17.5, 0.05, 1.0e-12, 0.0, -55.5, 4.0, -0.0, 1.25, -1.25, 939.0, 700.125};
    const Lines got = written_lines([&](int unit) {
        write_profile_header(unit);
        write_profile_row(unit, row);
    });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0],
              "#      r [fm]      rho_p(r)       rho_n(r)        rho(r)         Up(r)         Un(r)         Up(r)    "
              "     Wp(r)         Wn(r)        M*p(r)        M*n(r)");
    EXPECT_EQ(got[0].size(), 154u);
    EXPECT_EQ(got[1],
              "   17.50000000  0.5000000E-01  0.1000000E-11  0.0000000E+00  -55.50000000    4.00000000   -0.00000000"
              "    1.25000000   -1.25000000  939.00000000  700.12500000");
}

// ---------------------------------------------------------------------------------------------
// Upper end of the final quadrature on the mesh.

struct MeshEndCase {
    // Last mesh point; the quadrature end expected back; whether the adjustment notice is expected
    // on standard output.
    double rend;
    double rcut;
    bool notice;
};

void PrintTo(const MeshEndCase& c, std::ostream* os) { *os << c.rend; }

class MeshEnd : public ::testing::TestWithParam<MeshEndCase> {};

// The mesh runs evenly from 0 to rend; the end is capped at 25 fm: 30 gives 25 silently, 25 gives
// 25 silently, and 20 gives 20 with the notice.
TEST_P(MeshEnd, CapsAtTwentyFiveAndReportsAShortMesh) {
    const MeshEndCase& c = GetParam();
    constexpr int nr = standard_rk_mesh.nr();
    double rr[nr];
    for (int i = 0; i < nr; ++i) rr[i] = c.rend * i / (nr - 1);
    // Flushing first keeps output buffered earlier by this process out of the capture.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    const double rcut = final_quadrature_end(rr, nr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rcut, c.rcut);
    EXPECT_EQ(out, c.notice ? " Upper-end of integration is adjusted main.\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Ends, MeshEnd,
                         ::testing::Values(MeshEndCase{25.0, 25.0, false}, MeshEndCase{20.0, 20.0, true},
                                           MeshEndCase{30.0, 25.0, false}), NamedByText());

// ---------------------------------------------------------------------------------------------
// Run-long arrays.

TEST(RunArray, IsUsableOverItsWholeLength) {
    // 3 × 4 × 9 = 108 doubles, every one written to show the whole length is addressable.
    double* a = allocate_run_array({3, 4, 9}, "small");
    for (int k = 0; k < 108; ++k) a[k] = k;
    EXPECT_EQ(a[107], 107.0);
    // Run-long: never freed (it may not come from malloc).
}

// (SIZE_MAX / 16) × 4 elements × 8 bytes exceeds SIZE_MAX, so the byte count itself overflows; the
// run exits with code 1 and a message naming the array.
TEST(RunArrayDeathTest, ByteCountBeyondSixtyFourBits) {
    EXPECT_EXIT(allocate_run_array({SIZE_MAX / 16, 4}, "huge"), ::testing::ExitedWithCode(1),
                "huge\\): Integer overflow when calculating the amount of memory to allocate");
}

// 2^30 × 2^30 = 2^60 doubles, 2^63 bytes: the count still fits in size_t, so the failure comes
// from the allocator (null under the ASan option above) and is reported with the byte count.
TEST(RunArrayDeathTest, FailedAllocation) {
    // 2^60 doubles: 2^63 bytes, more than any address space.
    EXPECT_EXIT(allocate_run_array({std::size_t{1} << 30, std::size_t{1} << 30}, "vmat_p"),
                ::testing::ExitedWithCode(1),
                "vmat_p\\): Error allocating 9223372036854775808 bytes\nOperating system error: Cannot allocate memory");
}

// ---------------------------------------------------------------------------------------------
// Whole runs of the built programs, small enough to take well under a second each.

struct RunLayout {
    Lines stdout_lines;
    Lines txt;
    Lines log;
};

// A run is expected to leave three files, the structure file, the log and the results file; a
// missing file leaves its vector empty, so the size checks in the callers fail rather than reading
// out of range.
RunLayout run_and_read(const std::string& exe, const std::vector<std::string>& args, const std::string& stem) {
    const e2e::RunResult r = e2e::run_program(exe, args);
    EXPECT_TRUE(r.exited && r.status == 0) << r.out << r.err;
    EXPECT_EQ(r.files.size(), 3u);  // with the results file
    RunLayout l;
    l.stdout_lines = lines_of(r.out);
    if (r.files.count(stem + ".txt")) l.txt = lines_of(r.files.at(stem + ".txt"));
    if (r.files.count(stem + ".log")) l.log = lines_of(r.files.at(stem + ".log"));
    return l;
}

// Same format as the r column of the profile rows, so the printed radii can be compared as text.
std::string f14_8(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%14.8f", v);
    return buf;
}

// Checks the final results block that starts at txt[at]; returns the parsed (E_HF, E_R).
void check_results_block(const Lines& txt, std::size_t at, int ndim, double& ehf, double& erearr) {
    const std::size_t rows = static_cast<std::size_t>(ndim);
    // After `at`: two level tables of ndim + 3 lines each, the four energy lines, the profile
    // header and 181 profile rows (r = 0 to 18 fm by 0.1); for ndim = 4 that is 14 + 4 + 1 + 181 =
    // 200 lines.
    ASSERT_EQ(txt.size(), at + 2 * (rows + 3) + 4 + 1 + 181);
    for (const char* title : {"# Proton single-particle levels", "# Neutron single-particle levels"}) {
        EXPECT_EQ(txt[at], title);
        EXPECT_EQ(txt[at + 1], level_header);
        for (std::size_t i = 0; i < rows; ++i) {
            const std::string& row = txt[at + 2 + i];
            EXPECT_EQ(row.size(), 146u) << row;
            EXPECT_EQ(row.substr(0, 2), "# ");
        }
        EXPECT_EQ(txt[at + 2 + rows], "# ");
        at += rows + 3;
    }
    EXPECT_EQ(txt[at], "# Ground state energy");
    EXPECT_EQ(txt[at + 1], "#            E_HF          E_R");
    // Columns of the 86-wide energy line: E_HF at 7 (14 wide), E_R at 21 (15), " = " at 36, the
    // total at 39 (14), " [MeV],  E/A = " at 53, E/A at 68 (12) and " [MeV]" at 80.
    const std::string& egr = txt[at + 2];
    ASSERT_EQ(egr.size(), 86u) << egr;
    EXPECT_EQ(egr.substr(0, 7), "# Egr =");
    EXPECT_EQ(egr.substr(36, 3), " = ");
    EXPECT_EQ(egr.substr(53, 15), " [MeV],  E/A = ");
    EXPECT_EQ(egr.substr(80), " [MeV]");
    ehf = std::stod(egr.substr(7, 14));
    erearr = std::stod(egr.substr(21, 15));
    // Each printed value is rounded to eight decimals, so the printed sum can differ from the sum
    // of the printed parts by up to about 1.5e-8.
    EXPECT_NEAR(std::stod(egr.substr(39, 14)), ehf + erearr, 2e-8);
    EXPECT_EQ(txt[at + 3], "# ");
    EXPECT_EQ(txt[at + 4].size(), 154u);
    for (int i = 0; i <= 180; ++i) {
        const std::string& row = txt[at + 5 + static_cast<std::size_t>(i)];
        ASSERT_EQ(row.size(), 157u) << row;
        EXPECT_EQ(row.substr(0, 14), f14_8(i * 0.1));
    }
}

// The log line of each iteration: 55 columns, numbered from 1.
void check_log_lines(const Lines& log, std::size_t from, int count) {
    // Iteration numbers sit in the first four columns and must count 1, 2, … from `from`; 55 = 4 +
    // 3 × 17.
    for (int k = 1; k <= count; ++k) {
        const std::string& line = log.at(from + static_cast<std::size_t>(k - 1));
        EXPECT_EQ(line.size(), 55u) << line;
        EXPECT_EQ(std::stoi(line.substr(0, 4)), k) << line;
    }
}

double log_value(const std::string& line, int column) {
    // Field `column` (0 for Ehf, 1 for Er, 2 for Etot) starts at 4 + 17 × column; its first two
    // columns are skipped and the next 15 are read.
    return std::stod(line.substr(4 + 17 * static_cast<std::size_t>(column) + 2, 15));
}

// The stamps on standard output, in order: the 30-column message of each, 44 columns in all.
void check_stamps(const Lines& out, const std::vector<std::string>& messages) {
    // A stamp is recognised as a line of exactly 44 columns with ':' at positions 32 and 35; only
    // its padded 30-column message is compared, so the clock part never matters.
    std::vector<std::string> stamps;
    for (const std::string& line : out)
        if (line.size() == 44 && line[32] == ':' && line[35] == ':') stamps.push_back(line.substr(0, 30));
    std::vector<std::string> want;
    for (const std::string& m : messages) want.push_back(pad_to(m, 30));
    EXPECT_EQ(stamps, want);
}

TEST(E2ELayout, BasisOnlyRunWithCoulombOff) {
    // m = 0, so the stem ends in RK00 and the run does only the basis stage.
    const std::string stem = "structure_Zemra_SLy4_Clmb-Off_ndim04_b18_HO03_RK00";
    const RunLayout l = run_and_read(SHF_ZEMRA_EXE, {"SLy4", "0", "0", "4", "1.8", "3", "0"}, stem);
    // 13 header lines (one Coulomb line), 4 basis-stage lines, two tables of 4 + 3 lines, 4 energy
    // lines, the profile header and 181 rows.
    ASSERT_EQ(l.txt.size(), 13u + 4u + 2u * 7u + 4u + 1u + 181u);
    EXPECT_EQ(l.txt[0], "# Structure of Zemra obtained in a Skyrme-Hartree-Fock calculation");
    EXPECT_EQ(l.txt[4], "# Skyrme force parameter set is SLy4");
    EXPECT_EQ(Lines(l.txt.begin() + 5, l.txt.begin() + 9), sly4_lines);
    EXPECT_EQ(l.txt[10], "# Coulomb interaction is OFF");
    EXPECT_EQ(l.txt[13], "# Diagonalize Hamiltonian 3 times iteration");
    EXPECT_EQ(l.txt[14], "#  using 4-dimension HOWF basis set with b = 1.80 [fm] for each LJ.");
    EXPECT_EQ(l.txt[17], "# Proton single-particle levels") << "no Runge-Kutta lines when m = 0";

    double ehf = 0, erearr = 0;
    check_results_block(l.txt, 17, 4, ehf, erearr);

    // Levels of the basis stage come out of the diagonalisation in ascending order.
    for (std::size_t table : {19u, 26u})
        for (std::size_t col = 0; col < 9; ++col)
            for (std::size_t i = 1; i < 4; ++i)
                EXPECT_LE(std::stod(l.txt[table + i - 1].substr(2 + 16 * col, 16)),
                          std::stod(l.txt[table + i].substr(2 + 16 * col, 16)))
                    << "table at line " << table << ", column " << col;
    // Without Coulomb the first and third potential columns agree in every row.
    for (std::size_t i = 0; i < 181; ++i) {
        // Rows are r (14), three densities (15 each), then the potentials; columns 59 and 87 are
        // the first and third potential fields, each 14 wide.
        const std::string& row = l.txt[l.txt.size() - 181 + i];
        EXPECT_EQ(row.substr(59, 14), row.substr(87, 14)) << row;
    }

    // Three iterations give the header and three iteration lines.
    ASSERT_EQ(l.log.size(), 4u) << "header and one line per iteration, nothing else";
    EXPECT_EQ(l.log[0], "#           Ehf              Er               Etot");
    check_log_lines(l.log, 1, 3);
    // The last log line and the results block must report the same energies.
    EXPECT_NEAR(log_value(l.log[3], 0), ehf, 1e-8);
    EXPECT_NEAR(log_value(l.log[3], 1), erearr, 1e-8);
    // E/A of Zemra (A = 120) from the energies of the last iteration.
    const std::string& egr = l.txt[l.txt.size() - 181 - 3];
    EXPECT_NEAR(std::stod(egr.substr(68, 12)), (ehf + erearr) / 120.0, 2e-8);

    check_stamps(l.stdout_lines, {"HOWF basis expansion start", "Write densities etc. start", "----Normal termination.----"});
}

TEST(E2ELayout, RungeKuttaRun) {
    // Coulomb with exchange on; four basis iterations followed by one Runge-Kutta iteration.
    const std::string stem = "structure_Kilvo_SLy4_Clmb-On__ndim06_b18_HO04_RK01";
    const RunLayout l = run_and_read(SHF_KILVO_EXE, {"SLy4", "1", "1", "6", "1.8", "4", "1"}, stem);
    // 14 header lines (two Coulomb lines), 4 basis-stage lines, 6 Runge-Kutta-stage lines, two
    // tables of 6 + 3, then 4 + 1 + 181.
    ASSERT_EQ(l.txt.size(), 14u + 4u + 6u + 2u * 9u + 4u + 1u + 181u);
    EXPECT_EQ(l.txt[0], "# Structure of Kilvo obtained in a Skyrme-Hartree-Fock calculation");
    EXPECT_EQ(l.txt[10], "# Coulomb interaction is ON");
    EXPECT_EQ(l.txt[11], "#       Exchange part is ON");
    EXPECT_EQ(l.txt[14], "# Diagonalize Hamiltonian 4 times iteration");
    EXPECT_EQ(l.txt[15], "#  using 6-dimension HOWF basis set with b = 1.80 [fm] for each LJ.");
    EXPECT_EQ(l.txt[18], "# Then, continue to the Runge-Kutta method 1 times iteration.");
    EXPECT_EQ(l.txt[19], "#     1.0E-30 [fm] to 6.5 [fm] by 100 steps.");

    double ehf = 0, erearr = 0;
    // 24 = 14 + 4 + 6 lines come before the results block.
    check_results_block(l.txt, 24, 6, ehf, erearr);

    // The header, four basis lines, the empty separator and one Runge-Kutta line.
    ASSERT_EQ(l.log.size(), 1u + 4u + 1u + 1u);
    check_log_lines(l.log, 1, 4);
    EXPECT_EQ(l.log[5], "") << "an empty line separates the stages";
    check_log_lines(l.log, 6, 1);
    // The energy line carries the energies of the last Runge-Kutta iteration.
    EXPECT_NEAR(log_value(l.log[6], 0), ehf, 1e-8);
    EXPECT_NEAR(log_value(l.log[6], 1), erearr, 1e-8);

    check_stamps(l.stdout_lines, {"HOWF basis expansion start", "RungeKutta integrate start",
                                  "Write densities etc. start", "----Normal termination.----"});
    // The standard mesh ends at 25 fm, so final_quadrature_end prints no notice.
    for (const std::string& line : l.stdout_lines)
        EXPECT_EQ(line.find("adjusted main"), std::string::npos) << "the mesh ends at 25 fm";
}

}  // namespace
