"""The grid of a scan: points, folder names, argument texts, refused values, blocks; the outcome
of a run as the record states it, and the runs that get no record; paths refused for Slurm; which
figures a grid gets."""

from __future__ import annotations

import json
import os
import signal
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Iterator

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "scripts"))
from grid import (GridError, Point, blocks, check_programs, expand, forces_file,  # noqa: E402
                  positive_integer, table_keys)
from paths import resources, unsafe_for_shell  # noqa: E402
from runner import RECORD, Stop, Unfinished, run_block, run_message, run_point  # noqa: E402

GRID = {"nuclei": ["Kilvo", "16O"], "forces": ["SLy4", "SkMs"], "switches": ["1 1", "1 0"],
        "ndim": [8, 10], "b": [1.8, 2.0], "n": [16], "m": [16]}


def test_every_combination_once_with_its_own_folder() -> None:
    points = expand(GRID)
    assert len(points) == 2 * 2 * 2 * 2 * 2
    assert len({p.folder for p in points}) == len(points)
    first = points[0]
    assert first.folder == "Kilvo/SLy4/c1x1_ndim8_b1.8_n16_m16"
    assert first.arguments() == ["SLy4", "1", "1", "8", "1.8", "16", "16"]


def test_values_that_read_alike_are_one_point() -> None:
    # 1.8, 1.80 and "1.8" are the same oscillator length; 2 and 2.0 too; "08" is ndim 8.
    points = expand({**GRID, "nuclei": ["Kilvo"], "forces": ["SLy4"], "switches": ["1 1", [1, 1]],
                     "ndim": [8, "08"], "b": [1.8, 1.80, "1.8", 2, 2.0]})
    assert [p.b for p in points] == ["1.8", "2"]
    assert all(p.ndim == "8" and (p.coulomb, p.exchange) == ("1", "1") for p in points)


def test_single_values_stand_for_lists() -> None:
    points = expand({**GRID, "nuclei": "Kilvo", "ndim": 8})
    assert {p.nucleus for p in points} == {"Kilvo"} and {p.ndim for p in points} == {"8"}


@pytest.mark.parametrize("change, words", [
    ({"b": [1.8125]}, "first 5"),           # the programs would read 1.812
    ({"ndim": [123456]}, "first 5"),
    ({"ndim": [8.5]}, "not an integer"),
    ({"n": [True]}, "not an integer"),
    ({"b": ["x"]}, "not a number"),
    ({"b": [float("nan")]}, "positive finite"),
    ({"b": [-1.8]}, "positive finite"),
    ({"switches": ["1"]}, "two integers"),
    ({"switches": ["1 one"]}, "not an integer"),
    ({"nuclei": ["../Kilvo"]}, "not a name"),
    ({"forces": ["SLy4; rm -rf /"]}, "not a name"),
    ({"forces": []}, "empty list"),
])
def test_values_that_cannot_become_a_run_are_refused(change: dict, words: str) -> None:
    with pytest.raises(GridError, match=words):
        expand({**GRID, **change})


def test_mesh_and_tolerance_leave_default_folders_alone_and_mark_the_others() -> None:
    plain = {p.folder for p in expand(GRID)}
    assert {p.folder for p in expand({**GRID, "mesh": [1], "tolerance": [None]})} == plain
    points = expand({**GRID, "nuclei": "Kilvo", "forces": "SLy4", "switches": "1 1", "ndim": 8,
                     "b": 1.8, "mesh": [1, "2", 2], "tolerance": ["none", 1e-6, "0.000001", 1e-7]})
    assert [p.folder.split("/")[-1] for p in points] == [
        "c1x1_ndim8_b1.8_n16_m16", "c1x1_ndim8_b1.8_n16_m16_tol1e-06",
        "c1x1_ndim8_b1.8_n16_m16_tol1e-07", "c1x1_ndim8_b1.8_n16_m16_mesh2",
        "c1x1_ndim8_b1.8_n16_m16_mesh2_tol1e-06", "c1x1_ndim8_b1.8_n16_m16_mesh2_tol1e-07"]
    for p in points:
        assert Point.from_folder(p.folder) == p
    assert points[0].arguments() == ["SLy4", "1", "1", "8", "1.8", "16", "16"]
    assert points[-1].arguments("/data/f.tsv") == [
        "--forces", "/data/f.tsv", "--mesh", "2", "--tolerance", "1e-07",
        "SLy4", "1", "1", "8", "1.8", "16", "16"]
    with pytest.raises(GridError):  # mesh 1 never has a mark: one point, one folder
        Point.from_folder("Kilvo/SLy4/c1x1_ndim8_b1.8_n16_m16_mesh1")


@pytest.mark.parametrize("change, words", [
    ({"mesh": [0]}, "mesh: '0' is not an integer from 1 to 16"),
    ({"mesh": [17]}, "from 1 to 16"),
    ({"mesh": [2.5]}, "mesh: '2.5'"),
    ({"mesh": ["4x"]}, "mesh: '4x'"),
    ({"mesh": [True]}, "mesh: 'True'"),
    ({"mesh": []}, "'mesh' is an empty list"),
    ({"tolerance": [0]}, "tolerance: '0' is not a positive number"),
    ({"tolerance": [-1e-6]}, "positive number"),
    ({"tolerance": [float("inf")]}, "positive number"),
    ({"tolerance": ["tiny"]}, "tolerance: 'tiny'"),
    ({"tolerance": [False]}, "tolerance: 'False'"),
    ({"forces_file": "no/such/forces.tsv"}, "forces_file: '.*no/such/forces.tsv' is not a file"),
    ({"forces_file": "."}, "is not a file"),
    ({"forces_file": ["data/forces.tsv"]}, "is not a path"),
    ({"forces_file": "unreadable.tsv"}, "cannot be read"),
])
def test_option_values_that_cannot_become_a_run_are_refused(change: dict, words: str) -> None:
    with tempfile.TemporaryDirectory(prefix="grid-forces-") as folder:
        repo = Path(folder)
        (repo / "unreadable.tsv").write_text("")
        (repo / "unreadable.tsv").chmod(0)
        if "unreadable.tsv" in change.values() and os.access(repo / "unreadable.tsv", os.R_OK):
            pytest.skip("this user reads files without read permission")
        config = {**GRID, **change}
        with pytest.raises(GridError, match=words):
            expand(config)
            forces_file(config, repo)


def test_forces_file_is_absolute_from_the_repository_or_as_given() -> None:
    with tempfile.TemporaryDirectory(prefix="grid-forces-") as folder:
        repo = Path(folder)
        (repo / "data").mkdir()
        (repo / "data" / "forces.tsv").write_text("")
        assert forces_file({**GRID, "forces_file": "data/forces.tsv"}, repo) == \
            str(repo / "data" / "forces.tsv")
        assert forces_file({**GRID, "forces_file": str(repo / "data/../data/forces.tsv")},
                           Path("/nowhere")) == str(repo / "data" / "forces.tsv")
        assert forces_file(GRID, repo) is None and forces_file({**GRID, "forces_file": None}, repo) is None


def test_missing_key_is_named() -> None:
    grid = dict(GRID)
    del grid["m"]
    with pytest.raises(GridError, match="'m' is missing"):
        expand(grid)


def test_blocks_hold_each_point_once_and_keep_it_when_the_grid_grows() -> None:
    points = expand({**GRID, "b": [1.6, 1.7, 1.8, 1.9, 2.0], "ndim": [6, 8, 10, 12]})  # 160
    split = blocks(points, 25)
    assert len(split) == 7
    assert sorted(p for block in split.values() for p in block) == sorted(points)
    assert max(len(b) for b in split.values()) < 50
    # One more point: the number of blocks stays, only the block that takes it changes.
    extra = Point("Zemra", "SLy4", "1", "1", "8", "1.8", "16", "16")
    grown = blocks(points + [extra], 25)
    assert grown.keys() == split.keys()
    changed = [k for k in split if split[k] != grown[k]]
    assert len(changed) == 1 and grown[changed[0]] == split[changed[0]] + [extra]


@pytest.mark.parametrize("batch", [0, -3, 2.5, True])
def test_batch_must_be_a_positive_integer(batch: object) -> None:
    with pytest.raises(GridError, match="batch"):
        blocks(expand(GRID), batch)  # type: ignore[arg-type]


@pytest.mark.parametrize("value", [0, -1, 1.5, "2", True])
def test_thread_counts_must_be_positive_integers(value: object) -> None:
    with pytest.raises(GridError, match="side_by_side"):
        positive_integer({"side_by_side": value}, "side_by_side", 1)
    assert positive_integer({}, "side_by_side", 1) == 1


STAMP = "HOWF basis expansion start    12:21:28 12/13\n"


@pytest.mark.parametrize("stdout, stderr, status, outcome", [
    (STAMP + "----Normal termination.----   12:21:29 12/13\n", "", 0, "ok"),
    (STAMP + "RungeKutta integrate start    12:21:28 12/13\n Newton does not converge.\n",
     "Note: The following floating-point exceptions are signalling: IEEE_UNDERFLOW_FLAG\n", 0,
     "Newton does not converge."),
    (STAMP + "RungeKutta integrate start    12:21:28 12/13\n"
     " Upper-end of integration is adjusted in updatewf.\n"
     " Runge-Kutta seems to fail. Change input or RK conditions.\n 3 2 1 -12.5 0.25\n", "", 3,
     "Runge-Kutta seems to fail. Change input or RK conditions."),
    (" Wrong argument. ndim or n.\n", "", 2, "Wrong argument. ndim or n."),
    ("", "Error allocating 800 bytes\n", 1, "exit status 1: Error allocating 800 bytes"),
    (STAMP, "", -9, "exit status -9"),
    (STAMP, "", None, "timeout"),
])
def test_run_outcome(stdout: str, stderr: str, status: int | None, outcome: str) -> None:
    assert run_message(stdout, stderr, status) == outcome


@pytest.fixture
def tmp_path() -> Iterator[Path]:
    """A temporary folder, removed afterwards."""
    with tempfile.TemporaryDirectory(prefix="scan-runner-") as folder:
        yield Path(folder)


# Stand-in programs (shell scripts named like a nucleus): how a run ends decides whether its point
# gets a record. A run ended by a signal is not a result; one stopped at the timeout is.
@pytest.mark.parametrize("script, timeout, outcome", [
    ('echo "----Normal termination.----   12:21:29 12/13"', None, "ok"),
    ('echo " Newton does not converge."; exit 3', None, "Newton does not converge."),
    ("sleep 5", 0.2, "timeout"),
    ("kill -TERM $$", None, signal.SIGTERM),
    ("kill -KILL $$", None, signal.SIGKILL),
    ('echo "----Normal termination.----"; kill -INT $$', None, signal.SIGINT),
])
def test_a_run_ended_by_a_signal_leaves_no_record(tmp_path: Path, script: str,
                                                   timeout: float | None, outcome: object) -> None:
    program = tmp_path / "Kilvo"
    program.write_text(f"#!/bin/sh\n{script}\n")
    program.chmod(0o755)
    point = expand({**GRID, "nuclei": ["Kilvo"]})[0]
    folder = tmp_path / "point"
    (folder / "old").mkdir(parents=True)
    done = run_point(program, point, folder, timeout=timeout)
    if isinstance(outcome, str):
        assert isinstance(done, dict) and done["run_outcome"] == outcome
        assert json.loads((folder / RECORD).read_text()) == done
    else:
        assert isinstance(done, Unfinished) and done.signum == outcome
        assert not (folder / RECORD).exists()
    assert not (folder / "old").exists()


def test_an_interrupted_block_starts_nothing_more_and_records_nothing_cut(tmp_path: Path) -> None:
    program = tmp_path / "Kilvo"
    program.write_text(f"#!/bin/sh\necho started >> {tmp_path}/started\nexec sleep 5\n")
    program.chmod(0o755)
    points = expand({**GRID, "nuclei": ["Kilvo"], "forces": ["SLy4"]})  # 8 points
    stop = Stop()
    threading.Timer(0.5, stop.interrupt, [signal.SIGTERM]).start()
    start = time.monotonic()
    result = run_block(tmp_path, points, tmp_path / "points", side_by_side=2, stop=stop)
    assert time.monotonic() - start < 3
    assert result.records == [] and [u.point for u in result.unfinished] == points
    assert sorted(u.signum for u in result.unfinished if u.signum) == [signal.SIGTERM] * 2
    assert (tmp_path / "started").read_text() == "started\n" * 2
    assert not list((tmp_path / "points").rglob(RECORD))


def test_a_point_reads_back_from_its_folder_name() -> None:
    for point in expand(GRID):
        assert Point.from_folder(point.folder) == point
    with pytest.raises(GridError, match="not the folder name"):
        Point.from_folder("Kilvo/SLy4/ndim8")


@pytest.mark.parametrize("path, bad", [
    ("/scans/one", None), ("/scans/a-b_c.d+e=f:g,h@i%j", None), ("/scans/été", None),
    ("/scans/a b", " "), ("/scans/a\tb", "\t"), ("/scans/a\nb", "\n"), ("/scans/a;b", ";"),
    ("/scans/a&b", "&"), ("/scans/a|b", "|"), ("/scans/$(x)", "$"), ("/scans/`x`", "`"),
    ("/scans/a'b", "'"), ('/scans/a"b', '"'), ("/scans/a\\b", "\\"), ("/scans/*", "*"),
    ("/scans/a?", "?"), ("/scans/[a]", "["), ("/scans/{a,b}", "{"), ("~/scans", "~"),
    ("/scans/#a", "#"), ("/scans/a>b", ">"), ("/scans/!a", "!"),
])
def test_paths_a_shell_would_split_or_interpret(path: str, bad: str | None) -> None:
    found = unsafe_for_shell([("the working folder", "/ok"), ("the folder", path)])
    if bad is None:
        assert found is None
    else:
        assert found is not None and found.startswith(f"the folder {path!r} holds {bad!r}")
        assert "\n" not in found


def test_resource_values_read_as_snakemake_takes_them() -> None:
    assert resources(["slurm_partition=main", "slurm_account='a b'", "runtime=30"]) == [
        ("slurm_partition", "main"), ("slurm_account", "a b"), ("runtime", "30")]


@pytest.mark.parametrize("lengths, curves", [
    ({"Kilvo": [1.8], "16O": [1.7]}, []),                       # one b per nucleus: no E against b
    ({"Kilvo": [1.8, 2.0], "16O": [1.7]}, ["Kilvo"]),
    ({"Kilvo": [1.8, 2.0], "16O": [1.7, 1.8]}, ["Kilvo", "16O"]),
])
def test_e_against_b_only_where_the_grid_has_several_b(lengths: dict, curves: list) -> None:
    from figures import figure_list
    rows = [{"nucleus": nucleus, "force": "SLy4", "b": b} for nucleus, bs in lengths.items()
            for b in bs]
    assert [f for f in figure_list(rows) if f[0] == "E_vs_b"] == [("E_vs_b", n, "SLy4") for n in curves]


@pytest.mark.parametrize("name, accepted", [
    ("Kilvo", True),          # a key of the nucleus table, built or not
    ("208Pb", True),
    ("my_nucleus", True),     # an executable program in the folder, not in the table
    ("CMakeFiles", False),    # a folder of the build
    ("notes.txt", False),     # a file that is not executable
    ("absent", False),
])
def test_nuclei_name_programs(tmp_path: Path, name: str, accepted: bool) -> None:
    (tmp_path / "CMakeFiles").mkdir()
    (tmp_path / "notes.txt").write_text("x")
    prog = tmp_path / "my_nucleus"
    prog.write_text("#!/bin/sh\n")
    prog.chmod(0o755)
    keys = table_keys(Path(__file__).resolve().parents[2] / "data" / "nuclei.tsv")
    points = expand({**GRID, "nuclei": [name]})
    if accepted:
        check_programs(points, tmp_path, keys)
    else:
        with pytest.raises(GridError, match=f"'{name}' is neither a key"):
            check_programs(points, tmp_path, keys)


# Nuclei of a grid: row keys, isotopes, Z,N, ranges along a chain and a region of the chart; each
# (name, occupation) point once, named as shf names the nucleus.
@pytest.mark.parametrize("nuclei, expected", [
    (["Kilvo", "208Pb"], [("Kilvo", "table"), ("208Pb", "table")]),
    (["120Sn", "Sn120", "50,70", [50, 70]], [("120Sn", "energy")]),
    (["Sn100..106:2"], [("100Sn", "energy"), ("102Sn", "energy"), ("104Sn", "energy"),
                        ("106Sn", "energy")]),
    (["Ca40..42"], [("40Ca", "energy"), ("41Ca", "energy"), ("42Ca", "energy")]),
    (["Sn131..133:2"], [("131Sn", "energy"), ("133Sn", "energy")]),
    (["208Pb", "Pb208"], [("208Pb", "table"), ("208Pb", "energy")]),   # the row, and the isotope
    (["Sn118", "Kilvo"], [("118Sn", "energy"), ("Kilvo", "table")]),
    (["my_nucleus"], [("my_nucleus", "table")]),                        # another program's name
], ids=["row keys", "one isotope four ways", "range with step", "every A", "odd A",
        "row and isotope", "isotope and row of the same nucleus", "other program"])
def test_nuclei_of_a_grid(nuclei: list, expected: list) -> None:
    points = expand({**GRID, "nuclei": nuclei, "forces": ["SLy4"], "switches": ["1 1"],
                     "ndim": [8], "b": [1.8]})
    assert [(p.nucleus, p.occupation) for p in points] == expected


@pytest.mark.parametrize("change, words", [
    ({"nuclei": ["Xx100..132:2"]}, "'Xx100..132:2': 'Xx' is not an element symbol"),
    ({"nuclei": ["sn120"]}, "'sn' is not an element symbol (did you mean Sn?)"),
    ({"nuclei": ["120Kilvo"]}, "'120Kilvo' is not a nucleus"),
    ({"nuclei": ["Sn132..100"]}, "'Sn132..100' is an empty range (A from 132 to 100)"),
    ({"nuclei": ["Sn100..132:0"]}, "the step 0 is not a positive whole number"),
    ({"nuclei": ["Sn40..60"]}, "'Sn40..60': 40Sn: N = -10 is outside 1 to 184"),
    ({"nuclei": ["50,200"]}, "'50,200': N = 200 is outside 1 to 184"),
    ({"nuclei": ["127,150"]}, "'127,150': Z = 127 is outside 1 to 126"),
    ({"nuclei": [50]}, "'50' is not a nucleus"),
    ({"nuclei": [50, 70]}, "\"50,70\" in quotes"),
    ({"nuclei": [{"Z": 50}]}, "is not a nucleus (a mapping in the list of nuclei is {chart: {...}})"),
    ({"chart": {"Z": [82, 8]}}, "chart: Z: '[82, 8]' is an empty range"),
    ({"chart": {"Z": [8, 82], "colour": 1}}, "chart: unknown key 'colour'"),
    ({"chart": {"Z": [119, 126]}}, "in Z 119-126, N 1-184, A 2-310, measured"),
    ({"chart": {"Z": "8-82"}}, "chart: Z: '8-82' is not a whole number or a range"),
    ({"chart": {"even_even": "yes"}}, "chart: even_even: 'yes' is not true or false"),
    ({"nuclei": ["120Sn"], "occupation": ["table"]}, "table needs a row of the nucleus table; 120Sn"),
    ({"occupation": ["pairing"]}, "occupation: 'pairing' is not one of table, energy"),
    ({"masses": "no/such.mas20"}, "no/such.mas20' is not a file"),
], ids=["unknown symbol", "lower case", "not an isotope", "empty range", "step zero",
        "below the first neutron", "too many neutrons", "too many protons", "a number",
        "Z,N without quotes", "a mapping", "empty chart range", "unknown chart key",
        "no nucleus in the chart", "chart range as text", "chart flag", "table for an isotope",
        "unknown occupation", "no mass table"])
def test_nuclei_that_cannot_become_a_run_are_refused(change: dict, words: str) -> None:
    with pytest.raises(GridError) as err:
        expand({**GRID, **change})
    assert words in str(err.value) and "\n" not in str(err.value), str(err.value)


def test_a_chart_holds_every_nucleus_of_the_mass_table_that_fits_it() -> None:
    from checkout import tool_module

    masses = tool_module("ame").read_masses(Path(__file__).resolve().parents[2] / "data" /
                                            "ame2020-mass.mas20")
    region = {"Z": [8, 82], "even_even": True, "measured": True}
    fixed = {**GRID, "forces": "SLy4", "switches": "1 1", "ndim": 12, "b": 2.1}
    points = expand({**fixed, "nuclei": [{"chart": region}]})
    expected = sorted((Z, N) for (Z, N), m in masses.items()
                      if 8 <= Z <= 82 and Z % 2 == 0 and N % 2 == 0 and not m.estimated)
    assert len(points) == len(expected) > 400
    assert [p.nucleus for p in points] == [f"{Z + N}{masses[(Z, N)].symbol}" for Z, N in expected]
    assert all(p.occupation == "energy" and p.program == "shf" for p in points)
    names = {p.nucleus for p in points}
    assert {"16O", "100Sn", "208Pb"} <= names and "78Ni" not in names  # 78Ni: estimated
    # The same region as a key of its own (after the nuclei listed); all of tin, estimated
    # masses and odd nuclei included.
    assert [p.nucleus for p in expand({**fixed, "nuclei": ["Kilvo"], "chart": region})] == \
        ["Kilvo", *(p.nucleus for p in points)]
    no_list = {k: v for k, v in fixed.items() if k != "nuclei"}
    tin = [p.nucleus for p in expand({**no_list, "chart": {"Z": 50, "measured": False}})]
    assert tin[:3] == ["99Sn", "100Sn", "101Sn"] and len(tin) == sum(1 for Z, _ in masses if Z == 50)


def test_occupation_by_energy_runs_shf_and_marks_the_folder() -> None:
    points = expand({**GRID, "nuclei": ["Kilvo", "Sn120"], "forces": ["SLy4"],
                     "switches": ["1 1"], "ndim": [8], "b": [1.8], "mesh": [4],
                     "occupation": ["energy"]})
    kilvo, sn120 = points
    assert kilvo.folder == "Kilvo/SLy4/c1x1_ndim8_b1.8_n16_m16_mesh4_occE" and kilvo.program == "shf"
    assert sn120.arguments("/f.tsv") == [
        "--nucleus", "120Sn", "--occupation", "energy", "--forces", "/f.tsv", "--mesh", "4",
        "SLy4", "1", "1", "8", "1.8", "16", "16"]
    for p in points:
        assert Point.from_folder(p.folder) == p
    # Both occupations of a row: two points, two folders.
    both = expand({**GRID, "nuclei": ["Kilvo"], "forces": ["SLy4"], "switches": ["1 1"],
                   "ndim": [8], "b": [1.8], "occupation": ["table", "energy"]})
    assert [p.folder.rsplit("/", 1)[1] for p in both] == ["c1x1_ndim8_b1.8_n16_m16",
                                                         "c1x1_ndim8_b1.8_n16_m16_occE"]
    assert both[0].program == "Kilvo" and both[0].arguments()[0] == "SLy4"


def test_pairing_mixing_and_quadrature_mark_the_folder_and_pass_their_options() -> None:
    points = expand({**GRID, "nuclei": ["Sn119", "Kilvo"], "forces": ["SLy4"], "switches": ["1 0"],
                     "ndim": [12], "b": [2.1], "mesh": [4], "pairing": [None, "G=0.21,0.21"],
                     "mixing": ["broyden"], "quadrature": ["simpson"]})
    folders = [p.folder for p in points]
    assert folders == [
        "119Sn/SLy4/c1x0_ndim12_b2.1_n16_m16_mesh4_occE_mixB_simpson",
        "119Sn/SLy4/c1x0_ndim12_b2.1_n16_m16_mesh4_occE_pairG=0.21,0.21_mixB_simpson",
        "Kilvo/SLy4/c1x0_ndim12_b2.1_n16_m16_mesh4_mixB_simpson",
        "Kilvo/SLy4/c1x0_ndim12_b2.1_n16_m16_mesh4_pairG=0.21,0.21_mixB_simpson"]
    for p in points:
        assert Point.from_folder(p.folder) == p
    assert points[1].arguments() == [
        "--nucleus", "119Sn", "--occupation", "energy", "--mesh", "4", "--pairing", "G=0.21,0.21",
        "--mixing", "broyden", "--quadrature", "simpson", "SLy4", "1", "0", "12", "2.1", "16", "16"]
    assert points[3].program == "Kilvo"  # a row's own program takes --pairing too
    assert expand({**GRID, "pairing": ["none"], "mixing": "linear", "quadrature": "gauss"}) == expand(GRID)


@pytest.mark.parametrize("change, words", [
    ({"pairing": ["bcs"]}, "pairing: 'bcs' is not none, gap, G, gap=DP,DN or G=GP,GN"),
    ({"pairing": ["G=0.2"]}, "pairing: 'G=0.2' is not none"),
    ({"pairing": ["gap=-1,1"]}, "needs two numbers of at least 0"),
    ({"pairing": [True]}, "pairing: 'True'"),
    ({"mixing": ["anderson"]}, "mixing: 'anderson' is not one of linear, broyden"),
    ({"quadrature": ["trapezoid"]}, "quadrature: 'trapezoid' is not one of gauss, simpson"),
])
def test_pairing_mixing_and_quadrature_values_are_checked(change: dict, words: str) -> None:
    with pytest.raises(GridError, match=words):
        expand({**GRID, **change})


def test_isotopes_need_the_program_shf(tmp_path: Path) -> None:
    keys = table_keys(Path(__file__).resolve().parents[2] / "data" / "nuclei.tsv")
    points = expand({**GRID, "nuclei": ["Sn120"]})
    with pytest.raises(GridError, match="120Sn .* is run by the program shf, which is not in"):
        check_programs(points, tmp_path, keys)
    (tmp_path / "shf").write_text("#!/bin/sh\n")
    (tmp_path / "shf").chmod(0o755)
    check_programs(points, tmp_path, keys)


def test_a_block_of_the_whole_grid_writes_the_table_also_without_its_row_reader(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    import run_block

    program = tmp_path / "Kilvo"
    program.write_text('#!/bin/sh\necho "----Normal termination.----   12:21:29 12/13"\n')
    program.chmod(0o755)
    config = {**GRID, "nuclei": ["Kilvo"], "forces": ["SLy4"], "switches": ["1 1"], "ndim": [8],
              "b": [1.8, 2.0]}
    (name,) = blocks(expand(config), 10)
    monkeypatch.chdir(tmp_path)
    # The helper process cannot start: the block reads the rows and writes the table itself.
    monkeypatch.setattr(run_block.sys, "executable", str(tmp_path / "no-python"))
    status = run_block.main(["--programs", str(tmp_path), "--points-folder", "points",
                             "--listing", "blocks/b.json", "--grid", json.dumps(config),
                             "--batch", "10", "--block", name, "--table-csv", "table.csv",
                             "--table-json", "table.json", "--figures", "figures"])
    assert status == 0
    rows = json.loads((tmp_path / "table.json").read_text())
    assert [r["point"] for r in rows] == ["Kilvo/SLy4/c1x1_ndim8_b1.8_n16_m16",
                                          "Kilvo/SLy4/c1x1_ndim8_b2_n16_m16"]
    assert all(r["status"] == 0 and r["outcome"] == "ok" and r["E"] is None for r in rows)
    assert (tmp_path / "figures").is_dir() and (tmp_path / "table.csv").is_file()
    assert [e["point"] for e in json.loads((tmp_path / "blocks" / "b.json").read_text())] == \
        [r["point"] for r in rows]
