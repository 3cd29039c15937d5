"""The measured values (the mass table data/ame2020-mass.mas20 and the charge radii
data/charge-radii-2013.tsv, read in their published formats) keyed by Z and N, the residual fields
of a summary row, and the units of every field (--units, the JSON units map, the CSV header)."""

from __future__ import annotations

import csv
import io
import json
from pathlib import Path
from typing import Optional

import pytest

from conftest import REPO, fermi, run_tool, write_log, write_structure
from shfresults import (FIELD_UNITS, SUMMARY_FIELDS, ResultFileError, add_experiment, find_runs,
                        measured, read_experiment, read_nuclei, read_peer, summarize)
from shfresults.ame import read_masses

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
    assert measured(50, 200) is None  # no line in the mass table


def test_peer_values_are_one_file() -> None:
    peers = read_peer()
    assert (REPO / "data" / "peer.tsv").is_file()
    kilvo = [p for p in peers if p.nucleus == "Kilvo"]
    assert len(kilvo) == 1 and kilvo[0].E == -978.13462 and kilvo[0].r_p == 4.59774
    assert [p.r_p for p in peers if p.coulomb == 0] == [None, None, None]


AME = REPO / "data" / "ame2020-mass.mas20"


def _ame_lines(*nuclei: tuple[int, int]) -> tuple[list[str], list[str]]:
    """The header of the shipped mass table (up to its units line) and its data lines of the
    given (Z, N), in that order."""
    lines = AME.read_text().splitlines()
    units = next(k for k, ln in enumerate(lines) if "(keV)" in ln)
    by_zn = {(int(ln[9:14]), int(ln[4:9])): ln for ln in lines[units + 1:]}
    return lines[:units + 1], [by_zn[zn] for zn in nuclei]


def test_the_mass_table_is_read_in_its_own_format(tmp_path: Path) -> None:
    # A few lines of the published file: the neutron and the proton (no binding energy), a
    # measured nucleus, and values the evaluation estimates ('#' in place of the decimal point).
    head, data = _ame_lines((0, 1), (1, 0), (8, 8), (3, 0), (28, 50), (50, 49), (50, 50))
    path = tmp_path / "few.mas20"
    path.write_text("\n".join(head + data) + "\n")
    table = read_masses(path)
    assert list(table) == [(8, 8), (3, 0), (28, 50), (50, 49), (50, 50)]
    o16, li3, ni78, sn99, sn100 = table.values()
    assert (o16.A, o16.symbol, o16.B_per_A_keV, o16.B_per_A_unc_keV, o16.estimated) == \
        (16, "O", 7976.2072, 0.0002, False)
    assert (li3.B_per_A_keV, li3.B_per_A_unc_keV, li3.estimated) == (-2267.0, 667.0, True)
    assert (ni78.B_per_A_keV, ni78.estimated) == (8238.0, True)
    assert (sn99.B_per_A_keV, sn99.estimated, sn100.B_per_A_keV, sn100.estimated) == \
        (8161.0, True, 8251.626, False)
    assert sn100.B == pytest.approx(825.1626) and sn100.B_unc == pytest.approx(0.24001)
    # The summary's comparison reads the same file when told to (--masses, $SHF_MASSES).
    assert read_experiment(path)[(50, 50)].B == sn100.B and (82, 126) not in read_experiment(path)


HEAD, (O16, SN100) = _ame_lines((8, 8), (50, 50))
BAD_MASS_TABLES = [
    ("no column heads", [ln for ln in HEAD if "N-Z" not in ln] + [O16], None, "no column heads"),
    ("cut line", HEAD + [O16[:60]], len(HEAD) + 1, "too short for the binding energy"),
    ("N + Z is not A", HEAD + [O16[:14] + "   17" + O16[19:]], len(HEAD) + 1, "N + Z = 16 is not A = 17"),
    ("not a number", HEAD + [O16.replace("7976.2072", "79x6.2072")], len(HEAD) + 1,
     "the binding energy per nucleon is not a number: '79x6.2072'"),
    ("twice", HEAD + [O16, SN100, O16], len(HEAD) + 3, "a second line for Z = 8, N = 8"),
    ("empty", HEAD, None, "no nucleus in the mass table"),
]


@pytest.mark.parametrize("lines,line,words", [c[1:] for c in BAD_MASS_TABLES],
                         ids=[c[0] for c in BAD_MASS_TABLES])
def test_a_damaged_mass_table_names_file_and_line(tmp_path: Path, lines: list[str],
                                                  line: Optional[int], words: str) -> None:
    path = tmp_path / "bad.mas20"
    path.write_text("\n".join(lines) + "\n")
    with pytest.raises(ResultFileError) as err:
        read_experiment(path)
    where = f"{path}: line {line}: " if line is not None else f"{path}: "
    assert str(err.value).startswith(where) and words in str(err.value), str(err.value)
    # The command reports it in one line, before reading any run.
    res = run_tool("shf-summary", "--masses", path, path)
    assert res.returncode == 2 and res.stdout == "" and len(res.stderr.splitlines()) == 1
    assert words in res.stderr and "Traceback" not in res.stderr


RADII = "Z\tN\tA\tsymbol\tr_ch\tr_ch_unc\n8\t8\t16\tO\t2.6991\t0.0052\n"
BAD_RADII = [
    ("header", "Z\tN\tA\n", 1, "expected the header"),
    ("columns", RADII + "20\t20\t40\tCa\t3.4776\n", 3, "expected 6 tab-separated columns"),
    ("A", RADII.replace("\t16\tO", "\t17\tO"), 2, "Z + N = 16 is not A = 17"),
    ("not a number", RADII.replace("2.6991", "2.6x91"), 2, "r_ch or r_ch_unc is not a number"),
    ("twice", RADII + RADII.split("\n")[1] + "\n", 3, "a second row for Z = 8, N = 8"),
]


@pytest.mark.parametrize("name,text,line,words", BAD_RADII, ids=[c[0] for c in BAD_RADII])
def test_damaged_charge_radii_name_file_and_line(tmp_path: Path, name: str, text: str, line: int,
                                                 words: str) -> None:
    path = tmp_path / f"{name}.tsv"
    path.write_text("# charge radii\n" + text)
    with pytest.raises(ResultFileError) as err:
        read_experiment(radii=path)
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
    # 106Sn has a measured mass and no measured charge radius.
    sn106 = _kilvo_run(tmp_path, "Sn106", KILVO.replace("Kilvo", "Sn106"))
    fields = ["--csv", "--fields", "nucleus,N,B_exp,E_minus_exp,r_ch_exp", sn106]
    res = run_tool("shf-summary", *fields, env={"SHF_NUCLEI_TSV": str(table)})
    assert res.returncode == 0, res.stderr
    B = 106 * 8432.0383 / 1000  # B/A of its line in the mass table [keV]
    assert res.stdout.split("\n")[1] == f"Sn106,56,{B!r},{-1600.0 + B!r},"
    # Against a mass table without it (--masses FILE, or $SHF_MASSES), every experimental field
    # stays empty.
    head, data = _ame_lines((8, 8), (50, 50))
    few = tmp_path / "few.mas20"
    few.write_text("\n".join(head + data) + "\n")
    for args, env in (([*fields[:-1], "--masses", few, sn106], {}), (fields, {"SHF_MASSES": str(few)})):
        res = run_tool("shf-summary", *args, env={"SHF_NUCLEI_TSV": str(table), **env})
        assert res.returncode == 0 and res.stdout.split("\n")[1] == "Sn106,56,,,", res.stderr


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
