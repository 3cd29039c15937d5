// Layout of the structure file and the log file: the header, the stage lines, and the pieces of
// the final results block (level tables, ground-state energy, radial profile).
#pragma once

#include <string>
#include <string_view>

#include "rk_mesh.hpp"

struct NucleusChoice;
struct PairingSettings;

inline constexpr int structure_unit = 8;
inline constexpr int log_unit = 9;

// Creates or replaces the structure file on unit 8 and the log file on unit 9 (names given at
// their fixed width; trailing blanks are not part of the name). While another live run writes
// them, both files are left untouched and the run ends with one line on standard error naming
// them, exit status 2. Otherwise an earlier results file of the same stem (<stem>.json) is removed:
// it described the files being replaced.
void open_output_files(std::string_view structure_file, std::string_view log_file);
// Structure file from "# Structure of ..." to the two "# " lines after the Coulomb lines. Reads
// the records mass, skyrme_parameter and coulomb_onoff. A non-empty note (the occupation of a
// nucleus filled by energy) follows the first line.
void write_structure_header(int unit, std::string_view nucleus_key, std::string_view force,
                            std::string_view note = {});
// The note of a nucleus whose levels are filled by energy ("# Occupation by energy ...") or by BCS
// pairing ("# Occupation by BCS pairing ..."); empty for the fixed orbitals of a table row.
std::string occupation_header_line(const NucleusChoice& choice, const PairingSettings& pairing);
// "#           Ehf              Er               Etot", with a column "Epair" for a paired run.
void write_log_header(int unit, bool paired = false);
// "# Diagonalize Hamiltonian n times iteration", the basis line and two "# " lines.
void write_basis_stage_lines(int unit, int n, int ndim, double b);
// "# Then, continue to the Runge-Kutta method m times iteration.", the two mesh lines, the
// residual line and two "# " lines.
void write_rk_stage_lines(int unit, int m, const RkMesh& mesh);

// The header of a level table of nlj partial waves (1 <= nlj <= 17), one 16-column field each
// (144 columns for 9, 208 for 13).
std::string level_table_header(int nlj);
// Title line, header, one line per level i = 1..ndim of the ndim x nlj table esp, and "# ".
void write_level_table(int unit, std::string_view title, int nlj, int ndim, const double* esp);
// "# Ground state energy", the column line, the energy line and "# "; with the pairing energies of
// protons and neutrons (epair[2]) also their line and the total E = E_HF + E_R + E_pair.
void write_energy_lines(int unit, double ehf, double erearr, int mass_number, const double* epair = nullptr);
// The 154-column header of the radial profile.
std::string profile_header();
void write_profile_header(int unit);
// One profile row: r; rho_p, rho_n, rho; Up with Coulomb, Un, Up without Coulomb; Wp, Wn; M*p, M*n.
void write_profile_row(int unit, const double (&values)[11]);

// Number of profile radii, r = i * profile_step for i = 0..profile_rows-1.
inline constexpr int profile_rows = 181;
inline constexpr double profile_step = 0.1;
