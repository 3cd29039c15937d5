"""Figures of one or several runs (radial profiles, level schemes, convergence of the log) and
across nuclei from summary rows (binding energy per nucleon and charge radius against the measured
values, E - E_exp, neutron skin, levels near the last occupied one). Uses matplotlib's Agg backend
(no display needed)."""

from __future__ import annotations

import io
import math
import os
import textwrap
from pathlib import Path
from typing import Any, Optional, Sequence

# The figures go to files only, drawn by Agg whatever backend the environment names: matplotlib
# refuses to load with an unknown MPLBACKEND, so the variable is hidden while it loads.
_BACKEND_ENV = os.environ.pop("MPLBACKEND", None)
try:
    import matplotlib  # noqa: E402
finally:
    if _BACKEND_ENV is not None:
        os.environ["MPLBACKEND"] = _BACKEND_ENV

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402
from PIL import Image  # noqa: E402

from .reader import (Log, PathLike, ResultFileError, Structure, block_quantum_numbers,  # noqa: E402
                     orbital_name)

_COLORS = plt.rcParams["axes.prop_cycle"].by_key()["color"]
_R_MAX = 12.0  # fm shown in the profile panels; beyond it every column is flat


def _color(k: int) -> str:
    return _COLORS[k % len(_COLORS)]


def _switch_tag(s: Structure) -> str:
    return "Coulomb+exch." if s.coulomb and s.exchange else "Coulomb" if s.coulomb else "no Coulomb"


def run_labels(structures: Sequence[Structure]) -> list[str]:
    """Legend labels: nucleus and force, plus every setting that differs between the runs."""
    parts: list[list[str]] = [[s.nucleus, s.force] for s in structures]
    settings = [
        ("switches", _switch_tag),
        ("ndim", lambda s: f"ndim {s.ndim}"),
        ("b", lambda s: f"b {s.b:.2f} fm"),
        ("n", lambda s: f"n {s.n}"),
        ("m", lambda s: f"m {s.m}"),
    ]
    for _, fn in settings:
        values = [fn(s) for s in structures]
        if len(set(values)) > 1:
            for p, v in zip(parts, values):
                p.append(v)
    labels = [" ".join(p) for p in parts]
    if len(set(labels)) < len(labels):
        labels = [f"{lab} ({Path(s.path).name})" for lab, s in zip(labels, structures)]
    return labels


def _title(structures: Sequence[Structure]) -> str:
    if len(structures) == 1:
        s = structures[0]
        return (f"{s.nucleus} (Z={s.Z}, N={s.N}), {s.force}, {_switch_tag(s)}, "
                f"ndim {s.ndim}, b = {s.b:.2f} fm, n = {s.n}, m = {s.m}")
    return ""


def plot_profiles(structures: Sequence[Structure], labels: Sequence[str]) -> Figure:
    """Densities, central potentials, spin-orbit form factors and effective masses against r:
    one line style per quantity, and one colour per run (per quantity when there is one run)."""
    def shade(run: int, column: int) -> str:
        if len(structures) == 1:
            return _color(column)
        return "0.2" if run < 0 else _color(run)

    fig, axes = plt.subplots(2, 2, figsize=(10, 7.2), sharex=True, layout="constrained")
    panels = [
        (axes[0, 0], "density [fm$^{-3}$]", "Densities",
         [("rho_p", "protons", "-"), ("rho_n", "neutrons", "--"), ("rho", "total", ":")]),
        (axes[0, 1], "U(r) [MeV]", "Central potentials",
         [("Up", "protons, with Coulomb", "-"), ("Un", "neutrons", "--"),
          ("Up_nocoul", "protons, without Coulomb", "-.")]),
        (axes[1, 0], "W(r) [MeV fm]", "Spin-orbit form factors",
         [("Wp", "protons", "-"), ("Wn", "neutrons", "--")]),
        (axes[1, 1], "M*(r) [MeV]", "Effective masses",
         [("Mp", "protons", "-"), ("Mn", "neutrons", "--")]),
    ]
    for ax, ylabel, title, columns in panels:
        for k, s in enumerate(structures):
            prof = s.profile
            assert prof is not None
            sel = prof["r"] <= _R_MAX + 1e-9
            for j, (col, _, style) in enumerate(columns):
                ax.plot(prof["r"][sel], prof[col][sel], style, color=shade(k, j), lw=1.4)
        ax.set_title(title, fontsize=11)
        ax.set_ylabel(ylabel)
        ax.grid(alpha=0.3)
        ax.legend(handles=[Line2D([], [], color=shade(-1, j), ls=st, label=name)
                           for j, (_, name, st) in enumerate(columns)], fontsize=8, loc="best")
    for ax in axes[1]:
        ax.set_xlabel("r [fm]")
        ax.set_xlim(0.0, _R_MAX)
    if len(structures) > 1:
        ax = axes[1, 1]
        ax.add_artist(ax.get_legend())
        ax.legend(handles=[Line2D([], [], color=_color(k), lw=2, label=lab)
                           for k, lab in enumerate(labels)], loc="lower right", fontsize=8)
    else:
        fig.suptitle(_title(structures), fontsize=11)
    return fig


def _block_name(label: str) -> str:
    l, j2 = block_quantum_numbers(label)
    return f"{'spdfghijk'[l]}{j2}/2"


def plot_levels(structures: Sequence[Structure], labels: Sequence[str]) -> Figure:
    """Bound single-particle levels (E < 0) of both kinds by partial wave, named like 1d5/2:
    occupied levels drawn solid with a filled marker, empty ones dashed with an open marker,
    the last occupied level of each kind marked with a star."""
    ncols = max(len(s.protons.labels) for s in structures if s.protons is not None)
    fig, axes = plt.subplots(1, 2, figsize=(max(10.0, 1.05 * ncols + 1.0), 6.0), sharey=True,
                             layout="constrained")
    nrun = len(structures)
    width = 0.8 / nrun
    lowest = 0.0
    for ax, kind in zip(axes, ("Protons", "Neutrons")):
        named: set[tuple[int, int]] = set()
        for k, s in enumerate(structures):
            table = s.protons if kind == "Protons" else s.neutrons
            assert table is not None
            last = table.last_occupied()
            for c, lab in enumerate(table.labels):
                x0 = c - 0.4 + k * width
                for i, e in enumerate(table.energies[lab]):
                    if not e < 0.0:
                        continue
                    lowest = min(lowest, e)
                    occ = bool(table.occupied[lab][i])
                    name = orbital_name(i, lab)
                    ax.plot([x0 + 0.05 * width, x0 + 0.95 * width], [e, e], "-" if occ else "--",
                            color=_color(k), lw=2.0 if occ else 1.0)
                    ax.plot(x0 + 0.5 * width, e, "o", ms=5, color=_color(k),
                            mfc=_color(k) if occ else "white")
                    if last is not None and occ and name == last[0] and e == last[1]:
                        ax.plot(x0 + 0.5 * width, e, "*", ms=13, color="black", mfc="gold")
                    if nrun == 1:
                        ax.annotate(name, (x0 + 0.95 * width, e), xytext=(1, 2),
                                    textcoords="offset points", fontsize=7, color="0.25")
                    elif (c, i) not in named:  # one name per level, above the group of runs
                        named.add((c, i))
                        ax.annotate(name, (c - 0.4, e), xytext=(0, 7), textcoords="offset points",
                                    fontsize=7, color="0.25")
        ax.set_xticks(range(ncols))
        ax.set_xticklabels([_block_name(lab) for lab in
                            next(s.protons.labels for s in structures
                                 if s.protons is not None and len(s.protons.labels) == ncols)])
        ax.set_xlim(-0.6, ncols - 0.2)
        ax.set_title(kind, fontsize=11)
        ax.set_xlabel("partial wave")
        ax.grid(axis="y", alpha=0.3)
    axes[0].set_ylabel("single-particle energy [MeV]")
    axes[0].set_ylim(1.05 * lowest - 1.0, 0.0)
    handles = [Line2D([], [], color="0.3", ls="-", lw=2, marker="o", label="occupied"),
               Line2D([], [], color="0.3", ls="--", lw=1, marker="o", mfc="white", label="empty"),
               Line2D([], [], ls="", marker="*", ms=12, color="black", mfc="gold",
                      label="last occupied")]
    if nrun > 1:
        handles += [Line2D([], [], color=_color(k), lw=2, label=lab) for k, lab in enumerate(labels)]
    axes[1].legend(handles=handles, fontsize=8, loc="lower right")
    if nrun == 1:
        fig.suptitle("Bound single-particle levels: " + _title(structures), fontsize=11)
    return fig


def plot_convergence(logs: Sequence[Log], labels: Sequence[str]) -> Figure:
    """|E_i - E_(i-1)| against the iteration i of each stage on a logarithmic scale (a change of
    zero, below the log's 1e-8 MeV, is left out)."""
    fig, axes = plt.subplots(1, 2, figsize=(10, 4.5), layout="constrained")
    for ax, stage, title in zip(axes, ("basis", "rk"),
                                ("Oscillator-basis stage", "Runge-Kutta stage")):
        drawn = False
        for k, (log, lab) in enumerate(zip(logs, labels)):
            it = getattr(log, stage)
            if it.size < 2:
                continue
            d = np.abs(np.diff(it["E"]))
            keep = d > 0.5e-8
            ax.semilogy(it["iteration"][1:][keep], d[keep], "o-", ms=3, lw=1.2, color=_color(k),
                        label=lab)
            drawn = True
        ax.axhline(1e-8, color="0.5", lw=0.8, ls=":")
        ax.text(0.01, 1e-8, "print resolution of the log", transform=ax.get_yaxis_transform(),
                ha="left", va="bottom", fontsize=8, color="0.4")
        ax.set_title(title, fontsize=11)
        ax.set_xlabel("iteration")
        ax.grid(alpha=0.3)
        if not drawn:
            ax.text(0.5, 0.5, "fewer than two iterations", transform=ax.transAxes, ha="center",
                    color="0.4")
        elif len(logs) > 1 and stage == "basis":
            ax.legend(fontsize=8)
    axes[0].set_ylabel("|change of E| per iteration [MeV]")
    return fig


def write_figure(fig: Figure, folder: PathLike, name: str, dpi: Optional[int] = None,
                 pdf: bool = True, palette: bool = True) -> list[Path]:
    """Write fig as folder/name.png (and folder/name.pdf with `pdf`) and close it; returns the
    paths written. With `palette` the PNG is reduced to 64 colours (about four times smaller, about
    twice the time). A file that cannot be written is removed again and raises OSError naming it."""
    png, pdf_path = Path(folder) / f"{name}.png", Path(folder) / f"{name}.pdf"

    def write_png(f: Any) -> None:
        if not palette:
            fig.savefig(f, format="png", dpi=dpi or 100)
            return
        buf = io.BytesIO()
        fig.savefig(buf, format="png", dpi=dpi or 100)
        # Line drawings need few colours. The picture is our own: Pillow's guard against foreign
        # files of more than 89 million pixels (a warning, an error above twice that) does not
        # apply to it, and a figure at the largest --dpi is that large.
        limit = Image.MAX_IMAGE_PIXELS
        Image.MAX_IMAGE_PIXELS = None
        try:
            image = Image.open(buf).convert("RGB").quantize(colors=64, method=Image.Quantize.FASTOCTREE)
        finally:
            Image.MAX_IMAGE_PIXELS = limit
        image.save(f, format="PNG", optimize=True)

    targets = [(png, write_png)]
    if pdf:
        targets.append((pdf_path, lambda f: fig.savefig(f, format="pdf")))
    try:
        for path, write in targets:
            try:
                with open(path, "wb") as f:
                    write(f)
            except OSError as e:
                path.unlink(missing_ok=True)
                raise OSError(e.errno, e.strerror or str(e), str(path)) from None
    finally:
        plt.close(fig)
    return [path for path, _ in targets]


# ---------------------------------------------------------------------------------------------
# Figures across nuclei, from summary rows (dicts with the keys of SUMMARY_FIELDS)

Row = dict[str, Any]

#: File names (without extension) of the figures across nuclei, in the order they are written.
ACROSS_NUCLEI_FIGURES: tuple[str, ...] = (
    "binding_per_nucleon", "energy_minus_experiment", "charge_radii", "neutron_skin",
    "levels_near_last_occupied")

_NAME_FONT = 7.5           # points, nucleus names above the axes
_NAME_ROW = 0.16           # inches per row of names
_NAME_PAD = 0.05           # inches kept free between two names of one row
_FIG_W = 8.0               # inches
_LEFT, _RIGHT = 0.85, 0.25  # inches of margin beside the axes
_PANEL_H = 3.1             # inches per panel
_BOTTOM = 0.55             # inches below the lowest panel
_GAP = 0.35                # inches between panels
_TITLE_LINE = 0.19         # inches per line of the title
_TITLE_CHARS = 100         # characters per line of the title at most
_MARKERS = "osD^vP*X"
_NAMES_MAX = 60            # nuclei named above the axes at most


def _ok_row(row: Row) -> bool:
    return (row.get("outcome") == "ok" and isinstance(row.get("Z"), int)
            and isinstance(row.get("N"), int) and _finite(row.get("E")))


def _finite(v: Any) -> bool:
    return isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v)


def _switch_words(coulomb: Any, exchange: Any) -> str:
    if coulomb == 1 and exchange == 1:
        return "Coulomb with exchange"
    return "direct Coulomb" if coulomb == 1 else "no Coulomb"


def best_points(rows: Sequence[Row]) -> list[Row]:
    """Of the finished runs ("ok") of each nucleus, force and Coulomb setting, the one with the
    largest ndim, then the most Runge-Kutta iterations, then the lowest E (the basis stage is
    variational in b): one point per nucleus and series, in the order of the rows."""
    best: dict[tuple[Any, ...], Row] = {}
    for r in rows:
        if not _ok_row(r):
            continue
        key = (r["Z"], r["N"], r["nucleus"], r["force"], r["coulomb"], r["exchange"])
        old = best.get(key)
        if old is None or (r["ndim"], r["m"], -r["E"]) > (old["ndim"], old["m"], -old["E"]):
            best[key] = r
    return list(best.values())


def _series(rows: Sequence[Row]) -> list[tuple[str, list[Row]]]:
    """(label, points sorted by A) of every force and Coulomb setting among the best points."""
    groups: dict[tuple[Any, ...], list[Row]] = {}
    for r in best_points(rows):
        groups.setdefault((r["force"], r["coulomb"], r["exchange"]), []).append(r)
    order = sorted(groups, key=lambda k: (str(k[0]), -int(k[1] or 0), -int(k[2] or 0)))
    return [(f"{force}, {_switch_words(c, x)}",
             sorted(groups[(force, c, x)], key=lambda r: (r["Z"] + r["N"], r["Z"])))
            for force, c, x in order]


def _range(values: Sequence[Any], fmt: str = "{}") -> str:
    vals = sorted(set(v for v in values if v is not None))
    if not vals:
        return "-"
    return fmt.format(vals[0]) if len(vals) == 1 else f"{fmt.format(vals[0])}-{fmt.format(vals[-1])}"


def _settings_words(points: Sequence[Row]) -> str:
    """The settings of the points in words: forces and switches, basis, iterations."""
    series = list(dict.fromkeys(f"{r['force']}, {_switch_words(r['coulomb'], r['exchange'])}"
                                for r in points))
    return (f"{'; '.join(series)}; ndim {_range([r['ndim'] for r in points])}, "
            f"b {_range([r['b'] for r in points], '{:.2f}')} fm, "
            f"{_range([r['n'] for r in points])} basis + {_range([r['m'] for r in points])} "
            "Runge-Kutta iterations")


def _text_width(fig: Figure, text: str, size: float) -> float:
    """Width of a text in inches as the figure draws it."""
    renderer = fig.canvas.get_renderer()
    t = fig.text(0, 0, text, fontsize=size)
    width = t.get_window_extent(renderer).width / fig.dpi
    t.remove()
    return width


def _name_rows(fig: Figure, names: Sequence[tuple[float, str]], xlim: tuple[float, float],
               width: float) -> list[list[tuple[float, str]]]:
    """Rows of names above the axes such that no two names of a row overlap: names at the same
    x are joined into one; each name goes into the first row where it fits beside the others."""
    merged: dict[float, list[str]] = {}
    for x, name in names:
        key = next((k for k in merged if abs(k - x) <= 1e-9 * max(1.0, abs(x))), x)
        if name not in merged.setdefault(key, []):
            merged[key].append(name)
    rows: list[list[tuple[float, str]]] = []
    ends: list[float] = []
    scale = width / (xlim[1] - xlim[0])
    for x in sorted(merged):
        text = ", ".join(merged[x])
        half = 0.5 * _text_width(fig, text, _NAME_FONT) + _NAME_PAD
        centre = (x - xlim[0]) * scale
        for k, end in enumerate(ends):
            if centre - half >= end:
                rows[k].append((x, text))
                ends[k] = centre + half
                break
        else:
            rows.append([(x, text)])
            ends.append(centre + half)
    return rows


def _across_frame(title: str, names: Sequence[tuple[float, str]], xlim: tuple[float, float],
                  panels: int = 1) -> tuple[Figure, list[Any]]:
    """A figure of `panels` axes above one another sharing x, with the nucleus names in rows
    above the top axes (as tick labels of secondary x axes), and the title above them."""
    fig = plt.figure(figsize=(_FIG_W, 1.0))
    width = _FIG_W - _LEFT - _RIGHT
    # Beyond some dozens of nuclei (a region of the chart) names would fill the page: none then.
    rows = _name_rows(fig, names, xlim, width) if len(names) <= _NAMES_MAX else []
    names_h = _NAME_ROW * len(rows) + 0.08
    title = "\n".join(textwrap.fill(part, _TITLE_CHARS, break_on_hyphens=False)
                      for part in title.split("\n"))
    title_h = 0.15 + _TITLE_LINE * (title.count("\n") + 1)
    height = title_h + names_h + panels * _PANEL_H + (panels - 1) * _GAP + _BOTTOM
    fig.set_size_inches(_FIG_W, height)
    axes = []
    for k in range(panels):
        top = title_h + names_h + k * (_PANEL_H + _GAP)
        ax = fig.add_axes([_LEFT / _FIG_W, 1.0 - (top + _PANEL_H) / height, width / _FIG_W,
                           _PANEL_H / height], sharex=axes[0] if axes else None)
        ax.set_xlim(*xlim)
        ax.grid(alpha=0.3)
        if k < panels - 1:
            ax.tick_params(labelbottom=False)
        axes.append(ax)
    for k, row in enumerate(rows):
        sec = axes[0].secondary_xaxis(1.0 + _NAME_ROW * k / _PANEL_H)
        sec.set_xticks([x for x, _ in row], [t for _, t in row], fontsize=_NAME_FONT)
        sec.tick_params(length=3 if k == 0 else 0, pad=1.5, colors="0.25")
        sec.spines["top"].set_visible(k == 0)
    fig.suptitle(title, y=1.0 - 0.06 / height, va="top", fontsize=10)
    return fig, axes


def _a_limits(points: Sequence[Row]) -> tuple[float, float]:
    a = [r["Z"] + r["N"] for r in points]
    lo, hi = min(a), max(a)
    pad = max(4.0, 0.04 * (hi - lo))
    return lo - pad, hi + pad


def _a_names(points: Sequence[Row]) -> list[tuple[float, str]]:
    return [(float(r["Z"] + r["N"]), r["nucleus"]) for r in points]


def _draw_series(ax: Any, series: Sequence[tuple[str, list[Row]]], x: Any, y: Any) -> None:
    for k, (label, pts) in enumerate(series):
        xs = [x(r) for r in pts]
        ys = [y(r) for r in pts]
        keep = [i for i, v in enumerate(ys) if _finite(v)]
        ax.plot([xs[i] for i in keep], [ys[i] for i in keep], "-", marker=_MARKERS[k % len(_MARKERS)],
                ms=5, lw=1.0, color=_color(k), label=label)


def _energy(row: Row) -> float:
    """The calculated energy compared with experiment: E_functional when the row has it, else E."""
    e = row.get("E_functional")
    return e if _finite(e) else row["E"]


def plot_binding_per_nucleon(rows: Sequence[Row]) -> Optional[Figure]:
    """Binding energy per nucleon B/A = -E/A against A, one line per force and Coulomb setting,
    with the measured values (AME2020) of the same nuclei. None without a finished run."""
    points = best_points(rows)
    if not points:
        return None
    series = _series(rows)
    fig, (ax,) = _across_frame("Binding energy per nucleon against the mass number\n"
                               + _settings_words(points), _a_names(points), _a_limits(points))
    _draw_series(ax, series, lambda r: r["Z"] + r["N"], lambda r: -_energy(r) / (r["Z"] + r["N"]))
    exp = {(r["Z"], r["N"]): r for r in points if _finite(r.get("B_exp"))}
    if exp:
        ax.plot([z + n for z, n in exp], [r["B_exp"] / (z + n) for (z, n), r in exp.items()], "o",
                ms=7, mfc="none", mec="black", mew=1.2, label="measured (AME2020)")
    ax.set_xlabel("mass number A")
    ax.set_ylabel("B/A [MeV]")
    ax.legend(fontsize=8, loc="lower right")
    return fig


def plot_energy_minus_experiment(rows: Sequence[Row]) -> Optional[Figure]:
    """E - E_exp = E + B_exp against A, one line per force and Coulomb setting; None when no
    finished run has a measured binding energy."""
    points = [r for r in best_points(rows) if _finite(r.get("E_minus_exp"))]
    if not points:
        return None
    fig, (ax,) = _across_frame("Calculated minus measured energy against the mass number\n"
                               + _settings_words(points), _a_names(points), _a_limits(points))
    _draw_series(ax, _series(points), lambda r: r["Z"] + r["N"], lambda r: r["E_minus_exp"])
    ax.axhline(0.0, color="black", lw=0.8)
    used = sorted({r.get("E_minus_exp_from") or "E" for r in points})
    ax.set_xlabel("mass number A")
    ax.set_ylabel(f"{' or '.join(used)} - E_exp [MeV]  (E_exp = -B_exp)")
    ax.legend(fontsize=8, loc="best")
    return fig


def plot_charge_radii(rows: Sequence[Row]) -> Optional[Figure]:
    """Charge radius against A with the measured values and their error bars (upper panel), and
    the difference r_ch - r_ch_exp with the measured uncertainty (lower panel)."""
    points = [r for r in best_points(rows) if _finite(r.get("r_ch"))]
    if not points:
        return None
    fig, (ax, ax_d) = _across_frame("Charge radius against the mass number\n"
                                    + _settings_words(points), _a_names(points),
                                    _a_limits(points), panels=2)
    series = _series(points)
    a_of = lambda r: r["Z"] + r["N"]  # noqa: E731
    _draw_series(ax, series, a_of, lambda r: r["r_ch"])
    _draw_series(ax_d, series, a_of, lambda r: r.get("r_ch_minus_exp"))
    from .experiment import measured
    exp = {}
    for r in points:
        m = measured(r["Z"], r["N"])
        if m is not None and m.r_ch is not None:
            exp[(r["Z"], r["N"])] = m
    if exp:
        xs = [z + n for z, n in exp]
        ax.errorbar(xs, [m.r_ch for m in exp.values()], yerr=[m.r_ch_unc for m in exp.values()],
                    fmt="o", ms=7, mfc="none", mec="black", ecolor="black", capsize=3,
                    label="measured (Angeli and Marinova 2013)")
        ax_d.errorbar(xs, [0.0] * len(xs), yerr=[m.r_ch_unc for m in exp.values()], fmt="none",
                      ecolor="black", capsize=3, label="measured uncertainty")
    ax_d.axhline(0.0, color="black", lw=0.8)
    ax.set_ylabel("r_ch [fm]")
    ax_d.set_ylabel("r_ch - r_ch_exp [fm]")
    ax_d.set_xlabel("mass number A")
    ax.legend(fontsize=8, loc="lower right")
    ax_d.legend(fontsize=8, loc="best")
    return fig


def plot_neutron_skin(rows: Sequence[Row]) -> Optional[Figure]:
    """Neutron skin r_n - r_p against the asymmetry (N - Z)/A, one line per series."""
    points = [r for r in best_points(rows) if _finite(r.get("skin"))]
    if not points:
        return None
    asym = lambda r: (r["N"] - r["Z"]) / (r["N"] + r["Z"])  # noqa: E731
    xs = [asym(r) for r in points]
    pad = max(0.01, 0.05 * (max(xs) - min(xs)))
    fig, (ax,) = _across_frame("Neutron skin against the neutron excess\n" + _settings_words(points),
                               [(asym(r), r["nucleus"]) for r in points],
                               (min(xs) - pad, max(xs) + pad))
    for k, (label, pts) in enumerate(_series(points)):
        ax.plot([asym(r) for r in pts], [r["skin"] for r in pts], _MARKERS[k % len(_MARKERS)],
                ms=5, mfc="none" if k else _color(k), color=_color(k), label=label)
    ax.axhline(0.0, color="black", lw=0.8)
    ax.set_xlabel("(N - Z) / A")
    ax.set_ylabel("r_n - r_p [fm]")
    ax.legend(fontsize=8, loc="upper left")
    return fig


def _structure_of(row: Row, structures: Optional[dict[str, Structure]]) -> Optional[Structure]:
    if structures is not None and row.get("file") in structures:
        return structures[row["file"]]
    try:
        from .reader import read_structure
        return read_structure(row["file"])
    except (ResultFileError, TypeError, KeyError):
        return None


def plot_levels_near_last_occupied(rows: Sequence[Row],
                                   structures: Optional[dict[str, Structure]] = None,
                                   below: float = 10.0) -> Optional[Figure]:
    """The bound single-particle levels from `below` MeV under the last occupied one up to zero,
    against A, protons and neutrons in two panels: occupied solid, empty dashed, the last
    occupied starred. Draws the series with the most nuclei (the first of equals). The levels
    come from the structure files named by the rows (or from `structures`, file -> Structure)."""
    series = _series(rows)
    if not series:
        return None
    label, pts = max(series, key=lambda s: len(s[1]))
    drawn = [(r, s) for r in pts if (s := _structure_of(r, structures)) is not None
             and s.protons is not None and s.neutrons is not None]
    if not drawn:
        return None
    points = [r for r, _ in drawn]
    fig, axes = _across_frame("Single-particle levels near the last occupied one\n"
                              + _settings_words(points), _a_names(points), _a_limits(points),
                              panels=2)
    half = 0.008 * (_a_limits(points)[1] - _a_limits(points)[0])
    from matplotlib.collections import LineCollection

    for ax, kind in zip(axes, ("protons", "neutrons")):
        lowest = 0.0
        segments: dict[bool, list[list[tuple[float, float]]]] = {True: [], False: []}
        stars: list[tuple[float, float]] = []
        for r, s in drawn:
            table = s.protons if kind == "protons" else s.neutrons
            last = table.last_occupied()
            if last is None:
                continue
            a = r["Z"] + r["N"]
            for lab in table.labels:
                for i, e in enumerate(table.energies[lab]):
                    if not (last[1] - below <= e < 0.0):
                        continue
                    lowest = min(lowest, e)
                    segments[bool(table.occupied[lab][i])].append([(a - half, e), (a + half, e)])
            stars.append((a, last[1]))
        # One collection per style: a region of the chart has thousands of levels.
        for occ in (True, False):
            if segments[occ]:
                ax.add_collection(LineCollection(segments[occ], colors="tab:blue" if occ else "tab:red",
                                                 linewidths=2.0 if occ else 1.2,
                                                 linestyles="solid" if occ else "dashed"))
        if stars:
            ax.plot([x for x, _ in stars], [y for _, y in stars], "*", ls="", ms=9, color="black",
                    mfc="gold")
        ax.set_ylim(lowest - 1.0, 0.5)
        ax.set_ylabel(f"{kind}: energy [MeV]")
    axes[-1].set_xlabel("mass number A")
    axes[0].legend(handles=[Line2D([], [], color="tab:blue", lw=2, label="occupied"),
                            Line2D([], [], color="tab:red", lw=1.2, ls="--", label="empty"),
                            Line2D([], [], ls="", marker="*", ms=9, color="black", mfc="gold",
                                   label="last occupied")], fontsize=8, loc="lower left")
    return fig


#: Name -> function(rows, structures) of every figure across nuclei.
ACROSS_NUCLEI_MAKERS: dict[str, Any] = {
    "binding_per_nucleon": lambda rows, structures=None: plot_binding_per_nucleon(rows),
    "energy_minus_experiment": lambda rows, structures=None: plot_energy_minus_experiment(rows),
    "charge_radii": lambda rows, structures=None: plot_charge_radii(rows),
    "neutron_skin": lambda rows, structures=None: plot_neutron_skin(rows),
    "levels_near_last_occupied": plot_levels_near_last_occupied,
}


def plot_across_nuclei(rows: Sequence[Row], outdir: PathLike, prefix: str = "",
                       dpi: Optional[int] = None,
                       structures: Optional[dict[str, Structure]] = None) -> list[Path]:
    """Write the figures across nuclei of the summary rows into outdir as
    [prefix]<name>.png and .pdf for each name of ACROSS_NUCLEI_FIGURES that has something to
    draw; returns the files written. The levels come from `structures` (file -> Structure)
    or from the structure files the rows name. Raises OSError when a file cannot be written."""
    written: list[Path] = []
    for name in ACROSS_NUCLEI_FIGURES:
        fig = ACROSS_NUCLEI_MAKERS[name](rows, structures)
        if fig is not None:
            written += write_figure(fig, outdir, prefix + name, dpi)
    return written
