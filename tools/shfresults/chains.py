"""Figures along isotopic chains and over the chart of nuclei, from summary rows (with the derived
fields of shfresults.derived): E - E_exp against N with a line per element, S2n against N with
the measured values, r_ch against A along each chain with the measured values and their error
bars, and the chart of residuals (Z against N, coloured by E - E_exp). Lines join only the points
of one chain; a measured value that the mass evaluation estimates ('#') is drawn open.

Of several runs of one nucleus in one series (force, switches, occupation, mesh) the one with the
largest ndim, then the most Runge-Kutta iterations, then the lowest E is shown."""

from __future__ import annotations

import math
import textwrap
from typing import Any, Callable, Optional, Sequence

from .plots import Figure, _color, _finite, plt  # matplotlib with the Agg backend
from .nuclides import NucleusNameError, symbol

Row = dict[str, Any]

#: File names (without extension) of the figures, in the order they are written.
CHAIN_FIGURES: tuple[str, ...] = ("chains_energy_minus_experiment", "chains_S2n",
                                  "chains_charge_radii", "chart_energy_minus_experiment")
#: Closed shells, marked on the chart.
MAGIC = (8, 20, 28, 50, 82, 126)
_SERIES = ("force", "coulomb", "exchange", "occupation", "mesh")
_STYLES = ("-", "--", ":", "-.")
_MARKERS = "osD^v"


def _ok(row: Row) -> bool:
    return (row.get("outcome") == "ok" and isinstance(row.get("Z"), int)
            and isinstance(row.get("N"), int) and _finite(row.get("E")))


def _series_of(row: Row) -> tuple[Any, ...]:
    return tuple(row.get(k) if not (k == "mesh" and row.get(k) is None) else 1 for k in _SERIES)


def series_points(rows: Sequence[Row]) -> dict[tuple[Any, ...], dict[tuple[int, int], Row]]:
    """Series (force, coulomb, exchange, occupation, mesh) -> (Z, N) -> the run shown: of several
    finished runs of one nucleus the one with the largest ndim, then the most Runge-Kutta
    iterations, then the lowest E."""
    found: dict[tuple[Any, ...], dict[tuple[int, int], Row]] = {}
    for r in rows:
        if not _ok(r):
            continue
        points = found.setdefault(_series_of(r), {})
        old = points.get((r["Z"], r["N"]))
        rank = (r.get("ndim") or 0, r.get("m") or 0, -r["E"])
        if old is None or rank > (old.get("ndim") or 0, old.get("m") or 0, -old["E"]):
            points[(r["Z"], r["N"])] = r
    return dict(sorted(found.items(), key=lambda kv: tuple(str(v) for v in kv[0])))


def series_words(key: tuple[Any, ...]) -> str:
    """A series in words: force, switches, occupation, mesh."""
    force, coulomb, exchange, occupation, mesh = key
    switches = ("Coulomb with exchange" if coulomb == 1 and exchange == 1
                else "direct Coulomb" if coulomb == 1 else "no Coulomb")
    occ = {"energy": "occupation by energy (filling approximation, no pairing)",
           "table": "orbitals of the nucleus table"}.get(occupation, f"occupation {occupation}")
    return f"{force}, {switches}, {occ}, " + ("standard mesh" if mesh in (1, None)
                                              else f"mesh x{mesh}")


def _settings(points: Sequence[Row]) -> str:
    def span(key: str, fmt: str = "{}") -> str:
        vals = sorted({r[key] for r in points if r.get(key) is not None})
        if not vals:
            return "-"
        return fmt.format(vals[0]) if len(vals) == 1 else f"{fmt.format(vals[0])}-{fmt.format(vals[-1])}"
    tolerances = sorted({r["tolerance"] for r in points if r.get("tolerance")})
    until = (f" at most, until E settles to {', '.join(f'{t:g}' for t in tolerances)} MeV"
             if tolerances else "")
    return (f"ndim {span('ndim')}, b {span('b', '{:.2f}')} fm, {span('n')} basis + {span('m')} "
            f"Runge-Kutta iterations{until}")


def _title(what: str, key_points: Sequence[tuple[tuple[Any, ...], list[Row]]], extra: str = "") -> str:
    every = [r for _, pts in key_points for r in pts]
    lines = [what] + [series_words(k) for k, _ in key_points] + [_settings(every) + extra]
    return "\n".join(lines)


def _element(Z: int) -> str:
    try:
        return symbol(Z)
    except NucleusNameError:
        return f"Z={Z}"


def _chains(points: dict[tuple[int, int], Row]) -> dict[int, list[Row]]:
    """The points of a series by element, each chain sorted by N."""
    found: dict[int, list[Row]] = {}
    for (Z, _), r in sorted(points.items()):
        found.setdefault(Z, []).append(r)
    return found


def _estimated(row: Row, field: str) -> bool:
    return field in (row.get("exp_estimated") or "").split(",")


def _draw_chain_figure(rows: Sequence[Row], value: str, measured: Optional[str], x: str,
                       what: str, ylabel: str,
                       error: Optional[Callable[[Row], Optional[float]]] = None,
                       zero_line: bool = False) -> Optional[Figure]:
    """A line per element and series of `value` against N (x = "N") or A; the measured `measured`
    beside it in black (open where estimated). None when no chain has two points with a value."""
    by_series = [(key, _chains(pts)) for key, pts in series_points(rows).items()]
    drawn = [(key, {Z: [r for r in chain if _finite(r.get(value))] for Z, chain in chains.items()})
             for key, chains in by_series]
    drawn = [(key, {Z: c for Z, c in chains.items() if c}) for key, chains in drawn]
    if not any(len(c) >= 2 for _, chains in drawn for c in chains.values()):
        return None
    xof = (lambda r: r["N"]) if x == "N" else (lambda r: r["Z"] + r["N"])
    fig, ax = plt.subplots(figsize=(9.0, 5.8), layout="constrained")
    elements = sorted({Z for _, chains in drawn for Z in chains})
    colour = {Z: _color(k) for k, Z in enumerate(elements)}
    for s, (key, chains) in enumerate(drawn):
        for Z, chain in chains.items():
            ax.plot([xof(r) for r in chain], [r[value] for r in chain], _STYLES[s % len(_STYLES)],
                    marker=_MARKERS[s % len(_MARKERS)], ms=3.5, lw=1.2, color=colour[Z])
            if s == 0:
                last = chain[-1]
                ax.annotate(_element(Z), (xof(last), last[value]), xytext=(3, 0),
                            textcoords="offset points", fontsize=7, color=colour[Z], va="center")
    if measured is not None:
        exp: dict[tuple[int, int], Row] = {}
        for _, pts in series_points(rows).items():
            for zn, r in pts.items():
                if _finite(r.get(measured)):
                    exp.setdefault(zn, r)
        for est in (False, True):
            pts = [r for r in exp.values() if _estimated(r, measured) == est]
            if not pts:
                continue
            label = ("measured, from a mass the evaluation estimates (#)" if est
                     else "measured (Angeli and Marinova 2013)" if measured == "r_ch_exp"
                     else "measured (AME2020 masses)")
            if error is not None:
                ax.errorbar([xof(r) for r in pts], [r[measured] for r in pts],
                            yerr=[error(r) or 0.0 for r in pts], fmt="o", ms=4.5,
                            mfc="white" if est else "none", mec="black", ecolor="black",
                            capsize=2, lw=0.8, label=label, zorder=3)
            else:
                ax.plot([xof(r) for r in pts], [r[measured] for r in pts], "o", ms=4.5,
                        mfc="white" if est else "none", mec="0.4" if est else "black",
                        label=label, zorder=3)
    stuck = [r for _, chains in drawn for c in chains.values() for r in c if r.get("converged") is False]
    if stuck:
        ax.plot([xof(r) for r in stuck], [r[value] for r in stuck], "x", ms=7, color="black",
                label="not converged (E still changing)", zorder=4)
    if zero_line:
        ax.axhline(0.0, color="black", lw=0.8)
    for s, (key, _) in enumerate(drawn):
        if len(drawn) > 1:
            ax.plot([], [], _STYLES[s % len(_STYLES)], marker=_MARKERS[s % len(_MARKERS)],
                    color="0.3", label=series_words(key))
    ax.set_xlabel("neutron number N" if x == "N" else "mass number A")
    ax.set_ylabel(ylabel)
    ax.grid(alpha=0.3)
    handles, _ = ax.get_legend_handles_labels()
    if handles:
        ax.legend(fontsize=7, loc="best")
    ax.set_title(_wrapped(_title(what, [(k, [r for c in chains.values() for r in c])
                                        for k, chains in drawn])), fontsize=9)
    return fig


def _wrapped(text: str, width: int = 110) -> str:
    return "\n".join(textwrap.fill(line, width) for line in text.split("\n"))


def _rms(values: Sequence[float]) -> float:
    return math.sqrt(sum(v * v for v in values) / len(values))


def _rms_words(rows: Sequence[Row], field: str, name: str) -> str:
    """"; rms <name> X MeV over N nuclei" of the converged runs (the others left out, counted)."""
    shown = [r for pts in series_points(rows).values() for r in pts.values() if _finite(r.get(field))]
    vals = [r[field] for r in shown if r.get("converged") is not False]
    left = len(shown) - len(vals)
    if not vals:
        return ""
    return (f"; rms {name} {_rms(vals):.2f} MeV over {len(vals)} nuclei"
            + (f" ({left} not converged left out)" if left else ""))


def plot_chain_residuals(rows: Sequence[Row]) -> Optional[Figure]:
    """E - E_exp against N, a line per element (E_functional where the runs have it); filled
    markers where the mass is measured, open where the evaluation estimates it."""
    fig = _draw_chain_figure(rows, "E_minus_exp", None, "N",
                             "Calculated minus measured energy along isotopic chains",
                             "E - E_exp [MeV]  (E_functional where the runs have it)",
                             zero_line=True)
    if fig is not None:
        ax = fig.axes[0]
        est = [r for pts in series_points(rows).values() for r in pts.values()
               if _finite(r.get("E_minus_exp")) and _estimated(r, "B_exp")]
        if est:
            ax.plot([r["N"] for r in est], [r["E_minus_exp"] for r in est], "o", ms=6, mfc="white",
                    mec="0.3", label="mass estimated by the evaluation (#)", zorder=3)
            ax.legend(fontsize=7, loc="best")
        ax.set_title(_wrapped(ax.get_title() + _rms_words(rows, "E_minus_exp", "E - E_exp")),
                     fontsize=9)
    return fig


def plot_chain_s2n(rows: Sequence[Row]) -> Optional[Figure]:
    """S2n against N, a line per element, with the measured values (AME2020; open where a mass
    involved is estimated)."""
    fig = _draw_chain_figure(rows, "S2n", "S2n_exp", "N",
                             "Two-neutron separation energy along isotopic chains",
                             "S2n [MeV]")
    if fig is not None:
        ax = fig.axes[0]
        ax.set_title(_wrapped(ax.get_title() + _rms_words(rows, "S2n_minus_exp", "S2n - S2n_exp")),
                     fontsize=9)
    return fig


def plot_chain_charge_radii(rows: Sequence[Row]) -> Optional[Figure]:
    """r_ch against A along each chain, with the measured values and their error bars."""
    from .experiment import measured

    def uncertainty(r: Row) -> Optional[float]:
        m = measured(r["Z"], r["N"])
        return m.r_ch_unc if m is not None else None

    return _draw_chain_figure(rows, "r_ch", "r_ch_exp", "A", "Charge radius along isotopic chains",
                              "r_ch [fm]", error=uncertainty)


def plot_residual_chart(rows: Sequence[Row]) -> Optional[Figure]:
    """The chart of residuals: Z against N, each nucleus a square coloured by E - E_exp on a
    diverging colour map centred on zero, the closed shells marked. One panel per series; None
    with fewer than two elements."""
    from matplotlib.colors import TwoSlopeNorm

    series = [(key, [r for r in pts.values() if _finite(r.get("E_minus_exp"))])
              for key, pts in series_points(rows).items()]
    series = [(k, pts) for k, pts in series if len({r["Z"] for r in pts}) >= 2]
    if not series:
        return None
    every = [r for _, pts in series for r in pts]
    # The colour scale covers nine in ten residuals of the converged runs (beyond it, the end
    # colours): a few large ones would wash out the rest.
    settled = [r for r in every if r.get("converged") is not False] or every
    sizes = sorted(abs(r["E_minus_exp"]) for r in settled)
    limit = max(1.0, sizes[min(len(sizes) - 1, int(0.9 * len(sizes)))])
    extend = "both" if max(abs(r["E_minus_exp"]) for r in every) > limit else "neither"
    norm = TwoSlopeNorm(vmin=-limit, vcenter=0.0, vmax=limit)
    zs = [r["Z"] for r in every]
    ns = [r["N"] for r in every]
    width = max(ns) - min(ns) + 6
    height = max(zs) - min(zs) + 6
    panel_w = 7.2   # inches of the axes
    panel_h = max(1.5, min(8.0, panel_w * height / width))
    fig, axes = plt.subplots(len(series), 1, figsize=(panel_w + 2.2, (panel_h + 0.9) * len(series) + 0.7),
                             squeeze=False, layout="constrained")
    # Squares that fill the cells of the chart: one unit, or two where only even numbers occur.
    step = 2 if all(z % 2 == 0 for z in zs) and all(n % 2 == 0 for n in ns) else 1
    side = 0.92 * step * 72.0 * min(panel_w / width, panel_h / height)  # points
    cmap = plt.get_cmap("RdBu_r")
    mappable = None
    for ax, (key, pts) in zip(axes[:, 0], series):
        mappable = ax.scatter([r["N"] for r in pts], [r["Z"] for r in pts],
                              c=[r["E_minus_exp"] for r in pts], cmap=cmap, norm=norm, marker="s",
                              s=side ** 2,
                              edgecolors=["0.3" if _estimated(r, "B_exp") else "none" for r in pts],
                              linewidths=0.6)
        stuck = [r for r in pts if r.get("converged") is False]
        if stuck:
            from matplotlib import patheffects

            ax.plot([r["N"] for r in stuck], [r["Z"] for r in stuck], "x", ls="", ms=0.6 * side,
                    color="black", mew=0.9, label="not converged (E still changing)",
                    path_effects=[patheffects.withStroke(linewidth=2.2, foreground="white")])
            ax.legend(fontsize=7, loc="upper left")
        for magic in MAGIC:
            if min(ns) - 3 <= magic <= max(ns) + 3:
                ax.axvline(magic, color="0.5", lw=0.6, ls="--")
            if min(zs) - 3 <= magic <= max(zs) + 3:
                ax.axhline(magic, color="0.5", lw=0.6, ls="--")
        ax.set_xlim(min(ns) - 3, max(ns) + 3)
        ax.set_ylim(min(zs) - 3, max(zs) + 3)
        ax.set_aspect("equal", adjustable="box")
        ax.set_xlabel("neutron number N")
        ax.set_ylabel("proton number Z")
        ax.set_title(textwrap.fill(series_words(key) + _rms_words(pts, "E_minus_exp", "E - E_exp"),
                                   110), fontsize=8)
    if mappable is not None:
        bar = fig.colorbar(mappable, ax=axes[:, 0].tolist(), shrink=0.8, extend=extend)
        bar.set_label("E - E_exp [MeV]  (red: less bound than measured)")
    fig.suptitle("Calculated minus measured energy over the chart of nuclei (dashed: closed "
                 "shells " + ", ".join(map(str, MAGIC)) + ")\n" + _settings(every), fontsize=9)
    return fig


#: Name -> function(rows) of every figure along chains and over the chart.
CHAIN_MAKERS: dict[str, Any] = {
    "chains_energy_minus_experiment": plot_chain_residuals,
    "chains_S2n": plot_chain_s2n,
    "chains_charge_radii": plot_chain_charge_radii,
    "chart_energy_minus_experiment": plot_residual_chart,
}
