"""The measured masses and charge radii, read in the formats their evaluators publish them.

- The atomic mass evaluation (data/ame2020-mass.mas20, the file mass.mas20 of AME2020, M. Wang
  et al., Chinese Physics C 45, 030003 (2021)), in its own fixed-column format, so that a newer
  evaluation of the same format can be used as it is published (`--masses FILE`). Of each nucleus
  the binding energy per nucleon B/A [keV] and its uncertainty are read, and whether the
  evaluation marks the value as estimated from systematics (`#` in place of the decimal point)
  rather than measured.
- The charge radii (data/charge-radii-2013.tsv: I. Angeli and K.P. Marinova, Atomic Data and
  Nuclear Data Tables 99 (2013) 69): Z, N, A, symbol, r_ch and its uncertainty [fm],
  tab-separated, `#` lines being comments.

Only the standard library is used, so that the scan workflow can read a chart of nuclei without
loading numpy.
"""

from __future__ import annotations

import math
import os
import re
from dataclasses import dataclass
from functools import lru_cache
from pathlib import Path
from typing import Optional, Union

PathLike = Union[str, "os.PathLike[str]"]

# Columns of a line of mass.mas20 (format a1,i3,i5,i5,i5,1x,a3,a4,1x,f14.6,f12.6,f13.5,1x,f10.5,...),
# as Python slices: N, Z, A, element, binding energy per nucleon and its uncertainty [keV].
_N, _Z, _A, _EL = slice(4, 9), slice(9, 14), slice(14, 19), slice(20, 23)
_B_PER_A, _B_PER_A_UNC = slice(54, 67), slice(68, 78)
# The data follow the column heads ("N-Z    N    Z   A  EL ...") and their units line.
_HEAD = re.compile(r"^.?\s*N-Z\s+N\s+Z\s+A\s+EL\b")
_VALUE = re.compile(r"[-+]?(?:[0-9]+(?:[.#][0-9]*)?|[.#][0-9]+)")


class MeasuredDataError(ValueError):
    """A file of measured values that cannot be read: names the file, the line (1-based, or
    None) and what is wrong."""

    def __init__(self, path: PathLike, line: Optional[int], what: str) -> None:
        self.path, self.line, self.what = str(path), line, what
        where = f"{self.path}: line {line}" if line is not None else self.path
        super().__init__(f"{where}: {what}")


@dataclass(frozen=True)
class Mass:
    """One nucleus of the mass evaluation: binding energy per nucleon and its uncertainty [keV],
    and whether the evaluation estimates it from systematics (`#`) instead of measuring it."""

    Z: int
    N: int
    A: int
    symbol: str
    B_per_A_keV: float
    B_per_A_unc_keV: float
    estimated: bool

    @property
    def B(self) -> float:
        """Total binding energy [MeV] (positive): A times B/A."""
        return self.A * self.B_per_A_keV / 1000.0

    @property
    def B_unc(self) -> float:
        """Uncertainty of the total binding energy [MeV]."""
        return self.A * self.B_per_A_unc_keV / 1000.0


def _value(text: str, path: PathLike, no: int, what: str) -> tuple[float, bool]:
    """(value, estimated) of a field of the mass table: `#` in place of the decimal point marks
    an estimated value."""
    s = text.strip()
    if not _VALUE.fullmatch(s):
        raise MeasuredDataError(path, no, f"{what} is not a number: {s!r}")
    return float(s.replace("#", ".")), "#" in s


def _int(text: str, path: PathLike, no: int, what: str) -> int:
    s = text.strip()
    if not s.isdigit():
        raise MeasuredDataError(path, no, f"{what} is not a whole number: {s!r}")
    return int(s)


def parse_mass_line(line: str, path: PathLike = "<text>", no: int = 0) -> Optional[Mass]:
    """The nucleus of one data line of mass.mas20, or None for the free neutron and the proton
    (A = 1 has no binding energy); raises MeasuredDataError for a malformed line."""
    if len(line.rstrip()) < _B_PER_A_UNC.start + 1:
        raise MeasuredDataError(path, no, f"a line of the mass table is {len(line.rstrip())} "
                                f"characters long, too short for the binding energy (columns "
                                f"{_B_PER_A.start + 1}-{_B_PER_A_UNC.stop})")
    N, Z, A = (_int(line[s], path, no, name) for s, name in ((_N, "N"), (_Z, "Z"), (_A, "A")))
    if N + Z != A:
        raise MeasuredDataError(path, no, f"N + Z = {N + Z} is not A = {A}")
    symbol = line[_EL].strip()
    if not symbol.isalpha():
        raise MeasuredDataError(path, no, f"element {symbol!r} is not a symbol")
    if A == 1:
        return None
    b, estimated = _value(line[_B_PER_A], path, no, "the binding energy per nucleon")
    unc, unc_estimated = _value(line[_B_PER_A_UNC], path, no,
                                "the uncertainty of the binding energy per nucleon")
    if not (math.isfinite(b) and math.isfinite(unc)) or unc < 0:
        raise MeasuredDataError(path, no, "the binding energy per nucleon or its uncertainty is "
                                "out of range")
    return Mass(Z, N, A, symbol, b, unc, estimated or unc_estimated)


@lru_cache(maxsize=8)
def _read_masses(path: str) -> dict[tuple[int, int], Mass]:
    try:
        text = Path(path).read_text(encoding="ascii")
    except (OSError, UnicodeDecodeError) as e:
        reason = e.strerror if isinstance(e, OSError) else "not an ASCII text"
        raise MeasuredDataError(path, None, f"cannot read the mass table: {reason}") from None
    lines = text.splitlines()
    head = next((k for k, ln in enumerate(lines) if _HEAD.match(ln)), None)
    if head is None or head + 1 >= len(lines):
        raise MeasuredDataError(path, None, "no column heads 'N-Z N Z A EL ...' followed by their "
                                "units: not a mass table of the atomic mass evaluation")
    table: dict[tuple[int, int], Mass] = {}
    for no in range(head + 3, len(lines) + 1):  # after the heads and the units line
        line = lines[no - 1]
        if not line.strip():
            continue
        mass = parse_mass_line(line, path, no)
        if mass is None:
            continue
        if (mass.Z, mass.N) in table:
            raise MeasuredDataError(path, no, f"a second line for Z = {mass.Z}, N = {mass.N}")
        table[(mass.Z, mass.N)] = mass
    if not table:
        raise MeasuredDataError(path, None, "no nucleus in the mass table")
    return table


def read_masses(path: PathLike) -> dict[tuple[int, int], Mass]:
    """The mass table (mass.mas20 format) as (Z, N) -> Mass, in file order; the free neutron and
    the proton are left out. Every problem raises MeasuredDataError naming the file and line."""
    return _read_masses(str(path))


@dataclass(frozen=True)
class ChargeRadius:
    Z: int
    N: int
    r_ch: float       # fm
    r_ch_unc: float   # fm


_RADII_HEAD = ("Z", "N", "A", "symbol", "r_ch", "r_ch_unc")


@lru_cache(maxsize=8)
def _read_radii(path: str) -> dict[tuple[int, int], ChargeRadius]:
    try:
        text = Path(path).read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as e:
        reason = e.strerror if isinstance(e, OSError) else "not UTF-8 text"
        raise MeasuredDataError(path, None, f"cannot read the charge radii: {reason}") from None
    table: dict[tuple[int, int], ChargeRadius] = {}
    seen_head = False
    for no, raw in enumerate(text.splitlines(), start=1):
        if not raw.strip() or raw.startswith("#"):
            continue
        cells = [c.strip() for c in raw.split("\t")]
        if not seen_head:
            if tuple(cells) != _RADII_HEAD:
                raise MeasuredDataError(path, no, "expected the header "
                                        + " ".join(_RADII_HEAD) + " (tab-separated)")
            seen_head = True
            continue
        if len(cells) != len(_RADII_HEAD):
            raise MeasuredDataError(path, no, f"expected {len(_RADII_HEAD)} tab-separated "
                                    f"columns, found {len(cells)}")
        Z, N, A = (_int(cells[k], path, no, name) for k, name in enumerate(("Z", "N", "A")))
        if Z + N != A:
            raise MeasuredDataError(path, no, f"Z + N = {Z + N} is not A = {A}")
        try:
            r, unc = float(cells[4]), float(cells[5])
        except ValueError:
            raise MeasuredDataError(path, no, "r_ch or r_ch_unc is not a number") from None
        if not (math.isfinite(r) and math.isfinite(unc)) or r <= 0 or unc < 0:
            raise MeasuredDataError(path, no, "r_ch or r_ch_unc is out of range")
        if (Z, N) in table:
            raise MeasuredDataError(path, no, f"a second row for Z = {Z}, N = {N}")
        table[(Z, N)] = ChargeRadius(Z, N, r, unc)
    if not seen_head:
        raise MeasuredDataError(path, None, "no header line: not a table of charge radii")
    return table


def read_charge_radii(path: PathLike) -> dict[tuple[int, int], ChargeRadius]:
    """The charge radii as (Z, N) -> ChargeRadius, in file order."""
    return _read_radii(str(path))
