// Skyrme-Hartree-Fock ground state of one spherical nucleus. The nucleus key, the smallest
// accepted basis dimension and the text of the dimension message are set when the program is
// built (SHF_NUCLEUS_KEY, SHF_NDIM_MIN, SHF_DIM_MESSAGE).
#include "fortran_io.hpp"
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

int main(int argc, char** argv) {
    ftn::open_standard_descriptors();
    const RunConfig cfg = configure_run(argc, argv, SHF_NUCLEUS_KEY, SHF_NDIM_MIN, SHF_DIM_MESSAGE);
    open_output_files(cfg.structure_file, cfg.log_file);
    write_structure_header(structure_unit, cfg.nucleus, cfg.force);
    write_log_header(log_unit);
    run_calculation(cfg);
    return 0;
}
