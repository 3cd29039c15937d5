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

void prepare_update_fields(const MeshOrbitals& orbitals, const RkMesh& mesh, bool tabulated_fields,
                           const MeshDensityTable* given, PreparedFields& u) {
    u.table = nullptr;
    const int nr = orbitals.nr;
    const double* rr = orbitals.rr;
    constexpr int ngauss = PreparedFields::ngauss;
    const double rend = mesh_quadrature_end(rr, nr, "in updatewf");
    u.xg.assign(ngauss, 0.0);
    u.wg.assign(ngauss, 0.0);
    u.rhopg.assign(ngauss, 0.0);
    gausabnew_kept(u.xg.data(), u.wg.data(), 0.0, rend, 1.0, ngauss);

    if (tabulated_fields && given == nullptr)
        tabulate_mesh_densities(orbitals, u.made);
    const MeshDensityTable& dens = given != nullptr ? *given : u.made;
    MeshCursor cursor;
    for (int i = 0; i < ngauss; ++i) {
        double rn = 0.0, rt = 0.0;
        if (tabulated_fields) {
            density_RK_from_table(dens, MeshDensity::rho, rr, u.xg[i], u.rhopg[i], rn, rt, cursor);
        } else {
            mesh_density_at(orbitals, MeshDensity::rho, u.xg[i], u.rhopg[i], rn, rt);
        }
    }
    if (tabulated_fields) {
        // Every radius the two integrations of fofe visit (the outward one ends on the matching
        // point of the mesh, where fofe also takes the kinetic factor).
        std::vector<double> radii;
        rkdumb_radii(mesh.rmin, mesh.rmatch, mesh.nstep_out, radii);
        rkdumb_radii(mesh.rmax, mesh.rmatch, mesh.nstep_in, radii);
        tabulate_fields_rk(orbitals, u.coulomb(), &dens, std::move(radii), u.fields);
        add_integration_path(u.fields, mesh.rmin, mesh.rmatch, mesh.nstep_out);
        add_integration_path(u.fields, mesh.rmax, mesh.rmatch, mesh.nstep_in);
        u.table = &u.fields;
    }
}

// The update of the straightforward path: protons and neutrons side by side on nested teams, each
// kind with four threads handing out the blocks one at a time; one search at a time, the new
// orbitals gathered in an array of their own and mixed in at the end.
void update_orbitals_straightforward(const MeshOrbitals& old, const RkMesh& mesh, double mix_rk, double* esp,
                                     double* wfrk, bool tabulated_fields, const MeshDensityTable* given,
                                     const PreparedFields* prepared) {
    const int nlj = old.nlj, ndim = old.ndim, nr = old.nr;
    const std::size_t nesp = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj) * 2;
    std::vector<double> esp_new(std::max<std::size_t>(nesp, 1));
    const std::size_t nwf = static_cast<std::size_t>(nr) * 3 * nesp;
    std::vector<double> wf_new(std::max<std::size_t>(nwf, 1));

    PreparedFields own;
    if (prepared == nullptr) prepare_update_fields(old, mesh, tabulated_fields, given, own);
    const PreparedFields& u = prepared != nullptr ? *prepared : own;
    const double* wfrk_old = old.wfrk;

    // Every search reads only the old orbitals; each (i, lj, q) slot has one writer, so the
    // searches may run in any order and on any thread. The scratch of each thread receives the
    // rebuilt mesh, which is discarded.
    auto search = [&](int q, int lj, int i, double* mesh_work, double* orbital) {
        const std::size_t ie = at3(i, lj, q, ndim, nlj);
        const RkContext ctx{old, u.coulomb(), q, lj, esp[ie], u.table};
        search_level(ctx, i, mesh, esp_new[ie], mesh_work, orbital);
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
void update_orbitals_fast(const MeshOrbitals& old, const RkMesh& mesh, double mix_rk, double* esp, double* wfrk,
                          bool tabulated_fields, const MeshDensityTable* given, const PreparedFields* prepared,
                          UpdateWorkspace& work) {
    const int nlj = old.nlj, ndim = old.ndim, nr = old.nr;
    const std::size_t nesp = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj) * 2;
    std::vector<double> esp_new(std::max<std::size_t>(nesp, 1));

    PreparedFields own;
    if (prepared == nullptr) prepare_update_fields(old, mesh, tabulated_fields, given, own);
    const PreparedFields& u = prepared != nullptr ? *prepared : own;
    const CoulombTable coulomb = u.coulomb();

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
            ctx[k] = RkContext{old, coulomb, q, lj, esp[ie], u.table, &ws};
            group[k] = LevelSearch{&ctx[k], i, &esp_new[ie], ws.mesh_work.data() + static_cast<std::size_t>(k) * nr,
                                   orbitals + static_cast<std::size_t>(k) * 3 * nr};
        }
        search_levels(count, group, mesh);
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
void update_orbitals(const MeshOrbitals& old, const RkMesh& mesh, double mix_rk, double* esp, double* wfrk,
                     bool tabulated_fields, const MeshDensityTable* given, UpdateWorkspace& work,
                     const PreparedFields* prepared = nullptr) {
    if constexpr (straightforward_build)
        update_orbitals_straightforward(old, mesh, mix_rk, esp, wfrk, tabulated_fields, given, prepared);
    else
        update_orbitals_fast(old, mesh, mix_rk, esp, wfrk, tabulated_fields, given, prepared, work);
}

}  // namespace

void updatewf_fields(const MeshOrbitals& stored, const RkMesh& mesh, double mix_rk, double* esp, double* wfrk,
                     bool tabulated_fields) {
    UpdateWorkspace work;
    update_orbitals(stored, mesh, mix_rk, esp, wfrk, tabulated_fields, nullptr, work);
}

void updatewf_table(const MeshOrbitals& stored, const RkMesh& mesh, const MeshDensityTable& dens, double mix_rk,
                    double* esp, double* wfrk, UpdateWorkspace& work) {
    update_orbitals(stored, mesh, mix_rk, esp, wfrk, true, &dens, work);
}

void updatewf(int nlj, const int*, const int*, int ndim, const double* rhox_p, const double* rhox_n, double rmin,
              double rmax, double rmatch, int nstep_out, int nstep_in, double resid, const double* rr, double mix_rk,
              double* esp, double* wfrk) {
    const RkMesh mesh{rmin, rmatch, rmax, nstep_out, nstep_in, resid};
    const MeshOrbitals stored{nlj, ndim, rhox_p, rhox_n, mesh.nr(), rr, wfrk};
    if constexpr (straightforward_build)
        updatewf_straightforward(stored, mesh, mix_rk, esp, wfrk);
    else
        updatewf_fields(stored, mesh, mix_rk, esp, wfrk, true);
}

void updatewf_straightforward(const MeshOrbitals& stored, const RkMesh& mesh, double mix_rk, double* esp,
                              double* wfrk) {
    update_orbitals_straightforward(stored, mesh, mix_rk, esp, wfrk, false, nullptr, nullptr);
}

void prepare_fields(const MeshOrbitals& orbitals, const RkMesh& mesh, const MeshDensityTable& dens,
                    PreparedFields& fields) {
    prepare_update_fields(orbitals, mesh, true, &dens, fields);
}

void updatewf_prepared(const MeshOrbitals& stored, const RkMesh& mesh, const PreparedFields& fields, double mix_rk,
                       double* esp, double* wfrk, UpdateWorkspace& work) {
    update_orbitals(stored, mesh, mix_rk, esp, wfrk, true, nullptr, work, &fields);
}
