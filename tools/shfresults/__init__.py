"""Read, summarise and plot the results of the Skyrme-Hartree-Fock programs (Kilvo, Zemra, ...).

A run writes a structure file (<stem>.txt) and a log file (<stem>.log); a workflow may also keep
the program's standard output (<stem>.stdout, <stem>.out, or "stdout" in a folder of one run).

Reading (shfresults.reader)
    read_structure(path, partial=False) -> Structure
        Header fields (nucleus, mass_p, mass_n, force, params {alpha, t0..t3, x0..x3, W0},
        coulomb, exchange, n, ndim, b, m), level tables `protons` and `neutrons` (LevelTable:
        labels, energies {label: ndim energies [MeV]}, occupied {label: ndim bools}; 9 or 13
        columns), E_HF, E_R, E, E_per_A [MeV], and `profile`, a structured array of 181 rows with
        the fields r, rho_p, rho_n, rho, Up, Un, Up_nocoul, Wp, Wn, Mp, Mn. Z, N, A come from the
        nucleus table. With partial=True a file that ends early returns the header and whatever is
        complete, and `missing` holds the error; otherwise it raises.
    read_log(path) -> Log: `basis` and `rk` structured arrays (iteration, E_HF, E_R, E).
    read_stdout(path) -> str: "ok" for a normal end, else the stop message.
    read_nuclei(path=None) -> {key: Nucleus(key, A, protons, neutrons; Z, N)}: data/nuclei.tsv
        (or $SHF_NUCLEI_TSV), the table the C++ build reads.
    occupation(nucleus, labels, ndim), orbital_name(n_r, label), block_quantum_numbers(label).
    Every reading error is a ResultFileError (a ValueError) whose text names the file, the line
    and what is wrong or missing.

Summarising (shfresults.summary)
    trapezoid(r, f), particle_number(r, rho), rms_radius(r, rho), charge_radius(r_p, Z, N),
    radii(structure) -> Radii(r_p, r_n, r_m, r_ch, skin): integrals over the 181 printed rows
        by the composite trapezoidal rule (see trapezoid for why).
    last_changes(E) -> (last change, largest |change| of the last five) of one stage.
    find_runs(paths) -> [RunFiles(structure, log, stdout)]; summarize(run_files) -> (row, errors);
    summary_rows(paths) -> (rows, errors); rows are dicts with the keys SUMMARY_FIELDS.
    format_text(rows), format_csv(rows), format_json(rows).

Plotting (shfresults.plots; imports matplotlib with the Agg backend)
    plot_profiles(structures, labels), plot_levels(structures, labels),
    plot_convergence(logs, labels) -> matplotlib Figure; run_labels(structures);
    write_figure(fig, folder, name) writes name.png and name.pdf.

Command-line entry points: tools/shf-summary, tools/shf-plot (see their --help).
"""

from .reader import (BLOCK_LABELS, LOG_DTYPE, PROFILE_COLUMNS, LevelTable, Log, Nucleus,
                     ResultFileError, Structure, block_quantum_numbers, nuclei_path, occupation,
                     orbital_name, read_log, read_nuclei, read_stdout, read_structure)
from .summary import (DARWIN_FOLDY, NEUTRON_MS_CHARGE_RADIUS, PROTON_CHARGE_RADIUS,
                      SUMMARY_FIELDS, Radii, RunFiles, charge_radius, find_runs, format_csv,
                      format_json, format_text, last_changes, particle_number, radii, rms_radius,
                      summarize, trapezoid, summary_rows)

__all__ = [
    "BLOCK_LABELS", "LOG_DTYPE", "PROFILE_COLUMNS", "LevelTable", "Log", "Nucleus",
    "ResultFileError", "Structure", "block_quantum_numbers", "nuclei_path", "occupation",
    "orbital_name", "read_log", "read_nuclei", "read_stdout", "read_structure",
    "DARWIN_FOLDY", "NEUTRON_MS_CHARGE_RADIUS", "PROTON_CHARGE_RADIUS", "SUMMARY_FIELDS", "Radii",
    "RunFiles", "charge_radius", "find_runs", "format_csv", "format_json", "format_text",
    "last_changes", "particle_number", "radii", "rms_radius", "trapezoid", "summarize",
    "summary_rows"]
