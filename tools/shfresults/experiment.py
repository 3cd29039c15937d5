"""Measured values and the converged values of an independent peer code (data/peer.tsv) that the
results are compared with.

The measured values come from the published files themselves (see shfresults.ame): the binding
energies from the atomic mass evaluation (data/ame2020-mass.mas20, or a newer evaluation of the same
format given with --masses FILE or $SHF_MASSES), the charge radii from the compilation of Angeli and
Marinova (data/charge-radii-2013.tsv, or $SHF_CHARGE_RADII). Values that the evaluation estimates
from systematics (`#` in its file) are kept and marked as estimated."""

from __future__ import annotations

import math
import os
from dataclasses import dataclass
from functools import lru_cache
from pathlib import Path
from typing import Optional

from .ame import MeasuredDataError, read_charge_radii, read_masses
from .reader import PathLike, ResultFileError, data_file

_PEER_COLUMNS = ("nucleus", "force", "coulomb", "exchange", "E", "r_p")

#: The shipped files of measured values (in data/ of the repository).
MASS_TABLE = "ame2020-mass.mas20"
CHARGE_RADII = "charge-radii-2013.tsv"

_masses_override: Optional[Path] = None


@dataclass(frozen=True)
class Measured:
    """Measured values of one nucleus: binding energy per nucleon and its uncertainty [keV]
    (B_estimated when the evaluation derives it from systematics, `#` in its file), and the rms
    charge radius and its uncertainty [fm] (None where not measured)."""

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


def use_masses(path: Optional[PathLike]) -> None:
    """Compare with the mass table at `path` (mass.mas20 format) from now on; None: the default
    ($SHF_MASSES, else the shipped AME2020 file). The file is read when first needed."""
    global _masses_override
    _masses_override = Path(path) if path is not None else None


def masses_path() -> Path:
    """The mass table in use: the one given to use_masses, else $SHF_MASSES, else
    data/ame2020-mass.mas20."""
    if _masses_override is not None:
        return _masses_override
    env = os.environ.get("SHF_MASSES")
    return Path(env) if env else data_file(MASS_TABLE)


def charge_radii_path() -> Path:
    """The table of charge radii: $SHF_CHARGE_RADII if set, else data/charge-radii-2013.tsv."""
    env = os.environ.get("SHF_CHARGE_RADII")
    return Path(env) if env else data_file(CHARGE_RADII)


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


def _as_result_error(e: MeasuredDataError) -> ResultFileError:
    return ResultFileError(e.path, e.line, e.what)


@lru_cache(maxsize=8)
def _read_experiment(masses: str, radii: str) -> dict[tuple[int, int], Measured]:
    try:
        mass_table = read_masses(masses)
        radius_table = read_charge_radii(radii)
    except MeasuredDataError as e:
        raise ResultFileError(e.path, e.line, e.what) from None
    found: dict[tuple[int, int], Measured] = {}
    for (Z, N), m in mass_table.items():
        r = radius_table.get((Z, N))
        found[(Z, N)] = Measured(Z, N, m.A, f"{m.A}{m.symbol}", m.B_per_A_keV, m.B_per_A_unc_keV,
                                 m.estimated, r.r_ch if r else None, r.r_ch_unc if r else None)
    return found


def read_experiment(masses: Optional[PathLike] = None,
                    radii: Optional[PathLike] = None) -> dict[tuple[int, int], Measured]:
    """Every nucleus of the mass table with its charge radius where one is measured, as
    (Z, N) -> Measured, in the order of the mass table. A file that cannot be read raises
    ResultFileError naming it and the line."""
    return _read_experiment(str(masses if masses is not None else masses_path()),
                            str(radii if radii is not None else charge_radii_path()))


def measured(Z: int, N: int, masses: Optional[PathLike] = None) -> Optional[Measured]:
    """Measured values of the nucleus with Z protons and N neutrons, or None if the mass table
    has no line for it."""
    return read_experiment(masses).get((Z, N))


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
