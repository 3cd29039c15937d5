// The two stages of a run and the final results block. The drivers own every run-long array:
// each is allocated once, in a fixed order, and lives to the end of the process.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <source_location>
#include <string_view>

#include "pairing.hpp"
#include "rk_mesh.hpp"
#include "run_config.hpp"
#include "subr_gaussint.hpp"

// Mixing weights of the two stages (the mesh of the Runge-Kutta stage: standard_rk_mesh and
// refined_rk_mesh of rk_mesh.hpp).
inline constexpr double rk_mix = 0.2;       // mixing weight of the Runge-Kutta update
inline constexpr double basis_mix = 0.5;    // mixing weight of the density matrices
// Upper end of the profile's Coulomb table in the oscillator basis [fm].
inline constexpr double final_rcut = radial_quadrature_end;

// What the results file reports of the stages' convergence beside the energies: the largest change
// of the density matrices in the last basis iteration, the largest change of an occupied level in
// the last coordinate-space iteration (the energy its search found against the one it started from),
// the residual of the mixed quantity under Broyden mixing, and the iteration from which a stage that
// diverged under Broyden mixing went on with linear mixing (0: it did not).
struct StageMeasures {
    double density_matrix_change = 0.0;
    double level_change = 0.0;
    bool level_change_known = false;
    double mixed_residual[2] = {0.0, 0.0};
    bool broyden[2] = {false, false};
    int linear_from[2] = {0, 0};
    // The filling by energy kept changing its set of levels to the end of the stage.
    bool occupations_unsettled[2] = {false, false};
};

// Whether the filling by energy changed its set of levels in the last iterations of a stage: two
// levels crossing at the Fermi energy, each pushed up when it is filled, make it change back and
// forth. No filling of whole levels is then self-consistent, and the stage cannot converge.
struct OccupationHistory {
    std::vector<double> last;  // the weights of both kinds
    unsigned changes = 0;      // one bit per iteration, the latest lowest: the set changed
    void record(const std::vector<double>& weights);
    // The set changed twice or more in the last sixteen iterations.
    bool unsettled() const { return __builtin_popcount(changes & 0xFFFFu) >= 2; }
};

// Arrays of the oscillator-basis stage (matrices ndim x ndim x nlj, level tables ndim x nlj,
// esp ndim x nlj x 2), carried over into the Runge-Kutta stage.
struct BasisStageArrays {
    double* rhox_p = nullptr;
    double* rhox_n = nullptr;
    double* rhomat_p = nullptr;
    double* rhomat_n = nullptr;
    double* tkin_p = nullptr;
    double* tkin_n = nullptr;
    double* vmat_p = nullptr;
    double* vmat_n = nullptr;
    double* tfree_p = nullptr;
    double* tfree_n = nullptr;
    double* esp_p = nullptr;
    double* vec_p = nullptr;
    double* esp_n = nullptr;
    double* vec_n = nullptr;
    double* esp = nullptr;
    // The pairing of protons and neutrons as the last occupation step left it (paired runs).
    KindPairing pairing[2];
    double pairing_energy() const { return pairing[0].e_pair + pairing[1].e_pair; }
    // How far from self-consistency each stage's last iteration was (see StageMeasures).
    StageMeasures measures;
    OccupationHistory occupations;
};

// A run-long array of the product of the extents in doubles, never freed. A byte count beyond
// 64 bits or a failed allocation writes the message to standard error and exits with status 1.
double* allocate_run_array(std::initializer_list<std::size_t> extents, std::string_view name,
                           std::source_location where = std::source_location::current());

// Oscillator-basis stage: banner, stage lines, arrays, n iterations with one log line each.
void run_basis_stage(const RunConfig& cfg, BasisStageArrays& a, double& ehf, double& erearr);
// Final results block from the oscillator-basis results, then the end of the run.
void final_results_basis(const RunConfig& cfg, const BasisStageArrays& a, double ehf, double erearr);
// Runge-Kutta stage (m >= 1) from the basis results, ending with its final results block.
void run_rk_stage(const RunConfig& cfg, BasisStageArrays& a, double& ehf, double& erearr);
// Upper end of the final quadrature on the mesh rr(1..nr): the smaller of rr(nr) and 25 fm, with
// a notice on standard output when the mesh ends short of 25 fm.
double final_quadrature_end(const double* rr, int nr);

// The whole calculation after the header: both stages in order and the final results block.
void run_calculation(const RunConfig& cfg);
