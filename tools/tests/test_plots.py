"""tools/shf-plot: the three figures as PNG and PDF, for one run, for several runs (with 9 and
13 partial waves together), and with an unreadable file among them."""

from __future__ import annotations

from pathlib import Path
from typing import Callable

from conftest import STANDARD, fermi, run_tool, write_log, write_structure

FIGURES = ("profiles", "levels", "convergence")


def _assert_figures(folder: Path, prefix: str = "") -> None:
    for name in FIGURES:
        png = (folder / f"{prefix}{name}.png").read_bytes()
        pdf = (folder / f"{prefix}{name}.pdf").read_bytes()
        assert png.startswith(b"\x89PNG\r\n\x1a\n") and len(png) > 5000, name
        assert pdf.startswith(b"%PDF-") and len(pdf) > 5000, name


def test_one_run(tmp_path: Path, copy_run: Callable[[str], Path]) -> None:
    txt = copy_run(STANDARD)
    res = run_tool("shf-plot", txt, "-o", tmp_path / "fig", "--prefix", "std_")
    assert res.returncode == 0 and res.stderr == "", res.stderr
    _assert_figures(tmp_path / "fig", "std_")
    assert sorted(p.name for p in (tmp_path / "fig").iterdir()) == \
        sorted(f"std_{n}.{e}" for n in FIGURES for e in ("png", "pdf"))


def test_several_runs_with_9_and_13_partial_waves(tmp_path: Path, copy_run) -> None:
    sn = copy_run(STANDARD)
    pb = write_structure(tmp_path / "structure_208Pb_SLy4_Clmb-Dir_ndim03_b22_HO30_RK05.txt", "208Pb",
                         3, 13, fermi(82, 6.6, 0.5), fermi(126, 6.8, 0.55), m=5)
    write_log(pb.with_suffix(".log"), [-1500.0, -1590.0, -1600.0], [-1601.0, -1601.2, -1601.25])
    res = run_tool("shf-plot", sn, pb, "-o", tmp_path / "fig")
    assert res.returncode == 0, res.stderr
    _assert_figures(tmp_path / "fig")


def test_unreadable_file_is_reported_and_the_others_drawn(tmp_path: Path, copy_run) -> None:
    txt = copy_run(STANDARD)
    bad = tmp_path / "structure_bad.txt"
    bad.write_text("\n".join(txt.read_text().split("\n")[:40]) + "\n")
    res = run_tool("shf-plot", txt, bad, "-o", tmp_path / "fig")
    assert res.returncode == 1
    assert res.stderr.strip().split("\n") == [
        f"shf-plot: {bad}: line 41: file ends here; expected neutron level row 4 of 8 "
        "(the run stopped early or the file is truncated)"]
    _assert_figures(tmp_path / "fig")


def test_a_run_of_shf_with_17_partial_waves_occupied_by_energy(tmp_path: Path) -> None:
    from shfresults import read_structure

    pb = write_structure(tmp_path / "structure_210Pb_SLy4_Clmb-Dir_ndim03_b22_HO30_RK05_occE.txt",
                         "210Pb", 3, 17, fermi(82, 6.6, 0.5), fermi(128, 6.8, 0.55), m=5)
    lines = pb.read_text().split("\n")
    pb.write_text("\n".join(lines[:1] + ["# Occupation by energy (filling approximation): Z = 82, "
                                         "N = 128"] + lines[1:]))
    write_log(pb.with_suffix(".log"), [-1500.0, -1590.0, -1600.0], [-1601.0, -1601.2, -1601.25])
    st = read_structure(pb)
    assert st.occupation == "energy" and st.protons.labels[-2:] == ("K152", "K172")
    assert (st.Z, st.N) == (82, 128)
    # Filled in order of energy: whole levels up to the one that takes the last nucleons.
    filled = sorted((e, k, lab) for k, lab in enumerate(st.neutrons.labels)
                    for e, occ in zip(st.neutrons.energies[lab], st.neutrons.occupied[lab]) if occ)
    from shfresults import block_quantum_numbers
    held = [block_quantum_numbers(lab)[1] + 1 for _, _, lab in filled]
    assert sum(held) >= 128 > sum(held[:-1])
    res = run_tool("shf-plot", pb, "-o", tmp_path / "fig")
    assert res.returncode == 0, res.stderr
    _assert_figures(tmp_path / "fig")
