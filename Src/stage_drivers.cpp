// Stage drivers: the order of the solver calls in each iteration, the run-long arrays, and the
// two variants of the final results block.
#include "stage_drivers.hpp"

#include <algorithm>
#include <cmath>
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
#include "broyden.hpp"
#include "mesh_rule.hpp"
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
// run. The Coulomb table is on the 96-point rule on [0, rcut], or on coulomb_panels such rules side
// by side; proton_density(r) gives rho_p at r; profile(r, coulomb, v) fills v[1..10] at r.
template <class ProtonDensity, class Profile>
void final_results_block(int nlj, int ndim, const double* esp_p, const double* esp_n, double ehf, double erearr,
                         const double* epair, double rcut, int coulomb_panels, ProtonDensity proton_density,
                         Profile profile) {
    std::vector<double> xg, wg;
    if (coulomb_panels > 1) {
        panel_gauss_rule(coulomb_panels, radial_gauss_points, 0.0, rcut, xg, wg);
    } else {
        xg.resize(radial_gauss_points);
        wg.resize(radial_gauss_points);
        gausabnew_kept(xg.data(), wg.data(), 0.0, rcut, 1.0, radial_gauss_points);
    }
    std::vector<double> rhopg(xg.size());
    for (std::size_t i = 0; i < xg.size(); ++i) rhopg[i] = proton_density(xg[i]);
    const CoulombTable coulomb{static_cast<int>(xg.size()), xg.data(), wg.data(), rhopg.data(), coulomb_panels > 1};

    write_level_table(structure_unit, "# Proton single-particle levels", nlj, ndim, esp_p);
    write_level_table(structure_unit, "# Neutron single-particle levels", nlj, ndim, esp_n);
    write_energy_lines(structure_unit, ehf, erearr, number.mass_number, epair);
    write_profile_header(structure_unit);
    timestamp("Write densities etc. start");
    for (int i = 0; i < profile_rows; ++i) {
        double v[11];
        v[0] = static_cast<double>(i) * profile_step;
        profile(v[0], coulomb, v);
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
bool paired(const RunConfig& cfg) { return cfg.options.pairing.mode != PairingMode::none; }

// Occupations by energy: the weights of both kinds from their level tables (ndim x nlj each), onto
// the diagonals of the occupation patterns; with pairing, from the BCS equations of each kind.
void occupy_by_energy(const RunConfig& cfg, const double* esp_p, const double* esp_n, BasisStageArrays& a) {
    const int nlj = cfg.nlj, ndim = cfg.ndim;
    const std::size_t kind = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj);
    std::vector<double> w(2 * kind);
    const int particles[2] = {cfg.choice.Z, cfg.choice.N};
    const double* esp[2] = {esp_p, esp_n};
    double* rhox[2] = {a.rhox_p, a.rhox_n};
    for (int q = 1; q <= 2; ++q) {
        double* wq = w.data() + (q - 1) * kind;
        if (paired(cfg))
            pair_occupations(cfg.options.pairing, q, particles[q - 1], cfg.choice.A, nlj, ndim, esp[q - 1],
                             a.pairing[q - 1], wq);
        else
            fill_by_energy(nlj, ndim, esp[q - 1], particles[q - 1], wq);
        set_occupation_pattern(nlj, ndim, wq, rhox[q - 1]);
    }
    if (!paired(cfg)) a.occupations.record(w);
}

// At the end of a stage filled by energy: whether the filling kept changing its set of levels, with
// a notice that says what it means.
void report_alternation(BasisStageArrays& a, int stage, std::string_view name) {
    a.measures.occupations_unsettled[stage] = a.occupations.unsettled();
    if (a.occupations.unsettled())
        ftn::notice(" Occupations by energy changed to the end of " + std::string(name) +
                    ": no filling of whole levels is self-consistent here (--pairing settles it).");
    a.occupations = OccupationHistory{};
}

// The largest |x[k] - y[k]| for k < n.
double largest_difference(const double* x, const double* y, std::size_t n) {
    double d = 0.0;
    for (std::size_t k = 0; k < n; ++k) d = std::max(d, std::fabs(x[k] - y[k]));
    return d;
}

// The largest change of an occupied level in an update that moved the levels from `before` to
// `after` with the weight w: the energy its search found against the one it started from.
double largest_level_change(const RunConfig& cfg, const BasisStageArrays& a, const double* before, const double* after,
                            double w) {
    const int nlj = cfg.nlj, ndim = cfg.ndim;
    double d = 0.0;
    for (int q = 1; q <= 2; ++q) {
        const double* rhox = q == 1 ? a.rhox_p : a.rhox_n;
        for (int lj = 1; lj <= nlj; ++lj)
            for (int i = 1; i <= ndim; ++i) {
                if (rhox[at3(i, i, lj, ndim, ndim)] == 0.0) continue;
                const std::size_t k = at3(i, lj, q, ndim, nlj);
                d = std::max(d, std::fabs(after[k] - before[k]) / w);
            }
    }
    return d;
}

// The notice of a stage whose Broyden mixing gave way to linear mixing.
void report_fallback(std::string_view stage, int iter) {
    ftn::notice(" Broyden mixing diverged in " + std::string(stage) + " at iteration " + std::to_string(iter) +
                "; linear mixing for the rest of the stage.");
}

// The log line and the results of one iteration: with pairing, E_pair joins the total and has a
// column of its own.
void log_iteration(const RunConfig& cfg, const BasisStageArrays& a, int iter, double ehf, double erearr) {
    if (paired(cfg))
        write_log_paired(log_unit, iter, ehf, erearr, a.pairing_energy());
    else
        write_log(log_unit, iter, ehf, erearr);
    results_iteration(iter, ehf, erearr, paired(cfg) ? a.pairing_energy() : 0.0);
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
    // The density matrices before each update (both kinds, protons first), for the change of the
    // last iteration and as the input Broyden mixing combines with the matrices the levels make.
    std::vector<double> before(2 * nmat), made, next;
    bool broyden = cfg.options.mixing.broyden;
    a.measures.broyden[0] = broyden;
    BroydenHistory history;
    DivergenceWatch divergence;
    if (broyden) {
        made.resize(2 * nmat);
        next.resize(2 * nmat);
        const MixingSettings& m = cfg.options.mixing;
        history = broyden_history(2 * nmat, BroydenSettings{m.alpha_basis, m.history, 0.01});
    }
    const int done = iterate_with_team_choice_until(cfg.n, [&](int iter) {
        std::copy(a.rhomat_p, a.rhomat_p + nmat, before.begin());
        std::copy(a.rhomat_n, a.rhomat_n + nmat, before.begin() + static_cast<std::ptrdiff_t>(nmat));
        // From the second iteration on, h = tkin + vmat is the one splevel has just diagonalised:
        // the fast path takes its eigenvectors instead of diagonalising it again. Filled by energy or
        // mixed by Broyden's method, the levels of the first h are found first.
        if ((by_energy(cfg) || broyden) && iter == 1) {
            splevel(nlj, ndim, a.tkin_p, a.tkin_n, a.vmat_p, a.vmat_n, a.esp_p, a.vec_p, a.esp_n, a.vec_n);
            if (by_energy(cfg)) occupy_by_energy(cfg, a.esp_p, a.esp_n, a);
        }
        bool mixed = false;
        if (broyden) {
            density_output(nlj, ndim, a.vec_p, a.vec_n, a.rhox_p, a.rhox_n, by_energy(cfg), a.rhomat_p, a.rhomat_n,
                           made.data(), made.data() + nmat);
            mixed = broyden_mix(history, before.data(), made.data(), next.data()) &&
                    !divergence.diverged(history.residual);
            if (mixed) {
                std::copy(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(nmat), a.rhomat_p);
                std::copy(next.begin() + static_cast<std::ptrdiff_t>(nmat), next.end(), a.rhomat_n);
                a.measures.mixed_residual[0] = history.residual;
            } else {
                broyden = false;
                a.measures.linear_from[0] = iter;
                report_fallback("the HOWF basis expansion", iter);
            }
        }
        if (!mixed) {
            if (by_energy(cfg))
                updaterho_weights(nlj, ndim, a.vec_p, a.vec_n, a.rhox_p, a.rhox_n, basis_mix, a.rhomat_p,
                                  a.rhomat_n);
            else if (straightforward_build || iter == 1)
                updaterho(nlj, ndim, a.tkin_p, a.tkin_n, a.vmat_p, a.vmat_n, basis_mix, a.rhomat_p, a.rhomat_n);
            else
                updaterho_vectors(nlj, ndim, a.vec_p, a.vec_n, basis_mix, a.rhomat_p, a.rhomat_n);
        }
        a.measures.density_matrix_change =
            std::max(largest_difference(a.rhomat_p, before.data(), nmat),
                     largest_difference(a.rhomat_n, before.data() + nmat, nmat));
        calckine(nlj, jmult, llist, ndim, b, a.rhomat_p, a.rhomat_n, a.tkin_p, a.tkin_n);
        calcvmat(nlj, jmult, llist, ndim, b, a.rhomat_p, a.rhomat_n, a.vmat_p, a.vmat_n, coulomb);
        splevel(nlj, ndim, a.tkin_p, a.tkin_n, a.vmat_p, a.vmat_n, a.esp_p, a.vec_p, a.esp_n, a.vec_n);
        if (by_energy(cfg)) occupy_by_energy(cfg, a.esp_p, a.esp_n, a);
        hfenergy(nlj, jmult, ndim, a.rhox_p, a.rhox_n, a.rhomat_p, a.rhomat_n, a.tfree_p, a.tfree_n, a.esp_p,
                 a.esp_n, ehf);
        rearrange(nlj, jmult, llist, ndim, b, a.rhomat_p, a.rhomat_n, erearr);
        log_iteration(cfg, a, iter, ehf, erearr);
        return watch.settled_after(ehf + erearr + a.pairing_energy());
    });
    report_stage_stop(cfg, "HOWF basis expansion", done, cfg.n, watch);
    report_alternation(a, 0, "the HOWF basis expansion");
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
    auto profile = [&](double r, const CoulombTable& coulomb, double* v) {
        density_rho(nlj, jmult, llist, ndim, b, dp, dn, r, v[1], v[2], v[3]);
        potential_u(nlj, jmult, llist, ndim, b, dp, dn, coulomb.ngauss, coulomb.xg, coulomb.wg, coulomb.rhopg, r,
                    v[4], v[5], v[6]);
        potential_w(nlj, jmult, llist, ndim, b, dp, dn, r, v[7], v[8]);
        mstar(nlj, jmult, llist, ndim, b, dp, dn, r, v[9], v[10]);
    };
    results_final_basis(cfg, a.rhox_p, a.rhox_n, dp, dn, a.esp_p, a.esp_n, ehf, erearr);
    const double epair[2] = {a.pairing[0].e_pair, a.pairing[1].e_pair};
    results_pairing(cfg, a.pairing);
    results_measures(a.measures);
    final_results_block(nlj, ndim, a.esp_p, a.esp_n, ehf, erearr, paired(cfg) ? epair : nullptr, final_rcut, 1,
                        proton_density, profile);
}

// Levels that the plain Newton iteration could not place on the orbital with the right number of
// nodes, and that the bracketed search found instead.
static void report_level_searches() {
    const LevelSearchCounts counts = level_search_counts();
    if (counts.bracketed > 0)
        ftn::notice(ftn::ld("Bracketed level searches:", counts.bracketed) + " of" + ftn::ld_item(counts.searches));
}

double final_quadrature_end(const double* rr, int nr) { return mesh_quadrature_end(rr, nr, "main"); }

void OccupationHistory::record(const std::vector<double>& weights) {
    changes = (changes << 1) | ((!last.empty() && weights != last) ? 1u : 0u);
    last = weights;
}

// The weights of the mesh points under the simpson quadrature (empty under gauss), and the Gauss
// rules of the Coulomb table of the final results block.
static std::vector<double> mesh_weights_of(const RkMesh& mesh) {
    return mesh.quadrature == RadialQuadrature::simpson ? mesh_rule_weights(mesh) : std::vector<double>{};
}
static const double* weights_or_null(const std::vector<double>& w) { return w.empty() ? nullptr : w.data(); }
static int coulomb_panels_of(const RkMesh& mesh) {
    return mesh.quadrature == RadialQuadrature::simpson ? simpson_coulomb_panels : 1;
}

namespace {

// Broyden mixing of the mean fields of the coordinate-space stage: each iteration searches the
// levels in the fields `in` and takes the orbitals and energies it finds whole; the fields of their
// densities are then mixed into `in` for the next iteration. Both paths search in these fields.
struct RkBroydenMixing {
    bool on = false;
    PreparedFields in, out;
    BroydenHistory history;
    DivergenceWatch divergence;

    void start(const RunConfig& cfg, const MeshOrbitals& orbitals, const RkMesh& mesh, const MeshDensityTable& dens) {
        on = cfg.options.mixing.broyden;
        if (!on) return;
        prepare_fields(orbitals, mesh, dens, in);
        const MixingSettings& m = cfg.options.mixing;
        history = broyden_history(in.fields.values.size(), BroydenSettings{m.alpha_rk, m.history, 0.01});
    }

    // The search of every level in the fields `in`, the new orbitals taken whole.
    void update(const MeshOrbitals& orbitals, const RkMesh& mesh, double* esp, double* wfrk, UpdateWorkspace& work) {
        updatewf_prepared(orbitals, mesh, in, 1.0, esp, wfrk, work);
    }

    // The fields of the new orbitals' densities mixed into `in`; on divergence the stage goes on
    // with linear mixing of the orbitals.
    void mix(const RunConfig& cfg, const MeshOrbitals& orbitals, const RkMesh& mesh, const MeshDensityTable& dens,
             StageMeasures& measures, int iter) {
        prepare_fields(orbitals, mesh, dens, out);
        double* values = in.fields.values.data();
        if (broyden_mix(history, values, out.fields.values.data(), values) && !divergence.diverged(history.residual)) {
            refresh_field_coefficients(in.fields, cfg.nlj);
            in.rhopg = out.rhopg;
            measures.mixed_residual[1] = history.residual;
            return;
        }
        on = false;
        measures.linear_from[1] = iter + 1;
        report_fallback("the RungeKutta integration", iter + 1);
    }
};

}  // namespace

// The m iterations of the coordinate-space stage from the orbitals wfrk on the mesh rr, and its
// final results block: every field recomputed where it is needed.
static void rk_iterations_straightforward(const RunConfig& cfg, const RkMesh& mesh, BasisStageArrays& a,
                                          const double* rr, double* wfrk, double& ehf, double& erearr) {
    const int nlj = cfg.nlj;
    const int ndim = cfg.ndim;
    const int nr = mesh.nr();
    const MeshOrbitals orbitals{nlj, ndim, a.rhox_p, a.rhox_n, nr, rr, wfrk};
    const std::size_t level_table = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj);
    const std::vector<double> weights = mesh_weights_of(mesh);
    const double* mesh_w = weights_or_null(weights);
    EnergyWatch watch(cfg.options.tolerance_set ? cfg.options.tolerance : 0.0);
    std::vector<double> esp_before(2 * level_table);
    RkBroydenMixing broyden;
    a.measures.broyden[1] = cfg.options.mixing.broyden;
    MeshDensityTable dens;
    UpdateWorkspace work;
    if (cfg.options.mixing.broyden) {
        tabulate_mesh_densities(orbitals, dens);
        broyden.start(cfg, orbitals, mesh, dens);
    }
    int done = 0;
    for (int iter = 1; iter <= cfg.m; ++iter) {
        done = iter;
        std::copy(a.esp, a.esp + 2 * level_table, esp_before.begin());
        const bool by_broyden = broyden.on;
        if (by_broyden)
            broyden.update(orbitals, mesh, a.esp, wfrk, work);
        else
            updatewf_straightforward(orbitals, mesh, rk_mix, a.esp, wfrk);
        a.measures.level_change = largest_level_change(cfg, a, esp_before.data(), a.esp, by_broyden ? 1.0 : rk_mix);
        a.measures.level_change_known = true;
        if (by_energy(cfg)) occupy_by_energy(cfg, a.esp, a.esp + level_table, a);
        HFenergy_RK(nlj, jmult, llist, ndim, a.rhox_p, a.rhox_n, nr, rr, wfrk, a.esp, ehf, mesh_w);
        rearrange_RK(nlj, jmult, llist, ndim, a.rhox_p, a.rhox_n, nr, rr, wfrk, erearr, mesh_w);
        if (by_broyden) {
            tabulate_mesh_densities(orbitals, dens);
            broyden.mix(cfg, orbitals, mesh, dens, a.measures, iter);
        }
        log_iteration(cfg, a, iter, ehf, erearr);
        if (watch.settled_after(ehf + erearr + a.pairing_energy())) break;
    }
    report_level_searches();
    report_stage_stop(cfg, "RungeKutta integrate", done, cfg.m, watch);
    report_alternation(a, 1, "the RungeKutta integration");

    const double rcut = final_quadrature_end(rr, nr);

    const double* xp = a.rhox_p;
    const double* xn = a.rhox_n;
    auto proton_density = [&](double r) {
        double rp = 0.0, rn = 0.0, rt = 0.0;
        density_rho_RK(nlj, jmult, llist, ndim, xp, xn, nr, rr, wfrk, r, rp, rn, rt);
        return rp;
    };
    auto profile = [&](double r, const CoulombTable& coulomb, double* v) {
        density_rho_RK(nlj, jmult, llist, ndim, xp, xn, nr, rr, wfrk, r, v[1], v[2], v[3]);
        potential_u_rk_of(orbitals, coulomb, r, v[4], v[5], v[6]);
        potential_w_rk(nlj, jmult, llist, ndim, xp, xn, nr, rr, wfrk, r, v[7], v[8]);
        mstar_rk(nlj, jmult, llist, ndim, xp, xn, nr, rr, wfrk, r, v[9], v[10]);
    };
    results_final_mesh(cfg, orbitals, a.esp, ehf, erearr, rcut, nullptr, mesh_w);
    const double epair[2] = {a.pairing[0].e_pair, a.pairing[1].e_pair};
    results_pairing(cfg, a.pairing);
    results_measures(a.measures);
    final_results_block(nlj, ndim, a.esp, a.esp + level_table, ehf, erearr, paired(cfg) ? epair : nullptr, rcut,
                        coulomb_panels_of(mesh), proton_density, profile);
}

// The same iterations and results from the mesh-point sums of the orbitals.
static void rk_iterations_fast(const RunConfig& cfg, const RkMesh& mesh, BasisStageArrays& a,
                               const double* rr, double* wfrk, double& ehf, double& erearr) {
    const int nlj = cfg.nlj;
    const int ndim = cfg.ndim;
    const int nr = mesh.nr();
    EnergyWatch watch(cfg.options.tolerance_set ? cfg.options.tolerance : 0.0);
    // The mesh-point sums of the orbitals, made once for each set of orbitals and shared by the
    // next update, the energies and the results block.
    const MeshOrbitals orbitals{nlj, ndim, a.rhox_p, a.rhox_n, nr, rr, wfrk};
    const std::size_t level_table = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj);
    const std::vector<double> weights = mesh_weights_of(mesh);
    const double* mesh_w = weights_or_null(weights);
    MeshDensityTable dens;
    tabulate_mesh_densities(orbitals, dens);
    UpdateWorkspace work;  // the storage the searches of every thread reuse, kept for the stage
    std::vector<double> esp_before(2 * level_table);
    RkBroydenMixing broyden;
    a.measures.broyden[1] = cfg.options.mixing.broyden;
    broyden.start(cfg, orbitals, mesh, dens);
    const int done = iterate_with_team_choice_until(cfg.m, [&](int iter) {
        std::copy(a.esp, a.esp + 2 * level_table, esp_before.begin());
        const bool by_broyden = broyden.on;
        if (by_broyden)
            broyden.update(orbitals, mesh, a.esp, wfrk, work);
        else
            updatewf_table(orbitals, mesh, dens, rk_mix, a.esp, wfrk, work);
        a.measures.level_change = largest_level_change(cfg, a, esp_before.data(), a.esp, by_broyden ? 1.0 : rk_mix);
        a.measures.level_change_known = true;
        if (by_energy(cfg)) occupy_by_energy(cfg, a.esp, a.esp + level_table, a);
        tabulate_mesh_densities(orbitals, dens);
        HFenergy_RK_table(orbitals, dens, a.esp, ehf, mesh_w);
        rearrange_RK_table(nr, rr, dens, erearr, mesh_w);
        if (by_broyden) broyden.mix(cfg, orbitals, mesh, dens, a.measures, iter);
        log_iteration(cfg, a, iter, ehf, erearr);
        return watch.settled_after(ehf + erearr + a.pairing_energy());
    });
    report_level_searches();
    report_stage_stop(cfg, "RungeKutta integrate", done, cfg.m, watch);
    report_alternation(a, 1, "the RungeKutta integration");

    const double rcut = final_quadrature_end(rr, nr);

    MeshCursor cursor;  // the radii of the table and of the profile ascend
    CoulombNumerators coulomb;  // one Coulomb table for every row
    auto proton_density = [&](double r) {
        double rp = 0.0, rn = 0.0, rt = 0.0;
        density_RK_from_table(dens, MeshDensity::rho, rr, r, rp, rn, rt, cursor);
        return rp;
    };
    auto profile = [&](double r, const CoulombTable& table, double* v) {
        density_RK_from_table(dens, MeshDensity::rho, rr, r, v[1], v[2], v[3], cursor);
        potential_u_rk_table(dens, rr, table, r, v[4], v[5], v[6], &coulomb);
        potential_w_rk_table(dens, rr, r, v[7], v[8]);
        mstar_rk_table(dens, rr, r, v[9], v[10]);
    };
    results_final_mesh(cfg, orbitals, a.esp, ehf, erearr, rcut, &dens, mesh_w);
    const double epair[2] = {a.pairing[0].e_pair, a.pairing[1].e_pair};
    results_pairing(cfg, a.pairing);
    results_measures(a.measures);
    final_results_block(nlj, ndim, a.esp, a.esp + level_table, ehf, erearr, paired(cfg) ? epair : nullptr, rcut,
                        coulomb_panels_of(mesh), proton_density, profile);
}

void run_rk_stage(const RunConfig& cfg, BasisStageArrays& a, double& ehf, double& erearr) {
    const int nlj = cfg.nlj;
    const int ndim = cfg.ndim;
    const RkMesh mesh = refined_rk_mesh(cfg.options.mesh, cfg.options.quadrature);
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
