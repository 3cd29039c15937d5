// One coordinate-space iteration on the oscillator orbitals of a Sn-like nucleus: tabulated and
// direct field evaluation agree bit for bit, and so do the fast and the straightforward path (the
// update and the densities on the mesh), the mixing weight, levels at or above zero, the upper-end
// notice and independence of the thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mesh_rule.hpp"
#include "oscillator_orbitals.hpp"
#include "nine_partial_waves.hpp"
#include "shf_common.hpp"
#include "subr_Newton.hpp"
#include "subr_RungeKutta.hpp"
#include "subr_Skyrme_params.hpp"
#include "subr_densities_RK.hpp"
#include "subr_gaussint.hpp"
#include "subr_makewf.hpp"
#include "subr_set_IniRhox.hpp"
#include "subr_updatewf_omp8.hpp"

#include "scratch_dir.hpp"

namespace {

constexpr double kRmin = 1e-30, kRmax = 25.0, kRmatch = 6.5, kResid = 1e-8;
constexpr int kOut = 100, kIn = 100, kNr = 201;
constexpr RkMesh kMesh{kRmin, kRmatch, kRmax, kOut, kIn, kResid};

// Oscillator orbitals (b = 2.2 fm) of the Kilvo occupation with SLy4 and Coulomb exchange; start
// energies half an MeV off the levels, located by a scan of the matching function in the fields
// of these orbitals. Levels without a bound state below zero start at +1 MeV and are kept.
struct Nucleus : OscillatorOrbitals {
    std::vector<double> esp;

    Nucleus() {
        RkFieldTable fields;
        tabulate_fields(fields);
        esp.assign(static_cast<std::size_t>(ndim * nlj * 2), 1.0);
        std::vector<double> mesh(kNr), orb(3 * kNr);
        for (int q = 1; q <= 2; ++q) {
            for (int lj = 1; lj <= nlj; ++lj) {
                RkContext ctx = context(q, lj, 0.0, &fields);
                double prev = 0.0;
                int k = 1;
                for (double E = -70.0; E < 0.0 && k <= ndim; E += 1.0) {
                    double f, df;
                    ctx.E = E;
                    fofe(ctx, kRmin, kRmax, kRmatch, kOut, kIn, f, df, mesh.data(), orb.data());
                    if (E > -70.0 && prev < 0.0 && f > 0.0) esp[at3(k++, lj, q, ndim, nlj)] = E - 0.5;
                    prev = f;
                }
            }
        }
    }
    std::size_t slice(int i, int lj, int q) const { return at5(1, 1, i, lj, q, kNr, 3, ndim, nlj); }
    // These occupations and mesh with the orbitals wfrk (a copy of this nucleus' or an iteration's).
    MeshOrbitals stored(const double* orbitals_on_mesh) const {
        return {nlj, ndim, rhox_p.data(), rhox_n.data(), kNr, rr.data(), orbitals_on_mesh};
    }
};

const Nucleus& nucleus() {
    static const Nucleus n;
    return n;
}

// The Coulomb table an update builds: the 96-point rule on [0, 25] fm and the proton density there.
struct UpdateCoulombTable {
    std::vector<double> xg, wg, rhopg;
};
UpdateCoulombTable coulomb_table(const Nucleus& n) {
    UpdateCoulombTable c{std::vector<double>(96), std::vector<double>(96), std::vector<double>(96)};
    gausabnew(c.xg.data(), c.wg.data(), 0.0, 25.0, 1.0, 96);
    for (int i = 0; i < 96; ++i) {
        double nn, t;
        density_rho_RK(nlj, jmult, llist, n.ndim, n.rhox_p.data(), n.rhox_n.data(), kNr, n.rr.data(), n.wfrk.data(),
                       c.xg[i], c.rhopg[i], nn, t);
    }
    return c;
}

struct State {
    std::vector<double> esp, wfrk;
};
State iterate(double mix, bool tabulated) {
    const Nucleus& n = nucleus();
    State s{n.esp, n.wfrk};
    updatewf_fields(n.stored(s.wfrk.data()), kMesh, mix, s.esp.data(), s.wfrk.data(), tabulated);
    return s;
}
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(Updatewf, TheFixtureHasBoundAndUnboundLevelsOfBothKinds) {
    const Nucleus& n = nucleus();
    for (int q = 1; q <= 2; ++q) {
        int bound = 0, kept = 0;
        for (int lj = 1; lj <= nlj; ++lj)
            for (int i = 1; i <= n.ndim; ++i) (n.esp[at3(i, lj, q, n.ndim, nlj)] < 0.0 ? bound : kept)++;
        EXPECT_GE(bound, 9) << q;
        EXPECT_GE(kept, 3) << q;
    }
}

TEST(Updatewf, TabulatedFieldsGiveTheSameIterationBitForBit) {
    const State fast = iterate(0.2, true);
    const State direct = iterate(0.2, false);
    EXPECT_TRUE(same_bits(fast.esp, direct.esp));
    EXPECT_TRUE(same_bits(fast.wfrk, direct.wfrk));
    EXPECT_FALSE(same_bits(fast.esp, nucleus().esp));  // the iteration did move the levels
    // The production entry point takes the tabulated path in this build.
    const Nucleus& n = nucleus();
    State prod{n.esp, n.wfrk};
    updatewf(nlj, jmult, llist, n.ndim, n.rhox_p.data(), n.rhox_n.data(), kRmin, kRmax, kRmatch, kOut, kIn, kResid,
             n.rr.data(), 0.2, prod.esp.data(), prod.wfrk.data());
    EXPECT_TRUE(same_bits(prod.esp, fast.esp));
    EXPECT_TRUE(same_bits(prod.wfrk, fast.wfrk));
}

// The straightforward path (the programs key_ref: fields recomputed, one search at a time on
// nested teams, the new orbitals mixed in at the end) and the fast one (tabulated fields, grouped
// searches on a flat team, mixing per thread), also with the mesh sums handed in.
TEST(Updatewf, StraightforwardAndFastPathGiveTheSameIterationBitForBit) {
    const Nucleus& n = nucleus();
    for (const double mix : {1.0, 0.2}) {
        State plain{n.esp, n.wfrk}, fast{n.esp, n.wfrk}, given{n.esp, n.wfrk};
        updatewf_straightforward(n.stored(plain.wfrk.data()), kMesh, mix, plain.esp.data(), plain.wfrk.data());
        updatewf(nlj, jmult, llist, n.ndim, n.rhox_p.data(), n.rhox_n.data(), kRmin, kRmax, kRmatch, kOut, kIn,
                 kResid, n.rr.data(), mix, fast.esp.data(), fast.wfrk.data());
        MeshDensityTable dens;
        tabulate_mesh_densities(n.orbitals(), dens);
        UpdateWorkspace work;
        updatewf_table(n.stored(given.wfrk.data()), kMesh, dens, mix, given.esp.data(), given.wfrk.data(), work);
        EXPECT_FALSE(same_bits(plain.esp, n.esp)) << mix;  // the levels did move
        EXPECT_TRUE(same_bits(plain.esp, fast.esp)) << mix;
        EXPECT_TRUE(same_bits(plain.wfrk, fast.wfrk)) << mix;
        EXPECT_TRUE(same_bits(given.esp, fast.esp)) << mix;
        EXPECT_TRUE(same_bits(given.wfrk, fast.wfrk)) << mix;
    }
}

// Under the simpson quadrature (the norms on the mesh points, the Coulomb table on eight panels
// with its running sums) both paths still agree bit for bit; every orbital found has the norm 1 on
// the mesh rule, and only the proton levels move from those of the standard quadrature.
TEST(Updatewf, SimpsonQuadratureGivesTheSameIterationOnBothPaths) {
    const Nucleus& n = nucleus();
    RkMesh mesh = kMesh;
    mesh.quadrature = RadialQuadrature::simpson;
    State plain{n.esp, n.wfrk}, fast{n.esp, n.wfrk}, gauss{n.esp, n.wfrk};
    updatewf_straightforward(n.stored(plain.wfrk.data()), mesh, 1.0, plain.esp.data(), plain.wfrk.data());
    MeshDensityTable dens;
    tabulate_mesh_densities(n.orbitals(), dens);
    UpdateWorkspace work;
    updatewf_table(n.stored(fast.wfrk.data()), mesh, dens, 1.0, fast.esp.data(), fast.wfrk.data(), work);
    updatewf_table(n.stored(gauss.wfrk.data()), kMesh, dens, 1.0, gauss.esp.data(), gauss.wfrk.data(), work);
    EXPECT_TRUE(same_bits(plain.esp, fast.esp));
    EXPECT_TRUE(same_bits(plain.wfrk, fast.wfrk));
    EXPECT_FALSE(same_bits(fast.esp, gauss.esp));
    const std::vector<double> w = mesh_rule_weights(mesh);
    std::vector<double> squares(kNr);
    int searched = 0;
    for (int q = 1; q <= 2; ++q)
        for (int lj = 1; lj <= nlj; ++lj)
            for (int i = 1; i <= n.ndim; ++i) {
                const std::size_t ie = at3(i, lj, q, n.ndim, nlj);
                if (n.esp[ie] >= 0.0) continue;
                ++searched;
                EXPECT_NEAR(mesh_norm(kNr, w.data(), fast.wfrk.data() + n.slice(i, lj, q), squares.data()), 1.0, 1e-13)
                    << q << " " << lj << " " << i;
                // The norm does not move a level; the Coulomb table of the panels moves the
                // proton levels by 0.4 keV in these fields.
                EXPECT_NEAR(fast.esp[ie], gauss.esp[ie], q == 1 ? 1e-3 : 1e-9) << q << " " << lj << " " << i;
            }
    EXPECT_GE(searched, 18);
}

// The densities of the updated orbitals: summed over the orbitals at every radius asked for (the
// straightforward path) and interpolated from the mesh-point sums made once (the fast path), at
// every mesh point, between mesh points and at the ends.
TEST(Updatewf, StraightforwardAndFastPathGiveTheSameDensitiesOnTheMesh) {
    using Direct = void (*)(int, const int*, const int*, int, const double*, const double*, int, const double*,
                            const double*, double, double&, double&, double&);
    const Direct direct[6] = {&density_rho_RK,    &density_tau_RK,    &density_J_RK,
                              &density_ddrrho_RK, &density_laprho_RK, &density_divJ_RK};
    const Nucleus& n = nucleus();
    const State s = iterate(0.2, true);
    MeshDensityTable dens;
    tabulate_mesh_densities(
        MeshOrbitals{nlj, n.ndim, n.rhox_p.data(), n.rhox_n.data(), kNr, n.rr.data(), s.wfrk.data()}, dens);
    std::vector<double> radii = {0.0, 25.0};
    for (int k = 0; k < kNr; ++k) {
        radii.push_back(n.rr[k]);
        if (k + 1 < kNr) radii.push_back(0.3 * n.rr[k] + 0.7 * n.rr[k + 1]);
    }
    int differing = 0;
    for (int d = 0; d < 6; ++d) {
        for (const double r : radii) {
            double a[3], b[3];
            direct[d](nlj, jmult, llist, n.ndim, n.rhox_p.data(), n.rhox_n.data(), kNr, n.rr.data(), s.wfrk.data(),
                      r, a[0], a[1], a[2]);
            density_RK_from_table(dens, static_cast<MeshDensity>(d), n.rr.data(), r, b[0], b[1], b[2]);
            if (std::memcmp(a, b, sizeof a) != 0 && ++differing <= 5) ADD_FAILURE() << "density " << d << " r=" << r;
        }
    }
    EXPECT_EQ(differing, 0);
}

TEST(Updatewf, ZeroWeightKeepsEverything) {
    const State s = iterate(0.0, true);
    EXPECT_TRUE(same_bits(s.esp, nucleus().esp));
    EXPECT_TRUE(same_bits(s.wfrk, nucleus().wfrk));
}

// With weight 1 every level is the search of its own level from its start energy in the old
// fields, with the Coulomb table of the proton density on the 96-point rule over [0, 25].
TEST(Updatewf, FullWeightTakesEachSearchInTheOldFields) {
    const Nucleus& n = nucleus();
    const State s = iterate(1.0, true);
    const UpdateCoulombTable c = coulomb_table(n);
    const std::vector<double>&xg = c.xg, &wg = c.wg, &rhopg = c.rhopg;
    struct Level {
        int i, lj, q;
    };
    for (const Level L : {Level{1, 1, 1}, Level{2, 3, 1}, Level{1, 9, 2}, Level{1, 4, 2}}) {
        const double e0 = n.esp[at3(L.i, L.lj, L.q, n.ndim, nlj)];
        ASSERT_LT(e0, 0.0);
        const RkContext ctx{n.orbitals(), {96, xg.data(), wg.data(), rhopg.data()}, L.q, L.lj, e0};
        double E;
        std::vector<double> mesh(kNr), orb(3 * kNr);
        search_level(ctx, L.i, kMesh, E, mesh.data(), orb.data());
        EXPECT_EQ(count_nodes(kNr, orb.data()), L.i - 1);
        EXPECT_EQ(s.esp[at3(L.i, L.lj, L.q, n.ndim, nlj)], E) << L.i << " " << L.lj << " " << L.q;
        // equal values (the mixing 0 * old + new turns a -0.0 into +0.0)
        const std::vector<double> got(s.wfrk.begin() + static_cast<std::ptrdiff_t>(n.slice(L.i, L.lj, L.q)),
                                      s.wfrk.begin() + static_cast<std::ptrdiff_t>(n.slice(L.i, L.lj, L.q) + orb.size()));
        EXPECT_EQ(got, orb);
    }
    // Levels at or above zero are copied, not searched.
    for (int q = 1; q <= 2; ++q)
        for (int lj = 1; lj <= nlj; ++lj)
            for (int i = 1; i <= n.ndim; ++i) {
                if (n.esp[at3(i, lj, q, n.ndim, nlj)] < 0.0) continue;
                EXPECT_EQ(s.esp[at3(i, lj, q, n.ndim, nlj)], n.esp[at3(i, lj, q, n.ndim, nlj)]);
                EXPECT_EQ(std::memcmp(&s.wfrk[n.slice(i, lj, q)], &n.wfrk[n.slice(i, lj, q)], 3 * kNr * sizeof(double)),
                          0);
            }
}

// The fault the node check mends, in this fixture: half an MeV below the proton 0s1/2 level the
// plain Newton iteration jumps across a pole of the mismatch and converges on the 1s1/2 level.
// The update still takes the 0s1/2 level (no node) for level 1.
TEST(Updatewf, PlainNewtonOvershootsTheProton0sLevelTheUpdateDoesNot) {
    const Nucleus& n = nucleus();
    const UpdateCoulombTable c = coulomb_table(n);
    const std::vector<double>&xg = c.xg, &wg = c.wg, &rhopg = c.rhopg;
    const double e0 = n.esp[at3(1, 1, 1, n.ndim, nlj)];
    const RkContext ctx{n.orbitals(), {96, xg.data(), wg.data(), rhopg.data()}, 1, 1, e0};
    double plain = 0.0;
    std::vector<double> mesh(kNr), orb(3 * kNr);
    newton(ctx, kRmin, kRmax, kRmatch, kOut, kIn, kResid, plain, mesh.data(), orb.data());
    EXPECT_EQ(count_nodes(kNr, orb.data()), 1);
    const LevelSearchCounts before = level_search_counts();
    const State s = iterate(1.0, true);
    const double level1 = s.esp[at3(1, 1, 1, n.ndim, nlj)];
    EXPECT_LT(level1, plain - 10.0);
    EXPECT_EQ(count_nodes(kNr, &s.wfrk[n.slice(1, 1, 1)]), 0);
    // The update counts its searches and the bracketed ones among them (this one and a few more
    // of the fixture's starts, which lie half an MeV off the levels).
    const LevelSearchCounts after = level_search_counts();
    EXPECT_GE(after.bracketed - before.bracketed, 1);
    EXPECT_GE(after.searches - before.searches, 18);
}

TEST(Updatewf, PartialWeightMixesAndKeepsUnboundLevels) {
    const Nucleus& n = nucleus();
    const double w = 0.2;
    const State mixed = iterate(w, true);
    const State full = iterate(1.0, true);
    for (std::size_t k = 0; k < n.esp.size(); ++k)
        EXPECT_EQ(mixed.esp[k], (1.0 - w) * n.esp[k] + w * full.esp[k]);
    for (std::size_t k = 0; k < n.wfrk.size(); k += 7)
        EXPECT_EQ(mixed.wfrk[k], (1.0 - w) * n.wfrk[k] + w * full.wfrk[k]);
    for (std::size_t k = 0; k < n.esp.size(); ++k)
        if (n.esp[k] >= 0.0) {
            EXPECT_DOUBLE_EQ(mixed.esp[k], n.esp[k]);
        }
}

TEST(Updatewf, OneThreadGivesIdenticalNumbers) {
    const char* dump = std::getenv("SHF_RK_DUMP");
    if (dump != nullptr) {  // child: run under the thread limit and write the results
        const State s = iterate(0.2, true);
        std::ofstream out(dump, std::ios::binary);
        const int limit = omp_get_thread_limit();
        out.write(reinterpret_cast<const char*>(&limit), sizeof limit);
        out.write(reinterpret_cast<const char*>(s.esp.data()), static_cast<std::streamsize>(s.esp.size() * 8));
        out.write(reinterpret_cast<const char*>(s.wfrk.data()), static_cast<std::streamsize>(s.wfrk.size() * 8));
        return;
    }
    const std::string file = scratch::path("rk_threads.bin");
    const std::string cmd = "SHF_RK_DUMP=" + file + " OMP_THREAD_LIMIT=1 /proc/" + std::to_string(::getpid()) +
                            "/exe --gtest_filter=Updatewf.OneThreadGivesIdenticalNumbers > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const State many = iterate(0.2, true);
    State one{std::vector<double>(many.esp.size()), std::vector<double>(many.wfrk.size())};
    int limit = 0;
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(&limit), sizeof limit);
    in.read(reinterpret_cast<char*>(one.esp.data()), static_cast<std::streamsize>(one.esp.size() * 8));
    in.read(reinterpret_cast<char*>(one.wfrk.data()), static_cast<std::streamsize>(one.wfrk.size() * 8));
    ASSERT_TRUE(in.good());
    std::remove(file.c_str());
    EXPECT_EQ(limit, 1);
    EXPECT_TRUE(same_bits(one.esp, many.esp));
    EXPECT_TRUE(same_bits(one.wfrk, many.wfrk));
}

// The levels are handed out one at a time to whatever threads the runtime grants, and the mixing
// is shared among them: teams of one, two and three threads (as many as the machine allows) give
// the numbers of the default team, for a full and a partial mixing weight.
TEST(Updatewf, TeamSizeDoesNotChangeTheNumbers) {
    const int saved = omp_get_max_threads();
    for (const double mix : {1.0, 0.3}) {
        const State many = iterate(mix, true);
        for (const int team : {1, 2, 3}) {
            omp_set_num_threads(team);
            const State s = iterate(mix, true);
            omp_set_num_threads(saved);
            EXPECT_TRUE(same_bits(s.esp, many.esp)) << "team " << team << " mix " << mix;
            EXPECT_TRUE(same_bits(s.wfrk, many.wfrk)) << "team " << team << " mix " << mix;
        }
    }
}

// The workspace a stage keeps for its updates, carried through several iterations (new orbitals
// and fields each time, the team shrinking to one thread and growing again, so that records of
// threads come back to work after sitting out an iteration): every iteration gives the bytes of
// one with a workspace of its own.
TEST(Updatewf, KeptWorkspaceGivesTheNumbersOfAFreshOne) {
    const Nucleus& n = nucleus();
    const int saved = omp_get_max_threads();
    State kept{n.esp, n.wfrk}, fresh{n.esp, n.wfrk};
    UpdateWorkspace work;
    for (int iter = 1; iter <= 3; ++iter) {
        omp_set_num_threads(iter == 2 ? 1 : saved);
        for (State* s : {&kept, &fresh}) {
            MeshDensityTable dens;
            tabulate_mesh_densities(n.stored(s->wfrk.data()), dens);
            UpdateWorkspace own;
            updatewf_table(n.stored(s->wfrk.data()), kMesh, dens, 0.5, s->esp.data(), s->wfrk.data(),
                           s == &kept ? work : own);
        }
        omp_set_num_threads(saved);
        EXPECT_FALSE(same_bits(kept.esp, n.esp)) << iter;  // the levels did move
        EXPECT_TRUE(same_bits(kept.esp, fresh.esp)) << iter;
        EXPECT_TRUE(same_bits(kept.wfrk, fresh.wfrk)) << iter;
    }
}

// A box shorter than 25 fm is announced; no level is searched here (all at +1 MeV).
TEST(Updatewf, UpperEndBelow25IsAnnounced) {
    for (const double rmax : {25.0, 20.0}) {
        const int ndim = 1;
        std::vector<double> rr(kNr), rhox(nlj, 1.0), esp(2 * nlj, 1.0);
        makexx(kRmin, rmax, kRmatch, kOut, kIn, rr.data());
        std::vector<double> wfrk(static_cast<std::size_t>(kNr) * 3 * nlj * 2, 0.01);
        const std::vector<double> before = wfrk;
        for (const bool straightforward : {false, true}) {
            ::testing::internal::CaptureStdout();
            if (straightforward)
                updatewf_straightforward({nlj, ndim, rhox.data(), rhox.data(), kNr, rr.data(), wfrk.data()},
                                         RkMesh{kRmin, kRmatch, rmax, kOut, kIn, kResid}, 0.5, esp.data(),
                                         wfrk.data());
            else
                updatewf(nlj, jmult, llist, ndim, rhox.data(), rhox.data(), kRmin, rmax, kRmatch, kOut, kIn, kResid,
                         rr.data(), 0.5, esp.data(), wfrk.data());
            const std::string out = ::testing::internal::GetCapturedStdout();
            EXPECT_EQ(out, rmax < 25.0 ? " Upper-end of integration is adjusted in updatewf.\n" : "")
                << rmax << " " << straightforward;
            EXPECT_EQ(esp, std::vector<double>(2 * nlj, 1.0));
            for (std::size_t k = 0; k < wfrk.size(); k += 11) EXPECT_DOUBLE_EQ(wfrk[k], before[k]);
        }
    }
}

}  // namespace
