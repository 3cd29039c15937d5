"""One table for a whole grid: a row per point with the summary's fields and the run's outcome.

The numbers come from tools/shf-summary (run once over all structure files, each path its own
argument); the run records of the points add what the files cannot tell: the exit status, and what
stopped a run that did not end normally (its message, also when it wrote no structure file at all
or one with fields the summary cannot read).
"""

from __future__ import annotations

import csv
import io
import json
import subprocess
import sys
from pathlib import Path
from typing import Any, Optional, Sequence

from grid import Point
from runner import RECORD

# Columns before and after the summary's own fields.
LEAD = ["point"]
TAIL = ["status"]
# Point parameters, as the summary names and types them, for rows without a summary.
PARAMETERS = {"nucleus": str, "force": str, "coulomb": int, "exchange": int, "ndim": int,
              "b": float, "n": int, "m": int}
CHUNK = 400  # structure files per summary call, to stay far below the argument-length limit


class TableError(RuntimeError):
    pass


def _summary(summary: Path, files: Sequence[str]) -> tuple[dict[str, dict[str, Any]], list[str]]:
    """Rows of the summary by file, and its error lines."""
    rows: dict[str, dict[str, Any]] = {}
    errors: list[str] = []
    for start in range(0, len(files), CHUNK):
        chunk = list(files[start:start + CHUNK])
        proc = subprocess.run([sys.executable, str(summary), "--json", *chunk],
                              capture_output=True, text=True, check=False)
        try:
            found = json.loads(proc.stdout) if proc.stdout.strip() else []
        except ValueError:
            raise TableError(f"{summary}: output is not JSON: {proc.stderr.strip()}") from None
        if proc.returncode != 0 and not found and not proc.stderr.strip():
            raise TableError(f"{summary}: exit status {proc.returncode}, no output")
        for row in found:
            rows[str(row["file"])] = row
        errors += [ln for ln in proc.stderr.splitlines() if ln.strip()]
    return rows, errors


def _structure_file(folder: Path, record: dict[str, Any]) -> Optional[str]:
    names = [f for f in record.get("files", []) if f.startswith("structure_") and f.endswith(".txt")]
    return str(folder / names[0]) if len(names) == 1 else None


def collect(points: Sequence[Point], points_folder: Path, summary: Path) -> list[dict[str, Any]]:
    """The table's rows, in the order of the points."""
    records = []
    for point in points:
        path = points_folder / point.folder / RECORD
        try:
            records.append(json.loads(path.read_text()))
        except (OSError, ValueError) as e:
            raise TableError(f"{path}: no run record ({e})") from None
    files = [_structure_file(points_folder / p.folder, r) for p, r in zip(points, records)]
    rows, errors = _summary(summary, [f for f in files if f is not None])
    fields: list[str] = []
    for row in rows.values():
        fields += [k for k in row if k not in fields]
    table = []
    for point, record, file in zip(points, records, files):
        row = rows.get(file) if file is not None else None
        if row is None:
            row = {k: (None if k != "file" else file) for k in fields}
            row.update({k: cast(getattr(point, k)) for k, cast in PARAMETERS.items()})
            why = [e for e in errors if file is not None and file in e]
            row["outcome"] = record["run_outcome"] if record["run_outcome"] != "ok" or not why \
                else why[0]
        elif record["run_outcome"] != "ok":
            # A run that stopped: what stopped it, as the run's own record states it.
            row = {**row, "outcome": record["run_outcome"]}
        table.append({"point": point.folder, **row, "status": record["status"]})
    return table


def columns(table: Sequence[dict[str, Any]]) -> list[str]:
    names: list[str] = []
    for row in table:
        names += [k for k in row if k not in names]
    return names


def to_csv(table: Sequence[dict[str, Any]]) -> str:
    out = io.StringIO()
    writer = csv.DictWriter(out, fieldnames=columns(table), lineterminator="\n")
    writer.writeheader()
    for row in table:
        writer.writerow({k: ("" if v is None else v) for k, v in row.items()})
    return out.getvalue()


def to_json(table: Sequence[dict[str, Any]]) -> str:
    return json.dumps(list(table), indent=1) + "\n"
