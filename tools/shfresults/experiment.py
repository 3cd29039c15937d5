"""Measured values (data/experiment.tsv: AME2020 binding energies, Angeli-Marinova charge radii)
and the converged values of an independent peer code (data/peer.tsv) that the results are
compared with."""

from __future__ import annotations

import math
import os
from dataclasses import dataclass
from functools import lru_cache
from pathlib import Path
from typing import Optional

from .reader import PathLike, ResultFileError, data_file

_EXPERIMENT_COLUMNS = ("Z", "N", "A", "nucleus", "B_per_A_keV", "B_per_A_unc_keV", "B_quality",
                       "r_ch_fm", "r_ch_unc_fm")
_PEER_COLUMNS = ("nucleus", "force", "coulomb", "exchange", "E", "r_p")


@dataclass(frozen=True)
class Measured:
    """Measured values of one nucleus: binding energy per nucleon and its uncertainty [keV]
    (B_estimated when the evaluation derives it from systematics), and the rms charge radius and
    its uncertainty [fm] (None where not measured)."""

    Z: int
    N: int
    A: int
    name: str
    B_per_A_keV: float
    B_per_A_unc_keV: float
    B_estimated: bool
    r_ch: Optional[float]
    r_ch_unc: Optional[float]

    @property
    def B(self) -> float:
        """Total binding energy [MeV] (positive): A times B/A."""
        return self.A * self.B_per_A_keV / 1000.0

    @property
    def B_unc(self) -> float:
        """Uncertainty of the total binding energy [MeV]."""
        return self.A * self.B_per_A_unc_keV / 1000.0


def experiment_path() -> Path:
    """The table of measured values: $SHF_EXPERIMENT_TSV if set, else data/experiment.tsv."""
    env = os.environ.get("SHF_EXPERIMENT_TSV")
    return Path(env) if env else data_file("experiment.tsv")


def peer_path() -> Path:
    """The table of peer-code values: $SHF_PEER_TSV if set, else data/peer.tsv."""
    env = os.environ.get("SHF_PEER_TSV")
    return Path(env) if env else data_file("peer.tsv")


def _table(path: PathLike, columns: tuple[str, ...], what: str) -> list[tuple[int, list[str]]]:
    """(line number, cells) of every data row of a tab-separated file whose first line without
    '#' is the header `columns`."""
    try:
        text = Path(path).read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as e:
        reason = e.strerror if isinstance(e, OSError) else "not UTF-8 text"
        raise ResultFileError(path, None, f"cannot read the {what}: {reason}") from e
    rows: list[tuple[int, list[str]]] = []
    header_seen = False
    for no, raw in enumerate(text.splitlines(), start=1):
        if not raw.strip() or raw.startswith("#"):
            continue
        cells = raw.split("\t")
        if not header_seen:
            if tuple(c.strip() for c in cells) != columns:
                raise ResultFileError(path, no, f"expected the header {' '.join(columns)} "
                                      "(tab-separated)")
            header_seen = True
            continue
        if len(cells) != len(columns):
            raise ResultFileError(path, no, f"expected {len(columns)} tab-separated columns, "
                                  f"found {len(cells)}")
        rows.append((no, [c.strip() for c in cells]))
    if not header_seen:
        raise ResultFileError(path, None, f"no header line: not a {what}")
    return rows


def _float(text: str, path: PathLike, no: int, name: str, optional: bool = False) -> Optional[float]:
    if text == "" and optional:
        return None
    try:
        value = float(text)
    except ValueError:
        raise ResultFileError(path, no, f"{name} is not a number: {text!r}") from None
    if not math.isfinite(value):
        raise ResultFileError(path, no, f"{name} is not finite: {text!r}")
    return value


def _int(text: str, path: PathLike, no: int, name: str) -> int:
    if not text.isdigit():
        raise ResultFileError(path, no, f"{name} is not a whole number: {text!r}")
    return int(text)


@lru_cache(maxsize=8)
def _read_experiment_cached(path: str) -> dict[tuple[int, int], Measured]:
    table: dict[tuple[int, int], Measured] = {}
    for no, c in _table(path, _EXPERIMENT_COLUMNS, "table of measured values"):
        Z, N, A = (_int(c[k], path, no, name) for k, name in enumerate(("Z", "N", "A")))
        if Z + N != A:
            raise ResultFileError(path, no, f"Z + N = {Z + N} is not A = {A}")
        if c[6] not in ("measured", "estimate"):
            raise ResultFileError(path, no, f"B_quality is 'measured' or 'estimate', not {c[6]!r}")
        r_ch = _float(c[7], path, no, "r_ch_fm", optional=True)
        r_unc = _float(c[8], path, no, "r_ch_unc_fm", optional=True)
        if (r_ch is None) != (r_unc is None):
            raise ResultFileError(path, no, "a charge radius needs its uncertainty (or neither)")
        if (Z, N) in table:
            raise ResultFileError(path, no, f"a second row for Z = {Z}, N = {N}")
        table[(Z, N)] = Measured(Z, N, A, c[3], _float(c[4], path, no, "B_per_A_keV"),
                                 _float(c[5], path, no, "B_per_A_unc_keV"), c[6] == "estimate",
                                 r_ch, r_unc)
    return table


def read_experiment(path: Optional[PathLike] = None) -> dict[tuple[int, int], Measured]:
    """The table of measured values as (Z, N) -> Measured, in file order."""
    return _read_experiment_cached(str(path if path is not None else experiment_path()))


def measured(Z: int, N: int, path: Optional[PathLike] = None) -> Optional[Measured]:
    """Measured values of the nucleus with Z protons and N neutrons, or None if the table has
    no row for it."""
    return read_experiment(path).get((Z, N))


@dataclass(frozen=True)
class PeerValue:
    """Converged values of the peer code for one nucleus, force and Coulomb setting: E [MeV] and
    the point-proton rms radius r_p [fm] (None where not given)."""

    nucleus: str
    force: str
    coulomb: int
    exchange: int
    E: float
    r_p: Optional[float]


def read_peer(path: Optional[PathLike] = None) -> list[PeerValue]:
    """The peer code's values (data/peer.tsv), in file order."""
    p = path if path is not None else peer_path()
    out = []
    for no, c in _table(p, _PEER_COLUMNS, "table of peer values"):
        coulomb, exchange = (_int(c[k], p, no, name) for k, name in ((2, "coulomb"), (3, "exchange")))
        out.append(PeerValue(c[0], c[1], coulomb, exchange, _float(c[4], p, no, "E"),
                             _float(c[5], p, no, "r_p", optional=True)))
    return out
