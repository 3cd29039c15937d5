"""Figures across nuclei: every row of the nucleus table on one figure, with names that never
overlap, titles in words, and the files shf-plot writes from many runs."""

from __future__ import annotations

from itertools import combinations
from pathlib import Path
from typing import Any

import pytest

from conftest import fermi, run_tool, write_log, write_structure
from shfresults import find_runs, read_nuclei, summarize
from shfresults import cli
from shfresults import plots


def _runs_of_every_nucleus(folder: Path) -> list[Path]:
    """A finished run of every row of the nucleus table (made-up levels, Fermi densities of the
    right size), each with its log."""
    files = []
    for key, nuc in read_nuclei().items():
        ncol = 13 if any(l >= 5 for _, l, _ in nuc.protons + nuc.neutrons) else 9
        r0 = 1.15 * nuc.A ** (1 / 3)
        txt = write_structure(folder / f"structure_{key}_SLy4_Clmb-On__ndim04_b22_HO30_RK05.txt", key, 4,
                              ncol, fermi(nuc.Z, r0, 0.5), fermi(nuc.N, r0 + 0.02 * (nuc.N - nuc.Z) / 4, 0.55),
                              m=5)
        write_log(txt.with_suffix(".log"), [-100.0, -101.0], [-101.5, -101.6])
        files.append(txt)
    return files


@pytest.fixture(scope="module")
def every_nucleus(tmp_path_factory: pytest.TempPathFactory) -> list[dict[str, Any]]:
    folder = tmp_path_factory.mktemp("every_nucleus")
    rows = [summarize(run)[0] for run in find_runs(_runs_of_every_nucleus(folder))]
    assert [r["outcome"] for r in rows] == ["ok"] * 20
    return rows


def _tick_label_boxes(fig: Any) -> list[tuple[str, Any]]:
    """(text, extent in pixels) of every visible, non-empty tick label of every axis of the
    figure, the rows of names above the axes included."""
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    boxes = []
    axes = list(fig.axes)
    for ax in list(axes):
        axes += list(getattr(ax, "child_axes", []))
    for ax in axes:
        for axis in (ax.xaxis, ax.yaxis):
            lo, hi = sorted(axis.get_view_interval())
            tol = 1e-9 * max(1.0, hi - lo)
            for tick in axis.get_major_ticks() + axis.get_minor_ticks():
                if not lo - tol <= tick.get_loc() <= hi + tol:
                    continue  # not drawn
                for label in (tick.label1, tick.label2):
                    if label.get_visible() and label.get_text():
                        boxes.append((label.get_text(), label.get_window_extent(renderer)))
    return boxes


MAKERS = ["binding_per_nucleon", "energy_minus_experiment", "charge_radii", "neutron_skin",
          "levels_near_last_occupied"]


@pytest.mark.parametrize("name", MAKERS)
def test_all_twenty_nuclei_named_without_overlapping_labels(every_nucleus: list[dict[str, Any]],
                                                            name: str) -> None:
    fig = plots.ACROSS_NUCLEI_MAKERS[name](every_nucleus)
    try:
        boxes = _tick_label_boxes(fig)
        named = [t for t, _ in boxes if any(k in t for k in read_nuclei())]
        listed = [k for t in named for k in t.split(", ")]
        # Every nucleus is named once (nuclei at the same x share one label).
        assert sorted(listed) == sorted(r["nucleus"] for r in every_nucleus)
        for (t1, b1), (t2, b2) in combinations(boxes, 2):
            assert not b1.overlaps(b2), f"tick labels {t1!r} and {t2!r} overlap"
        title = fig._suptitle.get_text()
        assert "SLy4, direct Coulomb; ndim 4, b 2.20 fm, 30 basis + 5 Runge-Kutta iterations" in title
        assert title.split("\n")[0][0].isupper() and "_" not in title
        title_box = fig._suptitle.get_window_extent(fig.canvas.get_renderer())
        assert not any(title_box.overlaps(b) for _, b in boxes)
    finally:
        plots.plt.close(fig)


def test_figures_need_finished_runs() -> None:
    stopped = {"nucleus": "Kilvo", "Z": 50, "N": 68, "outcome": "Newton does not converge.", "E": None}
    for name in MAKERS:
        assert plots.ACROSS_NUCLEI_MAKERS[name]([stopped]) is None, name
    assert cli.ACROSS_NUCLEI_FIGURES == plots.ACROSS_NUCLEI_FIGURES


def test_best_point_per_nucleus_and_series() -> None:
    base = {"nucleus": "16O", "Z": 8, "N": 8, "force": "SLy4", "coulomb": 1, "exchange": 1, "b": 2.0,
            "n": 30, "outcome": "ok"}
    rows = [{**base, "ndim": 8, "m": 400, "E": -130.0},   # smaller basis: left out
            {**base, "ndim": 10, "m": 16, "E": -128.0},   # fewer Runge-Kutta iterations: left out
            {**base, "ndim": 10, "m": 400, "E": -127.0},
            {**base, "ndim": 10, "m": 400, "E": -127.5, "b": 1.9},  # same basis size, lower E: kept
            {**base, "ndim": 12, "m": 400, "E": float("nan")},   # not finite: never a point
            {**base, "exchange": 0, "ndim": 10, "m": 400, "E": -125.0}]
    best = plots.best_points(rows)
    assert [(r["exchange"], r["E"]) for r in best] == [(1, -127.5), (0, -125.0)]


def test_shf_plot_draws_the_figures_across_nuclei_from_many_runs(tmp_path: Path) -> None:
    files = _runs_of_every_nucleus(tmp_path)
    out = tmp_path / "fig"
    res = run_tool("shf-plot", *files, "-o", out, "--only", "charge_radii", "--only", "neutron_skin",
                   "--dpi", "60")
    assert res.returncode == 0 and res.stderr == "", res.stderr
    assert sorted(p.name for p in out.iterdir()) == ["charge_radii.pdf", "charge_radii.png",
                                                     "neutron_skin.pdf", "neutron_skin.png"]
    # One nucleus: nothing to draw across nuclei.
    single = run_tool("shf-plot", files[0], "-o", tmp_path / "one", "--only", "charge_radii")
    assert single.returncode == 1 and single.stderr == "shf-plot: nothing to plot\n"
