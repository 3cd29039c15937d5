"""Read, summarise and plot the results of the Skyrme-Hartree-Fock programs (Kilvo, Zemra, ...).

A run writes a structure file (<stem>.txt) and a log file (<stem>.log); a workflow may also keep
the program's standard output (<stem>.stdout, <stem>.out, or "stdout" in a folder of one run).

Reading (shfresults.reader)
    read_structure(path, partial=False) -> Structure
        Header fields (nucleus, mass_p, mass_n, force, params {alpha, t0..t3, x0..x3, W0},
        coulomb, exchange, n, ndim, b, m), level tables `protons` and `neutrons` (LevelTable:
        labels, energies {label: ndim energies [MeV]}, occupied {label: ndim bools}; 9, 13 or,
        from shf, up to 17 columns), E_HF, E_R, E, E_per_A [MeV], `occupation` ("table" or
        "energy"), `mesh`, and `profile`, a structured array of 181 rows with the fields r, rho_p,
        rho_n, rho, Up, Un, Up_nocoul, Wp, Wn, Mp, Mn. Z, N, A come from the nucleus table for a
        row key, else from the isotope's name (120Sn) and data/elements.tsv. With partial=True a file that ends early returns the header and whatever is
        complete, and `missing` holds the error; otherwise it raises.
    read_log(path) -> Log: `basis` and `rk` structured arrays (iteration, E_HF, E_R, E).
    read_stdout(path) -> str: "ok" for a normal end, else the stop message.
    read_stderr(path) -> str or None: the message of a saved standard error (a refused argument).
    read_nuclei(path=None) -> {key: Nucleus(key, A, protons, neutrons; Z, N)}: data/nuclei.tsv
        (or $SHF_NUCLEI_TSV), the table the C++ build reads.
    occupation(nucleus, labels, ndim), orbital_name(n_r, label), block_quantum_numbers(label).
    Every reading error is a ResultFileError (a ValueError) whose text names the file, the line
    and what is wrong or missing; ValueNotPrintable (one of them) is a field printed as
    asterisks or NaN. In a log such a value reads as NaN.
    data_file(name): data/<name> of the checkout, or the copy installed with the package.

Measured and peer values (shfresults.experiment)
    read_experiment(masses=None, radii=None) -> {(Z, N): Measured(Z, N, A, name, B_per_A_keV,
        B_per_A_unc_keV, B_estimated, r_ch, r_ch_unc; B, B_unc [MeV])}: every nucleus of the mass
        table (data/ame2020-mass.mas20, read in its own format by shfresults.ame; use_masses(FILE)
        or $SHF_MASSES for another evaluation) with the charge radii of
        data/charge-radii-2013.tsv; measured(Z, N) -> Measured or None.
    read_peer(path=None) -> [PeerValue(nucleus, force, coulomb, exchange, E, r_p)]: data/peer.tsv.

Summarising (shfresults.summary)
    trapezoid(r, f), particle_number(r, rho), rms_radius(r, rho), charge_radius(r_p, Z, N),
    radii(structure) -> Radii(r_p, r_n, r_m, r_ch, skin): integrals over the 181 printed rows
        by the composite trapezoidal rule (see trapezoid for why).
    last_changes(E) -> (last change, largest |change| of the last five) of one stage.
    find_runs(paths) -> [RunFiles(structure, log, stdout)]; summarize(run_files) -> (row, errors);
    summary_rows(paths) -> (rows, errors); rows are dicts with the keys SUMMARY_FIELDS, whose
    units are FIELD_UNITS (FIELD_INFO: name, unit, meaning). add_experiment(row) fills B_exp,
    E_minus_exp (from the row's E_functional when present, else E), E_minus_exp_from, r_ch_exp,
    r_ch_minus_exp. add_derived(rows) (shfresults.derived) fills, over a set of rows, the
    separation energies S2n, S2p, S1n, S1p and the staggering D3n, D3p from runs of the same
    settings, with their measured values and residuals (summary_rows does it for its runs).
    format_text(rows), format_csv(rows), format_json(rows, units=False) (a list,
    or {"units", "rows"} with units=True; never NaN), format_units(fields).

Plotting (shfresults.plots; imports matplotlib with the Agg backend)
    plot_profiles(structures, labels), plot_levels(structures, labels),
    plot_convergence(logs, labels) -> matplotlib Figure; run_labels(structures);
    write_figure(fig, folder, name, dpi=None) writes name.png and name.pdf.
    Across nuclei, from summary rows (one point per nucleus and series, see best_points):
    plot_binding_per_nucleon(rows), plot_energy_minus_experiment(rows), plot_charge_radii(rows),
    plot_neutron_skin(rows), plot_levels_near_last_occupied(rows, structures=None) -> Figure or
    None; plot_across_nuclei(rows, outdir, prefix="", dpi=None, structures=None) writes all of
    them (ACROSS_NUCLEI_FIGURES) and returns the files.

Command line (shfresults.cli): summary_main(argv=None), plot_main(argv=None), installed as the
console scripts shf-summary and shf-plot; tools/shf-summary and tools/shf-plot of a checkout
call the same (see their --help).
"""

from .derived import DERIVED_FIELDS, add_derived
from .experiment import (Measured, PeerValue, charge_radii_path, masses_path, measured,
                         peer_path, read_experiment, read_peer, use_masses)
from .reader import (BLOCK_LABELS, LOG_DTYPE, PROFILE_COLUMNS, LevelTable, Log, Nucleus,
                     ResultFileError, Structure, ValueNotPrintable, block_quantum_numbers,
                     data_file, nuclei_path, occupation, orbital_name, read_log, read_nuclei,
                     read_stderr, read_stdout, read_structure)
from .summary import (DARWIN_FOLDY, FIELD_INFO, FIELD_UNITS, NEUTRON_MS_CHARGE_RADIUS,
                      PROTON_CHARGE_RADIUS, SUMMARY_FIELDS, Radii, RunFiles, add_experiment,
                      charge_radius, find_runs, format_csv, format_json, format_text,
                      format_units, last_changes, particle_number, radii, rms_radius, summarize,
                      trapezoid, summary_rows)

__all__ = [
    "BLOCK_LABELS", "LOG_DTYPE", "PROFILE_COLUMNS", "LevelTable", "Log", "Nucleus",
    "ResultFileError", "Structure", "block_quantum_numbers", "nuclei_path", "occupation",
    "orbital_name", "read_log", "read_nuclei", "read_stdout", "read_structure",
    "DARWIN_FOLDY", "NEUTRON_MS_CHARGE_RADIUS", "PROTON_CHARGE_RADIUS", "SUMMARY_FIELDS", "Radii",
    "RunFiles", "charge_radius", "find_runs", "format_csv", "format_json", "format_text",
    "last_changes", "particle_number", "radii", "rms_radius", "trapezoid", "summarize",
    "summary_rows", "Measured", "PeerValue", "masses_path", "charge_radii_path", "use_masses",
    "measured", "peer_path",
    "read_experiment", "read_peer", "ValueNotPrintable", "data_file", "read_stderr",
    "FIELD_INFO", "FIELD_UNITS", "add_experiment", "format_units", "add_derived", "DERIVED_FIELDS"]
