"""Separation energies and the three-point staggering from runs of neighbouring nuclei: which runs
count as neighbours, the energy they use, the measured values and the marking of estimated masses."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any, Optional

import pytest

from conftest import fermi, run_tool, write_log, write_structure
from shfresults import SUMMARY_FIELDS, add_experiment, measured
from shfresults.derived import add_derived

Row = dict[str, Any]


def _row(Z: int, N: int, E: float, **fields: Any) -> Row:
    r: Row = {k: None for k in SUMMARY_FIELDS}
    r.update(nucleus=f"{Z + N}X", Z=Z, N=N, E=E, outcome="ok", force="SLy4", coulomb=1,
             exchange=1, ndim=12, b=2.1, n=30, m=200, occupation="energy", mesh=1)
    r.update(fields)
    return add_experiment(r)


def _B(Z: int, N: int) -> float:
    m = measured(Z, N)
    assert m is not None
    return m.B


# A constructed tin chain, N = 66 to 70: E(66) ... E(70).
TIN = {66: -1000.0, 67: -1007.0, 68: -1017.0, 69: -1023.0, 70: -1032.5}


def _tin(**fields: Any) -> dict[int, Row]:
    return {N: _row(50, N, E, **fields) for N, E in TIN.items()}


def test_separation_energies_and_staggering_of_a_chain() -> None:
    rows = _tin()
    add_derived(list(rows.values()))
    r68, r69, r70 = rows[68], rows[69], rows[70]
    assert r68["S2n"] == pytest.approx(17.0) and r70["S2n"] == pytest.approx(15.5)
    assert r68["S1n"] == pytest.approx(10.0) and rows[67]["S1n"] == pytest.approx(7.0)
    # (-1)^N / 2 [E(N-1) - 2 E(N) + E(N+1)] at odd N: positive where the odd one is less bound.
    assert rows[67]["D3n"] == pytest.approx(1.5) and r69["D3n"] == pytest.approx(1.75)
    assert r68["D3n"] is None and r68["D3n_exp"] is None  # even N: not defined
    # The ends of the chain lack a neighbour; no proton neighbours were computed.
    assert rows[66]["S2n"] is None and rows[66]["S1n"] is None and r70["D3n"] is None
    assert r68["S2p"] is None and r68["S1p"] is None
    # Measured values are the same combinations of the measured binding energies, wherever the
    # mass table has them, with or without calculated neighbours.
    assert r68["S2n_exp"] == pytest.approx(_B(50, 68) - _B(50, 66), abs=1e-9)
    assert r68["S2p_exp"] == pytest.approx(_B(50, 68) - _B(48, 68), abs=1e-9)
    assert r69["D3n_exp"] == pytest.approx((_B(50, 68) + _B(50, 70) - 2 * _B(50, 69)) / 2, abs=1e-9)
    assert 0.5 < r69["D3n_exp"] < 2.0  # the measured pairing gap of tin, about 1.2 MeV
    assert r68["S2n_minus_exp"] == pytest.approx(r68["S2n"] - r68["S2n_exp"])
    assert r68["S2p_minus_exp"] is None
    assert all(r["exp_estimated"] is None for r in rows.values())


@pytest.mark.parametrize("change,which", [
    ({"b": 2.2}, "another b"),
    ({"occupation": "table"}, "another occupation"),
    ({"force": "SkMs"}, "another force"),
    ({"mesh": 4}, "another mesh"),
    ({"outcome": "Newton does not converge."}, "a run that stopped"),
], ids=lambda v: v if isinstance(v, str) else "")
def test_only_runs_of_the_same_settings_are_neighbours(change: Row, which: str) -> None:
    rows = _tin()
    rows[66].update(change)
    add_derived(list(rows.values()))
    assert rows[68]["S2n"] is None, which
    assert rows[70]["S2n"] == pytest.approx(15.5)  # its neighbours are all there
    assert rows[68]["S2n_exp"] is not None


def test_a_missing_mesh_is_the_standard_mesh_and_a_copy_does_not_count_twice() -> None:
    rows = _tin()
    rows[66]["mesh"] = None
    copy = _row(50, 66, -999.0)  # a later copy of the same point: the first one counts
    add_derived([*rows.values(), copy])
    assert rows[68]["S2n"] == pytest.approx(17.0)


@pytest.mark.parametrize("functional,expected", [
    ({66: -1001.0, 68: -1019.5}, 18.5),      # both have the complete energy: it is used
    ({68: -1019.5}, 17.0),                   # only one has it: E for both
], ids=["both", "one"])
def test_the_energy_is_e_functional_where_every_run_has_it(functional: dict[int, float],
                                                            expected: float) -> None:
    rows = _tin()
    for N, e in functional.items():
        rows[N]["E_functional"] = e
    add_derived(list(rows.values()))
    assert rows[68]["S2n"] == pytest.approx(expected)


def test_values_from_estimated_masses_are_named() -> None:
    # The evaluation estimates the mass of 99Sn ('#'), and measures that of 101Sn.
    assert measured(50, 49).B_estimated and not measured(50, 51).B_estimated
    sn99, sn101 = _row(50, 49, -805.0), _row(50, 51, -832.0)
    add_derived([sn99, sn101])
    assert sn101["S2n"] == pytest.approx(27.0)
    # Every measured value of 99Sn involves its own mass; of 101Sn, those that reach 99Sn.
    # (97Sn and 98Sn have no mass in the table: no measured S2n, S1n, D3n of 99Sn.)
    assert sn99["exp_estimated"] == "B_exp,S2p_exp,S1p_exp" and sn99["S2n_exp"] is None
    assert "S2n_exp" in sn101["exp_estimated"].split(",")
    assert "B_exp" not in sn101["exp_estimated"].split(",")


def _sn(folder: Path, name: str, energy: float, E_functional: Optional[float] = None) -> Path:
    txt = write_structure(folder / f"structure_{name}_SLy4_Clmb-On__ndim04_b22_HO30_RK05_occE.txt",
                          name, 4, 13, fermi(50, 5.3, 0.5), fermi(int(name[:3]) - 50, 5.5, 0.55),
                          m=5, energy=energy)
    write_log(txt.with_suffix(".log"), [energy + 1.0, energy], [energy - 0.1, energy])
    return txt


def test_shf_summary_gives_the_derived_fields_with_units_and_marks(tmp_path: Path) -> None:
    for name, e in (("118Sn", -1000.0), ("120Sn", -1017.0), ("119Sn", -1007.0)):
        _sn(tmp_path, name, e)
    fields = "nucleus,Z,N,occupation,S2n,S2n_exp,S2n_minus_exp,S1n,D3n,exp_estimated"
    res = run_tool("shf-summary", "--json", "--fields", fields, tmp_path)
    assert res.returncode == 0, res.stderr
    doc = json.loads(res.stdout)
    assert doc["units"]["S2n"] == "MeV" and doc["units"]["exp_estimated"] == ""
    by_name = {r["nucleus"]: r for r in doc["rows"]}
    sn120 = by_name["120Sn"]
    assert (sn120["Z"], sn120["N"], sn120["occupation"]) == (50, 70, "energy")
    assert sn120["S2n"] == pytest.approx(17.0) and sn120["S1n"] == pytest.approx(10.0)
    assert sn120["S2n_exp"] == pytest.approx(_B(50, 70) - _B(50, 68), abs=1e-9)
    assert by_name["119Sn"]["D3n"] == pytest.approx(1.5)
    # The aligned table marks a measured value from an estimated mass with '#'.
    for f in tmp_path.iterdir():
        f.unlink()
    write_structure(tmp_path / "structure_78Ni.txt", "78Ni", 4, 9, fermi(28, 4.5, 0.5),
                    fermi(50, 4.8, 0.55), m=5, energy=-625.0)
    write_log(tmp_path / "structure_78Ni.log", [-624.0, -625.0], [-625.1, -625.0])
    text = run_tool("shf-summary", "--fields", "nucleus,B_exp,S2n_exp,exp_estimated", tmp_path)
    assert text.returncode == 0, text.stderr
    head, line = text.stdout.splitlines()
    cells = dict(zip(head.split(), line.split()))
    assert cells["B_exp"] == f"{measured(28, 50).B:.3f}#" and cells["S2n_exp"].endswith("#")
    assert cells["exp_estimated"] == "B_exp,S2n_exp,S2p_exp,S1n_exp,S1p_exp"


def _two_chains() -> list[Row]:
    rows = [_row(50, N, -1000.0 - 8.5 * (N - 66), r_ch=4.6 + 0.01 * (N - 66)) for N in range(66, 71)]
    rows += [_row(82, N, -1622.0 - 8.0 * (N - 124), r_ch=5.5 + 0.01 * (N - 124))
             for N in range(124, 129)]
    rows.append(_row(82, 126, -1700.0, force="SkMs"))  # another series: its own line
    add_derived(rows)
    return rows


@pytest.mark.parametrize("name", ["chains_energy_minus_experiment", "chains_S2n",
                                  "chains_charge_radii"])
def test_lines_along_chains_join_only_the_points_of_one_chain(name: str) -> None:
    from shfresults.chains import CHAIN_MAKERS

    rows = _two_chains()
    chains = {50: set(range(66, 71)), 82: set(range(124, 129))}
    fig = CHAIN_MAKERS[name](rows)
    assert fig is not None
    x_of = (lambda r: r["N"]) if name != "chains_charge_radii" else (lambda r: r["Z"] + r["N"])
    # The chains: lines with markers through two or more points (not the zero line, not the
    # measured values, which are markers alone).
    lines = [ln for ln in fig.axes[0].get_lines() if len(ln.get_xdata()) >= 2
             and ln.get_linestyle() != "None" and ln.get_marker() not in ("None", "")]
    assert len(lines) == 2
    for ln in lines:
        xs = set(ln.get_xdata())
        assert any(xs <= {x_of({"Z": Z, "N": N}) for N in ns} for Z, ns in chains.items()), xs
    title = fig.axes[0].get_title()
    assert "SLy4, Coulomb with exchange, occupation by energy" in title and "SkMs" in title
    # One nucleus per chain: nothing to join, no figure.
    assert CHAIN_MAKERS[name]([rows[0], rows[5]]) is None


def test_the_chart_of_residuals_is_centred_on_zero_with_the_closed_shells_marked() -> None:
    from shfresults.chains import plot_residual_chart

    rows = _two_chains()[:-1]
    rows[7]["converged"] = False
    fig = plot_residual_chart(rows)
    assert fig is not None
    ax = fig.axes[0]
    squares = ax.collections[0]
    assert squares.norm.vcenter == 0.0 and squares.norm.vmin == -squares.norm.vmax
    assert len(squares.get_offsets()) == 10
    marked = {ln.get_xdata()[0] for ln in ax.get_lines() if ln.get_linestyle() == "--"}
    assert {50.0, 82.0, 126.0} <= marked | {ln.get_ydata()[0] for ln in ax.get_lines()
                                            if ln.get_linestyle() == "--"}
    assert "(1 not converged left out)" in ax.get_title()
    assert plot_residual_chart(rows[:5]) is None  # one element: no chart
