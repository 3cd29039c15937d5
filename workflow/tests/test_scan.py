"""A tiny scan run by Snakemake from start to end: the table, a stopped and a refused point, a
rerun that does nothing, an interrupted point redone alone, a grid value added; a scan of slow
points interrupted by signals and rerun plainly; the Slurm profile refusing paths a shell would
split.

Needs the built programs: SHF_BUILD_DIR names their folder (CTest sets it). With SHF_SCAN_SLURM=1
and SLURM_CONF naming a running cluster whose default partition is the profile's (.ci/run starts
one with workflow/slurm/cluster.sh), the same grid also goes through the Slurm profile and both
tables must be equal."""

from __future__ import annotations

import csv
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Any, Iterator

import pytest

REPO = Path(__file__).resolve().parents[2]
BUILD = os.environ.get("SHF_BUILD_DIR")

pytestmark = pytest.mark.skipif(not BUILD, reason="SHF_BUILD_DIR (folder of the built programs) not set")

# Kilvo with ndim 1 is refused (no files), b = 0.3 fm stops in the Runge-Kutta stage with
# " Newton does not converge.", ndim 6 with b = 1.8 fm ends normally.
TINY = """\
nuclei: [Kilvo]
forces: [SLy4]
switches: ["1 1"]
ndim: [1, 6]
b: [0.3, 1.8]
n: [8]
m: [2]
batch: 2
figure_pdf: true
"""


def snakemake_command(workdir: Path, *extra: str,
                      profile: bool = False) -> tuple[list[str], dict[str, str]]:
    cmd = [sys.executable, "-m", "snakemake", "-s", str(REPO / "workflow" / "Snakefile"),
           "-d", str(workdir), "--configfile", str(workdir / "grid.yaml"),
           "--config", f"programs={BUILD}", *extra]
    cmd += ["--profile", str(REPO / "workflow" / "profiles" / "slurm")] if profile else ["--cores", "2"]
    env = dict(os.environ, USER=os.environ.get("USER") or "scan",
               MPLCONFIGDIR=str(workdir / "matplotlib"), PYTHONDONTWRITEBYTECODE="1")
    return cmd, env


def snakemake(workdir: Path, *extra: str, profile: bool = False,
              status: int = 0) -> subprocess.CompletedProcess[str]:
    cmd, env = snakemake_command(workdir, *extra, profile=profile)
    proc = subprocess.run(cmd, capture_output=True, text=True, env=env, check=False, timeout=900)
    assert proc.returncode == status, proc.stdout + proc.stderr
    return proc


def table(workdir: Path) -> list[dict[str, Any]]:
    return json.loads((workdir / "results" / "table.json").read_text())


def records(workdir: Path) -> dict[str, int]:
    """Record file -> modification time in ns: which points ran."""
    return {str(p.relative_to(workdir)): p.stat().st_mtime_ns
            for p in (workdir / "results" / "points").rglob("record.json")}


@pytest.fixture(scope="module")
def scan() -> Iterator[Path]:
    with tempfile.TemporaryDirectory(prefix="scan-") as folder:
        workdir = Path(folder)
        (workdir / "grid.yaml").write_text(TINY)
        snakemake(workdir)
        yield workdir


def test_table_has_a_row_per_point_with_summary_fields_and_outcome(scan: Path) -> None:
    rows = table(scan)
    assert [r["point"] for r in rows] == [
        "Kilvo/SLy4/c1x1_ndim1_b0.3_n8_m2", "Kilvo/SLy4/c1x1_ndim1_b1.8_n8_m2",
        "Kilvo/SLy4/c1x1_ndim6_b0.3_n8_m2", "Kilvo/SLy4/c1x1_ndim6_b1.8_n8_m2"]
    for field in ("file", "nucleus", "Z", "N", "force", "coulomb", "exchange", "ndim", "b", "n",
                  "m", "E", "E_per_A", "r_p", "r_n", "r_ch", "outcome", "status"):
        assert all(field in r for r in rows), field
    refused_1, refused_2, stopped, ok = rows
    assert ok["outcome"] == "ok" and ok["status"] == 0
    assert (ok["Z"], ok["N"], ok["ndim"], ok["b"]) == (50, 68, 6, 1.8)
    assert -1000 < ok["E"] < -900 and 4.0 < ok["r_ch"] < 5.0
    assert stopped["outcome"] == "Newton does not converge." and stopped["E"] is None
    for r in (refused_1, refused_2):
        assert r["outcome"].startswith("Wrong argument. ndim or n.") and r["E"] is None
        assert (r["nucleus"], r["ndim"]) == ("Kilvo", 1)
    with open(scan / "results" / "table.csv", newline="") as f:
        csv_rows = list(csv.DictReader(f))
    assert [r["point"] for r in csv_rows] == [r["point"] for r in rows]
    assert csv_rows[3]["E"] == repr(ok["E"]) and csv_rows[2]["E"] == ""


def test_points_keep_the_programs_files_and_standard_output(scan: Path) -> None:
    ok = scan / "results" / "points" / "Kilvo/SLy4/c1x1_ndim6_b1.8_n8_m2"
    names = sorted(p.name for p in ok.iterdir())
    assert names == ["record.json", "stderr", "stdout",
                     "structure_Kilvo_SLy4_Clmb-On__ndim06_b18_HO08_RK02.json",
                     "structure_Kilvo_SLy4_Clmb-On__ndim06_b18_HO08_RK02.log",
                     "structure_Kilvo_SLy4_Clmb-On__ndim06_b18_HO08_RK02.txt"]
    assert "----Normal termination.----" in (ok / "stdout").read_text()
    record = json.loads((ok / "record.json").read_text())
    assert record["argv"] == ["Kilvo", "SLy4", "1", "1", "6", "1.8", "8", "2"]


def test_figures_are_written(scan: Path) -> None:
    figures = scan / "results" / "figures"
    for name in ("E_vs_b_Kilvo_SLy4.png", "E_vs_b_Kilvo_SLy4.pdf", "binding_per_nucleon.png",
                 "charge_radii.pdf", "levels_near_last_occupied.png"):
        assert (figures / name).stat().st_size > 1000, name


def test_a_row_of_the_table_is_what_shf_summary_says_of_its_point(scan: Path) -> None:
    # The table reads every file of a run as shf-summary does, the results file included: the
    # complete energy of the functional, its comparison with experiment, and the run's own
    # record of whether it converged (no tolerance given).
    ok = table(scan)[3]
    assert ok["outcome"] == "ok" and ok["tolerance"] is None
    summary = subprocess.run([sys.executable, str(REPO / "tools" / "shf-summary"), "--json",
                              str(Path("results") / "points" / ok["point"])], cwd=scan,
                             capture_output=True, text=True, check=True)
    row = json.loads(summary.stdout)["rows"][0]
    assert isinstance(row["E_functional"], float) and isinstance(row["converged"], bool)
    assert row["E_minus_exp_from"] == "E_functional"
    assert row["empty_below_occupied"] == 1  # Kilvo's neutron 2s1/2
    assert {k: ok[k] for k in row} == row


def test_rerun_does_nothing(scan: Path) -> None:
    before = records(scan)
    proc = snakemake(scan, "--dry-run")
    assert "Nothing to be done" in proc.stdout + proc.stderr
    snakemake(scan)
    assert records(scan) == before


def test_interrupted_point_is_redone_alone(scan: Path) -> None:
    before = records(scan)
    old_table = (scan / "results" / "table.csv").read_text()
    # What a run stopped in the middle of a block leaves: the block's list and the table never
    # written, the point being run without its record, the others finished.
    lost = "results/points/Kilvo/SLy4/c1x1_ndim6_b1.8_n8_m2/record.json"
    block = next(p for p in (scan / "results" / "blocks").iterdir()
                 if "c1x1_ndim6_b1.8_n8_m2" in p.read_text())
    for path in (block, scan / lost, scan / "results" / "table.csv", scan / "results" / "table.json"):
        path.unlink()
    shutil.rmtree(scan / "results" / "figures")
    (scan / lost).with_name("stdout").write_text("half a run")
    snakemake(scan)
    after = records(scan)
    assert after.keys() == before.keys()
    assert [k for k in before if after[k] != before[k]] == [lost]
    assert (scan / "results" / "table.csv").read_text() == old_table


def test_a_new_grid_value_runs_only_its_points(scan: Path) -> None:
    before = records(scan)
    snakemake(scan, "b=[0.3, 1.8, 2.0]")
    after = records(scan)
    assert {k: v for k, v in after.items() if k in before} == before
    assert sorted(set(after) - set(before)) == [
        "results/points/Kilvo/SLy4/c1x1_ndim1_b2_n8_m2/record.json",
        "results/points/Kilvo/SLy4/c1x1_ndim6_b2_n8_m2/record.json"]
    assert len(table(scan)) == 6


@pytest.mark.skipif(not (os.environ.get("SHF_SCAN_SLURM") == "1" and os.environ.get("SLURM_CONF")),
                    reason="no Slurm cluster to use (SHF_SCAN_SLURM=1 and SLURM_CONF not set)")
def test_slurm_profile_gives_the_same_table(scan: Path) -> None:
    cluster = scan / "slurm"
    cluster.mkdir()
    (cluster / "grid.yaml").write_text(TINY)
    snakemake(cluster, profile=True)
    assert list((cluster / ".snakemake" / "slurm_logs").rglob("*.log")), "no job went through Slurm"
    local = scan / "local"
    local.mkdir()
    (local / "grid.yaml").write_text(TINY)
    snakemake(local)
    for name in ("table.csv", "table.json"):
        assert (cluster / "results" / name).read_text() == (local / "results" / name).read_text()


# Six points of about half a second each (400 Runge-Kutta iterations), two at a time, one block.
SLOW = """\
nuclei: [Kilvo]
forces: [SLy4]
switches: ["1 1"]
ndim: [6]
b: [1.6, 1.7, 1.8, 1.9, 2.0, 2.1]
n: [8]
m: [400]
batch: 6
"""


def _descendants(pid: int, word: str) -> list[int]:
    """Processes below `pid` whose command line holds `word`."""
    parents: dict[int, int] = {}
    lines: dict[int, str] = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
                parents[int(entry.name)] = int(stat.rsplit(")", 1)[1].split()[1])
                lines[int(entry.name)] = (entry / "cmdline").read_bytes().decode(errors="replace")
            except (OSError, IndexError, ValueError):
                pass

    def below(p: int) -> bool:
        while p in parents and p > 1:
            p = parents[p]
            if p == pid:
                return True
        return False

    return [p for p in lines if word in lines[p] and below(p)]


def _wait_for(condition: Any, seconds: float, what: str) -> Any:
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = condition()
        if found:
            return found
        time.sleep(0.02)
    raise AssertionError(f"no {what} within {seconds} s")


# Who gets the signal: Ctrl-C (SIGINT to the process group of Snakemake, its jobs and the
# programs); the block's runner alone (SIGTERM, as Snakemake or Slurm stop a job); Snakemake alone
# (SIGINT: it stops scheduling, lets the running block finish and exits without noting that the
# block finished, so its list exists while Snakemake still marks it incomplete).
@pytest.mark.parametrize("target, signum", [
    ("group", signal.SIGINT),
    ("group", signal.SIGHUP),      # a closed terminal or ssh session
    ("runner", signal.SIGTERM),
    ("snakemake", signal.SIGINT),
], ids=["ctrl-c", "hang-up", "job-stopped", "snakemake-alone"])
def test_interrupted_scan_reruns_plainly_and_no_point_runs_twice(target: str, signum: int) -> None:
    with tempfile.TemporaryDirectory(prefix="scan-stop-") as folder:
        workdir = Path(folder)
        (workdir / "grid.yaml").write_text(SLOW)
        cmd, env = snakemake_command(workdir)
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, start_new_session=True)
        try:
            _wait_for(lambda: records(workdir), 120, "record")
            if target == "group":
                os.killpg(proc.pid, signum)
            elif target == "snakemake":
                os.kill(proc.pid, signum)
            else:
                runner = _descendants(proc.pid, "run_block.py")
                assert len(runner) == 1, runner
                os.kill(runner[0], signum)
            output, _ = proc.communicate(timeout=120)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        assert proc.returncode != 0, output
        assert "Traceback" not in output and "Exception" not in output, output
        if target == "snakemake":
            # Snakemake lets the running block end, and the block (the whole grid, here) writes
            # the table too: complete, as every output of the workflow.
            assert not (workdir / "results" / "table.csv").exists() or \
                [r["outcome"] for r in table(workdir)] == ["ok"] * 6
        else:
            assert not (workdir / "results" / "table.csv").exists()
        first = records(workdir)
        for path in first:
            record = json.loads((workdir / path).read_text())
            assert record["status"] == 0 and record["run_outcome"] == "ok", record
        if target != "snakemake":
            assert 0 < len(first) < 6, output  # the interruption left points to run
            assert not list((workdir / "results" / "blocks").glob("*.json"))

        rerun = snakemake(workdir)  # no --rerun-incomplete
        after = records(workdir)
        assert len(after) == 6, rerun.stdout + rerun.stderr
        assert {k: after[k] for k in first} == first  # no recorded point ran again
        rows = table(workdir)
        assert [r["outcome"] for r in rows] == ["ok"] * 6
        assert all(-1000 < r["E"] < -900 for r in rows)


# Folder names a shell splits or interprets: a blank, a command separator, command substitution,
# a quote, a glob; and a partition name the profile would pass on.
ODD = [("scan one", [], "working folder"),
       ("scan;touch HACKED", [], "working folder"),
       ("scan$(touch HACKED)", [], "working folder"),
       ("scan`touch HACKED`", [], "working folder"),
       ("scan'quote", [], "working folder"),
       ("scan*", [], "working folder"),
       ("scan", ["--default-resources", "slurm_partition='main;touch HACKED'"], "slurm_partition")]


@pytest.mark.parametrize("name, extra, what", ODD)
def test_slurm_profile_refuses_a_path_the_shell_would_split(name: str, extra: list[str],
                                                             what: str) -> None:
    with tempfile.TemporaryDirectory(prefix="scan-odd-") as folder:
        top = Path(folder)
        # Stand-ins for the Slurm commands, noting any call: nothing may be submitted.
        fake = top / "bin"
        fake.mkdir()
        for command in ("sbatch", "squeue", "scontrol", "sinfo", "sacct", "sacctmgr", "srun"):
            (fake / command).write_text(f"#!/bin/sh\necho {command} >> {top}/calls\nexit 1\n")
            (fake / command).chmod(0o755)
        workdir = top / name
        workdir.mkdir()
        (workdir / "grid.yaml").write_text(TINY)
        cmd, env = snakemake_command(workdir, *extra, profile=True)
        env["PATH"] = f"{fake}:{env['PATH']}"
        proc = subprocess.run(cmd, capture_output=True, text=True, env=env, cwd=top, check=False,
                              timeout=120)
        assert proc.returncode == 1, proc.stdout + proc.stderr
        why = [ln for ln in proc.stderr.splitlines() if ln.startswith("Error:")]
        assert len(why) == 1 and what in why[0] and "shell would split" in why[0], proc.stderr
        assert "Traceback" not in proc.stderr
        assert not (top / "calls").exists() and not (workdir / "results").exists()
        assert not list(top.rglob("HACKED"))


def test_local_scan_accepts_a_folder_the_shell_would_split() -> None:
    with tempfile.TemporaryDirectory(prefix="scan-odd-") as folder:
        workdir = Path(folder) / "scan one;$(x)'"
        workdir.mkdir()
        (workdir / "grid.yaml").write_text(TINY)
        snakemake(workdir)
        assert [r["outcome"] for r in table(workdir)][3] == "ok"


# Kilvo ndim 6 at b = 1.8 fm, 30 + 8 iterations: with a tolerance of 1e-3 MeV the basis stage
# stops early and the Runge-Kutta stage reaches its count; mesh 1 and 2; the set named in the
# forces file (SLy4 under another name, so its numbers are SLy4's).
OPTIONS = """\
nuclei: [Kilvo]
forces: [Mine]
switches: ["1 1"]
ndim: [6]
b: [1.8]
n: [30]
m: [8]
mesh: [1, 2]
tolerance: [null, 1.0e-3]
forces_file: FORCES
"""


def test_mesh_tolerance_and_forces_file_reach_the_programs(monkeypatch: pytest.MonkeyPatch) -> None:
    with tempfile.TemporaryDirectory(prefix="scan-options-") as folder:
        workdir = Path(folder)
        forces = workdir / "my forces.tsv"  # a blank: fine on this machine
        forces.write_text("Mine -2488.91 486.818 -546.395 13777.0 0.834 -0.344 -1.0 1.354 "
                          "123.0 1/6 on\n")
        (workdir / "grid.yaml").write_text(OPTIONS.replace("FORCES", json.dumps(str(forces))))
        snakemake(workdir)
        rows = {r["point"].split("/")[-1]: r for r in table(workdir)}
        assert list(rows) == ["c1x1_ndim6_b1.8_n30_m8", "c1x1_ndim6_b1.8_n30_m8_tol0.001",
                              "c1x1_ndim6_b1.8_n30_m8_mesh2", "c1x1_ndim6_b1.8_n30_m8_mesh2_tol0.001"]
        assert all(r["outcome"] == "ok" and r["force"] == "Mine" for r in rows.values())
        assert [(r["mesh"], r["tolerance"]) for r in rows.values()] == [
            (1, None), (1, 1e-3), (2, None), (2, 1e-3)]
        fixed, tol, fine, fine_tol = rows.values()
        # Without a tolerance the run's results file still says whether it settled (30 + 8
        # iterations at 1e-6 MeV: not yet); with one the stages' own reports agree with it.
        assert fixed["converged"] is False and fixed["iterations_basis"] is None
        for r in (tol, fine_tol):
            assert 5 <= r["iterations_basis"] < 30 and r["iterations_rk"] == 8
            assert r["converged"] is False
        assert fine["E"] != fixed["E"] and tol["E"] != fixed["E"]
        record = json.loads((workdir / "results" / "points" / "Kilvo" / "Mine" /
                             "c1x1_ndim6_b1.8_n30_m8_mesh2_tol0.001" / "record.json").read_text())
        assert record["argv"] == ["Kilvo", "--forces", str(forces), "--mesh", "2",
                                  "--tolerance", "0.001", "Mine", "1", "1", "6", "1.8", "30", "8"]
        assert any(f.endswith("_mesh2.txt") for f in record["files"])
        # The figures are PNG only unless PDF is asked for.
        figures = sorted(p.name for p in (workdir / "results" / "figures").iterdir())
        assert "binding_per_nucleon.png" in figures and not [f for f in figures if f.endswith(".pdf")]
        # The rows the blocks made while their points ran are the rows read from the files.
        sys.path.insert(0, str(REPO / "workflow" / "scripts"))
        from grid import Point
        from table import row
        listed = [entry for block in (workdir / "results" / "blocks").glob("*.json")
                  for entry in json.loads(block.read_text())]
        assert sorted(e["point"] for e in listed if "row" in e) == sorted(r["point"] for r in table(workdir))
        from checkout import shfresults
        monkeypatch.chdir(workdir)  # the rows name files from the working folder
        made = []
        for r in table(workdir):
            folder = Path("results") / "points" / r["point"]
            made.append(row(Point.from_folder(r["point"]), folder,
                            json.loads((folder / "record.json").read_text())))
        # ... and the table adds the observables of neighbouring nuclei over all its rows.
        assert shfresults.add_derived(made) == table(workdir)
        # Lists without rows (an older workflow's): the table reads the points itself, the same.
        before = table(workdir)
        for block in (workdir / "results" / "blocks").glob("*.json"):
            block.write_text(json.dumps([{k: v for k, v in e.items() if k != "row"}
                                         for e in json.loads(block.read_text())]))
        snakemake(workdir)
        assert table(workdir) == before
        # The same set as the built-in SLy4 gives SLy4's numbers.
        (workdir / "grid.yaml").write_text(TINY.replace("ndim: [1, 6]", "ndim: [6]")
                                           .replace("b: [0.3, 1.8]", "b: [1.8]")
                                           .replace("n: [8]", "n: [30]").replace("m: [2]", "m: [8]"))
        snakemake(workdir)
        assert table(workdir)[0]["E"] == fixed["E"]
        # With Slurm, the forces file's path is refused like the other paths (nothing submitted).
        (workdir / "grid.yaml").write_text(OPTIONS.replace("FORCES", json.dumps(str(forces))))
        cmd, env = snakemake_command(workdir, profile=True)
        env["PATH"] = f"{workdir}:{env['PATH']}"
        (workdir / "sbatch").write_text(f"#!/bin/sh\ntouch {workdir}/submitted\nexit 1\n")
        (workdir / "sbatch").chmod(0o755)
        proc = subprocess.run(cmd, capture_output=True, text=True, env=env, check=False, timeout=120)
        assert proc.returncode == 1 and "Error: Slurm: the forces file" in proc.stderr, proc.stderr
        assert not (workdir / "submitted").exists()


def test_an_edited_forces_file_reruns_its_points() -> None:
    with tempfile.TemporaryDirectory(prefix="scan-forces-") as folder:
        workdir = Path(folder)
        forces = workdir / "f.tsv"
        forces.write_text("Mine -2488.91 486.818 -546.395 13777.0 0.834 -0.344 -1.0 1.354 "
                          "123.0 1/6 on\n")
        (workdir / "grid.yaml").write_text(
            OPTIONS.replace("FORCES", json.dumps(str(forces))).replace("mesh: [1, 2]\n", "")
            .replace("tolerance: [null, 1.0e-3]\n", "").replace("n: [30]", "n: [8]"))
        snakemake(workdir)
        before, first = table(workdir), records(workdir)
        assert "Nothing to be done" in snakemake(workdir, "--dry-run").stdout
        forces.write_text(forces.read_text().replace("-2488.91", "-2400.00"))
        os.utime(forces, (time.time() + 2, time.time() + 2))  # certainly newer than the records
        assert "Nothing to be done" not in snakemake(workdir, "--dry-run").stdout
        snakemake(workdir)
        after = records(workdir)
        assert after.keys() == first.keys() and all(after[k] != first[k] for k in first)
        assert table(workdir)[0]["E"] != before[0]["E"]
        assert "Nothing to be done" in snakemake(workdir, "--dry-run").stdout


@pytest.mark.parametrize("nuclei, words", [
    ("[Xx100..132:2]", "'Xx' is not an element symbol"),
    ("[Sn132..100]", "'Sn132..100' is an empty range"),
    ("[sn120]", "'sn' is not an element symbol (did you mean Sn?)"),
    ("[Kilvo]\nchart: {Z: [119, 126]}", "chart: no nucleus of"),
], ids=["unknown symbol", "empty range", "lower-case symbol", "empty chart"])
def test_a_grid_of_unknown_nuclei_is_refused_before_anything_runs(nuclei: str, words: str) -> None:
    with tempfile.TemporaryDirectory(prefix="scan-refused-") as folder:
        workdir = Path(folder)
        (workdir / "grid.yaml").write_text(TINY.replace("nuclei: [Kilvo]", f"nuclei: {nuclei}"))
        proc = snakemake(workdir, status=1)
        errors = [ln for ln in proc.stderr.splitlines() if ln.startswith("Error:")]
        assert len(errors) == 1 and words in errors[0], proc.stderr
        assert "Traceback" not in proc.stderr and not (workdir / "results").exists()


# Three tin isotopes run by shf, occupations by energy: the inner and the last point have the
# neighbour two neutrons below.
CHAIN = """\
nuclei: [Sn116..120:2]
forces: [SLy4]
switches: ["1 1"]
ndim: [10]
b: [2.1]
n: [20]
m: [20]
"""


@pytest.mark.skipif(not (BUILD and (Path(BUILD) / "shf").is_file()),
                    reason="the program shf is not built")
def test_a_chain_of_isotopes_gives_separation_energies_and_chain_figures() -> None:
    with tempfile.TemporaryDirectory(prefix="scan-chain-") as folder:
        workdir = Path(folder)
        (workdir / "grid.yaml").write_text(CHAIN)
        snakemake(workdir)
        rows = table(workdir)
        assert [(r["nucleus"], r["Z"], r["N"], r["occupation"], r["outcome"]) for r in rows] == [
            ("116Sn", 50, 66, "energy", "ok"), ("118Sn", 50, 68, "energy", "ok"),
            ("120Sn", 50, 70, "energy", "ok")]
        record = json.loads((workdir / "results" / "points" / rows[0]["point"] /
                             "record.json").read_text())
        assert record["argv"][:5] == ["shf", "--nucleus", "116Sn", "--occupation", "energy"]
        sn116, sn118, sn120 = rows
        assert sn116["S2n"] is None and sn116["S2n_exp"] is not None
        for light, heavy in ((sn116, sn118), (sn118, sn120)):
            assert heavy["S2n"] == pytest.approx(light["E_functional"] - heavy["E_functional"])
            assert heavy["S2n_minus_exp"] == pytest.approx(heavy["S2n"] - heavy["S2n_exp"])
            assert 10.0 < heavy["S2n"] < 25.0
        figures = workdir / "results" / "figures"
        for name in ("chains_S2n", "chains_energy_minus_experiment", "chains_charge_radii"):
            assert (figures / f"{name}.png").stat().st_size > 1000, name
        assert not (figures / "chart_energy_minus_experiment.png").exists()  # one element


def _processes_in(folder: Path) -> list[str]:
    """Processes working in `folder` or naming it on their command line."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            cwd = os.readlink(entry / "cwd")
            line = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if cwd == str(folder) or cwd.startswith(f"{folder}/") or str(folder) in line:
            found.append(f"{entry.name}: {line.strip()[:200]}")
    return found


@pytest.mark.skipif(not (os.environ.get("SHF_SCAN_SLURM") == "1" and os.environ.get("SLURM_CONF")),
                    reason="no Slurm cluster to use (SHF_SCAN_SLURM=1 and SLURM_CONF not set)")
def test_slurm_cancelled_job_leaves_no_process() -> None:
    with tempfile.TemporaryDirectory(prefix="scan-cancel-") as folder:
        workdir = Path(folder)
        (workdir / "grid.yaml").write_text(SLOW.replace("batch: 6", "batch: 12")
                                           .replace("m: [400]", "m: [400, 401]"))
        cmd, env = snakemake_command(workdir, profile=True)
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, start_new_session=True)
        try:
            points = workdir / "results" / "points"
            _wait_for(lambda: [p for p in _processes_in(workdir) if str(points) in p or
                               "Kilvo" in p], 120, "program running in the Slurm job")
            jobs = subprocess.run(["squeue", "-h", "-o", "%i"], capture_output=True, text=True,
                                  check=True).stdout.split()
            assert jobs
            subprocess.run(["scancel", *jobs], check=True)
            output, _ = proc.communicate(timeout=120)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        assert proc.returncode != 0, output
        # Slurm sends SIGTERM, then SIGKILL after KillWait (5 s on the test cluster).
        end = time.monotonic() + 30
        while _processes_in(workdir) and time.monotonic() < end:
            time.sleep(0.2)
        assert _processes_in(workdir) == []
        assert all(json.loads((workdir / p).read_text())["status"] == 0 for p in records(workdir))
