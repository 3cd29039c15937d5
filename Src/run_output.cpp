// The text the run writes to its structure file and log file outside the iterations.
#include "run_output.hpp"

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "nucleus_choice.hpp"
#include "pairing.hpp"
#include "shf_common.hpp"

// The results file of an earlier run of the same stem (<stem>.json beside <stem>.txt) describes
// files this run replaces: it goes before they are written, whether or not this run writes one,
// so that a run without it (--no-results-file), one killed, or one whose results file cannot be
// written never leaves the old one beside its own files. Called by the holder of the lock.
static void remove_earlier_results_file(const std::string& structure_file) {
    // Only a name ending in ".txt" has a stem: "out/Pb.txt" leads to "out/Pb.json". Any other
    // structure-file name removes nothing.
    const std::string_view suffix = ".txt";
    if (!structure_file.ends_with(suffix)) return;
    const std::string results = structure_file.substr(0, structure_file.size() - suffix.size()) + ".json";
    // lstat does not follow a symbolic link, so a link of the results name is itself removed and
    // its target is kept.
    struct stat st {};
    // Only a file: a folder or a device of that name is left alone (writing over it fails later).
    if (lstat(results.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) unlink(results.c_str());
}

// The order matters. The exclusive open of the structure file comes first. Only after it succeeds
// is the old results file removed and the log opened, so a run that loses the lock touches
// neither.
void open_output_files(std::string_view structure_file, std::string_view log_file) {
    const std::string txt = ftn::trim(structure_file);
    const std::string log = ftn::trim(log_file);
    // The lock on the structure file covers the pair: the log is emptied only by its holder.
    if (!ftn::open_unit_exclusive(structure_unit, txt)) {
        // stdout is flushed so its earlier text comes before the message. _Exit skips the flushing
        // of streams at exit, so stderr is flushed by hand.
        std::fflush(stdout);
        std::fprintf(stderr, "Error: files '%s' and '%s' are being written by another run\n", txt.c_str(), log.c_str());
        std::fflush(stderr);
        std::_Exit(ftn::exit_refused);
    }
    remove_earlier_results_file(txt);
    ftn::open_unit(log_unit, log, true);
}

// A pairing mode takes precedence over the occupation rule. Example: gap pairing with Z = 50, N =
// 70 gives "# Occupation by BCS pairing with a constant gap: Z = 50, N = 70". With no pairing and
// any rule but energy, the result is empty.
std::string occupation_header_line(const NucleusChoice& choice, const PairingSettings& pairing) {
    const std::string numbers = ": Z = " + std::to_string(choice.Z) + ", N = " + std::to_string(choice.N);
    if (pairing.mode == PairingMode::gap) return "# Occupation by BCS pairing with a constant gap" + numbers;
    if (pairing.mode == PairingMode::strength) return "# Occupation by BCS pairing with a constant strength" + numbers;
    if (choice.occupation != OccupationRule::energy) return {};
    return "# Occupation by energy (filling approximation)" + numbers;
}

// Reads the shared records mass, skyrme_parameter, spin_current, centre_of_mass and coulomb_onoff,
// so these must be filled before the call. An empty note writes no line.
void write_structure_header(int unit, std::string_view nucleus_key, std::string_view force, std::string_view note) {
    using ftn::f;
    ftn::write_line(unit, "# Structure of " + ftn::trim(nucleus_key) + " obtained" +
                              " in a Skyrme-Hartree-Fock calculation");
    if (!note.empty()) ftn::write_line(unit, note);
    ftn::write_line(unit, "# ");
    ftn::write_line(unit, "# Nucleon masses are " + f(mass.mass_p, 11, 6) + " & " + f(mass.mass_n, 11, 6) +
                              "  [MeV].");
    ftn::write_line(unit, "# ");
    ftn::write_line(unit, "# Skyrme force parameter set is " + ftn::trim(force));
    const SkyrmeParameterRecord& p = skyrme_parameter;
    ftn::write_line(unit, "#   alpha       t0        t1        t2        t3");
    ftn::write_line(unit, "# " + f(p.alpha, 9, 7) + f(p.t0, 10, 2) + f(p.t1, 10, 2) + f(p.t2, 10, 2) +
                              f(p.t3, 10, 2));
    ftn::write_line(unit, "#     x0      x1      x2      x3       W0");
    ftn::write_line(unit, "# " + f(p.x0, 8, 3) + f(p.x1, 8, 3) + f(p.x2, 8, 3) + f(p.x3, 8, 3) + f(p.W0, 9, 2));
    // These lines appear only when a switch is not 1, so a default run prints neither.
    if (spin_current.j2_on != 1) ftn::write_line(unit, "# Spin-current (J^2) terms are OFF");
    if (centre_of_mass.one_body_on != 1) ftn::write_line(unit, "# Centre-of-mass correction (1 - 1/A) is OFF");
    ftn::write_line(unit, "# ");
    // The exchange switch is reported only while Coulomb is on.
    if (coulomb_onoff.coulomb_on == 1) {
        ftn::write_line(unit, "# Coulomb interaction is ON");
        ftn::write_line(unit, coulomb_onoff.exchange_on == 1 ? "#       Exchange part is ON"
                                                             : "#       Exchange part is OFF");
    } else {
        ftn::write_line(unit, "# Coulomb interaction is OFF");
    }
    ftn::write_line(unit, "# ");
    ftn::write_line(unit, "# ");
}

// paired adds the Epair column title after Etot.
void write_log_header(int unit, bool paired) {
    ftn::write_line(unit, paired ? "#           Ehf              Er               Etot             Epair"
                                 : "#           Ehf              Er               Etot");
}

void write_basis_stage_lines(int unit, int n, int ndim, double b) {
    ftn::write_line(unit, "# Diagonalize Hamiltonian " + ftn::i0(n) + " times iteration");
    ftn::write_line(unit, "#  using " + ftn::i0(ndim) + "-dimension HOWF basis set with b = " + ftn::f(b, 4, 2) +
                              " [fm] for each LJ.");
    ftn::write_line(unit, "# ");
    ftn::write_line(unit, "# ");
}

// Step counts in three columns; a refined mesh of 1000 steps or more is written in full.
static std::string steps_field(int steps) { return steps < 1000 ? ftn::i(steps, 3) : ftn::i0(steps); }

void write_rk_stage_lines(int unit, int m, const RkMesh& mesh) {
    const double rmin = mesh.rmin, rmax = mesh.rmax, rmatch = mesh.rmatch, resid = mesh.resid;
    const int nstep_out = mesh.nstep_out, nstep_in = mesh.nstep_in;
    ftn::write_line(unit, "# Then, continue to the Runge-Kutta method " + ftn::i0(m) + " times iteration.");
    // rmin is written in exponent form; rmatch and rmax are written as fixed reals with one
    // decimal.
    ftn::write_line(unit, "#    " + ftn::es(rmin, 8, 1, 2) + " [fm] to" + ftn::f(rmatch, 4, 1) + " [fm] by " +
                              steps_field(nstep_out) + " steps.");
    ftn::write_line(unit, "#    " + ftn::f(rmax, 8, 1) + " [fm] to" + ftn::f(rmatch, 4, 1) + " [fm] by " +
                              steps_field(nstep_in) + " steps.");
    ftn::write_line(unit, "#    residual condition = " + ftn::es(resid, 8, 1));
    ftn::write_line(unit, "# ");
    ftn::write_line(unit, "# ");
}

// Each field is 16 columns: 13 - size blanks, the label, then 3 blanks. For example, "s1/2" gives
// 9 blanks + "s1/2" + 3 blanks.
std::string level_table_header(int nlj) {
    // Each label ends 3 columns before the end of its 16-column field; "#" takes column 1.
    std::string header;
    for (int lj = 1; lj <= nlj; ++lj) {
        const std::string_view label = block_label[lj - 1];
        header += std::string(13 - label.size(), ' ') + std::string(label) + "   ";
    }
    // The first character, a blank for labels shorter than 13, becomes '#'. With nlj = 0 the
    // header stays empty and gets no '#'.
    if (!header.empty()) header[0] = '#';
    return header;
}

void write_level_table(int unit, std::string_view title, int nlj, int ndim, const double* esp) {
    ftn::write_line(unit, title);
    ftn::write_line(unit, level_table_header(nlj));
    // One line per basis index i: entry i of each of the nlj blocks, in 16-column fields with ten
    // decimals.
    for (int i = 1; i <= ndim; ++i) {
        std::string line = "# ";
        for (int lj = 1; lj <= nlj; ++lj) line += ftn::f(esp[at2(i, lj, ndim)], 16, 10);
        ftn::write_line(unit, line);
    }
    ftn::write_line(unit, "# ");
}

void write_energy_lines(int unit, double ehf, double erearr, int mass_number, const double* epair) {
    // E/A divides by the mass number as a real.
    const double a = static_cast<double>(mass_number);
    ftn::write_line(unit, "# Ground state energy");
    ftn::write_line(unit, "#            E_HF          E_R");
    ftn::write_line(unit, "# Egr =" + ftn::f(ehf, 14, 8) + ftn::f(erearr, 15, 8) + " = " +
                              ftn::f(ehf + erearr, 14, 8) + " [MeV]," + "  E/A = " + ftn::f((ehf + erearr) / a, 12, 8) +
                              " [MeV]");
    // A null epair writes no pairing lines. Otherwise epair[0] is the proton part and epair[1] the
    // neutron part.
    if (epair != nullptr) {
        const double total = ehf + erearr + (epair[0] + epair[1]);
        ftn::write_line(unit, "# Epair =" + ftn::f(epair[0], 14, 8) + ftn::f(epair[1], 15, 8) + " = " +
                                  ftn::f(epair[0] + epair[1], 14, 8) + " [MeV] (protons, neutrons)");
        ftn::write_line(unit, "# E = Egr + Epair =" + ftn::f(total, 14, 8) + " [MeV],  E/A = " + ftn::f(total / a, 12, 8) +
                                  " [MeV]");
    }
    ftn::write_line(unit, "# ");
}

std::string profile_header() {
    return std::string("#      r [fm]      rho_p(r)       rho_n(r)        rho(r)    ") +
           "     Up(r)         Un(r)         Up(r)    " + "     Wp(r)         Wn(r)   " + "     M*p(r)        M*n(r)";
}

void write_profile_header(int unit) { ftn::write_line(unit, profile_header()); }

// Eleven fields: the radius and values 4 to 10 as fixed reals, and the three densities (1 to 3) in
// exponent form.
void write_profile_row(int unit, const double (&values)[11]) {
    std::string line = ftn::f(values[0], 14, 8);
    for (int k = 1; k <= 3; ++k) line += ftn::e(values[k], 15, 7, 2);
    for (int k = 4; k <= 10; ++k) line += ftn::f(values[k], 14, 8);
    ftn::write_line(unit, line);
}
