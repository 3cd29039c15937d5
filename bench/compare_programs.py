#!/usr/bin/env python3
"""Wall time of pairs of runs of one build, the two runs of a pair taking turns run by run.

    bench/compare_programs.py BUILD_DIR [--runs N] [--set NAME ...]

Each pair is a run and the run it is measured against (a program against another, or a nucleus
against its closed-shell neighbour); every round runs each run of each pair once, in a fresh
temporary folder, so a slow or fast spell of the shared machine falls on both alike. Prints per pair
the medians and ranges and the ratio of the medians. The sets:
  shf        shf --nucleus Kilvo against the program Kilvo (the standard run), and the same on the
             straightforward path.
  chains     converged runs (--mesh 4, --tolerance 1e-6, SLy4 1 0, filling by energy) of open-shell
             isotopes of Ca, Zr, Sn and Pb against their closed-shell neighbours.
  pairing    converged paired runs of tin isotopes against the same runs filled by energy.
  broyden    converged runs of 16O, Kilvo, 208Pb (and 120Sn with --pairing gap) with linear and
             with Broyden mixing, against the standard run Kilvo SLy4 1 1 8 1.8 16 16.
"""

from __future__ import annotations

import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

STANDARD = ("SLy4", "1", "1", "8", "1.8", "16", "16")


@dataclass(frozen=True)
class Run:
    program: str
    args: tuple[str, ...]

    def text(self) -> str:
        return " ".join((self.program, *self.args))


@dataclass(frozen=True)
class Pair:
    name: str
    run: Run
    against: Run


def converged(nucleus: str, ndim: str, b: str) -> Run:
    return Run("shf", ("--nucleus", nucleus, "--occupation", "energy", "--mesh", "4", "--tolerance", "1e-6",
                       "SLy4", "1", "0", ndim, b, "100", "1000"))


def chain_pairs() -> list[Pair]:
    chains = [("40Ca", ("42Ca", "44Ca", "46Ca"), "10", "2.0"),
              ("90Zr", ("92Zr", "94Zr"), "12", "2.1"),
              ("132Sn", ("112Sn", "116Sn", "120Sn", "124Sn"), "12", "2.1"),
              ("208Pb", ("204Pb", "206Pb", "210Pb"), "14", "2.3")]
    return [Pair(f"{iso} / {magic}", converged(iso, ndim, b), converged(magic, ndim, b))
            for magic, isotopes, ndim, b in chains for iso in isotopes]


def pairing_pairs() -> list[Pair]:
    pairs = []
    for iso in ("116Sn", "119Sn", "120Sn", "124Sn"):
        for mode in ("gap", "G"):
            paired = Run("shf", ("--nucleus", iso, "--pairing", mode, "--mesh", "4", "--tolerance", "1e-6",
                                 "SLy4", "1", "0", "12", "2.1", "100", "1000"))
            pairs.append(Pair(f"{iso} --pairing {mode} / filling", paired, converged(iso, "12", "2.1")))
    return pairs


# The accurate settings of a converged run: the fine mesh and a tolerance of 1e-6 MeV.
ACCURATE = ("--mesh", "4", "--tolerance", "1e-6")


def broyden_pairs() -> list[Pair]:
    standard = Run("Kilvo", STANDARD)
    pairs = []
    for nucleus, ndim, b, extra in (("16O", "10", "2.0", ()), ("Kilvo", "12", "2.1", ()), ("208Pb", "14", "2.3", ()),
                                    ("120Sn", "12", "2.1", ("--pairing", "gap"))):
        for mixing in ("linear", "broyden"):
            run = Run("shf", ("--nucleus", nucleus, *extra, "--mixing", mixing, *ACCURATE,
                              "SLy4", "1", "0", ndim, b, "100", "1000"))
            pairs.append(Pair(f"{nucleus} {' '.join(extra)} {mixing} / standard".replace("  ", " "), run, standard))
    return pairs


SETS = {
    "shf": [Pair("shf --nucleus Kilvo / Kilvo", Run("shf", ("--nucleus", "Kilvo", *STANDARD)), Run("Kilvo", STANDARD)),
            Pair("shf_ref --nucleus Kilvo / Kilvo_ref", Run("shf_ref", ("--nucleus", "Kilvo", *STANDARD)),
                 Run("Kilvo_ref", STANDARD))],
    "chains": chain_pairs(),
    "pairing": pairing_pairs(),
    "broyden": broyden_pairs(),
}


def run_once(build: Path, run: Run) -> float:
    with tempfile.TemporaryDirectory(prefix="compare-programs-") as d:
        t0 = time.perf_counter()
        done = subprocess.run([str(build / run.program), *run.args], cwd=d, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        t = time.perf_counter() - t0
        if done.returncode != 0:
            raise RuntimeError(f"{run.text()}: exit status {done.returncode}")
        return t


def fmt(ts: list[float]) -> str:
    return f"{statistics.median(ts) * 1e3:.1f} ms [{min(ts) * 1e3:.1f}-{max(ts) * 1e3:.1f}]"


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build", type=Path, help="folder of the built programs")
    p.add_argument("--runs", type=int, default=9, help="rounds (default 9)")
    p.add_argument("--set", action="append", choices=sorted(SETS), default=[],
                   help="measure only these sets (default: all)")
    args = p.parse_args()
    build = args.build.resolve()
    pairs = [pair for name in (args.set or sorted(SETS)) for pair in SETS[name]]
    missing = sorted({r.program for pair in pairs for r in (pair.run, pair.against) if not (build / r.program).is_file()})
    if missing:
        print(f"compare_programs: {build}: no program {', '.join(missing)}", file=sys.stderr)
        return 1
    times: dict[tuple[str, int], list[float]] = {}
    try:
        for r in range(args.runs):
            for pair in pairs:
                for side, run in enumerate((pair.run, pair.against)):
                    times.setdefault((pair.name, side), []).append(run_once(build, run))
            print(f"round {r + 1} of {args.runs}", file=sys.stderr, flush=True)
    except (RuntimeError, OSError) as e:
        print(f"compare_programs: {e}", file=sys.stderr)
        return 1
    print("| pair | run | against | ratio (medians) |")
    print("|---|---|---|---|")
    for pair in pairs:
        a, b = times[(pair.name, 0)], times[(pair.name, 1)]
        print(f"| {pair.name} | {fmt(a)} | {fmt(b)} | {statistics.median(a) / statistics.median(b):.3f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
