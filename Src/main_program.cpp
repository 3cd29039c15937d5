// Skyrme-Hartree-Fock ground state of one spherical nucleus. A program named after a row of the
// nucleus table has the row's key set when it is built (SHF_NUCLEUS_KEY); the smallest accepted
// basis dimension (the largest radial level the nucleus fills), the number of partial waves and the
// dimension message follow from the row. The program shf is built with an empty key and takes its
// nucleus from the option --nucleus.
#include <csignal>
#include <cstdlib>
#include <string_view>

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
constexpr std::string_view fixed_key = SHF_NUCLEUS_KEY;
static_assert(fixed_key.empty() || nucleus_index(fixed_key) >= 0, "SHF_NUCLEUS_KEY is not a key of the nucleus table");
}  // namespace

int main(int argc, char** argv) {
    ftn::open_standard_descriptors();
    // A write beyond the file-size limit fails with its error ("File too large"), reported as
    // every other file error, instead of ending the process without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    // Threads that wait for a processor held by another process only slow the team down.
    if constexpr (!straightforward_build) fit_default_team_to_load();
    const RunConfig cfg = configure_run(argc, argv, fixed_key);
    results_begin(cfg, argc, argv);
    open_output_files(cfg.structure_file, cfg.log_file);
    write_structure_header(structure_unit, cfg.nucleus, cfg.force, occupation_header_line(cfg.choice, cfg.options.pairing));
    write_log_header(log_unit, cfg.options.pairing.mode != PairingMode::none);
    run_calculation(cfg);
    return 0;
}
