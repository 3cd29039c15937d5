"""tools/shf-summary: finding a run's files, outcomes of stopped runs, convergence figures, the
three output formats and the exit status."""

from __future__ import annotations

import csv
import io
import json
import os
import subprocess
from pathlib import Path
from typing import Callable

import pytest

from conftest import REGRESSION, STANDARD, run_tool, write_log
from shfresults import SUMMARY_FIELDS, find_runs, last_changes, read_log, summarize

# The columns of earlier tables keep their places; the comparison with experiment comes after.
EXPECTED_FIELDS = ["file", "nucleus", "Z", "N", "force", "coulomb", "exchange", "ndim", "b", "n", "m",
                   "E_HF", "E_R", "E", "E_per_A", "r_p", "r_n", "r_m", "r_ch", "skin", "last_p",
                   "last_n", "dE_basis", "dE_basis_5", "dE_rk", "dE_rk_5", "outcome",
                   "B_exp", "E_minus_exp", "E_minus_exp_from", "r_ch_exp", "r_ch_minus_exp",
                   "E_functional", "E_ex", "converged", "empty_below_occupied", "Z_int", "N_int",
                   "occupied_bound", "E_pair", "pairing", "occupation", "mesh", "exp_estimated",
                   *(f"{name}{suffix}" for name in ("S2n", "S2p", "S1n", "S1p", "D3n", "D3p")
                     for suffix in ("", "_exp", "_minus_exp"))]
BASIS_ONLY = "structure_Zemra_SLy4_Clmb-On__ndim10_b20_HO12_RK00"


@pytest.mark.parametrize("energies,expected", [
    ([-10.0], (None, None)),
    ([-10.0, -10.5], (-0.5, 0.5)),
    # Seven iterations: six changes; the largest of the last five is 0.3, not the first 5.0.
    ([0.0, -5.0, -5.3, -5.4, -5.45, -5.47, -5.48], (-0.01, 0.3)),
    ([-1.0, -2.0, -1.5, -1.5], (0.0, 1.0)),
], ids=["one iteration", "two", "seven", "oscillating"])
def test_last_changes(energies: list[float], expected: tuple) -> None:
    assert last_changes(energies) == pytest.approx(expected) if expected[0] is not None \
        else last_changes(energies) == expected


def test_convergence_fields_of_the_standard_run() -> None:
    row, errors = summarize(find_runs([REGRESSION / f"{STANDARD}.txt"])[0])
    assert errors == [] and row["outcome"] == "ok"
    log = read_log(REGRESSION / f"{STANDARD}.log")
    assert row["dE_basis"] == pytest.approx(log.basis["E"][-1] - log.basis["E"][-2], abs=1e-9)
    assert row["dE_rk"] == pytest.approx(log.rk["E"][-1] - log.rk["E"][-2], abs=1e-9)
    # The basis stage still moves by 9e-3 MeV per iteration, the Runge-Kutta stage by 2e-3.
    assert 1e-3 < abs(row["dE_basis"]) <= row["dE_basis_5"] < 0.2
    assert 1e-4 < abs(row["dE_rk"]) <= row["dE_rk_5"] < 1e-2
    assert (row["Z"], row["N"], row["nucleus"], row["coulomb"], row["exchange"]) == (50, 68, "Kilvo", 1, 1)
    assert row["r_n"] - row["r_p"] == pytest.approx(row["skin"])
    assert row["r_p"] < row["r_m"] < row["r_n"] and row["r_ch"] > row["r_p"]
    assert row["last_p"] < 0 and row["last_n"] < 0


@pytest.fixture()
def runs(tmp_path: Path, copy_run: Callable[[str], Path]) -> dict[str, Path]:
    """A folder with two good runs, a run that stopped with its standard output saved, a run that
    stopped without one, and a foreign file."""
    good = copy_run(STANDARD)
    basis = copy_run(BASIS_ONLY)
    stopped = tmp_path / "stopped"
    stopped.mkdir()
    head = good.read_text().split("\n")[:24]
    (stopped / f"{STANDARD}.txt").write_text("\n".join(head) + "\n")
    write_log(stopped / f"{STANDARD}.log", [-785.0, -882.0, -934.0], [-990.4, -990.5])
    (stopped / "stdout").write_text("HOWF basis expansion start    12:16:00 12/13\n"
                                    "RungeKutta integrate start    12:16:02 12/13\n"
                                    " Newton does not converge.\n  1  2  -12.5\n")
    lost = tmp_path / "lost"
    lost.mkdir()
    (lost / f"{STANDARD}.txt").write_text("\n".join(head) + "\n")
    foreign = tmp_path / "notes.txt"
    foreign.write_text("E = -990 MeV\n")
    return {"good": good, "basis": basis, "stopped": stopped / f"{STANDARD}.txt",
            "lost": lost / f"{STANDARD}.txt", "foreign": foreign}


def test_stopped_run_takes_the_message_of_its_standard_output(runs: dict[str, Path]) -> None:
    row, errors = summarize(find_runs([runs["stopped"]])[0])
    assert errors == []
    assert row["outcome"] == "Newton does not converge."
    assert (row["nucleus"], row["m"], row["E"], row["r_p"]) == ("Kilvo", 16, None, None)
    assert row["dE_basis"] == pytest.approx(-52.0) and row["dE_rk"] == pytest.approx(-0.1)


def test_stopped_run_without_standard_output_says_what_is_missing(runs: dict[str, Path]) -> None:
    row, errors = summarize(find_runs([runs["lost"]])[0])
    assert row["outcome"].startswith(f"incomplete: {runs['lost']}: line 25: ")
    assert "no saved standard output found" in row["outcome"]
    assert len(errors) == 1 and str(runs["lost"]) in errors[0]


def test_refused_run_is_reported_from_its_standard_output_alone(tmp_path: Path) -> None:
    (tmp_path / "stdout").write_text(" Wrong argument. ndim or n.\n")
    for given in (tmp_path / "stdout", tmp_path):
        row, errors = summarize(find_runs([given])[0])
        assert errors == [] and row["file"] == str(tmp_path / "stdout")
        assert row["outcome"] == "Wrong argument. ndim or n." and row["E"] is None
    # A normal end without a structure file beside it is an error, not a result.
    (tmp_path / "stdout").write_text("----Normal termination.----   12:16:02 12/13\n")
    row, errors = summarize(find_runs([tmp_path])[0])
    assert row["outcome"] == "no structure file"
    assert errors == [f"{tmp_path / 'stdout'}: no structure file for this run"]


def test_files_of_a_run_are_found_beside_the_one_given(tmp_path: Path, copy_run) -> None:
    txt = copy_run(STANDARD)
    (tmp_path / f"{STANDARD}.stdout").write_text("x\n")
    by_log = find_runs([txt.with_suffix(".log")])
    by_txt = find_runs([txt])
    by_folder = find_runs([tmp_path])
    for found in (by_log, by_txt, by_folder):
        assert len(found) == 1
        assert (found[0].structure, found[0].log, found[0].stdout) == \
            (txt, txt.with_suffix(".log"), txt.with_suffix(".stdout"))
    # The same run named by all three files is still one run.
    assert len(find_runs([txt, txt.with_suffix(".log"), txt.with_suffix(".stdout")])) == 1


def test_cli_three_formats_report_every_run_and_fail_on_unreadable(runs: dict[str, Path]) -> None:
    args = [runs[k] for k in ("good", "basis", "stopped", "lost", "foreign")]
    text = run_tool("shf-summary", *args)
    as_csv = run_tool("shf-summary", "--csv", *args)
    as_json = run_tool("shf-summary", "--json", *args)
    for res in (text, as_csv, as_json):
        assert res.returncode == 1
        err = res.stderr.strip().split("\n")
        assert len(err) == 2
        assert err[0].startswith(f"shf-summary: {runs['lost']}: line 25: ")
        assert err[1] == f"shf-summary: {runs['foreign']}: line 1: not a structure file of the solver: " \
                         "first line reads 'E = -990 MeV'"

    rows = list(csv.DictReader(io.StringIO(as_csv.stdout)))
    assert list(rows[0].keys()) == EXPECTED_FIELDS == list(SUMMARY_FIELDS)
    doc = json.loads(as_json.stdout)
    assert list(doc) == ["units", "rows"] and list(doc["units"]) == EXPECTED_FIELDS
    objects = doc["rows"]
    assert [list(o.keys()) for o in objects] == [EXPECTED_FIELDS] * 5
    assert [o["outcome"] for o in objects] == [r["outcome"] for r in rows]
    assert [o["outcome"][:12] for o in objects] == ["ok", "ok", "Newton does ", "incomplete: ",
                                                    "unreadable: "]
    good, basis = objects[0], objects[1]
    assert float(rows[0]["r_p"]) == good["r_p"] and rows[1]["dE_rk"] == "" and basis["dE_rk"] is None
    assert (basis["nucleus"], basis["N"], basis["ndim"], basis["b"], basis["m"]) == ("Zemra", 70, 10, 2.0, 0)

    # The text table: one header and five rows, every column starting where its header does.
    lines = text.stdout.rstrip("\n").split("\n")
    assert len(lines) == 6 and lines[0].split() == EXPECTED_FIELDS
    start = lines[0].index("outcome")
    assert [ln[start:start + 2] for ln in lines[1:3]] == ["ok", "ok"]
    assert lines[1].split()[0] == f"{STANDARD}.txt"
    r_p_end = lines[0].index(" r_p ") + 4
    assert lines[1][:r_p_end].split()[-1] == f"{good['r_p']:.4f}"


def test_cli_exit_zero_for_good_and_explained_runs(runs: dict[str, Path], tmp_path: Path) -> None:
    out = tmp_path / "table.csv"
    res = run_tool("shf-summary", "--csv", "-o", out, runs["good"], runs["stopped"])
    assert res.returncode == 0 and res.stdout == "" and res.stderr == ""
    assert len(out.read_text().strip().split("\n")) == 3
    chosen = run_tool("shf-summary", "--json", "--fields", "nucleus,r_p,outcome", runs["good"])
    doc = json.loads(chosen.stdout)
    assert chosen.returncode == 0 and list(doc["rows"][0]) == ["nucleus", "r_p", "outcome"]
    assert doc["units"] == {"nucleus": "", "r_p": "fm", "outcome": ""}
    assert run_tool("shf-summary", "--fields", "r_p,radius", runs["good"]).returncode == 2


@pytest.mark.parametrize("tool", ["shf-summary", "shf-plot"])
def test_cli_help_and_usage_errors(tool: str) -> None:
    assert run_tool(tool, "--help").returncode == 0
    res = run_tool(tool)
    assert res.returncode == 2 and "usage:" in res.stderr


def test_peer_radii_of_a_converged_run(tmp_path: Path) -> None:
    """Kilvo SLy4 1 0 8 1.8 30 200 (Coulomb direct only) against a converged coordinate-space peer:
    r_p = 4.59774 fm, r_n = 4.71177 fm."""
    exe = os.environ.get("SHF_KILVO_EXE")
    if not exe:
        pytest.skip("SHF_KILVO_EXE is not set (ctest sets it to the built program)")
    with (tmp_path / "stdout").open("w") as out:
        subprocess.run([exe, "SLy4", "1", "0", "8", "1.8", "30", "200"], cwd=tmp_path, check=True,
                       stdout=out, timeout=600)
    res = run_tool("shf-summary", "--json", tmp_path)
    assert res.returncode == 0, res.stderr
    (row,) = json.loads(res.stdout)["rows"]
    assert row["outcome"] == "ok" and row["dE_rk_5"] < 1e-6
    assert abs(row["r_p"] - 4.59774) < 1e-3
    assert abs(row["r_n"] - 4.71177) < 1e-3


def test_paired_runs_read_from_both_files_and_from_the_structure_file_alone(tmp_path: Path) -> None:
    """A run with --pairing: its structure file gives the pairing energy and the total E = E_HF + E_R
    + E_pair, its log a fifth column; the summary reads the same E and E_pair with and without the
    results file, and calls the occupation pairing."""
    exe = os.environ.get("SHF_KILVO_EXE")
    if not exe:
        pytest.skip("SHF_KILVO_EXE is not set (ctest sets it to the built program)")
    with_json, alone = tmp_path / "with_json", tmp_path / "alone"
    for folder, extra in ((with_json, []), (alone, ["--no-results-file"])):
        folder.mkdir()
        subprocess.run([exe, "--pairing", "G", *extra, "SLy4", "1", "1", "8", "1.8", "12", "6"], cwd=folder,
                       check=True, stdout=subprocess.DEVNULL, timeout=600)
    rows = []
    for folder in (with_json, alone):
        res = run_tool("shf-summary", "--json", "--fields", "E_HF,E_R,E,E_pair,occupation,outcome,dE_rk", folder)
        assert res.returncode == 0, res.stderr
        (row,) = json.loads(res.stdout)["rows"]
        rows.append(row)
    for row in rows:
        assert row["outcome"] == "ok" and row["occupation"] == "pairing"
        assert row["E_pair"] < 0.0
        assert abs(row["E"] - (row["E_HF"] + row["E_R"] + row["E_pair"])) < 2e-8
        assert row["dE_rk"] is not None
    assert abs(rows[0]["E"] - rows[1]["E"]) < 1e-8
