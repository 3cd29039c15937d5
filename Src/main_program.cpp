// Skyrme-Hartree-Fock ground state of one spherical nucleus. The nucleus key, the smallest
// accepted basis dimension and the text of the dimension message are set when the program is
// built (SHF_NUCLEUS_KEY, SHF_NDIM_MIN, SHF_DIM_MESSAGE).
#include <cstdlib>

#include "run_config.hpp"
#include "run_output.hpp"
#include "stage_drivers.hpp"

#ifndef SHF_NUCLEUS_KEY
#error "SHF_NUCLEUS_KEY must name the nucleus of this build"
#endif
#ifndef SHF_NDIM_MIN
#error "SHF_NDIM_MIN must give the smallest accepted ndim"
#endif
#ifndef SHF_DIM_MESSAGE
#error "SHF_DIM_MESSAGE must give the text of the dimension message"
#endif

#ifndef SHF_REFERENCE_PATH
// Threads that wait at a barrier sleep instead of spinning, unless the user chose a policy: on a
// machine shared with other processes a spinning thread takes the core a running one needs. The
// OpenMP runtime reads its environment once, in its own start-up code; the runtime is linked into
// the program, so this function, of a higher priority, runs before it.
static bool user_sets(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

__attribute__((constructor(101))) static void default_wait_policy() {
    if (!user_sets("OMP_WAIT_POLICY") && !user_sets("GOMP_SPINCOUNT")) setenv("OMP_WAIT_POLICY", "passive", 1);
}
#endif

int main(int argc, char** argv) {
    const RunConfig cfg = configure_run(argc, argv, SHF_NUCLEUS_KEY, SHF_NDIM_MIN, SHF_DIM_MESSAGE);
    open_output_files(cfg.structure_file, cfg.log_file);
    write_structure_header(structure_unit, cfg.nucleus, cfg.force);
    write_log_header(log_unit);
    run_calculation(cfg);
    return 0;
}
