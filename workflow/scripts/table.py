"""One table for a whole grid: a row per point with the summary's fields and the run's outcome.

The numbers come from the result tools' summary (shfresults.summarize, as in shf-summary), one
row per point from the files its record lists (structure file, log, results file, standard
output and error); the run records add what the files cannot tell: the exit status, and what
stopped a run that did not end normally (its message, also when it wrote no structure file at all
or one with fields the summary cannot read). The observables of neighbouring nuclei (separation
energies, staggering) are added over the whole table (shfresults.derived), as shf-summary adds
them over the runs it is given.
"""

from __future__ import annotations

import json
import re
from concurrent.futures import Executor
from pathlib import Path
from typing import Any, Optional, Sequence

from checkout import shfresults
from grid import Point
from runner import RECORD

# Columns before and after the summary's own fields.
LEAD = ["point"]
TAIL = ["mesh", "tolerance", "iterations_basis", "iterations_rk", "converged", "status"]
# " <stage> stopped after <done> of <count> iterations: [not ]converged to <tol> MeV", printed
# for each stage by a run with a tolerance; the oscillator-basis stage first.
_STOPPED = re.compile(r"^ *(?P<stage>.*?) stopped after (?P<done>[0-9]+) of [0-9]+ iterations: "
                      r"(?P<not>not )?converged to ", re.M)
# Point parameters, as the summary names and types them, for rows without a structure file.
PARAMETERS = {"nucleus": str, "force": str, "coulomb": int, "exchange": int, "ndim": int,
              "b": float, "n": int, "m": int, "occupation": str}


class TableError(RuntimeError):
    pass


def _run_files(folder: Path, record: dict[str, Any]) -> "shfresults.RunFiles":
    names = set(record.get("files", []))
    structures = sorted(f for f in names if f.startswith("structure_") and f.endswith(".txt"))
    structure = folder / structures[0] if len(structures) == 1 else None
    def beside(suffix: str) -> Optional[Path]:
        return structure.with_suffix(suffix) if structure is not None and \
            structure.with_suffix(suffix).name in names else None

    stdout = folder / "stdout" if "stdout" in names else None
    stderr = folder / "stderr" if "stderr" in names else None
    return shfresults.RunFiles(structure, beside(".log"), stdout, stderr, beside(".json"))


def row(point: Point, folder: Path, record: dict[str, Any]) -> dict[str, Any]:
    """The table's row of one point."""
    files = _run_files(folder, record)
    if files.structure is None:
        found = {k: None for k in shfresults.SUMMARY_FIELDS}
        found.update({k: cast(getattr(point, k)) for k, cast in PARAMETERS.items()})
        found["outcome"] = record["run_outcome"]
    else:
        found, _ = shfresults.summarize(files)
        if record["run_outcome"] != "ok":
            # A run that stopped: what stopped it, as the run's own record states it.
            found["outcome"] = record["run_outcome"]
    stop = stopping(point, folder, record)
    if found.get("converged") is not None:  # the run's own record of it, in its results file
        stop["converged"] = found["converged"]
    return {"point": point.folder, **found, **stop, "status": record["status"]}


def stopping(point: Point, folder: Path, record: dict[str, Any]) -> dict[str, Any]:
    """The point's mesh and tolerance, and with a tolerance the iterations each stage ran and
    whether both stopped by it as its standard output says (converged; false when a stage
    reached its count first, None when the run did not report both stages; `row` takes the
    results file's value instead where there is one)."""
    found: dict[str, Any] = {"mesh": int(point.mesh),
                             "tolerance": float(point.tolerance) if point.tolerance else None,
                             "iterations_basis": None, "iterations_rk": None, "converged": None}
    if not point.tolerance or "stdout" not in record.get("files", []):
        return found
    try:
        text = (folder / "stdout").read_text(errors="replace")
    except OSError:
        return found
    stages = list(_STOPPED.finditer(text))
    if len(stages) >= 1:
        found["iterations_basis"] = int(stages[0]["done"])
    if len(stages) >= 2:
        found["iterations_rk"] = int(stages[1]["done"])
        found["converged"] = not any(s["not"] for s in stages[:2])
    return found


def _row(args: tuple[Point, Path, dict[str, Any]]) -> dict[str, Any]:
    return row(*args)


def listed_rows(listings: Sequence[Path]) -> dict[str, dict[str, Any]]:
    """The rows that the blocks made while their points ran (point folder -> row), from the
    blocks' lists."""
    found: dict[str, dict[str, Any]] = {}
    for path in listings:
        try:
            entries = json.loads(path.read_text())
        except (OSError, ValueError) as e:
            raise TableError(f"{path}: not a block list ({e})") from None
        for entry in entries if isinstance(entries, list) else []:
            if isinstance(entry, dict) and isinstance(entry.get("row"), dict):
                found[entry["point"]] = entry["row"]
    return found


def collect(points: Sequence[Point], points_folder: Path, pool: Optional[Executor] = None,
            known: Optional[dict[str, dict[str, Any]]] = None) -> list[dict[str, Any]]:
    """The table's rows, in the order of the points: those in `known` (point folder -> row) as
    they are, the others read from the points' files (on the processes of `pool` if given); then
    the observables of neighbouring nuclei over all of them."""
    known = known or {}
    jobs: list[tuple[Point, Path, dict[str, Any]]] = []
    for point in points:
        if point.folder in known:
            continue
        path = points_folder / point.folder / RECORD
        try:
            jobs.append((point, path.parent, json.loads(path.read_text())))
        except (OSError, ValueError) as e:
            raise TableError(f"{path}: no run record ({e})") from None
    if pool is None or len(jobs) < 16:
        read = [row(*job) for job in jobs]
    else:
        read = list(pool.map(_row, jobs, chunksize=max(1, len(jobs) // 8)))
    made = dict(zip((job[0].folder for job in jobs), read))
    rows = [known[p.folder] if p.folder in known else made[p.folder] for p in points]
    shfresults.derived.add_derived(rows)
    return rows


def columns(table: Sequence[dict[str, Any]]) -> list[str]:
    names = list(LEAD)
    for r in table:
        names += [k for k in r if k not in names and k not in TAIL]
    return names + TAIL


def to_csv(table: Sequence[dict[str, Any]], fields: Optional[Sequence[str]] = None) -> str:
    return shfresults.format_csv(table, fields or columns(table))


def to_json(table: Sequence[dict[str, Any]], fields: Optional[Sequence[str]] = None) -> str:
    """The table as a JSON list of objects, one row a line (the values as shf-summary --json
    writes them: null where unknown or not finite)."""
    names = list(fields or columns(table))
    value = shfresults.summary._value
    lines = [json.dumps({k: value(r.get(k)) for k in names}, allow_nan=False) for r in table]
    return "[\n" + ",\n".join(lines) + "\n]\n"
