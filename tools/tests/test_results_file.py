"""The results file (<stem>.json): read back from a real run of the built Kilvo and compared with
the structure file and log of the same run, and synthetic files, broken ones among them."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import REPO, TOOLS
from shfresults import read_log, read_structure
from shfresults.reader import ResultFileError
from shfresults.results_file import ENERGY_TERMS, read_results, results_path
from shfresults.summary import radii

KILVO = Path(os.environ.get("SHF_KILVO_EXE", REPO / "build" / "Kilvo"))
needs_kilvo = pytest.mark.skipif(not KILVO.exists(), reason=f"no built program at {KILVO}")


def run_kilvo(folder: Path, *args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([str(KILVO), *args], cwd=folder, capture_output=True, text=True,
                          timeout=300, env={**os.environ, "OMP_NUM_THREADS": "1"})


@needs_kilvo
def test_a_run_reads_back_as_its_other_files_say(tmp_path: Path) -> None:
    # A converged run (Coulomb without exchange), a quarter of a second.
    args = ("SLy4", "1", "0", "8", "1.8", "30", "200")
    done = run_kilvo(tmp_path, *args)
    assert done.returncode == 0, done.stderr
    stem = "structure_Kilvo_SLy4_Clmb-Dir_ndim08_b18_HO30_RK**"
    res = read_results(tmp_path / f"{stem}.json")
    st = read_structure(tmp_path / f"{stem}.txt")
    log = read_log(tmp_path / f"{stem}.log")
    assert results_path(tmp_path / f"{stem}.txt") == tmp_path / f"{stem}.json"

    run = res.run
    assert (run.program, run.Z, run.N, run.A, run.nlj) == ("Kilvo", 50, 68, 118, 9)
    assert run.arguments == args and run.outcome == "ok" and run.exit_status == 0
    assert (run.ndim, run.b, run.n, run.m, run.coulomb, run.exchange) == (8, 1.8, 30, 200, 1, 0)
    assert run.force.name == "SLy4"
    assert run.force.params == pytest.approx(st.params, abs=5e-3)  # the file prints 2 decimals
    assert run.iterations == {"basis": 30, "rk": 200}
    assert res.units["energy"] == "MeV" and res.units["length"] == "fm"

    # The energies are the structure file's and the log's, to their printed digits.
    e = res.energy
    assert e is not None and e.terms is not None
    assert e.E == pytest.approx(st.E, abs=5e-9) and e.E_HF == pytest.approx(st.E_HF, abs=5e-9)
    assert e.E_functional == pytest.approx(sum(e.terms[k] for k in ENERGY_TERMS), abs=1e-9)
    assert e.E_ex == e.terms["coulomb_exchange"] == 0.0 and e.exchange_rearrangement == 0.0
    assert e.terms["coulomb_direct"] > 0.0
    # Converged: E is the energy of the functional up to the discretisation of the mesh.
    assert abs(e.self_consistency) < 0.05
    assert e.E_functional - e.E == pytest.approx(e.E_functional_minus_E, abs=1e-9)
    conv = res.convergence
    E = log.rk["E"]
    assert conv.stages["rk"].last_change == pytest.approx(E[-1] - E[-2], abs=2e-8)
    assert conv.stages["rk"].largest_change_of_last_five == pytest.approx(
        max(abs(E[k] - E[k - 1]) for k in range(len(E) - 5, len(E))), abs=2e-8)
    assert conv.stages["basis"].iterations == 30
    assert conv.converged is True and conv.searches > 0 and conv.bracketed == 0

    # Levels: the table's energies, the occupations of the filled orbitals, labels by nodes.
    assert res.levels is not None
    for kind, table, count in (("proton", st.protons, 50), ("neutron", st.neutrons, 68)):
        levels = res.levels[kind]
        assert len(levels.levels) == 9 * 8
        assert sum(lv.occupation for lv in levels.levels) == count
        for lv in levels.levels:
            column = table.labels[[lab.lower()[0] + lab[1:-1] + "/2" for lab in table.labels]
                                  .index(lv.block)]
            assert lv.energy == pytest.approx(table.energies[column][lv.index - 1], abs=5e-11)
            assert lv.label == f"{lv.index - 1}{lv.block}"
            if lv.occupation:
                assert lv.nodes == lv.index - 1
        assert levels.last_occupied is not None and levels.last_occupied.occupation > 0
    assert res.levels["neutron"].empty_below_occupied == ("2s1/2",)

    # Radii from the run's own densities agree with those of the printed profile (measured: within
    # 2.4e-4 fm here, where the surface lies in the coarse part of the mesh).
    r = radii(st)
    assert res.radii is not None and res.particle_numbers is not None
    for name in ("r_p", "r_n", "r_m", "r_ch", "skin"):
        assert getattr(res.radii, name) == pytest.approx(getattr(r, name), abs=3e-4), name
    assert res.particle_numbers == pytest.approx((50.0, 68.0), abs=1e-2)


@needs_kilvo
def test_a_breakdown_leaves_the_file_with_its_message(tmp_path: Path) -> None:
    done = run_kilvo(tmp_path, "SLy4", "1", "1", "8", "0.3", "2", "2")
    assert done.returncode == 3
    stem = "structure_Kilvo_SLy4_Clmb-On__ndim08_b 3_HO02_RK02"
    res = read_results(tmp_path / f"{stem}.json")
    stops = [ln.strip() for ln in done.stdout.splitlines() if ln.startswith(" ")]
    assert res.run.exit_status == 3
    assert res.run.outcome in stops, done.stdout
    assert res.levels is None and res.radii is None and res.particle_numbers is None
    assert res.convergence.converged is False
    # The energies of its last iteration (the log prints them as asterisks: they do not fit).
    assert res.energy is not None and res.energy.E_functional is None
    assert res.energy.E == pytest.approx(res.energy.E_HF + res.energy.E_R)
    assert not [p for p in tmp_path.iterdir() if p.name.endswith(".tmp")]


def synthetic(tmp_path: Path) -> dict:
    """A complete results file as a dictionary, with made-up numbers."""
    level = {"label": "0s1/2", "energy": -40.0, "nodes": 0, "occupation": 2}
    empty = {"label": "1s1/2", "energy": -5.0, "nodes": 1, "occupation": 0}
    kind = {"blocks": [{"block": "s1/2", "label": ["0s1/2", "1s1/2"], "energy": [-40.0, -5.0],
                        "nodes": [0, 1], "occupation": [2, 0]}],
            "last_occupied": level, "first_empty": empty, "empty_below_occupied": []}
    stage = {"iterations": 2, "last_change": -1e-7, "largest_change_of_last_five": 2e-7}
    return {
        "units": {"energy": "MeV", "length": "fm"},
        "run": {"program": "132Sn", "Z": 50, "N": 82, "A": 132, "nlj": 13,
                "force": {"name": "SLy4", **{k: 1.0 for k in
                          ("alpha", "t0", "t1", "t2", "t3", "x0", "x1", "x2", "x3", "W0")}},
                "coulomb": 1, "exchange": 0, "ndim": 14, "b": 2.3, "n": 2, "m": 2,
                "arguments": ["SLy4", "1", "0", "14", "2.3", "2", "2"],
                "iterations": {"basis": 2, "rk": 2},
                "mesh": {"rmin": 1e-30, "rmatch": 6.5, "rmax": 25.0, "nstep_out": 100,
                         "nstep_in": 100, "nr": 201},
                "threads": 1, "wall_time": {"basis": 0.01, "rk": None, "total": 0.02},
                "version": "unknown", "outcome": "ok", "exit_status": 0},
        "energy": {"E_HF": -10.5, "E_R": -1.0, "E": -11.5,
                   "terms": {k: -1.0 for k in ENERGY_TERMS}, "E_functional": -9.0, "E_ex": -1.0,
                   "E_functional_minus_E": 2.5, "exchange_rearrangement": 0.0,
                   "self_consistency": 2.5},
        "levels": {"proton": kind, "neutron": kind},
        "radii": {"r_p": 4.6, "r_n": 4.8, "r_m": 4.7, "r_ch": 4.67, "skin": 0.2},
        "particle_numbers": {"Z": 50.0001, "N": 81.9999},
        "convergence": {"stages": {"basis": stage, "rk": stage}, "tolerance": 1e-6,
                        "converged": True, "level_searches": {"searches": 10, "bracketed": 1}},
    }


def test_a_synthetic_file_of_a_nucleus_outside_the_table(tmp_path: Path) -> None:
    path = tmp_path / "structure_132Sn.json"
    path.write_text(json.dumps(synthetic(tmp_path)))
    res = read_results(path)
    assert (res.run.program, res.run.Z, res.run.N) == ("132Sn", 50, 82)
    assert res.run.wall_time["rk"] is None
    assert res.energy is not None and res.energy.E_functional == -9.0
    assert res.levels is not None and res.levels["proton"].first_empty.label == "1s1/2"
    assert [lv.index for lv in res.levels["neutron"].levels] == [1, 2]
    assert res.particle_numbers == (50.0001, 81.9999)
    assert res.convergence.stages["rk"].last_change == -1e-7
    assert res.convergence.converged and res.convergence.bracketed == 1


@pytest.mark.parametrize("damage, expected", [
    (lambda d: "{ not json", "line 1: not valid JSON"),
    (lambda d: json.dumps([1, 2]), "top level: expected an object"),
    (lambda d: json.dumps({k: v for k, v in d.items() if k != "run"}), "missing field run"),
    (lambda d: json.dumps({**d, "run": {**d["run"], "Z": "50"}}), "field run.Z: expected an integer"),
    (lambda d: json.dumps({**d, "energy": {**d["energy"], "terms": {"kinetic": 1.0}}}),
     "missing field energy.terms.t0"),
    (lambda d: json.dumps({**d, "levels": {**d["levels"], "neutron": {
        **d["levels"]["neutron"], "blocks": [{"label": ["0s1/2"]}]}}}),
     "missing field levels.neutron.blocks[0].block"),
    (lambda d: json.dumps({**d, "levels": {**d["levels"], "proton": {
        **d["levels"]["proton"], "blocks": [{"block": "s1/2", "label": ["1s1/2"], "energy": [1.0],
                                             "nodes": [0], "occupation": [2]}]}}}),
     "levels.proton.blocks[0]: level 1 ('1s1/2') is malformed"),
    (lambda d: json.dumps({**d, "convergence": {**d["convergence"], "converged": 1}}),
     "field convergence.converged: expected true or false"),
    # What a summary would divide by, numbers Python will not convert, nesting it cannot follow.
    (lambda d: json.dumps({**d, "run": {**d["run"], "Z": 0}}), "field run.Z: expected an integer of at least 1"),
    (lambda d: json.dumps({**d, "run": {**d["run"], "A": -132}}), "field run.A: expected an integer of at least 1"),
    (lambda d: json.dumps(d).replace('"Z": 50', '"Z": ' + "5" * 5000, 1),
     "not a results file: Exceeds the limit (4300 digits) for integer string conversion"),
    (lambda d: "[" * 100000 + "]" * 100000, "not a results file: nested too deeply"),
    (lambda d: json.dumps({**d, "levels": {**d["levels"], "occupied_bound": "no"}}),
     "field levels.occupied_bound: expected true or false"),
])
def test_broken_files_give_one_line_naming_the_file(tmp_path: Path, damage, expected: str) -> None:
    path = tmp_path / "broken.json"
    path.write_text(damage(synthetic(tmp_path)))
    with pytest.raises(ResultFileError) as err:
        read_results(path)
    text = str(err.value)
    assert "\n" not in text and text.startswith(str(path)) and expected in text, text


def test_the_command_reports_a_broken_file_in_one_line(tmp_path: Path) -> None:
    good = tmp_path / "good.json"
    good.write_text(json.dumps(synthetic(tmp_path)))
    bad = tmp_path / "bad.json"
    bad.write_bytes(b"\xff\xfe")
    deep = tmp_path / "deep.json"
    deep.write_text("[" * 100000 + "]" * 100000)
    done = subprocess.run([sys.executable, str(TOOLS / "shfresults" / "results_file.py"), str(good),
                           str(bad), str(tmp_path / "missing.json"), str(deep)], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 1
    assert done.stdout.count("\n") == 1 and "132Sn Z=50 N=82 ok" in done.stdout
    errors = done.stderr.splitlines()
    assert len(errors) == 3 and "Traceback" not in done.stderr, done.stderr
    assert str(bad) in errors[0] and str(tmp_path / "missing.json") in errors[1]
    assert str(deep) in errors[2] and "nested too deeply" in errors[2]


def test_the_level_check_reads_back_and_is_optional(tmp_path: Path) -> None:
    doc = synthetic(tmp_path)
    path = tmp_path / "structure_132Sn.json"
    path.write_text(json.dumps(doc))
    assert read_results(path).occupied_bound is None  # a file of a build without the check
    doc["levels"]["occupied_bound"] = False
    doc["levels"]["proton"] = {**doc["levels"]["proton"], "unbound_occupied": ["0s1/2"],
                               "nodes_unlike_label": ["0s1/2"]}
    path.write_text(json.dumps(doc))
    res = read_results(path)
    assert res.occupied_bound is False and res.levels is not None
    assert res.levels["proton"].unbound_occupied == ("0s1/2",) == res.levels["proton"].nodes_unlike_label
    assert res.levels["neutron"].unbound_occupied == ()
