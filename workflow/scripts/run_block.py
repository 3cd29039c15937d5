#!/usr/bin/python3
"""The points of one block of a scan, then the block's list (the job of the rule `block`).

The list is written only when every point of the block has its record. A signal (SIGINT from
Ctrl-C, SIGTERM from Snakemake or Slurm, SIGHUP) stops the block: no point starts any more, the
running programs get the signal, their points stay without a record, and the block ends by the
same signal without its list, so that the next run of the workflow runs it again. A point whose
program was ended by a signal while the block was not interrupted (a crash, a kill from outside)
stays without a record as well, and the block fails naming it.

While the points run, a helper process reads the files of every finished point into its row of
the scan's table (table.row); the list carries the rows, so that the table needs no second
reading of the points' files. A row that could not be made is left out (the table then reads
that point itself, and reports what is wrong)."""

from __future__ import annotations

import argparse
import ctypes
import json
import multiprocessing
import os
import signal
import sys
from concurrent.futures import Future, ProcessPoolExecutor
from pathlib import Path
from typing import Any, Optional

from grid import GridError, Point
from runner import Stop, run_block, signal_name, write_atomically

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
PR_SET_PDEATHSIG = 1


def _reader_start() -> None:
    """The row reader: interruptions are the block's business; it ends when the block ends."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    except (OSError, AttributeError):
        pass
    import table  # noqa: F401  (the result tools and numpy, loaded while the first points run)


def _row(point: Point, folder: Path, record: dict[str, Any]) -> dict[str, Any]:
    import table

    return table.row(point, folder, record)


def _reader() -> Optional[ProcessPoolExecutor]:
    """A process for the rows, started now (a new Python, so that it is not taken for the
    block's own process); it loads the result tools while the first points run."""
    try:
        pool = ProcessPoolExecutor(max_workers=1, mp_context=multiprocessing.get_context("spawn"),
                                   initializer=_reader_start)
        pool.submit(int)
        return pool
    except (OSError, RuntimeError):
        return None


def _stop_reader(pool: Optional[ProcessPoolExecutor]) -> None:
    if pool is not None:
        for proc in list(getattr(pool, "_processes", {}).values()):
            proc.kill()
        pool.shutdown(wait=False, cancel_futures=True)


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
    p.add_argument("points", nargs="+", metavar="POINT", help="folder names of the points")
    args = p.parse_args(argv)
    try:
        points = [Point.from_folder(text) for text in args.points]
    except GridError as e:
        p.error(str(e))

    reader = _reader()
    rows: dict[str, Future[dict[str, Any]]] = {}

    def read_row(point: Point, folder: Path, record: dict[str, Any]) -> None:
        if reader is not None:
            try:
                rows[point.folder] = reader.submit(_row, point, folder, record)
            except RuntimeError:  # the reader has gone: the table reads the point itself
                pass

    stop = Stop()
    for signum in SIGNALS:
        signal.signal(signum, lambda signum, frame: stop.interrupt(signum))
    try:
        result = run_block(args.programs, points, args.points_folder,
                           threads=args.threads_per_run, timeout=args.timeout,
                           side_by_side=max(1, args.threads // args.threads_per_run), stop=stop,
                           forces_file=args.forces, on_record=read_row)
    except OSError as e:  # a folder that cannot be written, a program that cannot start
        stop.interrupt(signal.SIGTERM)
        _stop_reader(reader)
        print(f"run_block.py: {e.filename or ''}: {e.strerror or e}", file=sys.stderr)
        return 1
    if stop.signum is not None:
        _stop_reader(reader)
        print(f"run_block.py: {signal_name(stop.signum)}: {len(result.records)} of {len(points)} "
              f"points of {args.listing.stem} recorded; the {len(result.unfinished)} others run "
              "again next time", file=sys.stderr)
        sys.stderr.flush()
        # End by the same signal, as a program that does not catch it would.
        signal.signal(stop.signum, signal.SIG_DFL)
        os.kill(os.getpid(), stop.signum)
        return 128 + stop.signum
    if result.unfinished:
        _stop_reader(reader)
        for u in result.unfinished:
            why = f"ended by {signal_name(u.signum)}" if u.signum else "not started"
            print(f"run_block.py: {args.points_folder / u.point.folder}: {why}; no record, it runs "
                  "again next time", file=sys.stderr)
        return 1
    listing = [{"point": r["point"], "run_outcome": r["run_outcome"], "ran": r["ran"],
                **_finished_row(rows.get(r["point"]))} for r in result.records]
    if reader is not None:
        reader.shutdown()
    args.listing.parent.mkdir(parents=True, exist_ok=True)
    write_atomically(args.listing, json.dumps(listing, indent=1) + "\n")
    return 0


def _finished_row(future: Optional[Future[dict[str, Any]]]) -> dict[str, Any]:
    try:
        return {"row": future.result()} if future is not None else {}
    except Exception:  # noqa: BLE001  (the table reads this point itself and says what is wrong)
        return {}


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
