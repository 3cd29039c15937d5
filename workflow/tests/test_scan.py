"""A tiny scan run by Snakemake from start to end: the table, a stopped and a refused point, a
rerun that does nothing, an interrupted point redone alone, a grid value added.

Needs the built programs: SHF_BUILD_DIR names their folder (CTest sets it). With SHF_SCAN_SLURM=1
and SLURM_CONF naming a running cluster whose default partition is the profile's (.ci/run starts
one with workflow/slurm/cluster.sh), the same grid also goes through the Slurm profile and both
tables must be equal."""

from __future__ import annotations

import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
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
"""


def snakemake(workdir: Path, *extra: str, profile: bool = False) -> subprocess.CompletedProcess[str]:
    cmd = [sys.executable, "-m", "snakemake", "-s", str(REPO / "workflow" / "Snakefile"),
           "-d", str(workdir), "--configfile", str(workdir / "grid.yaml"),
           "--config", f"programs={BUILD}", *extra]
    cmd += ["--profile", str(REPO / "workflow" / "profiles" / "slurm")] if profile else ["--cores", "2"]
    env = dict(os.environ, USER=os.environ.get("USER") or "scan",
               MPLCONFIGDIR=str(workdir / "matplotlib"), PYTHONDONTWRITEBYTECODE="1")
    proc = subprocess.run(cmd, capture_output=True, text=True, env=env, check=False, timeout=900)
    assert proc.returncode == 0, proc.stdout + proc.stderr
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
    for name in ("E_vs_b_Kilvo_SLy4.png", "E_vs_b_Kilvo_SLy4.pdf", "nuclei_SLy4.png"):
        assert (figures / name).stat().st_size > 1000, name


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
