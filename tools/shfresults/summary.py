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

from .reader import (Log, PathLike, ResultFileError, Structure, read_log, read_stdout,
                     read_structure)

# Charge radius from the point-proton radius: r_ch^2 = r_p^2 + R_P^2 + (N/Z) R2_N + DARWIN_FOLDY.
#: Proton rms charge radius [fm], CODATA 2018 recommended value 0.8414(19) fm.
PROTON_CHARGE_RADIUS = 0.8414
#: Neutron mean-square charge radius [fm^2], CODATA 2018 recommended value -0.1161(22) fm^2.
NEUTRON_MS_CHARGE_RADIUS = -0.1161
#: Darwin-Foldy term 3/4 (hbar / m_p c)^2 [fm^2] (0.75 * 0.2103^2 fm^2).
DARWIN_FOLDY = 0.033

#: Field names of a summary row, in output order.
SUMMARY_FIELDS: tuple[str, ...] = (
    "file", "nucleus", "Z", "N", "force", "coulomb", "exchange", "ndim", "b", "n", "m",
    "E_HF", "E_R", "E", "E_per_A", "r_p", "r_n", "r_m", "r_ch", "skin", "last_p", "last_n",
    "dE_basis", "dE_basis_5", "dE_rk", "dE_rk_5", "outcome")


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


@dataclass
class Radii:
    """Point rms radii of protons, neutrons and matter, the charge radius and the skin [fm]."""

    r_p: float
    r_n: float
    r_m: float
    r_ch: float
    skin: float


def charge_radius(r_p: float, Z: int, N: int) -> float:
    """Charge radius [fm] from the point-proton rms radius: proton size, neutron size (N/Z
    times the neutron's mean-square charge radius) and the Darwin-Foldy term."""
    return math.sqrt(r_p**2 + PROTON_CHARGE_RADIUS**2 + NEUTRON_MS_CHARGE_RADIUS * N / Z + DARWIN_FOLDY)


def radii(structure: Structure) -> Radii:
    """Radii of a complete structure file's profile."""
    prof = structure.profile
    if prof is None:
        raise ResultFileError(structure.path, None, "no radial profile (the run stopped early)")
    r_p = rms_radius(prof["r"], prof["rho_p"])
    r_n = rms_radius(prof["r"], prof["rho_n"])
    r_m = rms_radius(prof["r"], prof["rho"])
    return Radii(r_p, r_n, r_m, charge_radius(r_p, structure.Z, structure.N), r_n - r_p)


# ---------------------------------------------------------------------------------------------
# Convergence of a stage


def last_changes(energies: np.ndarray) -> tuple[Optional[float], Optional[float]]:
    """(E[-1] - E[-2], the largest |change| among the last five changes) of one stage's total
    energies, rounded to the log's 1e-8 MeV; None where the stage has fewer than two iterations."""
    e = np.asarray(energies, dtype=float)
    if e.size < 2:
        return None, None
    d = np.round(np.diff(e), 8)  # the log prints 8 decimals: remove the noise of the subtraction
    return float(d[-1]), float(np.max(np.abs(d[-5:])))


# ---------------------------------------------------------------------------------------------
# Finding the files of one run


@dataclass
class RunFiles:
    """The files of one run: structure file, log file, saved standard output (each may be None)."""

    structure: Optional[Path]
    log: Optional[Path]
    stdout: Optional[Path]

    @property
    def name(self) -> str:
        f = self.structure or self.log or self.stdout
        return str(f)


_STDOUT_SUFFIXES = (".stdout", ".out")


def _stem(p: Path) -> Path:
    return p.with_suffix("") if p.suffix in (".txt", ".log") + _STDOUT_SUFFIXES else p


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
    a file named "stdout" or the only *.stdout) are found beside it."""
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
                else "stdout" if p.suffix in _STDOUT_SUFFIXES or p.name == "stdout"
                else "structure")
        key = _stem(p)
        if kind == "stdout" and not key.with_suffix(".txt").is_file():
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
        runs.append(RunFiles(s, log, out))
    return runs


# ---------------------------------------------------------------------------------------------
# Summary rows


def summarize(files: RunFiles) -> tuple[dict[str, Any], list[str]]:
    """One summary row (SUMMARY_FIELDS -> value; None where not known) and the list of errors
    met (each names its file). A run that stopped early is reported with the message of its saved
    standard output as `outcome` and no error; without that file its outcome says what is missing
    and counts as an error."""
    row: dict[str, Any] = {k: None for k in SUMMARY_FIELDS}
    row["file"] = files.name
    errors: list[str] = []

    st: Optional[Structure] = None
    if files.structure is not None:
        try:
            st = read_structure(files.structure, partial=True)
        except ResultFileError as e:
            errors.append(str(e))
    outcome_msg: Optional[str] = None
    if files.stdout is not None:
        try:
            outcome_msg = read_stdout(files.stdout)
        except ResultFileError as e:
            errors.append(str(e))

    if st is not None:
        row.update(nucleus=st.nucleus, force=st.force, coulomb=st.coulomb, exchange=st.exchange,
                   ndim=st.ndim, b=st.b, n=st.n, m=st.m)
        try:
            row.update(Z=st.Z, N=st.N)
        except ResultFileError as e:
            errors.append(str(e))
        row.update(E_HF=st.E_HF, E_R=st.E_R, E=st.E, E_per_A=st.E_per_A)
        if st.complete and not errors:
            rad = radii(st)
            row.update(r_p=rad.r_p, r_n=rad.r_n, r_m=rad.r_m, r_ch=rad.r_ch, skin=rad.skin)
            for kind, table in (("last_p", st.protons), ("last_n", st.neutrons)):
                last = table.last_occupied() if table is not None else None
                row[kind] = last[1] if last is not None else None

    log: Optional[Log] = None
    if files.log is not None:
        try:
            log = read_log(files.log)
        except ResultFileError as e:
            errors.append(str(e))
    if log is not None:
        row["dE_basis"], row["dE_basis_5"] = last_changes(log.basis["E"])
        row["dE_rk"], row["dE_rk_5"] = last_changes(log.rk["E"])

    if errors:
        row["outcome"] = "unreadable: " + errors[0]
    elif st is None:
        if outcome_msg in (None, "ok"):
            row["outcome"] = "no structure file"
            errors.append(f"{files.name}: no structure file for this run")
        else:
            row["outcome"] = outcome_msg
    elif st.complete:
        row["outcome"] = "ok"
    elif outcome_msg is not None and outcome_msg != "ok":
        row["outcome"] = outcome_msg
    else:
        why = ("its standard output reports a normal end" if outcome_msg == "ok"
               else "no saved standard output found")
        row["outcome"] = f"incomplete: {st.missing} ({why})"
        errors.append(f"{st.missing} ({why})")
    return row, errors


def summary_rows(paths: Sequence[PathLike]) -> tuple[list[dict[str, Any]], list[str]]:
    """Summary rows of every run found among the paths (see find_runs), and all errors."""
    rows, errors = [], []
    for files in find_runs(paths):
        row, errs = summarize(files)
        rows.append(row)
        errors.extend(errs)
    return rows, errors


# ---------------------------------------------------------------------------------------------
# Output formats

_TEXT_FORMATS: dict[str, str] = {
    "b": "{:.2f}", "E_HF": "{:.4f}", "E_R": "{:.4f}", "E": "{:.4f}", "E_per_A": "{:.4f}",
    "r_p": "{:.4f}", "r_n": "{:.4f}", "r_m": "{:.4f}", "r_ch": "{:.4f}", "skin": "{:.4f}",
    "last_p": "{:.3f}", "last_n": "{:.3f}",
    "dE_basis": "{:.1e}", "dE_basis_5": "{:.1e}", "dE_rk": "{:.1e}", "dE_rk_5": "{:.1e}"}


def format_text(rows: Sequence[dict[str, Any]], fields: Sequence[str] = SUMMARY_FIELDS) -> str:
    """Aligned text table of the given fields: numbers right-aligned, texts left-aligned, '-'
    where a value is not known; the file column shows the file name without its folder."""
    cells = [list(fields)]
    for row in rows:
        line = []
        for k in fields:
            v = row.get(k)
            if v is None:
                line.append("-")
            elif k == "file":
                line.append(Path(v).name)
            else:
                line.append(_TEXT_FORMATS.get(k, "{}").format(v))
        cells.append(line)
    widths = [max(len(c[i]) for c in cells) for i in range(len(fields))]
    left = {"file", "nucleus", "force", "outcome"}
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
        w.writerow({k: ("" if row.get(k) is None else row[k]) for k in fields})
    return buf.getvalue()


def format_json(rows: Sequence[dict[str, Any]], fields: Sequence[str] = SUMMARY_FIELDS) -> str:
    """JSON list of objects with the given keys (all of SUMMARY_FIELDS by default); null where
    unknown."""
    return json.dumps([{k: row.get(k) for k in fields} for row in rows], indent=1) + "\n"
