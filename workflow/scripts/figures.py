"""Figures of a grid's table: E against b per nucleus and force (a curve per ndim), and E/A and
the charge radius across the nuclei of the grid per force, with the peer values of
workflow/peer.tsv where they exist."""

from __future__ import annotations

import csv
import math
import sys
from collections import defaultdict
from pathlib import Path
from typing import Any, Optional, Sequence

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

Row = dict[str, Any]

PEER_FILE = Path(__file__).resolve().parents[2] / "data" / "peer.tsv"


def _ok(row: Row) -> bool:
    return row.get("outcome") == "ok" and isinstance(row.get("E"), (int, float))


def _tag(row: Row, varying: Sequence[str]) -> str:
    names = {"coulomb": "C", "exchange": "X", "n": "n", "m": "m"}
    return " ".join(f"{names[k]}{row[k]}" for k in varying)


def _varying(rows: Sequence[Row], keys: Sequence[str]) -> list[str]:
    return [k for k in keys if len({r[k] for r in rows}) > 1]


def energy_vs_b(rows: Sequence[Row], nucleus: str, force: str) -> Optional[plt.Figure]:
    """E against b for one nucleus and force, one curve per ndim (and per switch setting and
    iteration counts where the grid varies them); stopped points are counted in the title."""
    mine = [r for r in rows if r["nucleus"] == nucleus and r["force"] == force]
    if not mine:
        return None
    varying = _varying(mine, ["coulomb", "exchange", "n", "m"])
    curves: dict[tuple[Any, ...], list[Row]] = defaultdict(list)
    for r in mine:
        if _ok(r):
            curves[tuple(r[k] for k in varying) + (r["ndim"],)].append(r)
    stopped = sum(1 for r in mine if not _ok(r))
    fig, ax = plt.subplots(figsize=(6.4, 4.4))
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


def read_peer(path: Path = PEER_FILE) -> list[Row]:
    """Peer values: nucleus, force, coulomb, exchange, E [MeV], r_p [fm] (empty when unknown)."""
    with open(path, newline="") as f:
        lines = [ln for ln in f if not ln.startswith("#")]
    peers = []
    for r in csv.DictReader(lines, delimiter="\t"):
        peers.append({"nucleus": r["nucleus"], "force": r["force"], "coulomb": int(r["coulomb"]),
                      "exchange": int(r["exchange"]), "E": float(r["E"]),
                      "r_p": float(r["r_p"]) if r["r_p"] else None})
    return peers


def best_points(rows: Sequence[Row]) -> list[Row]:
    """Per nucleus, force and switch setting: of the finished points with the largest ndim,
    the one of lowest E (the basis stage is variational in b)."""
    best: dict[tuple[Any, ...], Row] = {}
    for r in rows:
        if not _ok(r):
            continue
        key = (r["nucleus"], r["force"], r["coulomb"], r["exchange"])
        old = best.get(key)
        if old is None or (r["ndim"], -r["E"]) > (old["ndim"], -old["E"]):
            best[key] = r
    return list(best.values())


def across_nuclei(rows: Sequence[Row], force: str, peers: Sequence[Row],
                  charge_radius: Any, nuclei_table: dict[str, Any]) -> Optional[plt.Figure]:
    """E/A and charge radius of the nuclei of the grid (ordered by A) for one force."""
    mine = [r for r in best_points(rows) if r["force"] == force]
    if not mine:
        return None
    order = sorted({r["nucleus"] for r in mine}, key=lambda k: (r_a(k, nuclei_table, mine), k))
    x = {k: i for i, k in enumerate(order)}
    fig, (ax_e, ax_r) = plt.subplots(2, 1, figsize=(6.4, 6.0), sharex=True)
    settings = sorted({(r["coulomb"], r["exchange"]) for r in mine})
    for c, xc in settings:
        pts = sorted((r for r in mine if (r["coulomb"], r["exchange"]) == (c, xc)),
                     key=lambda r: x[r["nucleus"]])
        label = f"this grid, Coulomb {c} exchange {xc}"
        ax_e.plot([x[r["nucleus"]] for r in pts], [r["E_per_A"] for r in pts], "o-", label=label)
        ax_r.plot([x[r["nucleus"]] for r in pts], [r["r_ch"] for r in pts], "o-", label=label)
        ref = [p for p in peers if p["force"] == force and (p["coulomb"], p["exchange"]) == (c, xc)
               and p["nucleus"] in x and p["nucleus"] in nuclei_table]
        if ref:
            a = {p["nucleus"]: nuclei_table[p["nucleus"]].A for p in ref}
            ax_e.plot([x[p["nucleus"]] for p in ref], [p["E"] / a[p["nucleus"]] for p in ref],
                      "kx", ms=8, label=f"peer, Coulomb {c} exchange {xc}")
            withr = [p for p in ref if p["r_p"] is not None]
            ax_r.plot([x[p["nucleus"]] for p in withr],
                      [charge_radius(p["r_p"], nuclei_table[p["nucleus"]].Z,
                                     nuclei_table[p["nucleus"]].N) for p in withr],
                      "kx", ms=8, label=f"peer, Coulomb {c} exchange {xc}")
    ax_e.set_ylabel("E/A [MeV]")
    ax_r.set_ylabel("charge radius [fm]")
    ax_r.set_xticks(range(len(order)), order)
    ax_r.set_xlabel("nucleus (largest ndim of the grid, b of lowest E)")
    ax_e.set_title(f"{force}: energy per nucleon and charge radius")
    for ax in (ax_e, ax_r):
        ax.grid(alpha=0.3)
        ax.legend(fontsize="small")
    fig.tight_layout()
    return fig


def r_a(key: str, nuclei_table: dict[str, Any], rows: Sequence[Row]) -> float:
    if key in nuclei_table:
        return nuclei_table[key].A
    return next((r["Z"] + r["N"] for r in rows if r["nucleus"] == key
                 and isinstance(r.get("Z"), int) and isinstance(r.get("N"), int)), math.inf)


def draw(rows: Sequence[Row], folder: Path, tools: Path) -> list[Path]:
    """Write every figure of the table into `folder` (PNG and PDF); returns the files."""
    sys.path.insert(0, str(tools))
    from shfresults import charge_radius, read_nuclei  # the tools' own table and formula

    folder.mkdir(parents=True, exist_ok=True)
    written: list[Path] = []

    def save(fig: Optional[plt.Figure], name: str) -> None:
        if fig is None:
            return
        for ext in ("png", "pdf"):
            path = folder / f"{name}.{ext}"
            fig.savefig(path, dpi=110)
            written.append(path)
        plt.close(fig)

    nuclei = list(dict.fromkeys(r["nucleus"] for r in rows))
    forces = list(dict.fromkeys(r["force"] for r in rows))
    for nucleus in nuclei:
        for force in forces:
            save(energy_vs_b(rows, nucleus, force), f"E_vs_b_{nucleus}_{force}")
    table = read_nuclei()
    peers = read_peer()
    for force in forces:
        save(across_nuclei(rows, force, peers, charge_radius, table), f"nuclei_{force}")
    return written
