#!/usr/bin/python3
"""The table rows of a block's points, made while the points run (a helper process of
run_block.py): reads one finished point per line of standard input, as JSON
[folder name, folder, record], and writes its row to standard output as one line of JSON,
{"point": folder name, "row": {...}}, or {"point": ..., "error": "..."} when no row could be made
(the table then reads that point itself and reports what is wrong). Ends at the end of its input.

Interruptions are the block's business: Ctrl-C and a hang-up reach the whole process group, and
this process then simply ends with its input, when the block ends (and at the latest with the
block's process, which it asks the kernel to be told of)."""

from __future__ import annotations

import argparse
import ctypes
import json
import os
import signal
import sys
from pathlib import Path

PR_SET_PDEATHSIG = 1


def main(argv: list[str]) -> int:
    p = argparse.ArgumentParser(prog="rows.py", description=__doc__.split("\n\n")[0])
    p.add_argument("--masses", default=None, metavar="FILE", help="mass table to compare with")
    args = p.parse_args(argv)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    except (OSError, AttributeError):
        pass
    import table
    from grid import Point

    if args.masses:
        table.shfresults.use_masses(args.masses)
    out = sys.stdout
    for line in sys.stdin:
        try:
            name, folder, record = json.loads(line)
        except ValueError:
            continue
        try:
            found = {"point": name, "row": table.row(Point.from_folder(name), Path(folder), record)}
        except Exception as e:  # noqa: BLE001  (the table reads this point itself)
            found = {"point": name, "error": f"{type(e).__name__}: {e}"}
        try:
            out.write(json.dumps(found) + "\n")
            out.flush()
        except (OSError, ValueError):  # the block has gone: nothing more to tell it
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, out.fileno())
            return 0
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
