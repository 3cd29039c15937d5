#!/usr/bin/python3
"""Wall time of a scan through the workflow against the same runs as a plain `xargs -P 2` loop.

Both arms run every point of the grid in its own folder, with OMP_NUM_THREADS=1, two at a time,
each in a new temporary folder. The arms alternate within one invocation (the order swapped at
every repetition) so that a machine shared with other work loads both alike; the ratio is given
per repetition, then as median and range, with the time beyond the loop. Arms:
  loop      xargs -P 2 over the points: one mkdir for all folders, then per point sh -c 'cd
            FOLDER && exec PROGRAM ARGS... >stdout 2>stderr'
  runs      snakemake runs --cores 2: the same runs with their records (the target `runs`)
  all       snakemake --cores 2: the runs, the table and the figures (the default target)
  other     as all, with the workflow of another checkout (--other DIR; e.g. the previous
            version, from `git worktree add` or `git archive`), to compare two versions
Given two or more grids (--grid A --grid B), it also fits the time beyond the loop as a fixed
cost plus a cost per point (least squares over the median of each grid), for every arm.

  workflow/bench_scan.py                                    # grid200, 3 repetitions
  workflow/bench_scan.py --grid my.yaml --repeat 5 --arms loop runs
  workflow/bench_scan.py --grid workflow/examples/grid200.yaml --grid workflow/examples/grid2000.yaml
  workflow/bench_scan.py --arms loop all other --other /tmp/previous --repeat 5
"""

from __future__ import annotations

import argparse
import os
import resource
import shlex
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Optional

import yaml

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "scripts"))
from grid import GridError, expand  # noqa: E402

ARMS = ("loop", "runs", "all", "other")


def loop(points_file: Path, folders_file: Path, folder: Path, env: dict[str, str]) -> None:
    """The folders made by one mkdir, then the points by xargs, two at a time."""
    with open(folders_file, "rb") as f:
        subprocess.run(["xargs", "-0", "mkdir", "-p"], stdin=f, cwd=folder, env=env, check=True)
    with open(points_file, "rb") as f:
        subprocess.run(["xargs", "-0", "-P", "2", "-n", "1", "sh", "-c"], stdin=f, cwd=folder,
                       env=env, check=True)


def children_cpu() -> float:
    """Processor seconds (user and system) of the finished child processes so far."""
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def workflow(grid: Path, programs: Path, folder: Path, env: dict[str, str], target: str,
             snakefile: Path = HERE / "Snakefile") -> None:
    cmd = [sys.executable, "-m", "snakemake", *(["runs"] if target == "runs" else []),
           "-s", str(snakefile), "-d", str(folder),
           "--configfile", str(grid), "--config", f"programs={programs}", "--cores", "2",
           "--quiet", "all"]
    proc = subprocess.run(cmd, env=env, capture_output=True, text=True, check=False)
    if proc.returncode != 0:
        raise RuntimeError(f"snakemake: exit status {proc.returncode}\n{proc.stderr[-2000:]}")


def timed(grid: Path, programs: Path, arms: list[str], repeat: int, other: Optional[Path],
          env: dict[str, str]) -> tuple[int, dict[str, list[float]], dict[str, list[float]]]:
    """(points, wall times, processor times) of every arm over the repetitions of one grid."""
    points = expand(yaml.safe_load(grid.read_text()))
    missing = sorted({p.program for p in points if not (programs / p.program).is_file()})
    if missing:
        raise RuntimeError(f"{programs}: no program {', '.join(missing)}")
    times: dict[str, list[float]] = {a: [] for a in arms}
    cpu: dict[str, list[float]] = {a: [] for a in arms}
    with tempfile.TemporaryDirectory(prefix="bench-scan-") as top:
        env = dict(env, MPLCONFIGDIR=str(Path(top) / "matplotlib"))
        points_file = Path(top) / "points"
        folders_file = Path(top) / "folders"
        folders_file.write_bytes(b"".join(f"points/{pt.folder}".encode() + b"\0" for pt in points))
        points_file.write_bytes(b"".join(
            (f"cd {shlex.quote('points/' + pt.folder)} && exec "
             + " ".join(shlex.quote(x) for x in (str(programs / pt.program), *pt.arguments()))
             + " >stdout 2>stderr").encode() + b"\0" for pt in points))
        print(f"{len(points)} points of {grid}, {repeat} repetitions, arms {' '.join(arms)}",
              flush=True)
        for rep in range(repeat):
            order = arms if rep % 2 == 0 else arms[::-1]
            for arm in order:
                folder = Path(tempfile.mkdtemp(prefix=f"{arm}-", dir=top))
                start, start_cpu = time.perf_counter(), children_cpu()
                if arm == "loop":
                    loop(points_file, folders_file, folder, env)
                else:
                    workflow(grid.resolve(), programs, folder, env, arm,
                             (other.resolve() / "workflow" / "Snakefile") if arm == "other" and other
                             else HERE / "Snakefile")
                times[arm].append(time.perf_counter() - start)
                cpu[arm].append(children_cpu() - start_cpu)
                subprocess.run(["rm", "-rf", str(folder)], check=True)
            print(f"repetition {rep + 1}: " + "  ".join(
                f"{a} {times[a][-1]:.2f} s" + (f" ({times[a][-1] / times['loop'][-1]:.3f}x)"
                                               if a != "loop" else "")
                + f" cpu {cpu[a][-1]:.2f} s" for a in arms), flush=True)
    print()
    print(f"{'arm':6} {'median wall':>12} {'min':>8} {'max':>8} {'ratio to loop: median':>22} "
          f"{'min':>7} {'max':>7} {'beyond loop':>12} {'processor s':>12} "
          f"{'beyond loop, per point':>23}")
    for a in arms:
        ratios = [t / lp for t, lp in zip(times[a], times["loop"])]
        beyond = statistics.median(t - lp for t, lp in zip(times[a], times["loop"]))
        print(f"{a:6} {statistics.median(times[a]):11.2f}s {min(times[a]):7.2f}s "
              f"{max(times[a]):7.2f}s {statistics.median(ratios):22.3f} {min(ratios):7.3f} "
              f"{max(ratios):7.3f} {beyond:11.2f}s {statistics.median(cpu[a]):11.2f}s "
              f"{(statistics.median(cpu[a]) - statistics.median(cpu['loop'])) / len(points) * 1e3:20.2f} ms")
    print(flush=True)
    return len(points), times, cpu


def fit(results: list[tuple[int, dict[str, list[float]], dict[str, list[float]]]],
        arms: list[str]) -> None:
    """The wall time beyond the loop as fixed + per point x points, by least squares over the
    grids (each grid's median difference to the loop of the same repetitions)."""
    print("time beyond the loop = fixed cost + cost per point x points (wall time):")
    for a in arms:
        if a == "loop":
            continue
        xs = [n for n, _, _ in results]
        ys = [statistics.median(t - lp for t, lp in zip(times[a], times["loop"]))
              for _, times, _ in results]
        mx, my = statistics.fmean(xs), statistics.fmean(ys)
        slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
        print(f"  {a:6} fixed {my - slope * mx:6.2f} s, per point {slope * 1e3:6.2f} ms "
              f"({', '.join(f'{y:.2f} s at {x}' for x, y in zip(xs, ys))})")


def main(argv: list[str]) -> int:
    p = argparse.ArgumentParser(prog="bench_scan.py", description=__doc__.split("\n\n")[0],
                                epilog=__doc__.split("\n\n", 1)[1],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--grid", type=Path, action="append", default=None,
                   help="grid file (default workflow/examples/grid200.yaml); repeat it to time "
                   "several grids and fit fixed cost and cost per point")
    p.add_argument("--programs", type=Path,
                   default=Path(os.environ.get("SHF_BUILD_DIR", HERE.parent / "build")),
                   help="folder of the built programs (default $SHF_BUILD_DIR or build)")
    p.add_argument("--repeat", type=int, default=3, help="repetitions of every arm (default 3)")
    p.add_argument("--arms", nargs="+", choices=ARMS, default=["loop", "runs", "all"],
                   help="what to time (default: loop runs all); loop is always one of them")
    p.add_argument("--other", type=Path, default=None, metavar="DIR",
                   help="checkout whose workflow/Snakefile the arm 'other' runs")
    args = p.parse_args(argv)
    programs = args.programs.resolve()
    grids = args.grid or [HERE / "examples" / "grid200.yaml"]
    if args.repeat < 1:
        p.error("--repeat must be at least 1")
    arms = ["loop"] + [a for a in dict.fromkeys(args.arms) if a != "loop"]
    if ("other" in arms) != (args.other is not None):
        p.error("the arm 'other' and --other DIR go together")
    if args.other is not None and not (args.other / "workflow" / "Snakefile").is_file():
        p.error(f"{args.other}: no workflow/Snakefile")
    env = dict(os.environ, OMP_NUM_THREADS="1", OMP_THREAD_LIMIT="1")
    env.setdefault("USER", "bench")
    results = []
    for grid in grids:
        try:
            results.append(timed(grid, programs, arms, args.repeat, args.other, env))
        except (OSError, yaml.YAMLError, GridError, AttributeError, RuntimeError) as e:
            print(f"bench_scan.py: {grid}: {e}", file=sys.stderr)
            return 1
    if len({n for n, _, _ in results}) >= 2:
        fit(results, arms)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
