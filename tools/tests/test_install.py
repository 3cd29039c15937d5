"""The package installs without any network into a fresh virtual environment that sees the
distribution's numpy and matplotlib, and its two commands run from there, away from the checkout;
the checkout's own commands need no installation."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

from conftest import REGRESSION, STANDARD, TOOLS

ENV = {**{k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME", "SHF_NUCLEI_TSV")},
       "PIP_DISABLE_PIP_VERSION_CHECK": "1"}


def _run(argv: list[str], cwd: Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run(argv, cwd=cwd, capture_output=True, text=True, timeout=600, env=ENV)


def test_offline_install_into_a_virtual_environment(tmp_path: Path) -> None:
    # A copy of tools/ (its data links followed), so that the build leaves nothing in the checkout.
    shutil.copytree(TOOLS, tmp_path / "tools",
                    ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "*.egg-info"))
    made = _run([sys.executable, "-m", "venv", "--system-site-packages", "ENV"], tmp_path)
    assert made.returncode == 0, made.stderr
    pip = _run([str(tmp_path / "ENV/bin/pip"), "install", "--no-build-isolation", "--no-index", "./tools"],
               tmp_path)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    shutil.rmtree(tmp_path / "tools")  # the installed package must not need its sources

    work = tmp_path / "elsewhere"
    work.mkdir()
    where = _run([str(tmp_path / "ENV/bin/python"), "-c", "import shfresults; print(shfresults.__file__)"],
                 work)
    assert where.stdout.startswith(str(tmp_path / "ENV")), where.stdout + where.stderr

    summary = _run([str(tmp_path / "ENV/bin/shf-summary"), "--json", str(REGRESSION / f"{STANDARD}.txt")],
                   work)
    assert summary.returncode == 0, summary.stderr
    (row,) = json.loads(summary.stdout)["rows"]
    # The installed copies of the nucleus table and the measured values serve the commands.
    assert (row["nucleus"], row["Z"], row["N"], row["outcome"]) == ("Kilvo", 50, 68, "ok")
    assert row["r_ch_exp"] == 4.6393 and row["E_minus_exp_from"] == "E"

    plot = _run([str(tmp_path / "ENV/bin/shf-plot"), str(REGRESSION / f"{STANDARD}.txt"), "-o", "figs",
                 "--only", "levels"], work)
    assert plot.returncode == 0 and plot.stderr == "", plot.stderr
    assert sorted(p.name for p in (work / "figs").iterdir()) == ["levels.pdf", "levels.png"]


def test_checkout_commands_run_without_installing(tmp_path: Path) -> None:
    """tools/shf-summary run directly (its #! line) from another folder, with nothing on the path."""
    res = _run([str(TOOLS / "shf-summary"), "--fields", "nucleus,E,B_exp",
                str(REGRESSION / f"{STANDARD}.txt")], tmp_path)
    assert res.returncode == 0, res.stderr
    assert res.stdout.split("\n")[1].split() == ["Kilvo", "-990.8127", "1004.951"]
    assert not any("sys.path" in (TOOLS / name).read_text() for name in ("shf-summary", "shf-plot"))
