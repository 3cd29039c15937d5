"""Nuclei by name: the element symbols of data/elements.tsv and the names a user gives a nucleus.

A nucleus is named as the program shf takes it: a row key of the nucleus table (`Kilvo`,
`208Pb`), an isotope as mass number and symbol (`120Sn`, also `Sn120`), or `Z,N` (`50,70`). The
isotope form `<A><symbol>` is the canonical name (Sn120 and 50,70 both give 120Sn), the name shf
writes into its file names and results file.

This module imports nothing beyond the standard library, so that the scan workflow can read grids
without loading numpy.
"""

from __future__ import annotations

import os
import re
from dataclasses import dataclass
from functools import lru_cache
from pathlib import Path
from typing import Optional, Union

PathLike = Union[str, "os.PathLike[str]"]

#: Limits of a nucleus that shf runs.
Z_MAX = 126
N_MAX = 184

_PACKAGE = Path(__file__).resolve().parent
_ISOTOPE_A_FIRST = re.compile(r"([0-9]+)([A-Za-z]{1,3})")
_ISOTOPE_SYMBOL_FIRST = re.compile(r"([A-Za-z]{1,3})([0-9]+)")
_Z_COMMA_N = re.compile(r"\s*([0-9]+)\s*,\s*([0-9]+)\s*")


class NucleusNameError(ValueError):
    """A name that is not a nucleus: the text says what is wrong, in one line."""


def data_path(name: str) -> Path:
    """data/<name> of the repository when the package runs from a checkout, else the copy
    installed with the package."""
    checkout = _PACKAGE.parents[1] / "data" / name
    return checkout if checkout.is_file() else _PACKAGE / "data" / name


def elements_path() -> Path:
    """The element symbols: $SHF_ELEMENTS_TSV if set, else data/elements.tsv."""
    env = os.environ.get("SHF_ELEMENTS_TSV")
    return Path(env) if env else data_path("elements.tsv")


@lru_cache(maxsize=4)
def _elements(path: str) -> tuple[dict[int, str], dict[str, int]]:
    try:
        text = Path(path).read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as e:
        reason = e.strerror if isinstance(e, OSError) else "not UTF-8 text"
        raise NucleusNameError(f"{path}: cannot read the element symbols: {reason}") from None
    by_z: dict[int, str] = {}
    for no, raw in enumerate(text.splitlines(), start=1):
        if not raw.strip() or raw.startswith("#"):
            continue
        cells = raw.split("\t")
        if len(cells) != 2 or not cells[0].strip().isdigit() or not cells[1].strip().isalpha():
            raise NucleusNameError(f"{path}: line {no}: expected Z and symbol (tab-separated)")
        by_z[int(cells[0])] = cells[1].strip()
    return by_z, {s: z for z, s in by_z.items()}


def symbol(Z: int) -> str:
    """The element symbol of Z protons (1 to 126)."""
    by_z, _ = _elements(str(elements_path()))
    if Z not in by_z:
        raise NucleusNameError(f"Z = {Z}: no element symbol (1 to {Z_MAX})")
    return by_z[Z]


def proton_number(sym: str) -> int:
    """Z of an element symbol (`Sn` -> 50); the symbol is case-sensitive, as it is written."""
    _, by_symbol = _elements(str(elements_path()))
    if sym not in by_symbol:
        near = [s for s in by_symbol if s.lower() == sym.lower()]
        hint = f" (did you mean {near[0]}?)" if near else ""
        raise NucleusNameError(f"'{sym}' is not an element symbol{hint}")
    return by_symbol[sym]


def isotope_name(Z: int, N: int) -> str:
    """The canonical name of the nucleus with Z protons and N neutrons: `120Sn`."""
    return f"{Z + N}{symbol(Z)}"


@dataclass(frozen=True)
class Nuclide:
    """A nucleus by name: `name` as shf writes it (the row key, or the isotope form), Z, N, and
    whether it is a row key of the nucleus table."""

    name: str
    Z: int
    N: int
    row: bool = False

    @property
    def A(self) -> int:
        return self.Z + self.N


def check_limits(Z: int, N: int, what: str) -> None:
    if not 1 <= Z <= Z_MAX:
        raise NucleusNameError(f"{what}: Z = {Z} is outside 1 to {Z_MAX}")
    if not 1 <= N <= N_MAX:
        raise NucleusNameError(f"{what}: N = {N} is outside 1 to {N_MAX}")


def isotope(text: str) -> Nuclide:
    """The nucleus of an isotope name (`120Sn`, `Sn120`) or of `Z,N` (`50,70`), by its canonical
    name; raises NucleusNameError for anything else or a nucleus outside the limits."""
    found = _Z_COMMA_N.fullmatch(text)
    if found:
        Z, N = int(found.group(1)), int(found.group(2))
        check_limits(Z, N, f"'{text}'")
        return Nuclide(isotope_name(Z, N), Z, N)
    found = _ISOTOPE_A_FIRST.fullmatch(text)
    if found:
        A, sym = int(found.group(1)), found.group(2)
    else:
        found = _ISOTOPE_SYMBOL_FIRST.fullmatch(text)
        if not found:
            raise NucleusNameError(f"'{text}' is not a nucleus (a row key, an isotope such as "
                                   "120Sn or Sn120, or Z,N such as 50,70)")
        sym, A = found.group(1), int(found.group(2))
    Z = proton_number(sym)
    check_limits(Z, A - Z, f"'{text}'")
    return Nuclide(isotope_name(Z, A - Z), Z, A - Z)


def nucleus_of_name(name: str, rows: Optional[dict[str, tuple[int, int]]] = None) -> Nuclide:
    """The nucleus a name stands for: a row key of `rows` (key -> (Z, N)) first, as shf reads
    it, else an isotope or Z,N."""
    if rows is not None and name in rows:
        Z, N = rows[name]
        return Nuclide(name, Z, N, row=True)
    return isotope(name)
