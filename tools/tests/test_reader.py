"""Reading structure, log and standard-output files: the regression runs, a 13-column file, and
damaged or foreign files."""

from __future__ import annotations

import re
from pathlib import Path

import numpy as np
import pytest

from conftest import REGRESSION, STANDARD, fermi, write_structure
from shfresults import (BLOCK_LABELS, PROFILE_COLUMNS, LevelTable, ResultFileError, orbital_name,
                        particle_number, read_log, read_nuclei, read_stdout, read_structure)

def filled_nucleons(table: LevelTable) -> int:
    """Sum of 2j+1 over the occupied levels."""
    return sum(int(lab[1:-1]) + 1 for lab in table.labels for _ in np.flatnonzero(table.occupied[lab]))


FIXTURES = sorted(p.stem for p in REGRESSION.glob("structure_*.txt"))
STEM = re.compile(r"structure_(\w+?)_(\w+)_Clmb-(On_|Dir|Off)_ndim(\d\d)_b(\d+)_HO(\d\d)_RK(\d\d)")


@pytest.mark.parametrize("stem", FIXTURES)
def test_regression_run_reads_completely_and_consistently(stem: str) -> None:
    key, force, tag, ndim, b10, n, m = STEM.fullmatch(stem).groups()
    st = read_structure(REGRESSION / f"{stem}.txt")
    log = read_log(REGRESSION / f"{stem}.log")

    # Header fields agree with the run's file name.
    assert (st.nucleus, st.force, st.ndim, st.n, st.m) == (key, force, int(ndim), int(n), int(m))
    assert int(10 * st.b + 1e-9) == int(b10)
    assert (st.coulomb, st.exchange) == {"On_": (1, 1), "Dir": (1, 0), "Off": (0, 0)}[tag]
    assert set(st.params) == {"alpha", "t0", "t1", "t2", "t3", "x0", "x1", "x2", "x3", "W0"}

    # Level tables: nine partial waves, ndim ascending levels; the occupied levels hold Z and N.
    for table, count in ((st.protons, st.Z), (st.neutrons, st.N)):
        assert table.labels == BLOCK_LABELS[:9]
        for lab in table.labels:
            assert table.energies[lab].shape == (st.ndim,)
            assert np.all(np.diff(table.energies[lab]) > 0)
        assert filled_nucleons(table) == count
    assert (st.Z, st.N) == (50, 68 if key == "Kilvo" else 70)

    # Energies: the sum, the energy per nucleon and the log's last line of the last stage.
    assert st.E == pytest.approx(st.E_HF + st.E_R, abs=2e-8)
    assert st.E_per_A * st.A == pytest.approx(st.E, abs=1e-6 * st.A)
    assert (log.basis.size, log.rk.size) == (int(n), int(m))
    assert list(log.basis["iteration"]) == list(range(1, int(n) + 1))
    last = log.rk[-1] if int(m) else log.basis[-1]
    assert (last["E_HF"], last["E_R"], last["E"]) == (st.E_HF, st.E_R, st.E)

    # Profile: 181 named rows from 0 to 18 fm; the densities integrate to Z and N.
    prof = st.profile
    assert prof.dtype.names == PROFILE_COLUMNS and prof.shape == (181,)
    assert prof["r"][0] == 0.0 and prof["r"][-1] == 18.0
    for rho, count in ((prof["rho_p"], st.Z), (prof["rho_n"], st.N)):
        if st.m == 0 or st.m >= 16:
            assert particle_number(prof["r"], rho) == pytest.approx(count, abs=1e-3)
        else:
            # After one to four Runge-Kutta iterations the orbitals, mixed 0.8 old + 0.2 new and
            # not renormalised, have lost up to 1.2e-2 nucleons; never gained any.
            assert count - 2e-2 < particle_number(prof["r"], rho) < count + 1e-3
    assert np.allclose(prof["rho"], prof["rho_p"] + prof["rho_n"], rtol=1e-6, atol=1e-15)
    if not st.coulomb:
        assert np.array_equal(prof["Up"], prof["Up_nocoul"])


def test_standard_run_occupied_levels_and_names() -> None:
    st = read_structure(REGRESSION / f"{STANDARD}.txt")
    # Kilvo fills protons up to 0g9/2 and neutrons up to 1d3/2 (the table's lists).
    assert st.protons.occupied["G92"].tolist() == [True] + [False] * 7
    assert st.neutrons.occupied["D32"].tolist() == [True, True] + [False] * 6
    assert not st.neutrons.occupied["S12"][2]
    assert st.protons.last_occupied()[0] == "0g9/2"
    assert st.neutrons.last_occupied()[0] == "1d3/2"
    assert all(e < 0 for _, e in st.neutrons.occupied_levels())
    assert [orbital_name(i, lab) for i, lab in ((0, "S12"), (1, "D52"), (2, "I132"), (0, "H92"))] == \
        ["0s1/2", "1d5/2", "2i13/2", "0h9/2"]


def test_thirteen_partial_waves(tmp_path: Path) -> None:
    path = write_structure(tmp_path / "pb.txt", "208Pb", 3, 13, fermi(82, 6.6, 0.5),
                           fermi(126, 6.8, 0.55), m=5)
    st = read_structure(path)
    assert st.m == 5 and st.ndim == 3
    assert st.protons.labels == st.neutrons.labels == BLOCK_LABELS[:13]
    assert all(st.neutrons.energies[lab].shape == (3,) for lab in BLOCK_LABELS[:13])
    assert st.protons.energies["I132"][2] == pytest.approx(-60.0 + 36.0 + 50.0)
    # 208Pb: protons fill 0h11/2 (not 0h9/2), neutrons fill 0i13/2 and 2p1/2.
    assert st.protons.occupied["H112"].tolist() == [True, False, False]
    assert not st.protons.occupied["H92"].any() and not st.protons.occupied["I132"].any()
    assert st.neutrons.occupied["I132"][0] and st.neutrons.occupied["P12"][2]
    assert not st.neutrons.occupied["I112"].any()
    for table, count in ((st.protons, 82), (st.neutrons, 126)):
        assert filled_nucleons(table) == count


def _profile_rows(path: Path) -> np.ndarray:
    """The profile of a structure file as a plain (181, 11) array."""
    prof = read_structure(path).profile
    return np.column_stack([prof[c] for c in PROFILE_COLUMNS])


@pytest.mark.parametrize("edit", ["none", "field fills its width", "exponent with D", "a bare zero"])
def test_profile_read_at_once_equals_field_by_field(tmp_path: Path, edit: str) -> None:
    """The rows read in one go and the rows read field by field (which the one-go reading leaves
    to the other where a row does not split into one word per field) give the same numbers."""
    lines = (REGRESSION / f"{STANDARD}.txt").read_text().split("\n")
    first = next(i for i, t in enumerate(lines) if t.startswith("#      r [fm]")) + 1
    row = lines[first + 20]  # r = 2.0 fm; the fields: r (14), rho_p, rho_n, rho (15), Up (14) ...
    if edit == "field fills its width":
        row = row[:59] + "-1234.12345678" + row[73:]  # Up touching rho
    elif edit == "exponent with D":
        row = row[:14] + row[14:29].replace("E", "D") + row[29:]
    elif edit == "a bare zero":
        row = row[:59] + " " * 13 + "0" + row[73:]
    lines[first + 20] = row
    path = tmp_path / "run.txt"
    path.write_text("\n".join(lines))
    prof = _profile_rows(path)
    expected = [float(row[a:a + w].replace("D", "E")) for a, w in
                zip(np.cumsum((0, 14, 15, 15, 15, 14, 14, 14, 14, 14, 14)), (14, 15, 15, 15, 14, 14, 14, 14, 14, 14, 14))]
    assert list(prof[20]) == expected
    plain = _profile_rows(REGRESSION / f"{STANDARD}.txt")
    assert np.array_equal(np.delete(prof, 20, axis=0), np.delete(plain, 20, axis=0))


def test_nucleus_table_rows_give_z_n_a() -> None:
    rows = read_nuclei()
    assert len(rows) == 20
    for key, row in rows.items():
        assert row.Z + row.N == row.A, key
    assert (rows["16O"].Z, rows["208Pb"].N, rows["Zemra"].N) == (8, 126, 70)


def _damage(tmp_path: Path, how: str) -> tuple[Path, int | None, str]:
    """A damaged copy of the standard run: (file, line of the error or None, words it must say)."""
    lines = (REGRESSION / f"{STANDARD}.txt").read_text().split("\n")
    path = tmp_path / "damaged.txt"
    line: int | None
    if how == "stopped in the Runge-Kutta stage":
        lines, line, words = lines[:24], 25, "expected '# Proton single-particle levels'"
    elif how == "stopped in the basis stage":
        lines, line, words = lines[:18], 19, "file ends here"
    elif how == "truncated profile":
        lines, line, words = lines[:150], 151, "expected profile row 100 of 181"
    elif how == "row cut short":
        lines[100] = lines[100][:80]
        line, words = 101, "expected profile row 50 of 181"
    elif how == "asterisks in a level":
        lines[27] = lines[27][:50] + "*" * 16 + lines[27][66:]
        line, words = 28, "proton level 2 of D32 does not fit its field"
    elif how == "asterisks in the profile":
        lines[60] = lines[60][:59] + "*" * 14 + lines[60][73:]
        line, words = 61, "Up in profile row 10 does not fit"
    elif how == "asterisks in b":
        lines[15] = lines[15].replace("1.80", "****")
        line, words = 16, "b does not fit its field"
    elif how == "asterisks in the energy":
        lines[48] = "# Egr =" + "*" * 14 + lines[48][21:]
        line, words = 49, "E_HF does not fit"
    elif how == "a log file":
        lines = (REGRESSION / f"{STANDARD}.log").read_text().split("\n")
        line, words = 1, "not a structure file"
    elif how == "empty file":
        lines, line, words = [], 1, "file ends here"
    elif how == "extra line at the end":
        lines[-1:] = ["   18.1", ""]
        line, words = 233, "unexpected line after the 181 profile rows"
    elif how == "binary":
        path.write_bytes(b"# Structure of \x89PNG\r\n")
        return path, 1, "non-ASCII"
    else:
        raise AssertionError(how)
    path.write_text("\n".join(lines))
    return path, line, words


DAMAGES = ["stopped in the Runge-Kutta stage", "stopped in the basis stage", "truncated profile",
           "row cut short", "asterisks in a level", "asterisks in the profile", "asterisks in b",
           "asterisks in the energy", "a log file", "empty file", "extra line at the end", "binary"]


@pytest.mark.parametrize("how", DAMAGES)
def test_damaged_structure_file_names_file_line_and_what(tmp_path: Path, how: str) -> None:
    path, line, words = _damage(tmp_path, how)
    with pytest.raises(ResultFileError) as err:
        read_structure(path)
    assert str(err.value).startswith(f"{path}: line {line}: "), str(err.value)
    assert words in str(err.value)
    assert (err.value.path, err.value.line) == (str(path), line)


def test_missing_file(tmp_path: Path) -> None:
    with pytest.raises(ResultFileError, match=r"nothere\.txt: cannot read: No such file"):
        read_structure(tmp_path / "nothere.txt")


def test_partial_read_of_a_stopped_run(tmp_path: Path) -> None:
    path, _, _ = _damage(tmp_path, "stopped in the Runge-Kutta stage")
    st = read_structure(path, partial=True)
    assert not st.complete and "line 25" in str(st.missing)
    assert (st.nucleus, st.force, st.coulomb, st.exchange, st.ndim, st.b, st.n, st.m) == \
        ("Kilvo", "SLy4", 1, 1, 8, 1.8, 16, 16)
    assert st.protons is None and st.E is None and st.profile is None
    # A header that is itself cut short is not a stopped run: it raises even with partial=True.
    path.write_text("\n".join(path.read_text().split("\n")[:10]))
    with pytest.raises(ResultFileError, match="line 11"):
        read_structure(path, partial=True)


LINE = "{:4d}  {:>15}  {:>15}  {:>15}\n"
LOG_CASES = [
    ("foreign", "hello\n", 1, "not a log file"),
    ("numbering", LINE.format(5, "-317.00000000", "-673.00000000", "-990.00000000"), 4,
     "iteration 5 where 3"),
    ("cut line", LINE.format(3, "-317.00000000", "-673.00000000", "-990.00000000")[:30], 4,
     "expected an iteration line"),
    ("two blank lines", "\n\n", 5, "a second empty line"),
]


@pytest.mark.parametrize("name,tail,line,words", LOG_CASES, ids=[c[0] for c in LOG_CASES])
def test_damaged_log(tmp_path: Path, name: str, tail: str, line: int, words: str) -> None:
    head = (REGRESSION / f"{STANDARD}.log").read_text().split("\n")[:3]
    path = tmp_path / "run.log"
    path.write_text(tail if name == "foreign" else "\n".join(head) + "\n" + tail)
    with pytest.raises(ResultFileError) as err:
        read_log(path)
    assert str(err.value).startswith(f"{path}: line {line}: ") and words in str(err.value), str(err.value)


def test_log_value_too_wide_for_its_field_is_not_a_number(tmp_path: Path) -> None:
    """Asterisks in a log (a run that blew up, e.g. b = 0.3 fm) are values that did not fit: the
    iteration counts, its energies are NaN, and the file stays readable."""
    head = (REGRESSION / f"{STANDARD}.log").read_text().split("\n")[:3]
    path = tmp_path / "run.log"
    path.write_text("\n".join(head) + "\n" + LINE.format(3, "*" * 15, "-673.00000000", "*" * 15)
                    + LINE.format(4, "84897.98122288", "NaN", "-990.00000000"))
    log = read_log(path)
    assert list(log.basis["iteration"]) == [1, 2, 3, 4]
    assert np.isnan(log.basis["E_HF"][2]) and np.isnan(log.basis["E"][2])
    assert log.basis["E_R"][2] == -673.0 and np.isnan(log.basis["E_R"][3])


def test_log_of_a_run_that_stopped_holds_the_iterations_done(tmp_path: Path) -> None:
    lines = (REGRESSION / f"{STANDARD}.log").read_text().split("\n")
    path = tmp_path / "run.log"
    path.write_text("\n".join(lines[:21]) + "\n")
    log = read_log(path)
    assert log.basis.size == 16 and list(log.rk["iteration"]) == [1, 2, 3]
    assert log.rk["E"][-1] == pytest.approx(-990.59804139)


STAMP = "{:<30}12:16:00 12/13"
STDOUT_CASES = [
    ("normal end", [STAMP.format("HOWF basis expansion start"), STAMP.format("RungeKutta integrate start"),
                    " Upper-end of integration is adjusted in updatewf.",
                    STAMP.format("Write densities etc. start"),
                    STAMP.format("----Normal termination.----")], "ok"),
    ("breakdown", [STAMP.format("HOWF basis expansion start"), STAMP.format("RungeKutta integrate start"),
                   " Upper-end of integration is adjusted in updatewf.",
                   " Newton does not converge.", "  1  2  -12.5  3.0E-05"], "Newton does not converge."),
    ("refused", [" Wrong argument. ndim or n."], "Wrong argument. ndim or n."),
    ("no message", [STAMP.format("HOWF basis expansion start")], "no message"),
]


@pytest.mark.parametrize("name,lines,outcome", STDOUT_CASES, ids=[c[0] for c in STDOUT_CASES])
def test_outcome_from_standard_output(tmp_path: Path, name: str, lines: list[str], outcome: str) -> None:
    path = tmp_path / "run.stdout"
    path.write_text("\n".join(lines) + "\n")
    assert read_stdout(path) == outcome


def test_options_header_lines_are_read(tmp_path: Path) -> None:
    """A set of a forces file without J^2 adds one header line; a refined mesh writes its steps."""
    stem = next(s for s in FIXTURES if not s.endswith("RK00"))
    text = (REGRESSION / f"{stem}.txt").read_text()
    lines = text.splitlines(keepends=True)
    at = next(i for i, line in enumerate(lines) if line.startswith("#     x0")) + 2
    lines.insert(at, "# Spin-current (J^2) terms are OFF\n")
    marked = "".join(lines).replace("by 100 steps.", "by 400 steps.")
    path = tmp_path / f"{stem}_mesh4.txt"
    path.write_text(marked)
    st = read_structure(path)
    plain = read_structure(REGRESSION / f"{stem}.txt")
    assert (st.force, st.params, st.m) == (plain.force, plain.params, plain.m)
