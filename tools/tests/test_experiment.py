"""The measured values (data/experiment.tsv) keyed by Z and N, the residual fields of a summary
row, and the units of every field (--units, the JSON units map, the CSV header)."""

from __future__ import annotations

import csv
import io
import json
from pathlib import Path

import pytest

from conftest import REPO, fermi, run_tool, write_log, write_structure
from shfresults import (FIELD_UNITS, SUMMARY_FIELDS, ResultFileError, add_experiment, find_runs,
                        measured, read_experiment, read_nuclei, read_peer, summarize)

KILVO = "structure_Kilvo_SLy4_Clmb-On__ndim04_b22_HO30_RK05.txt"


def test_every_program_finds_its_row_by_z_and_n() -> None:
    table = read_experiment()
    # Programs named otherwise than their nucleus find it through Z and N.
    assert table[(50, 68)].name == "118Sn" and table[(50, 68)].B_per_A_keV == 8516.5341
    assert table[(50, 70)].name == "120Sn" and table[(50, 70)].r_ch == 4.6519
    for key, row in read_nuclei().items():
        m = measured(row.Z, row.N)
        assert m is not None and m.A == row.A, key
        assert m.B == pytest.approx(row.A * m.B_per_A_keV / 1000.0)
    # No radius in the compilation: empty, not zero.
    for Z, N in ((28, 28), (50, 50), (28, 50)):
        assert table[(Z, N)].r_ch is None and table[(Z, N)].r_ch_unc is None
    assert table[(28, 50)].B_estimated and not table[(82, 126)].B_estimated
    assert table[(82, 126)].B == pytest.approx(1636.43, abs=1e-3)
    assert measured(50, 51) is None


def test_peer_values_are_one_file() -> None:
    peers = read_peer()
    assert (REPO / "data" / "peer.tsv").is_file()
    kilvo = [p for p in peers if p.nucleus == "Kilvo"]
    assert len(kilvo) == 1 and kilvo[0].E == -978.13462 and kilvo[0].r_p == 4.59774
    assert [p.r_p for p in peers if p.coulomb == 0] == [None, None, None]


GOOD = ("Z\tN\tA\tnucleus\tB_per_A_keV\tB_per_A_unc_keV\tB_quality\tr_ch_fm\tr_ch_unc_fm\n"
        "8\t8\t16\t16O\t7976.2072\t0.0002\tmeasured\t2.6991\t0.0052\n")
BAD_TABLES = [
    ("header", "Z\tN\tA\n", 1, "expected the header"),
    ("columns", GOOD + "20\t20\t40\t40Ca\t8551.3\n", 3, "expected 9 tab-separated columns"),
    ("A", GOOD.replace("\t16\t16O", "\t17\t16O"), 2, "Z + N = 16 is not A = 17"),
    ("radius alone", GOOD.replace("\t0.0052", "\t"), 2, "needs its uncertainty"),
    ("quality", GOOD.replace("measured", "guess"), 2, "B_quality"),
    ("twice", GOOD + GOOD.split("\n")[1] + "\n", 3, "a second row for Z = 8, N = 8"),
    ("not a number", GOOD.replace("7976.2072", "79x6"), 2, "B_per_A_keV is not a number"),
]


@pytest.mark.parametrize("name,text,line,words", BAD_TABLES, ids=[c[0] for c in BAD_TABLES])
def test_damaged_table_names_file_and_line(tmp_path: Path, name: str, text: str, line: int,
                                           words: str) -> None:
    path = tmp_path / f"{name}.tsv"
    path.write_text("# measured values\n" + text)
    with pytest.raises(ResultFileError) as err:
        read_experiment(path)
    msg = str(err.value)
    assert msg.startswith(f"{path}: line {line + 1}: ") and words in msg, msg


def _kilvo_run(folder: Path, key: str = "Kilvo", name: str = KILVO) -> Path:
    txt = write_structure(folder / name, key, 4, 9, fermi(50, 5.3, 0.5), fermi(68, 5.5, 0.55), m=5)
    write_log(txt.with_suffix(".log"), [-1500.0, -1590.0, -1600.0], [-1600.5, -1600.6])
    return txt


def test_residual_fields_of_a_run(tmp_path: Path) -> None:
    row, errors = summarize(find_runs([_kilvo_run(tmp_path)])[0])
    assert errors == [] and row["outcome"] == "ok" and row["E"] == -1600.0
    assert row["B_exp"] == pytest.approx(118 * 8.5165341)
    assert row["E_minus_exp"] == pytest.approx(-1600.0 + 118 * 8.5165341)
    assert row["E_minus_exp_from"] == "E"
    assert row["r_ch_exp"] == 4.6393
    assert row["r_ch_minus_exp"] == pytest.approx(row["r_ch"] - 4.6393)
    # The complete energy of the functional takes the place of E when the row has it.
    with_functional = add_experiment({**row, "E_functional": -1004.0})
    assert with_functional["E_minus_exp"] == pytest.approx(-1004.0 + 118 * 8.5165341)
    assert with_functional["E_minus_exp_from"] == "E_functional"
    # A run that did not end normally has no residual, but the measured values stand.
    stopped = add_experiment({**row, "outcome": "Newton does not converge."})
    assert stopped["E_minus_exp"] is None and stopped["r_ch_minus_exp"] is None
    assert stopped["B_exp"] == row["B_exp"] and stopped["E_minus_exp_from"] is None


def test_a_nucleus_added_to_the_table_finds_its_measured_row(tmp_path: Path,
                                                             monkeypatch: pytest.MonkeyPatch) -> None:
    table = tmp_path / "nuclei.tsv"
    sn = "0s1/2,0p3/2,0p1/2,0d5/2,1s1/2,0d3/2,0f7/2,1p3/2,0f5/2,1p1/2,0g9/2"
    table.write_text((REPO / "data" / "nuclei.tsv").read_text()
                     + f"Sn132\t132\t{sn}\t{sn},0g7/2,1d5/2,1d3/2,2s1/2,0h11/2\n"
                     + f"Sn106\t106\t{sn}\t{sn},1d5/2\n")
    monkeypatch.setenv("SHF_NUCLEI_TSV", str(table))
    sn132 = _kilvo_run(tmp_path, "Sn132", KILVO.replace("Kilvo", "Sn132"))
    row, _ = summarize(find_runs([sn132])[0])
    assert (row["Z"], row["N"], row["B_exp"], row["r_ch_exp"]) == (50, 82, pytest.approx(1102.843, abs=1e-3),
                                                                    4.7093)
    # Z = 50, N = 56 has no measured row: every experimental field stays empty.
    sn106 = _kilvo_run(tmp_path, "Sn106", KILVO.replace("Kilvo", "Sn106"))
    res = run_tool("shf-summary", "--csv", "--fields", "nucleus,N,B_exp,E_minus_exp,r_ch_exp", sn106,
                   env={"SHF_NUCLEI_TSV": str(table)})
    assert res.returncode == 0, res.stderr
    assert res.stdout.split("\n")[1] == "Sn106,56,,,"


def test_units_of_every_field(tmp_path: Path) -> None:
    res = run_tool("shf-summary", "--units")
    assert res.returncode == 0 and res.stderr == ""
    lines = res.stdout.rstrip("\n").split("\n")
    assert lines[0].split() == ["field", "unit", "meaning"]
    table = {ln.split()[0]: ln.split()[1] for ln in lines[1:]}
    assert list(table) == list(SUMMARY_FIELDS)
    assert table == {k: (u or "-") for k, u in FIELD_UNITS.items()}
    expected = {"b": "fm", "E": "MeV", "E_per_A": "MeV", "r_ch": "fm", "skin": "fm", "last_n": "MeV",
                "dE_rk_5": "MeV", "B_exp": "MeV", "E_minus_exp": "MeV", "r_ch_exp": "fm",
                "r_ch_minus_exp": "fm", "Z": "-", "outcome": "-", "E_minus_exp_from": "-"}
    assert {k: table[k] for k in expected} == expected
    some = run_tool("shf-summary", "--units", "--fields", "E,r_ch")
    assert [ln.split()[:2] for ln in some.stdout.strip().split("\n")] == [["field", "unit"], ["E", "MeV"],
                                                                          ["r_ch", "fm"]]
    txt = _kilvo_run(tmp_path)
    doc = json.loads(run_tool("shf-summary", "--json", txt).stdout)
    assert doc["units"] == FIELD_UNITS
    header = next(csv.reader(io.StringIO(run_tool("shf-summary", "--csv", txt).stdout)))
    assert header == list(SUMMARY_FIELDS)
