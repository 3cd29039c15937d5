// The results file <stem>.json beside the structure file and the log: the run, the energy with
// the functional term by term, the levels with their occupations, radii, particle numbers and
// convergence. The driver reports to the collector as the run goes (start, stages, iterations,
// final state); the file is written at the normal end and, through the fatal stop, at a numerical
// breakdown with what is known by then. It goes to a temporary name in the same folder and is
// renamed when complete.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "functional_energy.hpp"
#include "pairing.hpp"
#include "run_config.hpp"

struct MeshDensityTable;
struct MeshOrbitals;

// ---------------------------------------------------------------------------------------------
// Levels

// One level: block lj (1-based), index i within the block (1-based, ascending as stored), its
// label ("1d3/2": the i-th level of the partial wave d3/2), energy, nodes (-1 when unknown) and
// occupation: the nucleons in the level, its weight times 2j+1 (2j+1 or 0 for the fixed orbitals
// of a table row, a fraction of 2j+1 for a partly filled level).
struct LevelEntry {
    int lj = 0;
    int i = 0;
    std::string label;
    double energy = 0.0;
    int nodes = -1;
    double occupation = 0.0;
};

// Levels of one kind and what the filling shows: the last occupied level (highest energy), the
// first empty one (lowest energy), and the empty levels lying below the last occupied one.
struct LevelSummary {
    std::vector<LevelEntry> levels;   // by block, then by index
    int last_occupied = -1;           // position in levels, -1 if none
    int first_empty = -1;
    std::vector<int> empty_below_occupied;  // positions in levels, by energy
};

// Nodes of an orbital on the mesh (nr values of u): its sign changes among the values whose
// magnitude exceeds 1e-6 of the largest. Far outside, a deep orbital is many orders of magnitude
// below its peak, and there the mixture of old and new orbitals that the coordinate stage keeps
// can change sign without being a node.
int orbital_nodes(int nr, const double* u);

// "<i><l letter><2j>/2" of level i of block lj.
std::string level_label(int lj, int i);
// Levels of one kind from the ndim x nlj table esp and the occupation pattern rhox (ndim x ndim x
// nlj, diagonal read); nodes: ndim x nlj node counts, or nullptr.
LevelSummary summarize_levels(int nlj, int ndim, const double* esp, const double* rhox, const int* nodes);

// ---------------------------------------------------------------------------------------------
// Collector, fed by the driver

enum class ResultsStage : int { basis = 0, rk = 1 };

// The run has been accepted: its configuration, the arguments as given, the file name
// (<stem>.json). Also arms the fatal stop, so that a breakdown (status 3) writes the file.
void results_begin(const RunConfig& cfg, int argc, const char* const* argv);
// A stage starts (wall time from here).
void results_stage_start(ResultsStage stage);
// One iteration of the current stage has ended with these energies (beside its log line); epair is
// the pairing energy of a paired run, part of its total.
void results_iteration(int iter, double ehf, double erearr, double epair = 0.0);
// The pairing of both kinds at the end of a paired run (nothing for an unpaired one).
void results_pairing(const RunConfig& cfg, const KindPairing (&pairing)[2]);
// How far from self-consistency the stages ended (density matrices, levels, Broyden residuals).
void results_measures(const struct StageMeasures& measures);
// Final state of a run that ends after the basis stage: densities from the density matrices.
void results_final_basis(const RunConfig& cfg, const double* rhox_p, const double* rhox_n, const double* rhomat_p,
                         const double* rhomat_n, const double* esp_p, const double* esp_n, double ehf, double erearr);
// Final state of a run with the coordinate-space stage: densities interpolated from the orbitals
// on the mesh rr(1..nr) at the nodes of the 96-point rule on [0, rcut], from `table` (the mesh-point
// sums of these orbitals) when the caller has it, else from a table made here.
void results_final_mesh(const RunConfig& cfg, const MeshOrbitals& orbitals, const double* esp, double ehf,
                        double erearr, double rcut, const MeshDensityTable* table);
// Writes the file of a run that ended normally. A file that cannot be written: one line on
// standard error naming it and the system's reason, exit status 2.
void results_write_normal_end();

// The file's text as the collector holds it now, with the given outcome and exit status (tests).
std::string results_text(std::string_view outcome, int exit_status);
// Writes text to path through a temporary file in the same folder; an empty return means
// success, otherwise the error line ("Error: cannot write to file '...': reason").
std::string write_file_atomically(const std::string& path, const std::string& text);
