// The nucleus table: starting occupation of the oscillator orbitals and the mass number.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "case_names.hpp"
#include "nine_partial_waves.hpp"
#include "nucleus_expectations.hpp"
#include "shf_common.hpp"
#include "nucleus_table.hpp"
#include "subr_set_IniRhox.hpp"

namespace {

// 2j+1 of block lj = l + j + 1/2 (odd lj: j = l + 1/2, even lj: j = l - 1/2).
int degeneracy(int lj) { return lj % 2 == 1 ? lj + 1 : lj; }

struct Filled {
    int entries;   // diagonal elements equal to 1.0
    int nucleons;  // sum of 2j+1 over them
    bool other_elements_zero;
};

Filled count_filled(const std::vector<double>& rhox, int ndim, int nblocks) {
    Filled f{0, 0, true};
    for (int lj = 1; lj <= nblocks; ++lj)
        for (int c = 1; c <= ndim; ++c)
            for (int a = 1; a <= ndim; ++a) {
                const double v = rhox[at3(a, c, lj, ndim, ndim)];
                if (a == c && v == 1.0) {
                    ++f.entries;
                    f.nucleons += degeneracy(lj);
                } else if (v != 0.0) {
                    f.other_elements_zero = false;
                }
            }
    return f;
}

class NucleusRowTest : public ::testing::TestWithParam<NucleusExpectation> {};

// With room for every row (13 blocks up to i13/2, 3 radial levels) each row fills exactly Z
// protons and N neutrons on the diagonal and stores its A.
TEST_P(NucleusRowTest, FillsZAndNAndStoresA) {
    const NucleusExpectation& nuc = GetParam();
    const int nb = 13, ndim = 3;
    std::vector<double> p(ndim * ndim * nb, 5.0), n(ndim * ndim * nb, 5.0);
    NumberRecord rec{0};
    set_IniRhox(nuc.key, nb, ndim, p.data(), n.data(), rec);
    const Filled fp = count_filled(p, ndim, nb), fn = count_filled(n, ndim, nb);
    EXPECT_EQ(fp.nucleons, nuc.Z);
    EXPECT_EQ(fn.nucleons, nuc.N);
    EXPECT_TRUE(fp.other_elements_zero);
    EXPECT_TRUE(fn.other_elements_zero);
    EXPECT_EQ(rec.mass_number, nuc.A);
    EXPECT_EQ(nuc.Z + nuc.N, nuc.A);
}

INSTANTIATE_TEST_SUITE_P(AllRows, NucleusRowTest, ::testing::ValuesIn(nucleus_expectations),
                         [](const ::testing::TestParamInfo<NucleusExpectation>& info) {
                             return "n" + std::string(info.param.key);
                         });

// What each row needs of the arrays: its largest radial level i (the program's smallest ndim),
// its largest block lj, and the partial waves of its program (9 up to g9/2, else 13).
TEST(NucleusTable, ExtentOfEveryRow) {
    ASSERT_EQ(std::size(nucleus_table), std::size(nucleus_expectations));
    for (const NucleusExpectation& e : nucleus_expectations) {
        const NucleusRow* row = find_nucleus(e.key);
        ASSERT_NE(row, nullptr) << e.key;
        const NucleusExtent got = nucleus_extent(*row);
        EXPECT_EQ(got.largest_level, e.largest_level) << e.key;
        EXPECT_EQ(got.largest_block, e.largest_block) << e.key;
        EXPECT_EQ(got.blocks, e.blocks) << e.key;
    }
    EXPECT_EQ(find_nucleus("Kilvo    "), find_nucleus("Kilvo"));
    EXPECT_EQ(find_nucleus(" Kilvo"), nullptr);
    EXPECT_EQ(find_nucleus("kilvo"), nullptr);
}

TEST(NucleusTable, KilvoInTheProgramsArrays) {
    const int ndim = 8;
    std::vector<double> p(ndim * ndim * nlj), n(ndim * ndim * nlj);
    NumberRecord rec{0};
    set_IniRhox("Kilvo               ", nlj, ndim, p.data(), n.data(), rec);
    const Filled fp = count_filled(p, ndim, nlj), fn = count_filled(n, ndim, nlj);
    EXPECT_EQ(fp.entries, 11);
    EXPECT_EQ(fn.entries, 14);
    EXPECT_EQ(fp.nucleons, 50);
    EXPECT_EQ(fn.nucleons, 68);
    EXPECT_TRUE(fp.other_elements_zero);
    EXPECT_TRUE(fn.other_elements_zero);
    EXPECT_EQ(rec.mass_number, 118);
    // A few orbitals by position: 1d3/2 and 1d5/2 neutrons, 0g9/2 protons, no 0g7/2 protons.
    EXPECT_EQ(n[at3(2, 2, 4, ndim, ndim)], 1.0);
    EXPECT_EQ(n[at3(2, 2, 5, ndim, ndim)], 1.0);
    EXPECT_EQ(p[at3(1, 1, 9, ndim, ndim)], 1.0);
    EXPECT_EQ(p[at3(1, 1, 8, ndim, ndim)], 0.0);
}

// Zemra adds the 2s1/2 neutron orbital to Kilvo; a second call leaves no trace of the first.
TEST(NucleusTable, ZemraDiffersFromKilvoOnlyBy2s12NeutronsAndRepeatedCallClears) {
    const int ndim = 4;
    const std::size_t size = ndim * ndim * nlj;
    std::vector<double> kp(size), kn(size), zp(size, 9.0), zn(size, 9.0);
    NumberRecord rec{0};
    set_IniRhox("Zemra", nlj, ndim, zp.data(), zn.data(), rec);
    EXPECT_EQ(rec.mass_number, 120);
    set_IniRhox("Kilvo", nlj, ndim, kp.data(), kn.data(), rec);
    EXPECT_EQ(rec.mass_number, 118);
    const std::size_t s2 = at3(3, 3, 1, ndim, ndim);
    for (std::size_t k = 0; k < size; ++k) {
        EXPECT_EQ(zp[k], kp[k]) << "proton element " << k;
        if (k != s2) {
            EXPECT_EQ(zn[k], kn[k]) << "neutron element " << k;
        }
    }
    EXPECT_EQ(zn[s2], 1.0);
    EXPECT_EQ(kn[s2], 0.0);

    set_IniRhox("Kilvo", nlj, ndim, zp.data(), zn.data(), rec);
    EXPECT_EQ(zn, kn);
    EXPECT_EQ(zp, kp);
}

// Arrays just large enough for a row are accepted (largest radial level and block).
struct Fit {
    const char* key;
    int nblocks, ndim;
};

void PrintTo(const Fit& f, std::ostream* os) { *os << f.key << " blocks " << f.nblocks << " ndim " << f.ndim; }

class SmallestArraysTest : public ::testing::TestWithParam<Fit> {};

TEST_P(SmallestArraysTest, Accepted) {
    const Fit& f = GetParam();
    std::vector<double> p(f.ndim * f.ndim * f.nblocks), n(f.ndim * f.ndim * f.nblocks);
    NumberRecord rec{0};
    set_IniRhox(f.key, f.nblocks, f.ndim, p.data(), n.data(), rec);
    EXPECT_GT(rec.mass_number, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, SmallestArraysTest,
                         ::testing::Values(Fit{"16O", 3, 1}, Fit{"28Si", 5, 1}, Fit{"40Ca", 5, 2}, Fit{"90Zr", 9, 2}, Fit{"Zemra", 9, 3},
                                           Fit{"208Pb", 13, 3}), NamedByText());

// Refusals: the arrays and guard zones around them live in shared memory so that the parent
// can check what the stopped child left behind: arrays cleared (when they have elements),
// nothing written outside them, mass number untouched.
struct Refusal {
    const char* key;
    int nblocks, ndim;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << "key " << r.key << " blocks " << r.nblocks << " ndim " << r.ndim; }

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, StopsAfterClearingWithoutWritingOutside) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const Refusal& r = GetParam();
    const int size = r.ndim > 0 && r.nblocks > 0 ? r.ndim * r.ndim * r.nblocks : 0;
    const int guard = 64;  // guard zones hold whatever a row that does not fit would reach
    const int total = 3 * guard + 2 * size;
    const std::size_t bytes = total * sizeof(double) + sizeof(NumberRecord);
    void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto* buf = static_cast<double*>(mem);
    for (int k = 0; k < total; ++k) buf[k] = 3.0;
    auto* rec = new (buf + total) NumberRecord{-1};
    double* p = buf + guard;
    double* n = buf + 2 * guard + size;
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            set_IniRhox(r.key, r.nblocks, r.ndim, p, n, *rec);
        },
        ::testing::ExitedWithCode(2), "^ Wrong input in set_IniRhox\\.\n");
    for (int k = 0; k < total; ++k) {
        const bool inside = (buf + k >= p && buf + k < p + size) || (buf + k >= n && buf + k < n + size);
        EXPECT_EQ(buf[k], inside ? 0.0 : 3.0) << "element " << k;
    }
    EXPECT_EQ(rec->mass_number, -1);
    munmap(mem, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(Refusal{"Xe", 9, 8},           // no such key
                      Refusal{"kilvo", 9, 8},        // case matters
                      Refusal{" Kilvo", 9, 8},       // a leading blank never matches
                      Refusal{"Zemra", 9, 2},        // 2s1/2 beyond ndim
                      Refusal{"12C", 2, 1},          // p3/2 beyond nlj
                      Refusal{"138Ba", 9, 8},        // h11/2 beyond the program's blocks
                      Refusal{"208Pb", 12, 3},       // i13/2 beyond nlj
                      Refusal{"Kilvo", 9, 0},        // no room at all, nothing cleared
                      Refusal{"Kilvo", 0, 8}), NamedByText());

}  // namespace
