#!/usr/bin/python3
"""The table of a grid (CSV and JSON, a row per point in grid order) and its figures (the job of
the rule `collect`). Every output is written under a temporary name and renamed when complete.

The rows come from the blocks' lists (each block reads its points' files while they run); a point
whose list has no row is read here. When the whole grid is one block (on this machine, by
default) the block's own row reader writes the table and figures instead (`write_outputs`), with
matplotlib loaded while the points ran."""

from __future__ import annotations

import argparse
import json
import shutil
import signal
import sys
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path
from typing import Any, Optional, Sequence

import checkout
from grid import GridError, Point, expand, masses_file
from runner import write_atomically
from table import TableError, collect, listed_rows, to_csv, to_json


def write_outputs(points: Sequence[Point], points_folder: Path, known: dict[str, dict[str, Any]],
                  csv: Path, json_path: Path, figures: Path, workers: int = 2, pdf: bool = False,
                  pool: Optional[ProcessPoolExecutor] = None) -> None:
    """The table of the points (the rows in `known`, the others read from their folders) as CSV
    and JSON, and its figures, drawn on `workers` processes while the table is written."""
    from figures import draw, pyplot

    rows = collect(points, points_folder, pool, known)
    pyplot()
    from shfresults import chains, plots  # noqa: F401  (loaded before the drawing processes fork)
    part = figures.with_name(figures.name + ".part")
    shutil.rmtree(part, ignore_errors=True)

    def write_table() -> None:  # while the figures are drawn
        write_atomically(csv, to_csv(rows))
        write_atomically(json_path, to_json(rows))

    draw(rows, part, workers, pdf=pdf, meanwhile=write_table)
    shutil.rmtree(figures, ignore_errors=True)
    part.rename(figures)


def main(argv: list[str]) -> int:
    p = argparse.ArgumentParser(prog="collect.py", description=__doc__.split("\n\n")[0])
    p.add_argument("--points-folder", required=True, type=Path, help="folder of the points' folders")
    p.add_argument("--grid", required=True, help="the grid's keys as JSON")
    p.add_argument("--csv", required=True, type=Path, help="the table as CSV")
    p.add_argument("--json", required=True, type=Path, help="the table as JSON")
    p.add_argument("--figures", required=True, type=Path, help="folder of the figures")
    p.add_argument("--workers", type=int, default=1,
                   help="processes reading the points and drawing the figures")
    p.add_argument("--blocks", nargs="*", type=Path, default=[], metavar="LIST",
                   help="the blocks' lists, with the rows of their points")
    p.add_argument("--pdf", action="store_true", help="figures as PDF too (default: PNG only)")
    args = p.parse_args(argv)
    # Interrupted, the collection just ends (every output is written whole or not at all).
    for signum in (signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, signal.SIG_DFL)
    try:
        config = json.loads(args.grid)
        points = expand(config)
        checkout.shfresults.use_masses(masses_file(config))
        known = listed_rows(args.blocks)
    except (GridError, TableError, ValueError) as e:
        print(f"collect.py: {e}", file=sys.stderr)
        return 1
    # Points without a row are read on `workers` processes.
    with ProcessPoolExecutor(max_workers=max(1, args.workers)) as pool:
        try:
            write_outputs(points, args.points_folder, known, args.csv, args.json, args.figures,
                          args.workers, args.pdf, pool if args.workers > 1 else None)
        except (GridError, TableError, ValueError) as e:
            print(f"collect.py: {e}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
