#!/usr/bin/env python3
"""Wall time of the same runs by the programs of two builds, the builds taking turns run by run.

    bench/compare_builds.py OLD_DIR NEW_DIR [--runs N] [--case NAME ...]

Each case is a program and its arguments (and optional environment); every round runs each case
once with the old and once with the new program, in a fresh temporary folder, so a slow or fast
spell of the machine falls on both alike. Prints per case the median and range of both and the
ratio new/old of the medians. A case whose program is missing in a build is skipped.
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path


@dataclass(frozen=True)
class Case:
    name: str
    program: str
    args: tuple[str, ...]
    env: dict[str, str] = field(default_factory=dict)


CASES = [
    Case("standard", "Kilvo", ("SLy4", "1", "1", "8", "1.8", "16", "16")),
    Case("standard, 1 thread", "Kilvo", ("SLy4", "1", "1", "8", "1.8", "16", "16"), {"OMP_NUM_THREADS": "1"}),
    Case("converged", "Kilvo", ("SLy4", "1", "0", "8", "1.8", "30", "200")),
    Case("ndim 16", "Kilvo", ("SLy4", "1", "1", "16", "1.8", "16", "16")),
    Case("208Pb 14 2.3 16 16", "208Pb", ("SLy4", "1", "1", "14", "2.3", "16", "16")),
]


def run_once(exe: Path, case: Case) -> float:
    with tempfile.TemporaryDirectory(prefix="compare-builds-") as d:
        env = {**os.environ, **case.env}
        t0 = time.perf_counter()
        done = subprocess.run([str(exe), *case.args], cwd=d, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        t = time.perf_counter() - t0
        if done.returncode != 0:
            raise RuntimeError(f"{exe} {' '.join(case.args)}: exit status {done.returncode}")
        return t


def fmt(ts: list[float]) -> str:
    return f"{statistics.median(ts) * 1e3:.1f} ms [{min(ts) * 1e3:.1f}-{max(ts) * 1e3:.1f}]"


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("old", type=Path, help="folder of the old build's programs")
    p.add_argument("new", type=Path, help="folder of the new build's programs")
    p.add_argument("--runs", type=int, default=15, help="rounds (default 15)")
    p.add_argument("--case", action="append", default=[], help="run only the cases of these names")
    args = p.parse_args()
    args.old, args.new = args.old.resolve(), args.new.resolve()
    cases = [c for c in CASES if not args.case or c.name in args.case]
    cases = [c for c in cases if (args.old / c.program).is_file() and (args.new / c.program).is_file()]
    if not cases:
        print("compare_builds: no case has its program in both builds", file=sys.stderr)
        return 1
    times: dict[tuple[str, str], list[float]] = {}
    try:
        for r in range(args.runs):
            for c in cases:
                for side, folder in (("old", args.old), ("new", args.new)):
                    times.setdefault((c.name, side), []).append(run_once(folder / c.program, c))
            print(f"round {r + 1} of {args.runs}", file=sys.stderr, flush=True)
    except (RuntimeError, OSError) as e:
        print(f"compare_builds: {e}", file=sys.stderr)
        return 1
    print("| case | old | new | new / old (medians) |")
    print("|---|---|---|---|")
    for c in cases:
        old, new = times[(c.name, "old")], times[(c.name, "new")]
        print(f"| {c.name} | {fmt(old)} | {fmt(new)} | {statistics.median(new) / statistics.median(old):.3f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
