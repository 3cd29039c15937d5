// One self-consistent iteration of the coordinate-space stage: every bound orbital of both kinds
// is searched anew in the fields of the previous orbitals, then mixed into the stored ones.
#include "subr_updatewf_omp8.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "kind_block_teams.hpp"
#include "shf_common.hpp"
#include "solver_path.hpp"
#include "subr_Newton.hpp"
#include "subr_RungeKutta.hpp"
#include "subr_densities_RK.hpp"
#include "subr_derivs.hpp"
#include "subr_gaussint.hpp"
#include "search_workspace.hpp"
#include "vector_lanes.hpp"

namespace {

// Level searches a thread takes at a time and runs side by side.
constexpr int group_size = 4;

// old[k] = (1 - w) old[k] + w new[k] for k < n. Every element is independent: the wider vector
// registers of the processor are used where it has them, each lane computing the scalar formula.
SHF_CLONES_AVX2 void mix_into(std::size_t n, double w, double* old,
                                                                              const double* fresh) {
    const double keep = 1.0 - w;
    for (std::size_t k = 0; k < n; ++k) old[k] = keep * old[k] + w * fresh[k];
}

// The Coulomb table (proton density at the Gauss abscissae of the box) and, with
// tabulated_fields, the densities on the mesh (given, or made here) and the mean fields at every
// radius the integrations visit: what every search of one update reads besides the old orbitals.
struct UpdateFields {
    static constexpr int ngauss = radial_gauss_points;
    std::vector<double> xg, wg, rhopg;
    MeshDensityTable made;
    RkFieldTable fields;
    const RkFieldTable* table = nullptr;
};

void prepare_update_fields(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                           const double* rhox_n, double rmin, double rmax, double rmatch, int nstep_out, int nstep_in,
                           const double* rr, const double* wfrk, bool tabulated_fields, const MeshDensityTable* given,
                           UpdateFields& u) {
    const int nr = nstep_out + nstep_in + 1;
    constexpr int ngauss = UpdateFields::ngauss;
    const double rend = mesh_quadrature_end(rr, nr, "in updatewf");
    u.xg.assign(ngauss, 0.0);
    u.wg.assign(ngauss, 0.0);
    u.rhopg.assign(ngauss, 0.0);
    gausabnew_kept(u.xg.data(), u.wg.data(), 0.0, rend, 1.0, ngauss);

    if (tabulated_fields && given == nullptr)
        tabulate_mesh_densities(nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, u.made);
    const MeshDensityTable& dens = given != nullptr ? *given : u.made;
    MeshCursor cursor;
    for (int i = 0; i < ngauss; ++i) {
        double rn = 0.0, rt = 0.0;
        if (tabulated_fields) {
            density_RK_from_table(dens, MeshDensity::rho, rr, u.xg[i], u.rhopg[i], rn, rt, cursor);
        } else {
            density_rho_RK(nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, u.xg[i], u.rhopg[i], rn, rt);
        }
    }
    if (tabulated_fields) {
        // Every radius the two integrations of fofe visit (the outward one ends on the matching
        // point of the mesh, where fofe also takes the kinetic factor).
        std::vector<double> radii;
        rkdumb_radii(rmin, rmatch, nstep_out, radii);
        rkdumb_radii(rmax, rmatch, nstep_in, radii);
        tabulate_fields_rk(nlj, jmult, llist, ndim, rhox_p, rhox_n, nr, rr, wfrk, ngauss, u.xg.data(), u.wg.data(),
                           u.rhopg.data(), &dens, std::move(radii), u.fields);
        add_integration_path(u.fields, rmin, rmatch, nstep_out);
        add_integration_path(u.fields, rmax, rmatch, nstep_in);
        u.table = &u.fields;
    }
}

// The update of the straightforward path: protons and neutrons side by side on nested teams, each
// kind with four threads handing out the blocks one at a time; one search at a time, the new
// orbitals gathered in an array of their own and mixed in at the end.
void update_orbitals_straightforward(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                                     const double* rhox_n, double rmin, double rmax, double rmatch, int nstep_out,
                                     int nstep_in, double resid, const double* rr, double mix_rk, double* esp,
                                     double* wfrk, bool tabulated_fields, const MeshDensityTable* given) {
    const int nr = nstep_out + nstep_in + 1;
    const std::size_t nesp = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj) * 2;
    std::vector<double> esp_new(std::max<std::size_t>(nesp, 1));
    const std::size_t nwf = static_cast<std::size_t>(nr) * 3 * nesp;
    std::vector<double> wf_new(std::max<std::size_t>(nwf, 1));

    UpdateFields u;
    prepare_update_fields(nlj, jmult, llist, ndim, rhox_p, rhox_n, rmin, rmax, rmatch, nstep_out, nstep_in, rr, wfrk,
                          tabulated_fields, given, u);
    constexpr int ngauss = UpdateFields::ngauss;
    const double* wfrk_old = wfrk;

    // Every search reads only the old orbitals; each (i, lj, q) slot has one writer, so the
    // searches may run in any order and on any thread. The scratch of each thread receives the
    // rebuilt mesh, which is discarded.
    auto search = [&](int q, int lj, int i, double* mesh_work, double* orbital) {
        const std::size_t ie = at3(i, lj, q, ndim, nlj);
        const RkContext ctx{nlj,          jmult, llist, ndim,    rhox_p, rhox_n, nr, rr, wfrk_old, ngauss, u.xg.data(),
                            u.wg.data(), u.rhopg.data(), q, lj, esp[ie], u.table};
        search_level(ctx, i, rmin, rmax, rmatch, nstep_out, nstep_in, resid, esp_new[ie], mesh_work, orbital);
    };
    // An unbound level keeps its energy and orbital.
    for_kinds_and_blocks_nested(nlj, static_cast<std::size_t>(nr), BlockSchedule::dynamic_one,
                                [&](int q, int lj, double* mesh_work) {
                                    for (int i = 1; i <= ndim; ++i) {
                                        const std::size_t ie = at3(i, lj, q, ndim, nlj);
                                        const std::size_t iw = at5(1, 1, i, lj, q, nr, 3, ndim, nlj);
                                        if (esp[ie] >= 0.0) {
                                            esp_new[ie] = esp[ie];
                                            std::copy(wfrk_old + iw, wfrk_old + iw + 3 * static_cast<std::size_t>(nr),
                                                      wf_new.data() + iw);
                                        } else {
                                            search(q, lj, i, mesh_work, wf_new.data() + iw);
                                        }
                                    }
                                });
    const double w = mix_rk;
    for (std::size_t k = 0; k < nesp; ++k) esp[k] = (1.0 - w) * esp[k] + w * esp_new[k];
    for (std::size_t k = 0; k < nwf; ++k) wfrk[k] = (1.0 - w) * wfrk[k] + w * wf_new[k];
}

// The update of the fast path, with the numbers of the straightforward one. The levels are handed
// out a few at a time, in the order (kind, block, level) of one thread working alone, and searched
// side by side: a block with several bound levels no longer holds up the end of the iteration on
// one thread. Each thread keeps the orbitals it found in its record of the workspace and, once
// every search is done, mixes them into the stored ones: the new orbitals never leave the cache of
// the thread that made them, and no array of all new orbitals is touched. An unbound level keeps
// its orbital, which is mixed with itself.
void update_orbitals_fast(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                          const double* rhox_n, double rmin, double rmax, double rmatch, int nstep_out, int nstep_in,
                          double resid, const double* rr, double mix_rk, double* esp, double* wfrk,
                          bool tabulated_fields, const MeshDensityTable* given, UpdateWorkspace& work) {
    const int nr = nstep_out + nstep_in + 1;
    const std::size_t nesp = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj) * 2;
    std::vector<double> esp_new(std::max<std::size_t>(nesp, 1));

    UpdateFields u;
    prepare_update_fields(nlj, jmult, llist, ndim, rhox_p, rhox_n, rmin, rmax, rmatch, nstep_out, nstep_in, rr, wfrk,
                          tabulated_fields, given, u);
    constexpr int ngauss = UpdateFields::ngauss;
    const double* wfrk_old = wfrk;

    // The levels codes[0 .. count - 1] (codes as below, count <= group_size), searched side by
    // side with the storage of the thread's record ws; level k's mesh goes to ws.mesh_work + k nr,
    // its orbital to orbitals + k slot. Every search reads only the old orbitals.
    auto search_group = [&](const int* codes, int count, SearchWorkspace& ws, double* orbitals) {
        RkContext ctx[group_size];
        LevelSearch group[group_size];
        for (int k = 0; k < count; ++k) {
            const int code = codes[k];
            const int q = code / (nlj * ndim) + 1, lj = code / ndim % nlj + 1, i = code % ndim + 1;
            const std::size_t ie = at3(i, lj, q, ndim, nlj);
            ctx[k] = RkContext{nlj,         jmult,           llist, ndim, rhox_p,  rhox_n,  nr,
                               rr,          wfrk_old,        ngauss, u.xg.data(), u.wg.data(), u.rhopg.data(), q,
                               lj,          esp[ie],         u.table, &ws};
            group[k] = LevelSearch{&ctx[k], i, &esp_new[ie], ws.mesh_work.data() + static_cast<std::size_t>(k) * nr,
                                   orbitals + static_cast<std::size_t>(k) * 3 * nr};
        }
        search_levels(count, group, rmin, rmax, rmatch, nstep_out, nstep_in, resid);
    };
    const std::size_t slot = 3 * static_cast<std::size_t>(nr);
    std::vector<int> levels;  // (q - 1) * nlj * ndim + (lj - 1) * ndim + (i - 1) of every search
    std::vector<std::size_t> unbound;
    for (int q = 1; q <= 2; ++q)
        for (int lj = 1; lj <= nlj; ++lj)
            for (int i = 1; i <= ndim; ++i) {
                const std::size_t ie = at3(i, lj, q, ndim, nlj);
                if (esp[ie] >= 0.0) {
                    esp_new[ie] = esp[ie];
                    unbound.push_back(ie);
                } else {
                    levels.push_back(((q - 1) * nlj + (lj - 1)) * ndim + (i - 1));
                }
            }
    const std::size_t nlevels = levels.size();
    const std::size_t nunbound = unbound.size();
    const double w = mix_rk;
    std::vector<SearchWorkspace>& records = work.threads;
    for (SearchWorkspace& ws : records) ws.mine.clear();  // the levels each thread searches, in their order
    for_chunks_then(
        nlevels, group_size,
        [&](std::size_t n, std::size_t count, int member) {
            SearchWorkspace& ws = records[static_cast<std::size_t>(member)];
            if (ws.found.size() < nlevels * slot) ws.found.resize(nlevels * slot);
            if (ws.mesh_work.size() < group_size * static_cast<std::size_t>(nr))
                ws.mesh_work.resize(group_size * static_cast<std::size_t>(nr));
            search_group(levels.data() + n, static_cast<int>(count), ws, ws.found.data() + ws.mine.size() * slot);
            for (std::size_t k = 0; k < count; ++k) ws.mine.push_back(static_cast<std::size_t>(levels[n + k]));
        },
        // Once no search reads the stored orbitals any more.
        [&](int member, int team) {
            const SearchWorkspace& ws = records[static_cast<std::size_t>(member)];
            for (std::size_t k = 0; k < ws.mine.size(); ++k)
                mix_into(slot, w, wfrk + ws.mine[k] * slot, ws.found.data() + k * slot);
            for (std::size_t k = static_cast<std::size_t>(member); k < nunbound; k += static_cast<std::size_t>(team)) {
                double* u = wfrk + unbound[k] * slot;
                mix_into(slot, w, u, u);
            }
        });
    mix_into(nesp, w, esp, esp_new.data());
}

// The update of the build's path.
void update_orbitals(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                     const double* rhox_n, double rmin, double rmax, double rmatch, int nstep_out, int nstep_in,
                     double resid, const double* rr, double mix_rk, double* esp, double* wfrk, bool tabulated_fields,
                     const MeshDensityTable* given, UpdateWorkspace& work) {
    if constexpr (straightforward_build)
        update_orbitals_straightforward(nlj, jmult, llist, ndim, rhox_p, rhox_n, rmin, rmax, rmatch, nstep_out,
                                        nstep_in, resid, rr, mix_rk, esp, wfrk, tabulated_fields, given);
    else
        update_orbitals_fast(nlj, jmult, llist, ndim, rhox_p, rhox_n, rmin, rmax, rmatch, nstep_out, nstep_in, resid,
                             rr, mix_rk, esp, wfrk, tabulated_fields, given, work);
}

}  // namespace

void updatewf_fields(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                     const double* rhox_n, double rmin, double rmax, double rmatch, int nstep_out, int nstep_in,
                     double resid, const double* rr, double mix_rk, double* esp, double* wfrk, bool tabulated_fields) {
    UpdateWorkspace work;
    update_orbitals(nlj, jmult, llist, ndim, rhox_p, rhox_n, rmin, rmax, rmatch, nstep_out, nstep_in, resid, rr,
                    mix_rk, esp, wfrk, tabulated_fields, nullptr, work);
}

void updatewf_table(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
                    double rmin, double rmax, double rmatch, int nstep_out, int nstep_in, double resid,
                    const double* rr, double mix_rk, const MeshDensityTable& dens, double* esp, double* wfrk,
                    UpdateWorkspace& work) {
    update_orbitals(nlj, jmult, llist, ndim, rhox_p, rhox_n, rmin, rmax, rmatch, nstep_out, nstep_in, resid, rr,
                    mix_rk, esp, wfrk, true, &dens, work);
}

void updatewf(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p, const double* rhox_n,
              double rmin, double rmax, double rmatch, int nstep_out, int nstep_in, double resid, const double* rr,
              double mix_rk, double* esp, double* wfrk) {
    if constexpr (straightforward_build)
        updatewf_straightforward(nlj, jmult, llist, ndim, rhox_p, rhox_n, rmin, rmax, rmatch, nstep_out, nstep_in,
                                 resid, rr, mix_rk, esp, wfrk);
    else
        updatewf_fields(nlj, jmult, llist, ndim, rhox_p, rhox_n, rmin, rmax, rmatch, nstep_out, nstep_in, resid, rr,
                        mix_rk, esp, wfrk, true);
}

void updatewf_straightforward(int nlj, const int* jmult, const int* llist, int ndim, const double* rhox_p,
                              const double* rhox_n, double rmin, double rmax, double rmatch, int nstep_out,
                              int nstep_in, double resid, const double* rr, double mix_rk, double* esp, double* wfrk) {
    update_orbitals_straightforward(nlj, jmult, llist, ndim, rhox_p, rhox_n, rmin, rmax, rmatch, nstep_out, nstep_in,
                                    resid, rr, mix_rk, esp, wfrk, false, nullptr);
}
