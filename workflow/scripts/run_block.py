#!/usr/bin/python3
"""The points of one block of a scan, then the block's list (the job of the rule `block`).

The list is written only when every point of the block has its record. A signal (SIGINT from
Ctrl-C, SIGTERM from Snakemake or Slurm, SIGHUP) stops the block: no point starts any more, the
running programs get the signal, their points stay without a record, and the block ends by the
same signal without its list, so that the next run of the workflow runs it again. A point whose
program was ended by a signal while the block was not interrupted (a crash, a kill from outside)
stays without a record as well, and the block fails naming it.

While the points run, a helper process (rows.py) reads the files of every finished point into its
row of the scan's table (table.row); the list carries the rows, so that the table needs no second
reading of the points' files. A row that could not be made is left out (the table then reads
that point itself, and reports what is wrong).

The block's points are found from the grid (--grid, --batch, --block), as the workflow found
them, so that a block of any size fits on the job's command line; --digest checks that they are
the same. Point folder names given as arguments are run instead."""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import signal
import subprocess
import sys
import threading
from pathlib import Path
from typing import IO, Any, Optional

from grid import GridError, Point, blocks, expand, masses_file
from runner import Stop, run_block, signal_name, write_atomically

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
HERE = Path(__file__).resolve().parent


class RowReader:
    """The helper process that makes the table rows (rows.py): points go to it as they finish,
    rows come back on a thread of this process. It holds no lock or semaphore that an
    interruption could leave behind, and it ends with its input."""

    def __init__(self, masses: Optional[str], preload: bool = False) -> None:
        self.rows: dict[str, dict[str, Any]] = {}
        #: After finish(collect=...): None when the reader wrote the table and the figures, else
        #: why it did not ("" when it was not running any more).
        self.failed: Optional[str] = None
        self._answer: Optional[dict[str, Any]] = None
        self._rows_done = threading.Event()
        self._collecting = False
        self._lock = threading.Lock()
        self._proc: Optional[subprocess.Popen[str]] = None
        self._open = False
        try:
            self._proc = subprocess.Popen(
                [sys.executable, str(HERE / "rows.py"), *(["--masses", masses] if masses else []),
                 *(["--preload"] if preload else [])],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                text=True, bufsize=1)
        except OSError:
            self._rows_done.set()
            return
        self._open = True
        self._thread = threading.Thread(target=self._read, args=(self._proc.stdout,), daemon=True)
        self._thread.start()

    def _read(self, stream: IO[str]) -> None:
        for line in stream:
            try:
                found = json.loads(line)
            except ValueError:
                continue
            if isinstance(found, dict) and isinstance(found.get("row"), dict):
                self.rows[found["point"]] = found["row"]
            elif isinstance(found, dict) and ("collected" in found or "collect_error" in found):
                self._answer = found
            elif isinstance(found, dict) and found.get("rows_done"):
                self._rows_done.set()
        self._rows_done.set()  # the reader has ended

    def send(self, point: Point, folder: Path, record: dict[str, Any]) -> None:
        self._send(json.dumps([point.folder, str(folder), record]) + "\n")

    def _send(self, line: str) -> None:
        with self._lock:
            if not self._open or self._proc is None or self._proc.stdin is None:
                return
            try:
                self._proc.stdin.write(line)
            except (OSError, ValueError):  # the reader has gone: the table reads the point itself
                self._open = False

    def collect(self, collect: dict[str, Any]) -> dict[str, dict[str, Any]]:
        """Ask the reader for the table and the figures (see rows.py); returns every row made, as
        soon as the reader has made them all (it goes on with the table and figures; finish()
        waits for them)."""
        self._collecting = True
        self._send(json.dumps({"collect": collect}) + "\n")
        self._rows_done.wait()
        return dict(self.rows)

    def finish(self) -> dict[str, dict[str, Any]]:
        """Every row made, once the reader has read all points and written what collect() asked
        for (`failed` says how that went)."""
        collect = self._collecting
        if self._proc is not None:
            with self._lock:
                self._open = False
                try:
                    if self._proc.stdin is not None:
                        self._proc.stdin.close()
                except OSError:
                    pass
            self._thread.join()
            self._proc.wait()
        if collect:
            answer = self._answer or {"collect_error": ""}
            self.failed = answer.get("collect_error")
        return self.rows

    def stop(self) -> None:
        if self._proc is not None:
            self._proc.kill()
            self._proc.wait()


def checkout_masses(masses: Optional[str]) -> None:
    """Compare with this mass table in this process too."""
    if masses:
        from checkout import shfresults

        shfresults.use_masses(masses)


def main(argv: list[str]) -> int:
    p = argparse.ArgumentParser(prog="run_block.py", description=__doc__.split("\n\n")[0])
    p.add_argument("--programs", required=True, type=Path, help="folder of the built programs")
    p.add_argument("--points-folder", required=True, type=Path, help="folder of the points' folders")
    p.add_argument("--listing", required=True, type=Path, help="the block's list, written last")
    p.add_argument("--threads-per-run", type=int, default=1, help="OpenMP threads of one run")
    p.add_argument("--threads", type=int, default=1,
                   help="processors of the block: threads / threads-per-run runs at the same time")
    p.add_argument("--timeout", type=float, default=None, help="seconds a run may take")
    p.add_argument("--forces", default=None, metavar="FILE",
                   help="forces table passed to every run (--forces FILE)")
    p.add_argument("--grid", default=None, metavar="JSON",
                   help="the grid's keys: the block's points are those of --block among its points")
    p.add_argument("--batch", type=int, default=None, help="points per block of the grid")
    p.add_argument("--block", default=None, help="name of the block (with --grid and --batch)")
    p.add_argument("--digest", default=None,
                   help="SHA-1 of the block's point folders, one a line, as the workflow made them")
    p.add_argument("--table-csv", type=Path, default=None, metavar="CSV",
                   help="when the block is the whole grid: write the table (CSV) too")
    p.add_argument("--table-json", type=Path, default=None, metavar="JSON", help="... and as JSON")
    p.add_argument("--figures", type=Path, default=None, metavar="DIR", help="... and its figures")
    p.add_argument("--workers", type=int, default=2, help="processes drawing the figures")
    p.add_argument("--pdf", action="store_true", help="figures as PDF too")
    p.add_argument("points", nargs="*", metavar="POINT",
                   help="folder names of the points (instead of --grid)")
    args = p.parse_args(argv)
    try:
        if args.grid is not None:
            config = json.loads(args.grid)
            points = blocks(expand(config), args.batch).get(args.block, [])
            masses: Optional[str] = str(masses_file(config))
        else:
            points = [Point.from_folder(text) for text in args.points]
            masses = None
    except (GridError, ValueError) as e:
        p.error(str(e))
    if not points:
        p.error("no point to run")
    if args.digest is not None and \
            hashlib.sha1("\n".join(pt.folder for pt in points).encode()).hexdigest() != args.digest:
        p.error(f"the points of block {args.block} are not those the workflow gave it")
    collecting = args.table_csv is not None
    if collecting and (args.table_json is None or args.figures is None):
        p.error("--table-csv, --table-json and --figures go together")
    reader = RowReader(masses, preload=collecting)

    stop = Stop()
    for signum in SIGNALS:
        signal.signal(signum, lambda signum, frame: stop.interrupt(signum))
    try:
        result = run_block(args.programs, points, args.points_folder,
                           threads=args.threads_per_run, timeout=args.timeout,
                           side_by_side=max(1, args.threads // args.threads_per_run), stop=stop,
                           forces_file=args.forces, on_record=reader.send)
    except OSError as e:  # a folder that cannot be written, a program that cannot start
        stop.interrupt(signal.SIGTERM)
        reader.stop()
        print(f"run_block.py: {e.filename or ''}: {e.strerror or e}", file=sys.stderr)
        return 1
    if stop.signum is not None:
        reader.stop()
        print(f"run_block.py: {signal_name(stop.signum)}: {len(result.records)} of {len(points)} "
              f"points of {args.listing.stem} recorded; the {len(result.unfinished)} others run "
              "again next time", file=sys.stderr)
        sys.stderr.flush()
        # End by the same signal, as a program that does not catch it would.
        signal.signal(stop.signum, signal.SIG_DFL)
        os.kill(os.getpid(), stop.signum)
        return 128 + stop.signum
    if result.unfinished:
        reader.stop()
        for u in result.unfinished:
            why = f"ended by {signal_name(u.signum)}" if u.signum else "not started"
            print(f"run_block.py: {args.points_folder / u.point.folder}: {why}; no record, it runs "
                  "again next time", file=sys.stderr)
        return 1
    if collecting:  # the reader makes the table and figures while this writes the list
        rows = reader.collect({"points": [pt.folder for pt in points],
                               "points_folder": str(args.points_folder),
                               "csv": str(args.table_csv), "json": str(args.table_json),
                               "figures": str(args.figures), "workers": args.workers,
                               "pdf": args.pdf})
        write_listing(args.listing, result.records, rows)
        reader.finish()
    else:
        rows = reader.finish()
    if collecting and reader.failed == "":  # the reader did not get that far: do it here
        import collect

        checkout_masses(masses)
        collect.write_outputs(points, args.points_folder, rows, args.table_csv, args.table_json,
                              args.figures, args.workers, args.pdf)
    elif collecting and reader.failed is not None:
        print(f"run_block.py: the table and figures: {reader.failed}", file=sys.stderr)
        return 1
    if not collecting:
        write_listing(args.listing, result.records, rows)
    return 0


def write_listing(path: Path, records: list[dict[str, Any]], rows: dict[str, dict[str, Any]]) -> None:
    """The block's list: every point's outcome and row, one entry a line (by the C encoder: an
    indented list of 2000 rows takes a third of a second)."""
    listing = [{"point": r["point"], "run_outcome": r["run_outcome"], "ran": r["ran"],
                **({"row": rows[r["point"]]} if r["point"] in rows else {})} for r in records]
    path.parent.mkdir(parents=True, exist_ok=True)
    write_atomically(path, "[\n" + ",\n".join(json.dumps(e) for e in listing) + "\n]\n")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
