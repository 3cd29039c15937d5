"""shf-summary with the run's results file (<stem>.json) beside its structure file: the run's own
Z and N (a nucleus outside the nucleus table), the fields only that file gives, and the complete
energy of the functional in the comparison with experiment."""

from __future__ import annotations

import json
import runpy
import shutil
from pathlib import Path

import pytest

from conftest import REGRESSION, STANDARD, TOOLS, run_tool
from shfresults import SUMMARY_FIELDS
from shfresults.experiment import measured
from shfresults.summary import FIELD_UNITS, charge_radius
from test_results_file import KILVO, needs_kilvo, run_kilvo, synthetic

NEW_FIELDS = ["E_functional", "E_ex", "converged", "empty_below_occupied", "Z_int", "N_int",
              "occupied_bound"]


def foreign_run(folder: Path, with_results: bool) -> Path:
    """The standard Kilvo run renamed to a nucleus the table does not hold (132Sn), with a results
    file of that nucleus beside it (one empty neutron level below an occupied one)."""
    txt = folder / f"{STANDARD}.txt"
    text = (REGRESSION / f"{STANDARD}.txt").read_text()
    txt.write_text(text.replace("# Structure of Kilvo ", "# Structure of 132Sn ", 1))
    shutil.copy(REGRESSION / f"{STANDARD}.log", folder / f"{STANDARD}.log")
    if with_results:
        doc = synthetic(folder)
        # The run of the structure file: its arguments, and its energy to the printed digits.
        doc["run"].update(exchange=1, ndim=8, b=1.8, n=16, m=16)
        doc["energy"]["E"] = -990.812722812
        neutron = doc["levels"]["neutron"]  # the same object as the protons' in the fixture
        doc["levels"]["neutron"] = {**neutron, "empty_below_occupied": ["1s1/2"]}
        (folder / f"{STANDARD}.json").write_text(json.dumps(doc))
    return txt


def test_a_nucleus_outside_the_table_is_summarised_from_its_results_file(tmp_path: Path) -> None:
    txt = foreign_run(tmp_path, with_results=False)
    # The text alone names an isotope: Z and N follow from its name and the element symbols; a
    # name that is neither a row key nor an isotope cannot be placed.
    done = run_tool("shf-summary", "--json", "--fields", "nucleus,Z,N,outcome", txt)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout)["rows"] == [{"nucleus": "132Sn", "Z": 50, "N": 82,
                                                "outcome": "ok"}]
    txt.write_text(txt.read_text().replace("# Structure of 132Sn ", "# Structure of Sn-x ", 1))
    done = run_tool("shf-summary", "--json", txt)
    assert done.returncode != 0 and "'Sn-x' is neither a key of" in done.stderr
    foreign_run(tmp_path, with_results=False)

    doc = synthetic(tmp_path)
    foreign_run(tmp_path, with_results=True)
    done = run_tool("shf-summary", "--json", txt)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout)
    row = out["rows"][0]
    start = SUMMARY_FIELDS.index(NEW_FIELDS[0])
    assert list(row) == list(SUMMARY_FIELDS)
    assert list(SUMMARY_FIELDS)[start:start + len(NEW_FIELDS)] == NEW_FIELDS
    assert (row["nucleus"], row["Z"], row["N"], row["outcome"]) == ("132Sn", 50, 82, "ok")
    # E stays the structure file's energy; the comparison takes the complete energy.
    assert row["E"] == -990.81272281 != doc["energy"]["E"]
    assert row["E_functional"] == -9.0 and row["E_ex"] == -1.0 and row["converged"] is True
    assert (row["Z_int"], row["N_int"]) == (50.0001, 81.9999)
    assert row["empty_below_occupied"] == 1
    B = measured(50, 82).B
    assert row["B_exp"] == pytest.approx(132 * 8.3548726, abs=1e-6) == B
    assert row["E_minus_exp"] == pytest.approx(-9.0 + B) and row["E_minus_exp_from"] == "E_functional"
    # Levels of the results file; radii of the printed profile, the charge radius with the run's
    # Z and N (the Kilvo profile taken for 132Sn).
    assert row["last_p"] == -40.0 and row["r_p"] == pytest.approx(4.5904, abs=1e-4)
    assert row["r_ch"] == pytest.approx(charge_radius(row["r_p"], 50, 82), abs=1e-12)
    assert row["r_ch_minus_exp"] == pytest.approx(row["r_ch"] - 4.7093)
    assert {k: out["units"][k] for k in NEW_FIELDS} == {
        "E_functional": "MeV", "E_ex": "MeV", "converged": "", "empty_below_occupied": "",
        "Z_int": "", "N_int": "", "occupied_bound": ""}

    # The text table marks the row with empty levels below occupied ones.
    text = run_tool("shf-summary", txt).stdout.splitlines()
    col = text[0].split().index("empty_below_occupied")
    assert text[1].split()[col] == "1!"
    units = run_tool("shf-summary", "--units").stdout
    assert all(any(ln.split()[:2] == [k, FIELD_UNITS[k] or "-"] for ln in units.splitlines())
               for k in NEW_FIELDS)


def test_a_results_file_alone_is_a_run(tmp_path: Path) -> None:
    doc = synthetic(tmp_path)
    doc["run"]["exchange"] = 1
    path = tmp_path / "structure_132Sn.json"
    path.write_text(json.dumps(doc))
    done = run_tool("shf-summary", "--csv", path)
    assert done.returncode == 0, done.stderr
    header, values = (ln.split(",") for ln in done.stdout.splitlines())
    row = dict(zip(header, values))
    assert (row["nucleus"], row["Z"], row["N"], row["exchange"], row["outcome"]) == (
        "132Sn", "50", "82", "1", "ok")
    assert float(row["E"]) == -11.5 and float(row["E_per_A"]) == pytest.approx(-11.5 / 132)
    assert float(row["dE_rk"]) == -1e-7 and row["E_minus_exp_from"] == "E_functional"
    assert row["empty_below_occupied"] == "0" and row["converged"] == "True"
    assert float(row["r_ch"]) == 4.67 and float(row["r_ch_minus_exp"]) == pytest.approx(4.67 - 4.7093)

    # A results file that stopped without levels: its message is the outcome, no comparison.
    doc["run"].update(outcome="stopped: no level found", exit_status=3)
    doc.update(levels=None, radii=None, particle_numbers=None)
    doc["energy"]["E_functional"] = None
    doc["convergence"]["converged"] = False
    path.write_text(json.dumps(doc))
    row = json.loads(run_tool("shf-summary", "--json", path).stdout)["rows"][0]
    assert row["outcome"] == "stopped: no level found" and row["E_minus_exp"] is None
    assert row["r_ch"] is None and row["empty_below_occupied"] is None and row["converged"] is False


def matching_results(folder: Path) -> dict:
    """A results file written by the standard Kilvo run of the regression data (its arguments and
    energy), with made-up energies of the functional."""
    doc = synthetic(folder)
    doc["run"].update(program="Kilvo", Z=50, N=68, A=118, nlj=9, exchange=1, ndim=8, b=1.8, n=16, m=16,
                      arguments=["SLy4", "1", "1", "8", "1.8", "16", "16"])
    doc["run"]["force"]["name"] = "SLy4"
    doc["energy"]["E"] = -990.81272281
    return doc


@pytest.mark.parametrize("change, named", [
    (lambda run: run.update(b=1.85), "b 1.85, not 1.8"),  # an earlier run at b 1.85, the same stem
    (lambda run: run.update(m=4), "m 4, not 16"),
    (lambda run: run["force"].update(name="SLy4_noJ2"), "force SLy4_noJ2, not SLy4"),
    (lambda run: run.update(program="Zemra"), "nucleus Zemra, not Kilvo"),
])
def test_a_results_file_of_another_run_is_not_combined(tmp_path: Path, change, named: str) -> None:
    """A results file that an earlier run of the same stem left (a build that kept it, or a run of
    that build without one): its arguments or energy disagree with the structure file's header, so
    it is not used, and a line says so."""
    txt = tmp_path / f"{STANDARD}.txt"
    for suffix in (".txt", ".log"):
        shutil.copy(REGRESSION / f"{STANDARD}{suffix}", tmp_path / f"{STANDARD}{suffix}")
    doc = matching_results(tmp_path)
    (tmp_path / f"{STANDARD}.json").write_text(json.dumps(doc))
    done = run_tool("shf-summary", "--json", "--fields", "b,E,E_functional,converged", txt)
    assert done.returncode == 0 and json.loads(done.stdout)["rows"] == [
        {"b": 1.8, "E": -990.81272281, "E_functional": -9.0, "converged": True}], done.stderr

    change(doc["run"])
    (tmp_path / f"{STANDARD}.json").write_text(json.dumps(doc))
    done = run_tool("shf-summary", "--json", "--fields", "b,E,E_functional,converged", txt)
    assert done.returncode == 1
    assert json.loads(done.stdout)["rows"] == [
        {"b": 1.8, "E": -990.81272281, "E_functional": None, "converged": None}]
    assert done.stderr == (f"shf-summary: {tmp_path / STANDARD}.json: written by another run than {txt} "
                           f"({named}); not used\n")


def test_the_energy_tells_a_results_file_of_another_run(tmp_path: Path) -> None:
    """The same arguments, another force of the same name in a forces file: the energies differ."""
    for suffix in (".txt", ".log"):
        shutil.copy(REGRESSION / f"{STANDARD}{suffix}", tmp_path / f"{STANDARD}{suffix}")
    doc = matching_results(tmp_path)
    doc["energy"]["E"] = -990.5
    (tmp_path / f"{STANDARD}.json").write_text(json.dumps(doc))
    done = run_tool("shf-summary", "--csv", "--fields", "E_functional", tmp_path)
    assert done.returncode == 1 and done.stdout == 'E_functional\n""\n'
    assert "(E -990.50000000, not -990.81272281); not used" in done.stderr


def test_unbound_occupied_levels_show_in_the_summary(tmp_path: Path) -> None:
    doc = synthetic(tmp_path)
    path = tmp_path / "structure_132Sn.json"
    for bound, shown in ((True, "yes"), (False, "no!")):
        doc["levels"]["occupied_bound"] = bound
        path.write_text(json.dumps(doc))
        text = run_tool("shf-summary", "--fields", "nucleus,occupied_bound", path).stdout
        assert text.splitlines()[1].split() == ["132Sn", shown]
        row = json.loads(run_tool("shf-summary", "--json", path).stdout)["rows"][0]
        assert row["occupied_bound"] is bound


def test_a_broken_results_file_costs_only_its_own_row(tmp_path: Path) -> None:
    """A folder of runs, three of whose results files are broken (Z = 0, an integer of 5000
    digits, nesting too deep): every row prints, each broken file is named on one line, and the
    status says something was not read."""
    good = json.dumps(matching_results(tmp_path))
    broken = {"zero": good.replace('"Z": 50', '"Z": 0'), "digits": good.replace('"Z": 50', '"Z": ' + "5" * 5000),
              "deep": "[" * 100000 + "]" * 100000, "good": good}
    for name, text in broken.items():
        (tmp_path / name).mkdir()
        for suffix in (".txt", ".log"):
            shutil.copy(REGRESSION / f"{STANDARD}{suffix}", tmp_path / name / f"{STANDARD}{suffix}")
        (tmp_path / name / f"{STANDARD}.json").write_text(text)
    done = run_tool("shf-summary", "--csv", "--fields", "file,E_functional,outcome",
                    *(tmp_path / name for name in broken))
    assert done.returncode == 1 and "Traceback" not in done.stderr
    rows = done.stdout.splitlines()[1:]
    assert len(rows) == 4 and rows[3] == f"{tmp_path / 'good' / STANDARD}.txt,-9.0,ok"
    lines = done.stderr.splitlines()
    assert len(lines) == 3
    for line, name in zip(lines, ("zero", "digits", "deep")):
        assert line.startswith(f"shf-summary: {tmp_path / name / STANDARD}.json: "), line


def test_a_run_that_cannot_be_summarised_is_skipped_with_one_line(tmp_path: Path, monkeypatch) -> None:
    """Whatever a file does to the summary, the other rows print."""
    import shfresults.summary as summary

    for name in ("a", "b"):
        (tmp_path / name).mkdir()
        for suffix in (".txt", ".log"):
            shutil.copy(REGRESSION / f"{STANDARD}{suffix}", tmp_path / name / f"{STANDARD}{suffix}")
    real = summary.read_structure

    def failing(path, partial=False):  # type: ignore[no-untyped-def]
        if "/a/" in str(path):
            raise ZeroDivisionError("float division by zero")
        return real(path, partial=partial)

    monkeypatch.setattr(summary, "read_structure", failing)
    rows, errors = summary.summary_rows([tmp_path / "a", tmp_path / "b"])
    assert [r["outcome"] for r in rows] == ["ok"]
    assert errors == [f"{tmp_path / 'a' / STANDARD}.txt: cannot be summarised (ZeroDivisionError: "
                      "float division by zero); skipped"]


@needs_kilvo
def test_the_complete_energy_of_a_real_run_against_experiment(tmp_path: Path) -> None:
    done = run_kilvo(tmp_path, "SLy4", "1", "1", "8", "1.8", "30", "200")
    assert done.returncode == 0, done.stderr
    stem = tmp_path / "structure_Kilvo_SLy4_Clmb-On__ndim08_b18_HO30_RK**"
    if not stem.with_suffix(".json").exists():
        pytest.skip(f"{KILVO} writes no results file")
    res = json.loads(stem.with_suffix(".json").read_text())["energy"]
    row = json.loads(run_tool("shf-summary", "--json", stem.with_suffix(".txt")).stdout)["rows"][0]
    assert row["outcome"] == "ok" and row["converged"] is True and row["E_minus_exp_from"] == "E_functional"
    assert row["E_functional"] == res["E_functional"] and row["E_ex"] == res["E_ex"] < 0
    # The functional holds the whole exchange energy; E lacks its rearrangement E_ex/3.
    assert row["E_functional"] - row["E"] == pytest.approx(row["E_ex"] / 3, abs=0.05)
    assert row["E_minus_exp"] == pytest.approx(row["E_functional"] + measured(50, 68).B, abs=1e-9)
    # The particle numbers of the mesh densities (3.6e-3 above Z after this Runge-Kutta stage).
    assert row["Z_int"] == pytest.approx(50, abs=1e-2) and row["N_int"] == pytest.approx(68, abs=1e-2)
    # Kilvo's fixed occupations leave the neutron 2s1/2 empty below the occupied 1d3/2.
    assert row["empty_below_occupied"] >= 1


def test_the_readme_table_compares_the_complete_energy() -> None:
    markdown_table = runpy.run_path(str(TOOLS / "against_experiment.py"))["markdown_table"]
    common = {"nucleus": "16O", "coulomb": 1, "outcome": "ok", "B_exp": 127.619, "r_ch": 2.8,
              "r_ch_exp": 2.6991}
    rows = [{**common, "exchange": 1, "E_functional": -128.5, "E_ex": -2.7, "E": -127.6,
             "r_ch_minus_exp": 0.1009},
            {**common, "exchange": 0, "E_functional": None, "E": -125.7, "r_ch_minus_exp": 0.1079}]
    line = next(ln for ln in markdown_table(rows).splitlines() if ln.startswith("| `16O`"))
    cells = [c.strip() for c in line.strip("|").split("|")]
    # E_functional - E_exp and E - E_exp of the 1 1 run; the 1 0 run without a complete energy: empty.
    assert cells[2:8] == ["-128.500", "-2.700", "127.619", "-0.88", "+0.02", ""]
    assert cells[10:] == ["+0.1009", "+0.1079"]
