// Skyrme-Hartree-Fock ground state of one spherical nucleus. The nucleus key and the text of the
// dimension message are set when the program is built (SHF_NUCLEUS_KEY, SHF_DIM_MESSAGE); the
// smallest accepted basis dimension (the largest radial level the nucleus fills) and the number
// of partial waves follow from its row of the nucleus table.
#include "fortran_io.hpp"
#include "nucleus_table.hpp"
#include "run_config.hpp"
#include "run_output.hpp"
#include "stage_drivers.hpp"

#ifndef SHF_NUCLEUS_KEY
#error "SHF_NUCLEUS_KEY must name the nucleus of this build"
#endif
#ifndef SHF_DIM_MESSAGE
#error "SHF_DIM_MESSAGE must give the text of the dimension message"
#endif

namespace {
constexpr int nucleus_row = nucleus_index(SHF_NUCLEUS_KEY);
static_assert(nucleus_row >= 0, "SHF_NUCLEUS_KEY is not a key of the nucleus table");
constexpr NucleusExtent extent = nucleus_extent(nucleus_table[nucleus_row]);
}  // namespace

int main(int argc, char** argv) {
    ftn::open_standard_descriptors();
    RunConfig cfg = configure_run(argc, argv, SHF_NUCLEUS_KEY, extent.largest_level, SHF_DIM_MESSAGE);
    cfg.nlj = extent.blocks;
    open_output_files(cfg.structure_file, cfg.log_file);
    write_structure_header(structure_unit, cfg.nucleus, cfg.force);
    write_log_header(log_unit);
    run_calculation(cfg);
    return 0;
}
