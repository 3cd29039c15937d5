"""Figures of one or several runs: radial profiles, level schemes and convergence of the log.
Uses matplotlib's Agg backend (no display needed)."""

from __future__ import annotations

import io
from pathlib import Path
from typing import Optional, Sequence

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402
from PIL import Image  # noqa: E402

from .reader import Log, PathLike, Structure, block_quantum_numbers, orbital_name  # noqa: E402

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
    return f"{'spdfghi'[l]}{j2}/2"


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


def write_figure(fig: Figure, folder: PathLike, name: str, dpi: Optional[int] = None) -> list[Path]:
    """Write fig as folder/name.png and folder/name.pdf and close it; returns the two paths."""
    png, pdf = Path(folder) / f"{name}.png", Path(folder) / f"{name}.pdf"
    buf = io.BytesIO()
    fig.savefig(buf, format="png", dpi=dpi or 100)
    # Line drawings need few colours: a 64-colour palette makes the file about four times smaller.
    image = Image.open(buf).convert("RGB").quantize(colors=64, method=Image.Quantize.FASTOCTREE)
    image.save(png, format="PNG", optimize=True)
    fig.savefig(pdf)
    plt.close(fig)
    return [png, pdf]
