#!/usr/bin/python3
"""Every program of the nucleus table run to convergence with SLy4, with the Coulomb exchange term
(1 1) and without it (1 0), at its suggested ndim and b: 30 oscillator-basis and 400 Runge-Kutta
iterations. Writes into OUT: one folder per run (its files and saved standard output and error),
table.csv and table.json (shf-summary), the figures across nuclei (shf-plot) and
against_experiment.md, the table of docs/validation.md's section "The energies of the table against
experiment"."""

from __future__ import annotations

import argparse
import json
import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Any, Optional

TOOLS = Path(__file__).resolve().parent

#: Suggested ndim and b [fm] of every program (README, Programs).
SUGGESTED: dict[str, tuple[int, float]] = {
    **{k: (10, 2.0) for k in ("12C", "14C", "16O", "28Si", "30Si", "32S", "36S", "40Ca")},
    **{k: (12, 2.1) for k in ("48Ca", "56Ni", "60Ni", "62Ni", "72Ge", "90Zr", "Kilvo", "Zemra")},
    **{k: (14, 2.3) for k in ("138Ba", "168Er", "174Yb", "208Pb")},
}
SWITCHES = (("1", "1"), ("1", "0"))
N_BASIS, M_RK = 30, 400


def run_one(program: Path, folder: Path, args: list[str]) -> int:
    """Run one program in its own (emptied) folder on one thread, saving both streams."""
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    with open(folder / "stdout", "w") as out, open(folder / "stderr", "w") as err:
        return subprocess.run([str(program), *args], cwd=folder, stdout=out, stderr=err,
                              stdin=subprocess.DEVNULL, env=dict(os.environ, OMP_NUM_THREADS="1"),
                              check=False).returncode


def _f(v: Optional[float], fmt: str) -> str:
    return "" if v is None else fmt.format(v)


def _minus_exp(row: dict[str, Any], energy: str) -> Optional[float]:
    """The row's `energy` (E_functional or E) minus the measured energy -B_exp; None where either
    is missing."""
    e, b = row.get(energy), row.get("B_exp")
    return None if e is None or b is None else e + b


def markdown_table(rows: list[dict[str, Any]]) -> str:
    """The table of docs/validation.md: per program, the complete energy of the functional (`E_functional`,
    from the results file) of the `1 1` run, its exchange energy and its residual
    E_functional - E_exp; the residual of the printed E of the same run; the residual of the `1 0`
    run's E_functional; r_ch - r_ch_exp of both runs."""
    by = {(r["nucleus"], r["coulomb"], r["exchange"]): r for r in rows}
    lines = ["| key | `ndim`, `b` | E_functional (`1 1`) [MeV] | E_ex (`1 1`) [MeV] | B_exp [MeV] | "
             "E_functional - E_exp (`1 1`) | E - E_exp (`1 1`) | E_functional - E_exp (`1 0`) | "
             "r_ch (`1 1`) [fm] | r_ch_exp [fm] | r_ch - r_ch_exp (`1 1`) | "
             "r_ch - r_ch_exp (`1 0`) |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for key, (ndim, b) in SUGGESTED.items():
        x, d = by.get((key, 1, 1), {}), by.get((key, 1, 0), {})
        if x.get("outcome") != "ok" or d.get("outcome") != "ok":
            lines.append(f"| `{key}` | {ndim}, {b} | {x.get('outcome')} / {d.get('outcome')} "
                         "| | | | | | | | | |")
            continue
        lines.append(
            f"| `{key}` | {ndim}, {b} | {_f(x.get('E_functional'), '{:.3f}')} "
            f"| {_f(x.get('E_ex'), '{:.3f}')} | {_f(x['B_exp'], '{:.3f}')} "
            f"| {_f(_minus_exp(x, 'E_functional'), '{:+.2f}')} | {_f(_minus_exp(x, 'E'), '{:+.2f}')} "
            f"| {_f(_minus_exp(d, 'E_functional'), '{:+.2f}')} "
            f"| {x['r_ch']:.4f} | {_f(x['r_ch_exp'], '{:.4f}')} "
            f"| {_f(x['r_ch_minus_exp'], '{:+.4f}')} | {_f(d['r_ch_minus_exp'], '{:+.4f}')} |")
    return "\n".join(lines) + "\n"


def main(argv: Optional[list[str]] = None) -> int:
    p = argparse.ArgumentParser(
        prog="against_experiment.py",
        description="Run every program of the nucleus table with SLy4 1 1 and SLy4 1 0 at its "
        f"suggested ndim and b ({N_BASIS} + {M_RK} iterations) and compare with the measured "
        "binding energies and charge radii.",
        epilog="Example: tools/against_experiment.py build experiment-runs --docs docs")
    p.add_argument("build", metavar="BUILD", help="folder of the built programs")
    p.add_argument("out", metavar="OUT", help="folder for the runs, tables and figures")
    p.add_argument("--jobs", type=int, default=2, help="runs at a time (default 2)")
    p.add_argument("--docs", metavar="DIR",
                   help="also copy the B/A and charge-radius figures (PNG) into DIR as "
                   "against_experiment_binding.png and against_experiment_radii.png")
    args = p.parse_args(argv)
    build, out = Path(args.build), Path(args.out)
    missing = [k for k in SUGGESTED if not os.access(build / k, os.X_OK)]
    if missing:
        print(f"against_experiment.py: {build}: no program {', '.join(missing)}", file=sys.stderr)
        return 1
    try:
        out.mkdir(parents=True, exist_ok=True)
        jobs = [(build / key, out / "runs" / f"{key}_{c}{x}",
                 ["SLy4", c, x, str(ndim), str(b), str(N_BASIS), str(M_RK)])
                for key, (ndim, b) in SUGGESTED.items() for c, x in SWITCHES]
        with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            statuses = list(pool.map(lambda j: run_one(*j), jobs))
    except OSError as e:
        print(f"against_experiment.py: {e.filename or out}: {e.strerror}", file=sys.stderr)
        return 1
    folders = [str(folder) for _, folder, _ in jobs]
    failed = [f"{Path(f).name} (status {s})" for f, s in zip(folders, statuses) if s != 0]
    if failed:
        print(f"against_experiment.py: runs that did not end normally: {', '.join(failed)}",
              file=sys.stderr)
    summary = [sys.executable, str(TOOLS / "shf-summary")]
    for fmt in ("csv", "json"):
        res = subprocess.run([*summary, f"--{fmt}", "-o", str(out / f"table.{fmt}"), *folders],
                             check=False)
        if res.returncode != 0:
            return 1
    rows = json.loads((out / "table.json").read_text())["rows"]
    (out / "against_experiment.md").write_text(markdown_table(rows))
    res = subprocess.run([sys.executable, str(TOOLS / "shf-plot"), "-o", str(out / "figures"),
                          "--only", "binding_per_nucleon", "--only", "energy_minus_experiment",
                          "--only", "charge_radii", "--only", "neutron_skin",
                          "--only", "levels_near_last_occupied", *folders], check=False)
    if res.returncode != 0:
        return 1
    if args.docs:
        docs = Path(args.docs)
        for name, target in (("binding_per_nucleon", "against_experiment_binding.png"),
                             ("charge_radii", "against_experiment_radii.png")):
            shutil.copyfile(out / "figures" / f"{name}.png", docs / target)
    sys.stdout.write(markdown_table(rows))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
