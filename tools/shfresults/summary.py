"""Radii from the printed profile, convergence figures from the log, and one summary row per run."""

from __future__ import annotations

import csv
import io
import json
import math
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Optional, Sequence

import numpy as np

from . import derived
from .experiment import measured
from .results_file import Radii, Results, read_results, results_path
from .reader import (Log, PathLike, ResultFileError, Structure, ValueNotPrintable, read_log,
                     read_stderr, read_stdout, read_structure)

# Charge radius from the point-proton radius: r_ch^2 = r_p^2 + R_P^2 + (N/Z) R2_N + DARWIN_FOLDY.
#: Proton rms charge radius [fm], CODATA 2018 recommended value 0.8414(19) fm.
PROTON_CHARGE_RADIUS = 0.8414
#: Neutron mean-square charge radius [fm^2], CODATA 2018 recommended value -0.1161(22) fm^2.
NEUTRON_MS_CHARGE_RADIUS = -0.1161
#: Darwin-Foldy term 3/4 (hbar / m_p c)^2 [fm^2] (0.75 * 0.2103^2 fm^2).
DARWIN_FOLDY = 0.033

#: Every field of a summary row, in output order: (name, unit, meaning). New fields go at the
#: end, so that the columns of existing tables keep their places.
FIELD_INFO: tuple[tuple[str, str, str], ...] = (
    ("file", "", "structure file of the run (or the file that stands for it)"),
    ("nucleus", "", "program key of the nucleus table (Kilvo, 16O, ...)"),
    ("Z", "", "protons"),
    ("N", "", "neutrons"),
    ("force", "", "Skyrme parameter set"),
    ("coulomb", "", "1: Coulomb interaction on, 0: off"),
    ("exchange", "", "1: Coulomb exchange (Slater) on, 0: off"),
    ("ndim", "", "oscillator functions per partial wave"),
    ("b", "fm", "oscillator length"),
    ("n", "", "oscillator-basis iterations"),
    ("m", "", "Runge-Kutta iterations"),
    ("E_HF", "MeV", "Hartree-Fock energy"),
    ("E_R", "MeV", "rearrangement energy"),
    ("E", "MeV", "ground-state energy E_HF + E_R (with pairing E_HF + E_R + E_pair)"),
    ("E_per_A", "MeV", "E per nucleon"),
    ("r_p", "fm", "point-proton rms radius"),
    ("r_n", "fm", "point-neutron rms radius"),
    ("r_m", "fm", "matter (point-nucleon) rms radius"),
    ("r_ch", "fm", "rms charge radius"),
    ("skin", "fm", "neutron skin r_n - r_p"),
    ("last_p", "MeV", "energy of the last occupied proton level"),
    ("last_n", "MeV", "energy of the last occupied neutron level"),
    ("dE_basis", "MeV", "change of E over the last oscillator-basis iteration"),
    ("dE_basis_5", "MeV", "largest |change of E| over the last five oscillator-basis iterations"),
    ("dE_rk", "MeV", "change of E over the last Runge-Kutta iteration"),
    ("dE_rk_5", "MeV", "largest |change of E| over the last five Runge-Kutta iterations"),
    ("outcome", "", "ok, the stop message of the run, or what is missing or wrong"),
    ("B_exp", "MeV", "measured binding energy (positive): the mass table, AME2020 unless "
     "--masses names another"),
    ("E_minus_exp", "MeV", "calculated energy minus the measured one, E + B_exp (negative: bound "
     "more strongly than measured)"),
    ("E_minus_exp_from", "", "the calculated energy E_minus_exp uses: E_functional (the complete "
     "energy of the functional, from the run's results file) or E"),
    ("r_ch_exp", "fm", "measured rms charge radius (Angeli and Marinova 2013)"),
    ("r_ch_minus_exp", "fm", "r_ch - r_ch_exp"),
    ("E_functional", "MeV", "energy of the functional evaluated from the final densities, term "
     "by term, with the whole Coulomb exchange energy (results file)"),
    ("E_ex", "MeV", "Coulomb exchange (Slater) energy; 0 with exchange off (results file)"),
    ("converged", "", "true when the last change of E and the largest of the last five are below "
     "the run's tolerance in every stage (results file)"),
    ("empty_below_occupied", "", "empty levels lying below an occupied level of the same kind, "
     "protons and neutrons together (results file)"),
    ("Z_int", "", "protons integrated from the final proton density (results file)"),
    ("N_int", "", "neutrons integrated from the final neutron density (results file)"),
    ("occupied_bound", "", "false when an occupied level lies at or above zero energy: the force "
     "(or the basis) does not bind the nucleus; the run's standard output names the levels "
     "(results file)"),
    ("E_pair", "MeV", "pairing energy -Delta^2/G of both kinds, with --pairing (results file or "
     "structure file)"),
    ("pairing", "", "the value of --pairing (G=0.21,0.21, gap, ...; the mode alone from a structure "
     "file without its results file), none without pairing"),
)

# The occupation, the mesh, and the observables of neighbouring nuclei (separation energies,
# staggering) with their measured values: shfresults.derived.
FIELD_INFO = FIELD_INFO + derived.FIELD_INFO

#: Field names of a summary row, in output order.
SUMMARY_FIELDS: tuple[str, ...] = tuple(name for name, _, _ in FIELD_INFO)

#: Unit of every field ("" for counts, switches and texts).
FIELD_UNITS: dict[str, str] = {name: unit for name, unit, _ in FIELD_INFO}


# ---------------------------------------------------------------------------------------------
# Radial integrals over the printed profile


def trapezoid(r: np.ndarray, f: np.ndarray) -> float:
    """Composite trapezoidal rule over the points r (the profile's 181 rows, 0 to 18 fm in steps
    of 0.1 fm).

    Why this rule: the integrands rho r^2 and rho r^4 start with zero slope at r = 0 and vanish
    at 18 fm, so for a smooth density the end corrections of the Euler-Maclaurin formula vanish
    to high order and the plain rule is as accurate as Simpson's. The profiles of the Runge-Kutta
    stage are not smooth on the 0.1 fm scale (each value is a quadratic interpolation through the
    three mesh points nearest to r, so it jumps slightly where the nearest point changes); there
    Simpson's alternating weights 4, 2 turn the jumps into a particle-number error of about 1e-3,
    while the trapezoid's equal weights average them out."""
    r = np.asarray(r, dtype=float)
    f = np.asarray(f, dtype=float)
    if r.size < 2 or r.shape != f.shape:
        raise ValueError("the trapezoidal rule needs two or more points and as many values")
    return float(np.sum(0.5 * (f[1:] + f[:-1]) * np.diff(r)))


def particle_number(r: np.ndarray, rho: np.ndarray) -> float:
    """4 pi times the integral of rho r^2 dr (trapezoidal rule)."""
    return 4.0 * math.pi * trapezoid(r, rho * r**2)


def rms_radius(r: np.ndarray, rho: np.ndarray) -> float:
    """Root-mean-square radius sqrt(int rho r^4 dr / int rho r^2 dr), both integrals by the
    trapezoidal rule over the same points: the density's own normalisation cancels."""
    return math.sqrt(trapezoid(r, rho * r**4) / trapezoid(r, rho * r**2))



def charge_radius(r_p: float, Z: int, N: int) -> float:
    """Charge radius [fm] from the point-proton rms radius: proton size, neutron size (N/Z
    times the neutron's mean-square charge radius) and the Darwin-Foldy term."""
    return math.sqrt(r_p**2 + PROTON_CHARGE_RADIUS**2 + NEUTRON_MS_CHARGE_RADIUS * N / Z + DARWIN_FOLDY)


def radii(structure: Structure, Z: Optional[int] = None, N: Optional[int] = None) -> Radii:
    """Radii of a complete structure file's profile (Z and N for the charge radius: the run's
    own when given, else those of the nucleus table)."""
    prof = structure.profile
    if prof is None:
        raise ResultFileError(structure.path, None, "no radial profile (the run stopped early)")
    for column, kind in (("rho_p", "proton"), ("rho_n", "neutron"), ("rho", "total")):
        if not trapezoid(prof["r"], prof[column] * prof["r"] ** 2) > 0.0:
            raise ResultFileError(structure.path, None, f"the {kind} density of the profile "
                                  "integrates to zero or less: no radius")
    r_p = rms_radius(prof["r"], prof["rho_p"])
    r_n = rms_radius(prof["r"], prof["rho_n"])
    r_m = rms_radius(prof["r"], prof["rho"])
    Z = structure.Z if Z is None else Z
    N = structure.N if N is None else N
    return Radii(r_p, r_n, r_m, charge_radius(r_p, Z, N), r_n - r_p)


# ---------------------------------------------------------------------------------------------
# Convergence of a stage


def last_changes(energies: np.ndarray) -> tuple[Optional[float], Optional[float]]:
    """(E[-1] - E[-2], the largest |change| among the last five changes) of one stage's total
    energies, rounded to the log's 1e-8 MeV; None where the stage has fewer than two iterations
    or one of the energies involved is not a number (printed as asterisks)."""
    e = np.asarray(energies, dtype=float)
    if e.size < 2:
        return None, None
    d = np.round(np.diff(e), 8)  # the log prints 8 decimals: remove the noise of the subtraction
    last = float(d[-1]) if math.isfinite(d[-1]) else None
    tail = d[-5:]
    largest = float(np.max(np.abs(tail))) if np.all(np.isfinite(tail)) else None
    return last, largest


# ---------------------------------------------------------------------------------------------
# Finding the files of one run


@dataclass
class RunFiles:
    """The files of one run: structure file, log file, saved standard output and standard error
    (each may be None)."""

    structure: Optional[Path]
    log: Optional[Path]
    stdout: Optional[Path]
    stderr: Optional[Path] = None
    results: Optional[Path] = None

    @property
    def name(self) -> str:
        f = self.structure or self.log or self.stdout or self.results
        return str(f)


_STDOUT_SUFFIXES = (".stdout", ".out")
_STDERR_SUFFIXES = (".stderr", ".err")


def _stem(p: Path) -> Path:
    return (p.with_suffix("") if p.suffix in (".txt", ".log", ".json") + _STDOUT_SUFFIXES
            + _STDERR_SUFFIXES else p)


def _stderr_beside(out: Optional[Path], structure: Optional[Path]) -> Optional[Path]:
    """The saved standard error of a run: <stem>.stderr or <stem>.err beside its structure file
    or standard output, or a file "stderr" beside a standard output named "stdout"."""
    for base in (structure, out):
        if base is None:
            continue
        if base.name == "stdout":
            if (base.parent / "stderr").is_file():
                return base.parent / "stderr"
            continue
        for suf in _STDERR_SUFFIXES:
            if base.with_suffix(suf).is_file():
                return base.with_suffix(suf)
    return None


def _sole_stdout(folder: Path) -> Optional[Path]:
    """The standard output saved in a folder that holds a single run: a file named "stdout" or
    the only *.stdout file."""
    if len(list(folder.glob("structure_*.txt"))) > 1:
        return None
    if (folder / "stdout").is_file():
        return folder / "stdout"
    found = sorted(folder.glob("*.stdout"))
    return found[0] if len(found) == 1 else None


def find_runs(paths: Sequence[PathLike]) -> list[RunFiles]:
    """Group file arguments into runs. A .txt file is a structure file, .log a log file,
    .stdout or .out a saved standard output, any other file a structure file. A folder stands for
    its structure_*.txt files, or, when it has none, for its saved standard output (the record of
    a refused run). Files with the same stem belong to one run; a structure file's log
    (<stem>.log) and standard output (<stem>.stdout, <stem>.out, or in a folder with a single run
    a file named "stdout" or the only *.stdout) and its results file (<stem>.json) are found
    beside it; a .json argument is a results file (a run summarised from it alone when no
    structure file of the same stem exists)."""
    groups: dict[Path, dict[str, Path]] = {}
    order: list[Path] = []
    expanded: list[Path] = []
    for p in map(Path, paths):
        if p.is_dir():
            found = sorted(p.glob("structure_*.txt"))
            sole = _sole_stdout(p) if not found else None
            expanded.extend(found or ([sole] if sole is not None else []))
        else:
            expanded.append(p)
    for p in expanded:
        kind = ("log" if p.suffix == ".log"
                else "results" if p.suffix == ".json"
                else "stdout" if p.suffix in _STDOUT_SUFFIXES or p.name == "stdout"
                else "stderr" if p.suffix in _STDERR_SUFFIXES or p.name == "stderr"
                else "structure")
        key = _stem(p)
        if kind in ("stdout", "stderr") and not key.with_suffix(".txt").is_file():
            only = list(p.parent.glob("structure_*.txt"))
            key = _stem(only[0]) if len(only) == 1 else p
        if key not in groups:
            groups[key] = {}
            order.append(key)
        groups[key][kind] = p
    runs = []
    for key in order:
        g = groups[key]
        s = g.get("structure")
        if s is None and key.with_suffix(".txt").is_file():
            s = key.with_suffix(".txt")
        log = g.get("log")
        if log is None and s is not None and s.with_suffix(".log").is_file():
            log = s.with_suffix(".log")
        out = g.get("stdout")
        if out is None and s is not None:
            for suf in _STDOUT_SUFFIXES:
                if s.with_suffix(suf).is_file():
                    out = s.with_suffix(suf)
                    break
            else:
                out = _sole_stdout(s.parent)
        err = g.get("stderr") or _stderr_beside(out, s)
        res = g.get("results")
        if res is None and s is not None and results_path(s).is_file():
            res = results_path(s)
        runs.append(RunFiles(s, log, out, err, res))
    return runs


# ---------------------------------------------------------------------------------------------
# Summary rows


def add_experiment(row: dict[str, Any]) -> dict[str, Any]:
    """Fill the fields that compare a row with the measured values of its nucleus (found by Z
    and N in the mass table and the charge radii): B_exp and r_ch_exp wherever they have them, and, for a run
    whose outcome is "ok", E_minus_exp = energy + B_exp (the energy is the row's E_functional when
    it has one, the complete energy of the functional from the run's results file, else E; the
    field E_minus_exp_from names it) and r_ch_minus_exp = r_ch - r_ch_exp. Returns the row."""
    for k in ("B_exp", "E_minus_exp", "E_minus_exp_from", "r_ch_exp", "r_ch_minus_exp"):
        row[k] = None
    Z, N = row.get("Z"), row.get("N")
    if not isinstance(Z, int) or not isinstance(N, int):
        return row
    m = measured(Z, N)
    if m is None:
        return row
    row["B_exp"] = m.B
    row["r_ch_exp"] = m.r_ch
    if row.get("outcome") != "ok":
        return row
    functional = row.get("E_functional")
    source = "E_functional" if _finite(functional) else "E"
    energy = row.get(source)
    if _finite(energy):
        row["E_minus_exp"] = energy + m.B
        row["E_minus_exp_from"] = source
    if m.r_ch is not None and _finite(row.get("r_ch")):
        row["r_ch_minus_exp"] = row["r_ch"] - m.r_ch
    return row


def _fill_run(row: dict[str, Any], res: Results) -> None:
    """The fields a structure file would give, from a results file alone (no structure file)."""
    run = res.run
    row.update(nucleus=run.nucleus or run.program, Z=run.Z, N=run.N, force=run.force.name, coulomb=run.coulomb,
               exchange=run.exchange, ndim=run.ndim, b=run.b, n=run.n, m=run.m)
    if res.energy is not None:
        e = res.energy
        row.update(E_HF=e.E_HF, E_R=e.E_R, E=e.E, E_per_A=e.E / run.A)


def _fill_results(row: dict[str, Any], res: Results, from_log: bool, from_profile: bool) -> None:
    """The fields the results file gives: the new ones, the last occupied levels and, without a
    log, the convergence figures; without a structure file also the radii. With one, the radii
    stay the printed profile's: on the converged Kilvo run (SLy4 1 0) its r_p is within 4e-5 fm
    of the peer code's, that of the program's mesh densities 1.8e-4 fm above it."""
    e = res.energy
    if e is not None:
        row["E_functional"], row["E_ex"] = e.E_functional, e.E_ex
        if e.E_pair is not None:
            row["E_pair"] = e.E_pair
    row["pairing"] = res.pairing or "none"
    row["occupation"] = res.run.occupation or row.get("occupation") or "table"
    if "factor" in res.run.mesh:
        row["mesh"] = int(res.run.mesh["factor"])
    row["converged"] = res.convergence.converged
    row["occupied_bound"] = res.occupied_bound
    if res.levels is not None:
        row["empty_below_occupied"] = sum(len(k.empty_below_occupied) for k in res.levels.values())
        for field, kind in (("last_p", "proton"), ("last_n", "neutron")):
            last = res.levels[kind].last_occupied
            row[field] = last.energy if last is not None else None
    if res.particle_numbers is not None:
        row["Z_int"], row["N_int"] = res.particle_numbers
    if res.radii is not None and not from_profile:
        r = res.radii
        row.update(r_p=r.r_p, r_n=r.r_n, r_m=r.r_m, r_ch=r.r_ch, skin=r.skin)
    if not from_log:
        for name, stage in (("basis", "basis"), ("rk", "rk")):
            c = res.convergence.stages[stage]
            row[f"dE_{name}"], row[f"dE_{name}_5"] = c.last_change, c.largest_change_of_last_five


def _finite(v: Any) -> bool:
    return isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v)


def _other_run(res: Results, st: Structure) -> Optional[str]:
    """How the results file differs from the run of the structure file beside it (the arguments it
    records against those the header shows, and the energy both print), or None when they agree:
    an earlier run of the same file names leaves a results file that a later one (a build that
    did not remove it) would otherwise seem to have written."""
    run = res.run
    differences = []
    # shf records the nucleus's name beside its own program name; a per-row program its key.
    for name, recorded, shown in (("nucleus", run.nucleus or run.program, st.nucleus),
                                  ("force", run.force.name, st.force),
                                  ("coulomb", run.coulomb, st.coulomb),
                                  ("exchange", run.exchange, st.exchange), ("ndim", run.ndim, st.ndim),
                                  ("n", run.n, st.n), ("m", max(run.m, 0), st.m)):
        if recorded != shown:
            differences.append(f"{name} {recorded}, not {shown}")
    if not abs(run.b - st.b) <= 0.005 + 1e-9:  # the header prints b with two decimals
        differences.append(f"b {run.b:g}, not {st.b:g}")
    if (res.energy is not None and st.E is not None
            and not abs(res.energy.E - st.E) <= 1e-6):  # printed with eight decimals
        differences.append(f"E {res.energy.E:.8f}, not {st.E:.8f}")
    return "; ".join(differences) if differences else None


def _stop_message(files: RunFiles, errors: list[str]) -> Optional[str]:
    """What the run's saved output says: "ok" for a normal end, the stop message, "no message"
    when the standard output holds none (and the standard error none either), or None when
    neither stream was saved. A refused argument is reported on standard error."""
    message: Optional[str] = None
    if files.stdout is not None:
        try:
            message = read_stdout(files.stdout)
        except ResultFileError as e:
            errors.append(str(e))
    if message in (None, "no message") and files.stderr is not None:
        try:
            message = read_stderr(files.stderr) or message
        except ResultFileError as e:
            errors.append(str(e))
    return message


def summarize(files: RunFiles) -> tuple[dict[str, Any], list[str]]:
    """One summary row (SUMMARY_FIELDS -> value; None where not known) and the list of errors
    met (each names its file).

    The outcome: "ok" for a complete structure file with finite values (whatever its saved
    output says); for a run that stopped early the stop message of its saved standard output (or standard error), also when a value
    of its files did not fit its field; for a field printed as asterisks or NaN in a run that did
    not stop, that field and its line. A run that ended without a stop message (no saved output,
    or none in it) is reported as incomplete, saying what is missing, and counts as an error, as
    does a file that cannot be read and a run without its log file."""
    row: dict[str, Any] = {k: None for k in SUMMARY_FIELDS}
    row["file"] = files.name
    errors: list[str] = []

    res: Optional[Results] = None
    if files.results is not None:
        try:
            res = read_results(files.results)
        except ResultFileError as e:
            errors.append(str(e))
    st: Optional[Structure] = None
    notices: list[str] = []
    if files.structure is not None:
        try:
            st = read_structure(files.structure, partial=True)
        except ResultFileError as e:
            errors.append(str(e))
    if res is not None and st is not None:
        other = _other_run(res, st)
        if other is not None:  # never combine the files of two runs
            notices.append(f"{files.results}: written by another run than {files.structure} "
                           f"({other}); not used")
            res = None
    stop = _stop_message(files, errors)
    if stop in (None, "no message") and res is not None:
        stop = res.run.outcome  # the run's own record of how it ended
    stopped = stop not in (None, "ok", "no message")

    radius_problem: Optional[str] = None
    if st is not None:
        row.update(nucleus=st.nucleus, force=st.force, coulomb=st.coulomb, exchange=st.exchange,
                   ndim=st.ndim, b=st.b, n=st.n, m=st.m, occupation=st.occupation,
                   mesh=st.mesh or 1)
        if res is not None:  # the run's own Z and N: no need of the nucleus table
            row.update(Z=res.run.Z, N=res.run.N)
        else:
            try:
                row.update(Z=st.Z, N=st.N)
            except ResultFileError as e:
                errors.append(str(e))
        row.update(E_HF=st.E_HF, E_R=st.E_R, E=st.E, E_per_A=st.E_per_A, E_pair=st.E_pair,
                   pairing=st.pairing or "none")
        if st.complete and not errors:
            try:
                rad = radii(st, row["Z"], row["N"])
                row.update(r_p=rad.r_p, r_n=rad.r_n, r_m=rad.r_m, r_ch=rad.r_ch, skin=rad.skin)
            except ResultFileError as e:
                radius_problem = str(e)
            for kind, table in (("last_p", st.protons), ("last_n", st.neutrons)):
                last = table.last_occupied() if table is not None else None
                row[kind] = last[1] if last is not None else None
    elif res is not None:
        _fill_run(row, res)

    log: Optional[Log] = None
    if files.log is not None:
        try:
            log = read_log(files.log)
        except ResultFileError as e:
            errors.append(str(e))
    elif files.structure is not None and st is not None and st.complete and not stopped:
        notices.append(f"{files.structure}: no log file {files.structure.with_suffix('.log').name} "
                       "beside it")
    if log is not None:
        row["dE_basis"], row["dE_basis_5"] = last_changes(log.basis["E"])
        row["dE_rk"], row["dE_rk_5"] = last_changes(log.rk["E"])

    if res is not None:
        _fill_results(row, res, from_log=log is not None, from_profile=st is not None)

    if errors:
        row["outcome"] = "unreadable: " + errors[0]
    elif st is None and res is not None and res.run.outcome == "ok" and res.radii is not None:
        row["outcome"] = "ok"
    elif st is None:
        if stopped:
            row["outcome"] = stop
        else:
            row["outcome"] = "no structure file"
            errors.append(f"{files.name}: no structure file for this run")
    elif st.complete and radius_problem is None:
        row["outcome"] = "ok"
    elif stopped:
        row["outcome"] = stop
    elif radius_problem is not None:
        row["outcome"] = radius_problem
    elif isinstance(st.missing, ValueNotPrintable):
        row["outcome"] = f"not a number: {st.missing}"
    else:
        why = ("its standard output reports a normal end" if stop == "ok"
               else "its saved output holds no stop message" if stop == "no message"
               else "no saved standard output found")
        lacks = ("no level tables, no energy line, no profile" if st.neutrons is None
                 else "no energy line, no profile" if st.E_per_A is None else "no profile")
        row["outcome"] = f"incomplete: {st.missing} ({lacks}; {why})"
        errors.append(f"{st.missing} ({lacks}; {why})")
    if row["outcome"] != "ok":
        for k in ("r_p", "r_n", "r_m", "r_ch", "skin"):
            row[k] = None
    return add_experiment(row), errors + notices


def summary_rows(paths: Sequence[PathLike]) -> tuple[list[dict[str, Any]], list[str]]:
    """Summary rows of every run found among the paths (see find_runs), and all errors (a folder
    without any run is one)."""
    rows: list[dict[str, Any]] = []
    errors: list[str] = []
    for p in paths:
        if Path(p).is_dir() and not find_runs([p]):
            errors.append(f"{p}: nothing to summarise: no structure_*.txt and no saved standard "
                          "output in this folder")
    for files in find_runs(paths):
        try:
            row, errs = summarize(files)
        except Exception as e:  # noqa: BLE001 - one broken file costs its own row, not the table
            errors.append(f"{files.name}: cannot be summarised ({type(e).__name__}: {e}); skipped")
            continue
        rows.append(row)
        errors.extend(errs)
    derived.add_derived(rows)
    return rows, errors


# ---------------------------------------------------------------------------------------------
# Output formats

def _value(v: Any) -> Any:
    """A value as the formats write it: None for an unknown or non-finite number."""
    if isinstance(v, float) and not math.isfinite(v):
        return None
    if isinstance(v, np.generic):
        v = v.item()
        return None if isinstance(v, float) and not math.isfinite(v) else v
    return v


_TEXT_FORMATS: dict[str, str] = {
    "b": "{:.2f}", "E_HF": "{:.4f}", "E_R": "{:.4f}", "E": "{:.4f}", "E_per_A": "{:.4f}", "E_pair": "{:.4f}",
    "r_p": "{:.4f}", "r_n": "{:.4f}", "r_m": "{:.4f}", "r_ch": "{:.4f}", "skin": "{:.4f}",
    "last_p": "{:.3f}", "last_n": "{:.3f}",
    "dE_basis": "{:.1e}", "dE_basis_5": "{:.1e}", "dE_rk": "{:.1e}", "dE_rk_5": "{:.1e}",
    "B_exp": "{:.3f}", "E_minus_exp": "{:.3f}", "r_ch_exp": "{:.4f}", "r_ch_minus_exp": "{:.4f}",
    "E_functional": "{:.4f}", "E_ex": "{:.4f}", "Z_int": "{:.4f}", "N_int": "{:.4f}"}
_TEXT_FORMATS.update({name: "{:.3f}" for name, unit, _ in derived.FIELD_INFO if unit == "MeV"})


def format_text(rows: Sequence[dict[str, Any]], fields: Sequence[str] = SUMMARY_FIELDS) -> str:
    """Aligned text table of the given fields: numbers right-aligned, texts left-aligned, '-'
    where a value is not known; the file column shows the file name without its folder, a
    count of empty levels below occupied ones above zero and unbound occupied levels
    (occupied_bound "no!") are marked with '!', and a measured value that comes from an
    estimated mass ('#' in the mass table) with '#'."""
    cells = [list(fields)]
    for row in rows:
        line = []
        for k in fields:
            v = _value(row.get(k))
            if v is None:
                line.append("-")
            elif k == "file":
                line.append(Path(v).name)
            elif k == "converged":
                line.append("yes" if v else "no")
            elif k == "occupied_bound":
                line.append("yes" if v else "no!")
            elif k == "empty_below_occupied":
                line.append(f"{v}!" if v > 0 else f"{v}")
            else:
                line.append(_TEXT_FORMATS.get(k, "{}").format(v))
                if k in (row.get("exp_estimated") or "").split(","):
                    line[-1] += "#"  # from an estimated mass, marked as the evaluation marks it
        cells.append(line)
    widths = [max(len(c[i]) for c in cells) for i in range(len(fields))]
    left = {"file", "nucleus", "force", "outcome", "occupation", "exp_estimated"}
    out = []
    for c in cells:
        out.append("  ".join(s.ljust(w) if k in left else s.rjust(w)
                             for s, w, k in zip(c, widths, fields)).rstrip())
    return "\n".join(out) + "\n"


def format_csv(rows: Sequence[dict[str, Any]], fields: Sequence[str] = SUMMARY_FIELDS) -> str:
    """CSV with a header of the field names; numbers at full precision, empty where unknown."""
    buf = io.StringIO()
    w = csv.DictWriter(buf, fieldnames=list(fields), lineterminator="\n")
    w.writeheader()
    for row in rows:
        w.writerow({k: ("" if _value(row.get(k)) is None else _value(row[k])) for k in fields})
    return buf.getvalue()


def format_json(rows: Sequence[dict[str, Any]], fields: Sequence[str] = SUMMARY_FIELDS,
                units: bool = False) -> str:
    """JSON list of objects with the given fields (all of SUMMARY_FIELDS by default); with
    units=True (as shf-summary --json writes it) an object {"units": {field: unit}, "rows": [...]}.
    null where a value is unknown or not finite, so the text is strict JSON (never NaN or
    Infinity)."""
    listed = [{k: _value(row.get(k)) for k in fields} for row in rows]
    doc: Any = {"units": {k: FIELD_UNITS.get(k, "") for k in fields}, "rows": listed} if units else listed
    return json.dumps(doc, indent=1, allow_nan=False) + "\n"


def format_units(fields: Sequence[str] = SUMMARY_FIELDS) -> str:
    """Aligned table of the fields with their units ('-' where none) and meanings."""
    info = {name: (unit, meaning) for name, unit, meaning in FIELD_INFO}
    cells = [("field", "unit", "meaning")] + [(k, info[k][0] or "-", info[k][1]) for k in fields]
    w0, w1 = (max(len(c[i]) for c in cells) for i in (0, 1))
    return "".join(f"{a.ljust(w0)}  {b.ljust(w1)}  {c}\n" for a, b, c in cells)
