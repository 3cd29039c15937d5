// Skyrme-Hartree-Fock ground state of one spherical nucleus. The nucleus key and the text of the
// dimension message are set when the program is built (SHF_NUCLEUS_KEY, SHF_DIM_MESSAGE); the
// smallest accepted basis dimension (the largest radial level the nucleus fills) and the number
// of partial waves follow from its row of the nucleus table.
#include <csignal>
#include <cstdlib>

#include "fortran_io.hpp"
#include "nucleus_table.hpp"
#include "processor_load.hpp"
#include "results_file.hpp"
#include "run_config.hpp"
#include "run_output.hpp"
#include "solver_path.hpp"
#include "stage_drivers.hpp"

#ifndef SHF_NUCLEUS_KEY
#error "SHF_NUCLEUS_KEY must name the nucleus of this build"
#endif
#ifndef SHF_DIM_MESSAGE
#error "SHF_DIM_MESSAGE must give the text of the dimension message"
#endif

// Threads that wait at a barrier sleep instead of spinning, unless the user chose a policy: on a
// machine shared with other processes a spinning thread takes the core a running one needs. The
// OpenMP runtime reads its environment once, in its own start-up code; the runtime is linked into
// the program, so this function, of a higher priority, runs before it. The straightforward
// programs leave the policy to the runtime.
static bool user_sets(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

__attribute__((constructor(101))) static void default_wait_policy() {
    if constexpr (straightforward_build) return;
    if (!user_sets("OMP_WAIT_POLICY") && !user_sets("GOMP_SPINCOUNT")) setenv("OMP_WAIT_POLICY", "passive", 1);
}

namespace {
constexpr int nucleus_row = nucleus_index(SHF_NUCLEUS_KEY);
static_assert(nucleus_row >= 0, "SHF_NUCLEUS_KEY is not a key of the nucleus table");
constexpr NucleusExtent extent = nucleus_extent(nucleus_table[nucleus_row]);
}  // namespace

int main(int argc, char** argv) {
    ftn::open_standard_descriptors();
    // A write beyond the file-size limit fails with its error ("File too large"), reported as
    // every other file error, instead of ending the process without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    // Threads that wait for a processor held by another process only slow the team down.
    if constexpr (!straightforward_build) fit_default_team_to_load();
    RunConfig cfg = configure_run(argc, argv, SHF_NUCLEUS_KEY, extent.largest_level, SHF_DIM_MESSAGE);
    cfg.nlj = extent.blocks;
    results_begin(cfg, argc, argv);
    open_output_files(cfg.structure_file, cfg.log_file);
    write_structure_header(structure_unit, cfg.nucleus, cfg.force);
    write_log_header(log_unit);
    run_calculation(cfg);
    return 0;
}
