#!/usr/bin/python3
"""Wall time of a scan through the workflow against the same runs as a plain `xargs -P 2` loop.

Both arms run every point of the grid in its own folder, with OMP_NUM_THREADS=1, two at a time,
each in a new temporary folder. The arms alternate within one invocation (the order swapped at
every repetition) so that a machine shared with other work loads both alike; the ratio is given
per repetition, then as median and range. Arms:
  loop      xargs -P 2 over the points: mkdir, cd, the program, its standard output to a file
  runs      snakemake runs --cores 2: the same runs with their records (the target `runs`)
  all       snakemake --cores 2: the runs, the table and the figures (the default target)
  other     as all, with the workflow of another checkout (--other DIR; e.g. the previous
            version, from `git worktree add` or `git archive`), to compare two versions

  workflow/bench_scan.py                                    # grid200, 3 repetitions
  workflow/bench_scan.py --grid my.yaml --repeat 5 --arms loop runs
  workflow/bench_scan.py --arms loop all other --other /tmp/previous --repeat 5
"""

from __future__ import annotations

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import yaml

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "scripts"))
from grid import GridError, expand  # noqa: E402

ARMS = ("loop", "runs", "all", "other")
# One point: its folder, then the program and its arguments.
LOOP_POINT = 'cd "$1" && shift && exec "$@" >stdout 2>stderr'


def loop(points_file: Path, folders_file: Path, folder: Path, env: dict[str, str]) -> None:
    """The folders made by one mkdir, then the points by xargs, two at a time."""
    with open(folders_file, "rb") as f:
        subprocess.run(["xargs", "-0", "mkdir", "-p"], stdin=f, cwd=folder, env=env, check=True)
    with open(points_file, "rb") as f:
        subprocess.run(["xargs", "-0", "-P", "2", "-n", "9", "sh", "-c", LOOP_POINT, "sh"],
                       stdin=f, cwd=folder, env=env, check=True)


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


def main(argv: list[str]) -> int:
    p = argparse.ArgumentParser(prog="bench_scan.py", description=__doc__.split("\n\n")[0],
                                epilog=__doc__.split("\n\n", 1)[1],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--grid", type=Path, default=HERE / "examples" / "grid200.yaml",
                   help="grid file (default workflow/examples/grid200.yaml)")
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
    try:
        points = expand(yaml.safe_load(args.grid.read_text()))
    except (OSError, yaml.YAMLError, GridError, AttributeError) as e:
        print(f"bench_scan.py: {args.grid}: {e}", file=sys.stderr)
        return 1
    missing = sorted({p.program for p in points if not (programs / p.program).is_file()})
    if missing:
        print(f"bench_scan.py: {programs}: no program {', '.join(missing)}", file=sys.stderr)
        return 1
    if args.repeat < 1:
        p.error("--repeat must be at least 1")
    arms = ["loop"] + [a for a in dict.fromkeys(args.arms) if a != "loop"]
    if ("other" in arms) != (args.other is not None):
        p.error("the arm 'other' and --other DIR go together")
    if args.other is not None and not (args.other / "workflow" / "Snakefile").is_file():
        p.error(f"{args.other}: no workflow/Snakefile")
    env = dict(os.environ, OMP_NUM_THREADS="1", OMP_THREAD_LIMIT="1")
    env.setdefault("USER", "bench")

    times: dict[str, list[float]] = {a: [] for a in arms}
    cpu: dict[str, list[float]] = {a: [] for a in arms}
    with tempfile.TemporaryDirectory(prefix="bench-scan-") as top:
        env["MPLCONFIGDIR"] = str(Path(top) / "matplotlib")
        points_file = Path(top) / "points"
        folders_file = Path(top) / "folders"
        folders_file.write_bytes(b"".join(f"points/{pt.folder}".encode() + b"\0" for pt in points))
        points_file.write_bytes(b"".join(
            b"\0".join(x.encode() for x in ("points/" + pt.folder, str(programs / pt.program),
                                             *pt.arguments())) + b"\0" for pt in points))
        print(f"{len(points)} points of {args.grid}, {args.repeat} repetitions, arms "
              f"{' '.join(arms)}", flush=True)
        for rep in range(args.repeat):
            order = arms if rep % 2 == 0 else arms[::-1]
            for arm in order:
                folder = Path(tempfile.mkdtemp(prefix=f"{arm}-", dir=top))
                start, start_cpu = time.perf_counter(), children_cpu()
                if arm == "loop":
                    loop(points_file, folders_file, folder, env)
                else:
                    workflow(args.grid.resolve(), programs, folder, env, arm,
                             (args.other.resolve() / "workflow" / "Snakefile") if arm == "other"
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
          f"{'min':>7} {'max':>7} {'processor s':>12} {'beyond loop, per point':>23}")
    for a in arms:
        ratios = [t / lp for t, lp in zip(times[a], times["loop"])]
        print(f"{a:6} {statistics.median(times[a]):11.2f}s {min(times[a]):7.2f}s "
              f"{max(times[a]):7.2f}s {statistics.median(ratios):22.3f} {min(ratios):7.3f} "
              f"{max(ratios):7.3f} {statistics.median(cpu[a]):11.2f}s "
              f"{(statistics.median(cpu[a]) - statistics.median(cpu['loop'])) / len(points) * 1e3:20.2f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
