#!/usr/bin/python3
"""The table rows of a block's points, made while the points run (a helper process of
run_block.py): reads one finished point per line of standard input, as JSON
[folder name, folder, record], and writes its row to standard output as one line of JSON,
{"point": folder name, "row": {...}}, or {"point": ..., "error": "..."} when no row could be made
(the table then reads that point itself and reports what is wrong). Ends at the end of its input.

When the block is the whole grid, a last line {"collect": {"points": [...], "points_folder": ...,
"csv": ..., "json": ..., "figures": ..., "workers": ..., "pdf": ...}} asks it to write the table
and the figures as the rule `collect` would (collect.write_outputs), from the rows it has; it
answers {"rows_done": true} at once and {"collected": true} or {"collect_error": "..."} when
done. With --preload it loads matplotlib and
the figures while the first points run.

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
import threading
from pathlib import Path
from typing import Any

PR_SET_PDEATHSIG = 1


def main(argv: list[str]) -> int:
    p = argparse.ArgumentParser(prog="rows.py", description=__doc__.split("\n\n")[0])
    p.add_argument("--masses", default=None, metavar="FILE", help="mass table to compare with")
    p.add_argument("--preload", action="store_true",
                   help="load matplotlib and the figures now, for the table and figures at the end")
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
    preload = threading.Thread(target=_preload, daemon=True) if args.preload else None
    if preload is not None:
        preload.start()
    rows: dict[str, dict[str, Any]] = {}
    out = sys.stdout
    for line in sys.stdin:
        try:
            request = json.loads(line)
        except ValueError:
            continue
        if isinstance(request, dict) and "collect" in request:
            try:  # every row is out: the block writes its list while the table is made here
                out.write(json.dumps({"rows_done": True}) + "\n")
                out.flush()
            except (OSError, ValueError):
                pass
            if preload is not None:
                preload.join()
            found = _collect(request["collect"], rows)
        else:
            name, folder, record = request
            try:
                rows[name] = table.row(Point.from_folder(name), Path(folder), record)
                found = {"point": name, "row": rows[name]}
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


def _preload() -> None:
    import collect  # noqa: F401
    from figures import pyplot
    from shfresults import chains, plots  # noqa: F401

    pyplot()


def _collect(order: dict[str, Any], rows: dict[str, dict[str, Any]]) -> dict[str, Any]:
    """Write the table and the figures of the points named in `order`, in that order."""
    import collect
    from grid import Point

    try:
        collect.write_outputs([Point.from_folder(name) for name in order["points"]],
                              Path(order["points_folder"]), rows, Path(order["csv"]),
                              Path(order["json"]), Path(order["figures"]),
                              int(order.get("workers", 2)), bool(order.get("pdf", False)))
    except Exception as e:  # noqa: BLE001  (reported by the block, in one line)
        return {"collect_error": f"{type(e).__name__}: {e}"}
    return {"collected": True}


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
