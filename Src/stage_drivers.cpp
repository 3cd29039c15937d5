// Stage drivers: the order of the solver calls in each iteration, the run-long arrays, and the
// two variants of the final results block.
#include "stage_drivers.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "occupation.hpp"
#include "results_file.hpp"
#include "run_arena.hpp"
#include "run_output.hpp"
#include "stage_stop.hpp"
#include "shf_common.hpp"
#include "solver_path.hpp"
#include "subr_binding_RK_omp8.hpp"
#include "subr_binding_omp8.hpp"
#include "subr_calcmat_omp8.hpp"
#include "subr_densities.hpp"
#include "subr_densities_RK.hpp"
#include "subr_derivs.hpp"
#include "subr_fields.hpp"
#include "subr_gaussint.hpp"
#include "subr_makewf.hpp"
#include "subr_misc.hpp"
#include "subr_Newton.hpp"
#include "subr_set_IniRhox.hpp"
#include "subr_splevel_omp8.hpp"
#include "subr_updaterho_omp8.hpp"
#include "subr_updatewf_omp8.hpp"
#include "team_choice.hpp"

namespace {

std::string location_text(const std::source_location& where, std::string_view name) {
    const char* file = where.file_name();
    if (const char* slash = std::strrchr(file, '/')) file = slash + 1;
    return "At line " + std::to_string(where.line()) + " of file " + file + " (" + std::string(name) + ")";
}

// Closes both output files, the structure file first, and writes the termination stamp. A file that
// cannot be flushed or closed ends the run with the file error instead of a normal termination.
void end_of_run() {
    ftn::close_unit(structure_unit);
    ftn::close_unit(log_unit);
    results_write_normal_end();
    timestamp("----Normal termination.----");
}

// Final results block: Coulomb table, level tables, ground-state energy, radial profile, end of
// run. proton_density(r) gives rho_p at r; profile(r, xg, wg, rhopg, v) fills v[1..10] at r.
template <class ProtonDensity, class Profile>
void final_results_block(int nlj, int ndim, const double* esp_p, const double* esp_n, double ehf, double erearr,
                         double rcut, ProtonDensity proton_density, Profile profile) {
    double xg[radial_gauss_points];
    double wg[radial_gauss_points];
    double rhopg[radial_gauss_points];
    gausabnew_kept(xg, wg, 0.0, rcut, 1.0, radial_gauss_points);
    for (int i = 0; i < radial_gauss_points; ++i) rhopg[i] = proton_density(xg[i]);

    write_level_table(structure_unit, "# Proton single-particle levels", nlj, ndim, esp_p);
    write_level_table(structure_unit, "# Neutron single-particle levels", nlj, ndim, esp_n);
    write_energy_lines(structure_unit, ehf, erearr, number.mass_number);
    write_profile_header(structure_unit);
    timestamp("Write densities etc. start");
    for (int i = 0; i < profile_rows; ++i) {
        double v[11];
        v[0] = static_cast<double>(i) * profile_step;
        profile(v[0], xg, wg, rhopg, v);
        write_profile_row(structure_unit, v);
    }
    end_of_run();
}

// Stops the run (status 3) when the rule of the basis stage cannot represent the oscillator basis:
// a function that the rule does not resolve, or a lowest function reaching beyond 25 fm. Either
// would turn every matrix element into an artefact of the quadrature.
void refuse_unresolved_basis(int nlj, int ndim, double b) {
    const BasisResolution res = basis_resolution({nlj, ndim, b});
    if (res.resolved && res.contained) return;
    char line[240];
    std::snprintf(line, sizeof line,
                  " Basis ndim = %d, b = %g fm is not represented by the radial quadrature on [0, 25] fm:"
                  " norm of R(n=%d, l=%d) = %.4g.",
                  ndim, b, res.n, res.l, res.norm);
    ftn::stop_run(line, ftn::exit_breakdown);
}

bool by_energy(const RunConfig& cfg) { return cfg.choice.occupation == OccupationRule::energy; }

// Occupations by energy: the weights of both kinds from their level tables (ndim x nlj each), onto
// the diagonals of the occupation patterns.
void occupy_by_energy(const RunConfig& cfg, const double* esp_p, const double* esp_n, double* rhox_p,
                      double* rhox_n) {
    const int nlj = cfg.nlj, ndim = cfg.ndim;
    std::vector<double> w(static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj));
    fill_by_energy(nlj, ndim, esp_p, cfg.choice.Z, w.data());
    set_occupation_pattern(nlj, ndim, w.data(), rhox_p);
    fill_by_energy(nlj, ndim, esp_n, cfg.choice.N, w.data());
    set_occupation_pattern(nlj, ndim, w.data(), rhox_n);
}

// With a tolerance, the line that says after how many iterations a stage ended and whether it
// converged.
void report_stage_stop(const RunConfig& cfg, std::string_view stage, int done, int count, const EnergyWatch& watch) {
    if (cfg.options.tolerance_set)
        ftn::notice(stage_stop_line(stage, done, count, watch.converged(), cfg.options.tolerance));
}

}  // namespace

double* allocate_run_array(std::initializer_list<std::size_t> extents, std::string_view name,
                           std::source_location where) {
    std::uint64_t bytes = sizeof(double);
    bool overflow = false;
    for (const std::size_t e : extents) overflow = overflow || __builtin_mul_overflow(bytes, e, &bytes);
    if (overflow || bytes > SIZE_MAX) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: Integer overflow when calculating the amount of memory to allocate\n",
                     location_text(where, name).c_str());
        std::fflush(stderr);
        std::exit(1);
    }
    errno = 0;
    // Huge pages where the system has them (the orbital table alone covers hundreds of small
    // ones); the straightforward programs take plain heap storage.
    void* p = straightforward_build ? nullptr : take_run_storage(static_cast<std::size_t>(bytes));
    if (p == nullptr) p = std::malloc(bytes > 0 ? static_cast<std::size_t>(bytes) : 1);
    if (p == nullptr) {
        const int err = errno != 0 ? errno : ENOMEM;
        ftn::allocation_failure(location_text(where, name).c_str(), static_cast<unsigned long>(bytes), err);
    }
    // Run-long arrays stay reachable until the process ends, also after the driver has returned.
    static double* kept[64];
    static std::size_t nkept = 0;
    if (nkept < std::size(kept)) kept[nkept++] = static_cast<double*>(p);
    return static_cast<double*>(p);
}

void run_basis_stage(const RunConfig& cfg, BasisStageArrays& a, double& ehf, double& erearr) {
    const int nlj = cfg.nlj;
    const int ndim = cfg.ndim;
    const double b = cfg.b;

    timestamp("HOWF basis expansion start");
    results_stage_start(ResultsStage::basis);
    write_basis_stage_lines(structure_unit, cfg.n, ndim, b);
    // A basis larger than the check accepts at any b is refused before its arrays are allocated.
    if (ndim > largest_resolvable_ndim(nlj)) refuse_unresolved_basis(nlj, ndim, b);

    const auto nd = static_cast<std::size_t>(ndim);
    const auto nb = static_cast<std::size_t>(nlj);
    a.rhox_p = allocate_run_array({nd, nd, nb}, "rhox_p");
    a.rhox_n = allocate_run_array({nd, nd, nb}, "rhox_n");
    a.rhomat_p = allocate_run_array({nd, nd, nb}, "rhomat_p");
    a.rhomat_n = allocate_run_array({nd, nd, nb}, "rhomat_n");
    a.tkin_p = allocate_run_array({nd, nd, nb}, "tkin_p");
    a.tkin_n = allocate_run_array({nd, nd, nb}, "tkin_n");
    a.vmat_p = allocate_run_array({nd, nd, nb}, "vmat_p");
    a.vmat_n = allocate_run_array({nd, nd, nb}, "vmat_n");
    a.tfree_p = allocate_run_array({nd, nd, nb}, "tfree_p");
    a.tfree_n = allocate_run_array({nd, nd, nb}, "tfree_n");
    a.esp_p = allocate_run_array({nd, nb}, "esp_p");
    a.vec_p = allocate_run_array({nd, nd, nb}, "vec_p");
    a.esp_n = allocate_run_array({nd, nb}, "esp_n");
    a.vec_n = allocate_run_array({nd, nd, nb}, "vec_n");
    a.esp = allocate_run_array({nd, nb, 2}, "esp");

    if (by_energy(cfg))
        set_IniRhox_by_shells(cfg.choice.Z, cfg.choice.N, nlj, ndim, a.rhox_p, a.rhox_n, number);
    else
        set_IniRhox(cfg.nucleus, nlj, ndim, a.rhox_p, a.rhox_n, number);
    refuse_unresolved_basis(nlj, ndim, b);
    const std::size_t nmat = nd * nd * nb;
    std::copy(a.rhox_p, a.rhox_p + nmat, a.rhomat_p);
    std::copy(a.rhox_n, a.rhox_n + nmat, a.rhomat_n);

    CoulombNumerators coulomb;  // the numerators of the Coulomb integrand, kept for the stage
    calcfree(nlj, llist, ndim, b, a.tfree_p, a.tfree_n);
    calckine(nlj, jmult, llist, ndim, b, a.rhomat_p, a.rhomat_n, a.tkin_p, a.tkin_n);
    calcvmat(nlj, jmult, llist, ndim, b, a.rhomat_p, a.rhomat_n, a.vmat_p, a.vmat_n, coulomb);

    ehf = 0.0;
    erearr = 0.0;
    EnergyWatch watch(cfg.options.tolerance_set ? cfg.options.tolerance : 0.0);
    const int done = iterate_with_team_choice_until(cfg.n, [&](int iter) {
        // From the second iteration on, h = tkin + vmat is the one splevel has just diagonalised:
        // the fast path takes its eigenvectors instead of diagonalising it again. Filled by energy,
        // the levels of the first h are found first, to be filled.
        if (by_energy(cfg)) {
            if (iter == 1) {
                splevel(nlj, ndim, a.tkin_p, a.tkin_n, a.vmat_p, a.vmat_n, a.esp_p, a.vec_p, a.esp_n, a.vec_n);
                occupy_by_energy(cfg, a.esp_p, a.esp_n, a.rhox_p, a.rhox_n);
            }
            updaterho_weights(nlj, ndim, a.vec_p, a.vec_n, a.rhox_p, a.rhox_n, basis_mix, a.rhomat_p, a.rhomat_n);
        } else if (straightforward_build || iter == 1)
            updaterho(nlj, ndim, a.tkin_p, a.tkin_n, a.vmat_p, a.vmat_n, basis_mix, a.rhomat_p, a.rhomat_n);
        else
            updaterho_vectors(nlj, ndim, a.vec_p, a.vec_n, basis_mix, a.rhomat_p, a.rhomat_n);
        calckine(nlj, jmult, llist, ndim, b, a.rhomat_p, a.rhomat_n, a.tkin_p, a.tkin_n);
        calcvmat(nlj, jmult, llist, ndim, b, a.rhomat_p, a.rhomat_n, a.vmat_p, a.vmat_n, coulomb);
        splevel(nlj, ndim, a.tkin_p, a.tkin_n, a.vmat_p, a.vmat_n, a.esp_p, a.vec_p, a.esp_n, a.vec_n);
        if (by_energy(cfg)) occupy_by_energy(cfg, a.esp_p, a.esp_n, a.rhox_p, a.rhox_n);
        hfenergy(nlj, jmult, ndim, a.rhox_p, a.rhox_n, a.rhomat_p, a.rhomat_n, a.tfree_p, a.tfree_n, a.esp_p,
                 a.esp_n, ehf);
        rearrange(nlj, jmult, llist, ndim, b, a.rhomat_p, a.rhomat_n, erearr);
        write_log(log_unit, iter, ehf, erearr);
        results_iteration(iter, ehf, erearr);
        return watch.settled_after(ehf + erearr);
    });
    report_stage_stop(cfg, "HOWF basis expansion", done, cfg.n, watch);
}

void final_results_basis(const RunConfig& cfg, const BasisStageArrays& a, double ehf, double erearr) {
    const int nlj = cfg.nlj;
    const int ndim = cfg.ndim;
    const double b = cfg.b;
    const double* dp = a.rhomat_p;
    const double* dn = a.rhomat_n;
    auto proton_density = [&](double r) {
        double rp = 0.0, rn = 0.0, rt = 0.0;
        density_rho(nlj, jmult, llist, ndim, b, dp, dn, r, rp, rn, rt);
        return rp;
    };
    auto profile = [&](double r, const double* xg, const double* wg, const double* rhopg, double* v) {
        density_rho(nlj, jmult, llist, ndim, b, dp, dn, r, v[1], v[2], v[3]);
        potential_u(nlj, jmult, llist, ndim, b, dp, dn, radial_gauss_points, xg, wg, rhopg, r, v[4], v[5], v[6]);
        potential_w(nlj, jmult, llist, ndim, b, dp, dn, r, v[7], v[8]);
        mstar(nlj, jmult, llist, ndim, b, dp, dn, r, v[9], v[10]);
    };
    results_final_basis(cfg, a.rhox_p, a.rhox_n, dp, dn, a.esp_p, a.esp_n, ehf, erearr);
    final_results_block(nlj, ndim, a.esp_p, a.esp_n, ehf, erearr, final_rcut, proton_density, profile);
}

// Levels that the plain Newton iteration could not place on the orbital with the right number of
// nodes, and that the bracketed search found instead.
static void report_level_searches() {
    const LevelSearchCounts counts = level_search_counts();
    if (counts.bracketed > 0)
        ftn::notice(ftn::ld("Bracketed level searches:", counts.bracketed) + " of" + ftn::ld_item(counts.searches));
}

double final_quadrature_end(const double* rr, int nr) { return mesh_quadrature_end(rr, nr, "main"); }

// The m iterations of the coordinate-space stage from the orbitals wfrk on the mesh rr, and its
// final results block: every field recomputed where it is needed.
static void rk_iterations_straightforward(const RunConfig& cfg, const RkMesh& mesh, const BasisStageArrays& a,
                                          const double* rr, double* wfrk, double& ehf, double& erearr) {
    const int nlj = cfg.nlj;
    const int ndim = cfg.ndim;
    const int nr = mesh.nr();
    const MeshOrbitals orbitals{nlj, ndim, a.rhox_p, a.rhox_n, nr, rr, wfrk};
    const std::size_t level_table = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj);
    EnergyWatch watch(cfg.options.tolerance_set ? cfg.options.tolerance : 0.0);
    int done = 0;
    for (int iter = 1; iter <= cfg.m; ++iter) {
        done = iter;
        updatewf_straightforward(orbitals, mesh, rk_mix, a.esp, wfrk);
        if (by_energy(cfg)) occupy_by_energy(cfg, a.esp, a.esp + level_table, a.rhox_p, a.rhox_n);
        HFenergy_RK(nlj, jmult, llist, ndim, a.rhox_p, a.rhox_n, nr, rr, wfrk, a.esp, ehf);
        rearrange_RK(nlj, jmult, llist, ndim, a.rhox_p, a.rhox_n, nr, rr, wfrk, erearr);
        write_log(log_unit, iter, ehf, erearr);
        results_iteration(iter, ehf, erearr);
        if (watch.settled_after(ehf + erearr)) break;
    }
    report_level_searches();
    report_stage_stop(cfg, "RungeKutta integrate", done, cfg.m, watch);

    const double rcut = final_quadrature_end(rr, nr);

    const double* xp = a.rhox_p;
    const double* xn = a.rhox_n;
    auto proton_density = [&](double r) {
        double rp = 0.0, rn = 0.0, rt = 0.0;
        density_rho_RK(nlj, jmult, llist, ndim, xp, xn, nr, rr, wfrk, r, rp, rn, rt);
        return rp;
    };
    auto profile = [&](double r, const double* xg, const double* wg, const double* rhopg, double* v) {
        density_rho_RK(nlj, jmult, llist, ndim, xp, xn, nr, rr, wfrk, r, v[1], v[2], v[3]);
        potential_u_rk(nlj, jmult, llist, ndim, xp, xn, nr, rr, wfrk, radial_gauss_points, xg, wg, rhopg, r, v[4],
                       v[5], v[6]);
        potential_w_rk(nlj, jmult, llist, ndim, xp, xn, nr, rr, wfrk, r, v[7], v[8]);
        mstar_rk(nlj, jmult, llist, ndim, xp, xn, nr, rr, wfrk, r, v[9], v[10]);
    };
    results_final_mesh(cfg, orbitals, a.esp, ehf, erearr, rcut, nullptr);
    final_results_block(nlj, ndim, a.esp, a.esp + level_table, ehf, erearr, rcut, proton_density, profile);
}

// The same iterations and results from the mesh-point sums of the orbitals.
static void rk_iterations_fast(const RunConfig& cfg, const RkMesh& mesh, const BasisStageArrays& a,
                               const double* rr, double* wfrk, double& ehf, double& erearr) {
    const int nlj = cfg.nlj;
    const int ndim = cfg.ndim;
    const int nr = mesh.nr();
    EnergyWatch watch(cfg.options.tolerance_set ? cfg.options.tolerance : 0.0);
    // The mesh-point sums of the orbitals, made once for each set of orbitals and shared by the
    // next update, the energies and the results block.
    const MeshOrbitals orbitals{nlj, ndim, a.rhox_p, a.rhox_n, nr, rr, wfrk};
    const std::size_t level_table = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj);
    MeshDensityTable dens;
    tabulate_mesh_densities(orbitals, dens);
    UpdateWorkspace work;  // the storage the searches of every thread reuse, kept for the stage
    const int done = iterate_with_team_choice_until(cfg.m, [&](int iter) {
        updatewf_table(orbitals, mesh, dens, rk_mix, a.esp, wfrk, work);
        if (by_energy(cfg)) occupy_by_energy(cfg, a.esp, a.esp + level_table, a.rhox_p, a.rhox_n);
        tabulate_mesh_densities(orbitals, dens);
        HFenergy_RK_table(orbitals, dens, a.esp, ehf);
        rearrange_RK_table(nr, rr, dens, erearr);
        write_log(log_unit, iter, ehf, erearr);
        results_iteration(iter, ehf, erearr);
        return watch.settled_after(ehf + erearr);
    });
    report_level_searches();
    report_stage_stop(cfg, "RungeKutta integrate", done, cfg.m, watch);

    const double rcut = final_quadrature_end(rr, nr);

    MeshCursor cursor;  // the radii of the table and of the profile ascend
    CoulombNumerators coulomb;  // one Coulomb table for every row
    auto proton_density = [&](double r) {
        double rp = 0.0, rn = 0.0, rt = 0.0;
        density_RK_from_table(dens, MeshDensity::rho, rr, r, rp, rn, rt, cursor);
        return rp;
    };
    auto profile = [&](double r, const double* xg, const double* wg, const double* rhopg, double* v) {
        density_RK_from_table(dens, MeshDensity::rho, rr, r, v[1], v[2], v[3], cursor);
        potential_u_rk_table(dens, rr, CoulombTable{radial_gauss_points, xg, wg, rhopg}, r, v[4], v[5], v[6],
                             &coulomb);
        potential_w_rk_table(dens, rr, r, v[7], v[8]);
        mstar_rk_table(dens, rr, r, v[9], v[10]);
    };
    results_final_mesh(cfg, orbitals, a.esp, ehf, erearr, rcut, &dens);
    final_results_block(nlj, ndim, a.esp, a.esp + level_table, ehf, erearr, rcut, proton_density, profile);
}

void run_rk_stage(const RunConfig& cfg, const BasisStageArrays& a, double& ehf, double& erearr) {
    const int nlj = cfg.nlj;
    const int ndim = cfg.ndim;
    const RkMesh mesh = refined_rk_mesh(cfg.options.mesh);
    const int nr = mesh.nr();

    timestamp("RungeKutta integrate start");
    results_stage_start(ResultsStage::rk);
    write_rk_stage_lines(structure_unit, cfg.m, mesh);
    ftn::write_line(log_unit, "");

    const auto nd = static_cast<std::size_t>(ndim);
    const auto nb = static_cast<std::size_t>(nlj);
    double* wfrk = allocate_run_array({static_cast<std::size_t>(nr), 3, nd, nb, 2}, "wfrk");
    double* rr = allocate_run_array({static_cast<std::size_t>(nr)}, "rr");

    makewf(nlj, llist, ndim, cfg.b, a.vec_p, a.vec_n, mesh.rmin, mesh.rmax, mesh.rmatch, mesh.nstep_out,
           mesh.nstep_in, rr, wfrk);
    for (int lj = 1; lj <= nlj; ++lj) {
        for (int i = 1; i <= ndim; ++i) {
            a.esp[at3(i, lj, 1, ndim, nlj)] = a.esp_p[at2(i, lj, ndim)];
            a.esp[at3(i, lj, 2, ndim, nlj)] = a.esp_n[at2(i, lj, ndim)];
        }
    }

    if constexpr (straightforward_build)
        rk_iterations_straightforward(cfg, mesh, a, rr, wfrk, ehf, erearr);
    else
        rk_iterations_fast(cfg, mesh, a, rr, wfrk, ehf, erearr);
}

void run_calculation(const RunConfig& cfg) {
    BasisStageArrays arrays;
    double ehf = 0.0;
    double erearr = 0.0;
    run_basis_stage(cfg, arrays, ehf, erearr);
    if (cfg.m <= 0)
        final_results_basis(cfg, arrays, ehf, erearr);
    else
        run_rk_stage(cfg, arrays, ehf, erearr);
}
