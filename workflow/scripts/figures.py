"""Figures of a grid's table: E against b per nucleus and force (a curve per ndim), the result
tools' figures across the nuclei of the grid (binding, residuals against the measured values,
charge radii, neutron skins, levels near the last occupied one), and those along isotopic chains
and over the chart (E - E_exp and S2n against N, r_ch against A, the chart of residuals)."""

from __future__ import annotations

from collections import defaultdict
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, Optional, Sequence

import checkout  # noqa: F401  (the result tools of this checkout)

if TYPE_CHECKING:
    from matplotlib.figure import Figure

Row = dict[str, Any]


def _ok(row: Row) -> bool:
    return row.get("outcome") == "ok" and isinstance(row.get("E"), (int, float))


def _tag(row: Row, varying: Sequence[str]) -> str:
    names = {"coulomb": "C", "exchange": "X", "n": "n", "m": "m", "mesh": "mesh ",
             "occupation": "occupation "}
    return " ".join(f"{names[k]}{row.get(k)}" for k in varying)


# Settings besides ndim that give a curve of its own.
_CURVE_KEYS = ["coulomb", "exchange", "n", "m", "mesh", "occupation"]


def _varying(rows: Sequence[Row], keys: Sequence[str]) -> list[str]:
    return [k for k in keys if len({r.get(k) for r in rows}) > 1]


def pyplot() -> Any:
    """matplotlib.pyplot with the Agg backend, imported when the first figure is drawn."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def energy_vs_b(rows: Sequence[Row], nucleus: str, force: str) -> Optional[Figure]:
    """E against b for one nucleus and force, one curve per ndim (and per switch setting and
    iteration counts where the grid varies them); stopped points are counted in the title."""
    mine = [r for r in rows if r["nucleus"] == nucleus and r["force"] == force]
    if not mine:
        return None
    varying = _varying(mine, _CURVE_KEYS)
    curves: dict[tuple[Any, ...], list[Row]] = defaultdict(list)
    for r in mine:
        if _ok(r):
            curves[tuple(r.get(k) for k in varying) + (r["ndim"],)].append(r)
    stopped = sum(1 for r in mine if not _ok(r))
    fig, ax = pyplot().subplots(figsize=(6.4, 4.4))
    for key in sorted(curves):
        pts = sorted(curves[key], key=lambda r: r["b"])
        label = f"ndim {key[-1]}" + (f", {_tag(pts[0], varying)}" if varying else "")
        ax.plot([r["b"] for r in pts], [r["E"] for r in pts], marker="o", ms=4, label=label)
    fixed = [k for k in ("coulomb", "exchange", "n", "m") if k not in varying]
    title = f"{nucleus}, {force}" + (f", {_tag(mine[0], fixed)}" if fixed else "")
    if stopped:
        title += f" ({stopped} stopped point{'s' if stopped > 1 else ''} not shown)"
    ax.set_title(title)
    ax.set_xlabel("oscillator length b [fm]")
    ax.set_ylabel("E = E_HF + E_R [MeV]")
    ax.grid(alpha=0.3)
    if curves:
        ax.legend(fontsize="small")
    fig.tight_layout()
    return fig


def figure_list(rows: Sequence[Row]) -> list[tuple[str, str, str]]:
    """The figures of a table as (kind, nucleus or name, force): E against b for every nucleus
    and force with two or more values of b in the grid, then the result tools' figures across
    the nuclei of the grid (("across", name, "") for each of plots.ACROSS_NUCLEI_FIGURES)."""
    from shfresults import plots

    nuclei = list(dict.fromkeys(r["nucleus"] for r in rows))
    forces = list(dict.fromkeys(r["force"] for r in rows))
    found = []
    for nucleus in nuclei:
        for force in forces:
            lengths = {r["b"] for r in rows if r["nucleus"] == nucleus and r["force"] == force}
            if len(lengths) > 1:
                found.append(("E_vs_b", nucleus, force))
    from shfresults import chains

    return (found + [("across", name, "") for name in plots.ACROSS_NUCLEI_FIGURES]
            + [("chains", name, "") for name in chains.CHAIN_FIGURES])


def draw_one(rows: Sequence[Row], which: tuple[str, str, str], folder: Path,
             pdf: bool = False) -> list[Path]:
    """Write one figure of `figure_list` into `folder` (PNG; with `pdf` also PDF, the PNG reduced to
    64 colours); returns the files (none when the figure has nothing to show)."""
    from shfresults import plots  # matplotlib's Agg backend, the tools' own writer

    kind, nucleus, force = which
    if kind == "E_vs_b":
        fig = energy_vs_b(rows, nucleus, force)
        name = f"E_vs_b_{nucleus}_{force}"
    elif kind == "chains":
        from shfresults import chains

        fig = chains.CHAIN_MAKERS[nucleus](rows)
        name = nucleus
    else:
        fig = plots.ACROSS_NUCLEI_MAKERS[nucleus](rows, None)
        name = nucleus
    if fig is None:
        return []
    # PNG only by default, without the palette reduction: a scan draws many figures.
    return plots.write_figure(fig, folder, name, pdf=pdf, palette=pdf)


# The rows of the figures drawn by worker processes: set before the workers are forked, so that a
# figure's task carries its name only, not a copy of the table.
_ROWS: Sequence[Row] = ()


def _draw_shared(which: tuple[str, str, str], folder: Path, pdf: bool) -> list[Path]:
    return draw_one(_ROWS, which, folder, pdf)


def draw(rows: Sequence[Row], folder: Path, workers: int = 1, pdf: bool = False,
         meanwhile: Optional[Callable[[], None]] = None) -> list[Path]:
    """Write every figure of the table into `folder` (PNG, with `pdf` also PDF), on `workers`
    processes forked from this one (with matplotlib loaded here first), calling `meanwhile()` in
    this process while they draw; returns the files."""
    global _ROWS
    folder.mkdir(parents=True, exist_ok=True)
    which = figure_list(rows)
    if workers <= 1 or len(which) <= 1:
        if meanwhile is not None:
            meanwhile()
        done = [draw_one(rows, w, folder, pdf) for w in which]
    else:
        import multiprocessing
        from concurrent.futures import ProcessPoolExecutor

        _ROWS = rows
        with ProcessPoolExecutor(max_workers=workers,
                                 mp_context=multiprocessing.get_context("fork")) as pool:
            futures = [pool.submit(_draw_shared, w, folder, pdf) for w in which]
            if meanwhile is not None:
                meanwhile()
            done = [f.result() for f in futures]
    return [path for paths in done for path in paths]
