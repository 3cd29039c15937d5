"""Readers of the solver's structure file, log file and saved standard output, and of the
nucleus table data/nuclei.tsv."""

from __future__ import annotations

import math
import os
import re
from dataclasses import dataclass, field
from functools import lru_cache
from pathlib import Path
from typing import Optional, Union

import numpy as np

from .nuclides import NucleusNameError, isotope

PathLike = Union[str, "os.PathLike[str]"]

#: Partial-wave labels in the order of the level-table columns: the per-row programs print the
#: first 9 or 13, the program shf as many as its run uses (up to all 17; l = 7 is written j).
BLOCK_LABELS: tuple[str, ...] = (
    "S12", "P12", "P32", "D32", "D52", "F52", "F72", "G72", "G92", "H92", "H112", "I112", "I132",
    "J132", "J152", "K152", "K172")

#: Columns of the radial profile, in file order.
PROFILE_COLUMNS: tuple[str, ...] = (
    "r", "rho_p", "rho_n", "rho", "Up", "Un", "Up_nocoul", "Wp", "Wn", "Mp", "Mn")

#: Field widths of one profile row: r, three densities, seven fields.
_PROFILE_WIDTHS: tuple[int, ...] = (14, 15, 15, 15, 14, 14, 14, 14, 14, 14, 14)
PROFILE_ROWS = 181
_LEVEL_FIELD = 16

_L_LETTERS = "spdfghijk"

#: The header line of a run of shf that occupies the levels by energy.
OCCUPATION_BY_ENERGY = "# Occupation by energy"
OCCUPATION_BY_PAIRING = "# Occupation by BCS pairing"

_PACKAGE = Path(__file__).resolve().parent


@lru_cache(maxsize=None)
def data_file(name: str) -> Path:
    """A data file of the project (nuclei.tsv, elements.tsv, peer.tsv, the mass table, the charge
    radii): data/<name> of the
    repository when the package runs from a checkout, else the copy installed with the package."""
    checkout = _PACKAGE.parents[1] / "data" / name
    return checkout if checkout.is_file() else _PACKAGE / "data" / name


class ResultFileError(ValueError):
    """A file that cannot be read as the expected kind: names the file, the line (1-based, or
    None when the problem is not tied to one line) and what is wrong or missing."""

    def __init__(self, path: PathLike, line: Optional[int], what: str) -> None:
        self.path = str(path)
        self.line = line
        self.what = what
        where = f"{self.path}: line {line}" if line is not None else self.path
        super().__init__(f"{where}: {what}")


class ValueNotPrintable(ResultFileError):
    """A field the program could not print as a number: asterisks (the value did not fit its
    width) or NaN / Infinity. The file itself is readable; the run's result is not usable."""


# ---------------------------------------------------------------------------------------------
# Partial waves and the nucleus table


@lru_cache(maxsize=None)
def block_quantum_numbers(label: str) -> tuple[int, int]:
    """(l, 2j) of a level-table column label such as "D52" or "I132"."""
    m = re.fullmatch(r"([SPDFGHIJK])(\d+)2", label)
    if m is None:
        raise ValueError(f"not a partial-wave label: {label!r}")
    return _L_LETTERS.index(m.group(1).lower()), int(m.group(2))


def orbital_name(n_r: int, label: str) -> str:
    """Spectroscopic name of level n_r + 1 of a block: orbital_name(1, "D52") == "1d5/2"."""
    l, j2 = block_quantum_numbers(label)
    return f"{n_r}{_L_LETTERS[l]}{j2}/2"


def _parse_orbital(text: str, path: PathLike, line: int) -> tuple[int, int, int]:
    m = re.fullmatch(r"(\d+)([spdfghijk])(\d+)/2", text.strip())
    if m is None:
        raise ResultFileError(path, line, f"not an orbital (n_r l j, e.g. 1d5/2): {text.strip()!r}")
    return int(m.group(1)), _L_LETTERS.index(m.group(2)), int(m.group(3))


@dataclass(frozen=True)
class Nucleus:
    """One row of the nucleus table: key, mass number and the filled orbitals (n_r, l, 2j)."""

    key: str
    A: int
    protons: tuple[tuple[int, int, int], ...]
    neutrons: tuple[tuple[int, int, int], ...]

    @property
    def Z(self) -> int:
        return sum(j2 + 1 for _, _, j2 in self.protons)

    @property
    def N(self) -> int:
        return sum(j2 + 1 for _, _, j2 in self.neutrons)


def nuclei_path() -> Path:
    """The nucleus table the tools read: $SHF_NUCLEI_TSV if set, else data/nuclei.tsv of this
    repository (the file the C++ build reads; an installed package carries a copy)."""
    env = os.environ.get("SHF_NUCLEI_TSV")
    return Path(env) if env else data_file("nuclei.tsv")


@lru_cache(maxsize=8)
def _read_nuclei_cached(path: str) -> dict[str, Nucleus]:
    rows: dict[str, Nucleus] = {}
    try:
        text = Path(path).read_text(encoding="utf-8")
    except OSError as e:
        raise ResultFileError(path, None, f"cannot read the nucleus table: {e.strerror}") from e
    for no, raw in enumerate(text.splitlines(), start=1):
        if not raw.strip() or raw.startswith("#"):
            continue
        cols = raw.split("\t")
        if len(cols) != 4 or not cols[1].strip().isdigit():
            raise ResultFileError(path, no, "expected key, A, proton list, neutron list (tab-separated)")
        lists = [tuple(_parse_orbital(o, path, no) for o in c.split(",")) for c in cols[2:]]
        rows.setdefault(cols[0], Nucleus(cols[0], int(cols[1]), lists[0], lists[1]))
    return rows


def read_nuclei(path: Optional[PathLike] = None) -> dict[str, Nucleus]:
    """The nucleus table as key -> Nucleus, in file order (the first row of a key counts)."""
    return _read_nuclei_cached(str(path if path is not None else nuclei_path()))


def occupation(nucleus: Nucleus, labels: tuple[str, ...],
               ndim: int) -> tuple[dict[str, np.ndarray], dict[str, np.ndarray]]:
    """Occupied flags (label -> bool array of ndim levels) of protons and neutrons: level i of a
    block is occupied when orbital (n_r = i - 1, l, j) is in the nucleus's list."""
    result = []
    for orbitals in (nucleus.protons, nucleus.neutrons):
        occ = {lab: np.zeros(ndim, dtype=bool) for lab in labels}
        for n_r, l, j2 in orbitals:
            for lab in labels:
                if block_quantum_numbers(lab) == (l, j2) and n_r < ndim:
                    occ[lab][n_r] = True
        result.append(occ)
    return result[0], result[1]


def filled_by_energy(table: "LevelTable", count: int) -> dict[str, np.ndarray]:
    """Occupied flags (label -> bool array) of `count` nucleons filled into the levels in order of
    energy (equal energies in the order of the partial waves), 2j+1 to a level; the last level
    reached is occupied also when it is only partly filled. The program's own rule when it
    occupies by energy (the results file gives each level's share)."""
    occ = {lab: np.zeros(len(table.energies[lab]), dtype=bool) for lab in table.labels}
    order = sorted(((float(e), k, i, lab) for k, lab in enumerate(table.labels)
                    for i, e in enumerate(table.energies[lab])))
    left = count
    for _, _, i, lab in order:
        if left <= 0:
            break
        occ[lab][i] = True
        left -= block_quantum_numbers(lab)[1] + 1
    return occ


# ---------------------------------------------------------------------------------------------
# Structure file


@dataclass
class LevelTable:
    """Single-particle energies [MeV] of one kind: label -> array of ndim levels (ascending, as
    the file lists them), and label -> bool array saying which levels are occupied."""

    labels: tuple[str, ...]
    energies: dict[str, np.ndarray]
    occupied: dict[str, np.ndarray] = field(default_factory=dict)

    def occupied_levels(self) -> list[tuple[str, float]]:
        """(orbital name, energy) of every occupied level, lowest energy first."""
        out = [(orbital_name(i, lab), float(self.energies[lab][i]))
               for lab in self.labels for i in np.flatnonzero(self.occupied[lab])]
        return sorted(out, key=lambda t: t[1])

    def last_occupied(self) -> Optional[tuple[str, float]]:
        """(orbital name, energy) of the highest occupied level, or None if none is occupied (of
        equal energies the one occupied_levels lists last)."""
        best: Optional[tuple[float, int, int, str]] = None
        for k, lab in enumerate(self.labels):
            for i in np.flatnonzero(self.occupied[lab]):
                key = (float(self.energies[lab][i]), k, int(i), lab)
                if best is None or key[0] >= best[0]:
                    best = key
        return (orbital_name(best[2], best[3]), best[0]) if best is not None else None


@dataclass
class Structure:
    """Everything a structure file holds. Header fields are always set; the level tables, the
    energies and the profile are None when the file ended before them (only possible with
    read_structure(..., partial=True); `missing` then says what is missing and where)."""

    path: str
    nucleus: str
    mass_p: float
    mass_n: float
    force: str
    params: dict[str, float]
    coulomb: int
    exchange: int
    n: int
    ndim: int
    b: float
    m: int
    protons: Optional[LevelTable] = None
    neutrons: Optional[LevelTable] = None
    E_HF: Optional[float] = None
    E_R: Optional[float] = None
    E: Optional[float] = None
    E_per_A: Optional[float] = None
    #: Pairing energy of both kinds [MeV] of a run with --pairing (E then is E_HF + E_R + E_pair).
    E_pair: Optional[float] = None
    #: The mode of a run with --pairing as the header gives it: "gap" or "G" (None without pairing).
    pairing: Optional[str] = None
    profile: Optional[np.ndarray] = None
    missing: Optional[ResultFileError] = None
    #: "table" (the orbitals of the nucleus table's row), "energy" (filled in order of energy;
    #: the header says so, and a nucleus that is not a row of the table has no other) or "pairing"
    #: (BCS occupations, --pairing).
    occupation: str = "table"
    #: Coordinate-mesh factor K (steps per stretch / 100) of the Runge-Kutta stage; None without it.
    mesh: Optional[int] = None

    @property
    def complete(self) -> bool:
        return self.missing is None

    def table_row(self) -> Nucleus:
        """The nucleus-table row of this run's nucleus."""
        row = read_nuclei().get(self.nucleus)
        if row is None:
            raise ResultFileError(self.path, 1, f"nucleus {self.nucleus!r} is not in {nuclei_path()}")
        return row

    def _numbers(self) -> tuple[int, int]:
        """(Z, N): a row key of the nucleus table, else the isotope its name gives (120Sn)."""
        row = read_nuclei().get(self.nucleus)
        if row is not None:
            return row.Z, row.N
        try:
            nuc = isotope(self.nucleus)
        except NucleusNameError as e:
            raise ResultFileError(self.path, 1, f"nucleus {self.nucleus!r} is neither a key of "
                                  f"{nuclei_path()} nor an isotope: {e}") from None
        return nuc.Z, nuc.N

    @property
    def Z(self) -> int:
        return self._numbers()[0]

    @property
    def N(self) -> int:
        return self._numbers()[1]

    @property
    def A(self) -> int:
        Z, N = self._numbers()
        return Z + N


class _Lines:
    """Line cursor over a file that reports errors with the file name and line number."""

    def __init__(self, path: PathLike) -> None:
        self.path = str(path)
        try:
            with open(path, "rb") as fh:
                data = fh.read()
        except OSError as e:
            raise ResultFileError(path, None, f"cannot read: {e.strerror}") from e
        try:
            text = data.decode("ascii")
        except UnicodeDecodeError as e:
            line = data[: e.start].count(b"\n") + 1
            raise ResultFileError(path, line, "not a text file of the solver (non-ASCII bytes)") from e
        self.lines = text.split("\n")
        if self.lines and self.lines[-1] == "":
            self.lines.pop()
        self.pos = 0
        #: Lines that may stand anywhere in the header (one of shf's notes), skipped by next() and
        #: peek() while set; `skipped` collects them.
        self.optional: tuple[str, ...] = ()
        self.skipped: list[str] = []

    def _skip_optional(self) -> None:
        while self.optional and self.pos < len(self.lines) and \
                self.lines[self.pos].startswith(self.optional):
            self.skipped.append(self.lines[self.pos])
            self.pos += 1

    def at_end(self) -> bool:
        return self.pos >= len(self.lines)

    def peek(self) -> Optional[str]:
        self._skip_optional()
        return None if self.at_end() else self.lines[self.pos]

    def next(self, expecting: str) -> str:
        self._skip_optional()
        if self.at_end():
            raise self.error(f"file ends here; expected {expecting} "
                             "(the run stopped early or the file is truncated)", line=len(self.lines) + 1)
        self.pos += 1
        return self.lines[self.pos - 1]

    def error(self, what: str, line: Optional[int] = None) -> ResultFileError:
        return ResultFileError(self.path, self.pos if line is None else line, what)

    def expect(self, exact: str) -> None:
        text = self.next(repr(exact.rstrip()))
        if text.rstrip() != exact.rstrip():
            raise self.error(f"expected {exact.rstrip()!r}, found {text.rstrip()!r}")

    def match(self, pattern: str, expecting: str) -> re.Match[str]:
        text = self.next(expecting)
        m = re.fullmatch(pattern, text.rstrip())
        if m is None:
            if "*" in text:
                raise ValueNotPrintable(self.path, self.pos, f"a field of {expecting} does not fit "
                                        f"its width ('**'): {text.rstrip()!r}")
            raise self.error(f"expected {expecting}, found {text.rstrip()!r}")
        return m


_NUM = r"\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[EeDd][-+]?\d+)?|\*+)"


def _number(text: str, cur: _Lines, what: str, line: Optional[int] = None) -> float:
    s = text.strip()
    if not s:
        raise cur.error(f"{what} is empty", line)
    if set(s) == {"*"}:
        raise ValueNotPrintable(cur.path, cur.pos if line is None else line,
                                f"{what} does not fit its field ('**')")
    try:
        value = float(s.replace("D", "E").replace("d", "e"))
    except ValueError:
        raise cur.error(f"{what} is not a number: {s!r}", line) from None
    if not math.isfinite(value):
        raise ValueNotPrintable(cur.path, cur.pos if line is None else line,
                                f"{what} is not finite: {s!r}")
    return value


def _finite_floats(fields: list[str]) -> Optional[list[float]]:
    """The fields as numbers when every one is a plain finite number (what _number gives them),
    else None: the caller then reads them one by one, with _number's messages."""
    try:
        values = [float(f) for f in fields]
    except ValueError:
        return None
    return values if all(math.isfinite(v) for v in values) else None


def _fields(text: str, widths: tuple[int, ...], start: int = 0) -> list[str]:
    out, pos = [], start
    for w in widths:
        out.append(text[pos:pos + w])
        pos += w
    return out


def _read_level_table(cur: _Lines, kind: str, ndim: int) -> LevelTable:
    cur.expect(f"# {kind} single-particle levels")
    header = cur.next("the level header")
    labels = tuple(header[1:].split())
    if not header.startswith("#") or not labels or labels != BLOCK_LABELS[:len(labels)]:
        raise cur.error(f"expected the level header (S12 P12 P32 ..., as many as the run's partial "
                        f"waves, up to K172), found {header.rstrip()!r}")
    width = 2 + _LEVEL_FIELD * len(labels)
    rows = np.empty((ndim, len(labels)))
    for i in range(ndim):
        text = cur.next(f"{kind.lower()} level row {i + 1} of {ndim}")
        if not text.startswith("# ") or len(text) != width:
            raise cur.error(f"expected {kind.lower()} level row {i + 1} of {ndim} ({width} characters), "
                            f"found {text.rstrip()!r}")
        fast = _finite_floats([text[k:k + _LEVEL_FIELD] for k in range(2, width, _LEVEL_FIELD)])
        if fast is not None:
            rows[i] = fast
            continue
        for k, f in enumerate(_fields(text, (_LEVEL_FIELD,) * len(labels), 2)):
            rows[i, k] = _number(f, cur, f"{kind.lower()} level {i + 1} of {labels[k]}")
    return LevelTable(labels, {lab: rows[:, k].copy() for k, lab in enumerate(labels)})


def _profile_at_once(cur: _Lines) -> Optional[np.ndarray]:
    """The 181 profile rows read in one go, or None where a row needs the field-by-field reading
    (a short or long row, a field that is empty or not a plain finite number, a row off its
    radius, anything after the rows). Every row has the same fixed fields, so each column is cut
    out of all rows at once and converted as the field-by-field reading converts it."""
    rows = cur.lines[cur.pos:cur.pos + PROFILE_ROWS]
    width = sum(_PROFILE_WIDTHS)
    if len(rows) != PROFILE_ROWS or cur.pos + PROFILE_ROWS != len(cur.lines):
        return None
    if any(len(text) != width or text.startswith("#") for text in rows):
        return None
    try:
        chars = np.frombuffer("".join(rows).encode("ascii"), dtype="S1").reshape(PROFILE_ROWS, width)
    except (UnicodeEncodeError, ValueError):
        return None
    prof = np.zeros(PROFILE_ROWS, dtype=np.dtype([(c, "f8") for c in PROFILE_COLUMNS]))
    start = 0
    for name, w in zip(PROFILE_COLUMNS, _PROFILE_WIDTHS):
        column = np.ascontiguousarray(chars[:, start:start + w]).view(f"S{w}").ravel()
        start += w
        try:
            prof[name] = column.astype(float)
        except ValueError:
            return None
    values = prof.view(np.float64).reshape(PROFILE_ROWS, len(PROFILE_COLUMNS))
    if not np.isfinite(values).all() or np.any(np.abs(prof["r"] - 0.1 * np.arange(PROFILE_ROWS)) > 1e-6):
        return None
    cur.pos += PROFILE_ROWS
    return prof


def _read_profile(cur: _Lines) -> np.ndarray:
    fast = _profile_at_once(cur)
    if fast is not None:
        return fast
    dtype = np.dtype([(c, "f8") for c in PROFILE_COLUMNS])
    prof = np.zeros(PROFILE_ROWS, dtype=dtype)
    width = sum(_PROFILE_WIDTHS)
    for i in range(PROFILE_ROWS):
        text = cur.next(f"profile row {i + 1} of {PROFILE_ROWS}")
        if len(text) != width or text.startswith("#"):
            raise cur.error(f"expected profile row {i + 1} of {PROFILE_ROWS} ({width} characters), "
                            f"found {text.rstrip()[:60]!r}")
        for name, f in zip(PROFILE_COLUMNS, _fields(text, _PROFILE_WIDTHS)):
            prof[name][i] = _number(f, cur, f"{name} in profile row {i + 1}")
        if abs(prof["r"][i] - 0.1 * i) > 1e-6:
            raise cur.error(f"profile row {i + 1} is at r = {prof['r'][i]}, expected {0.1 * i:.1f} fm")
    if not cur.at_end():
        cur.pos += 1
        raise cur.error("unexpected line after the 181 profile rows")
    return prof


def read_structure(path: PathLike, partial: bool = False) -> Structure:
    """Read a structure file. Raises ResultFileError (file, line, what) for a file that is not a
    structure file, is truncated, or holds a field of asterisks. A file that ends after a
    complete header (a run that stopped early) raises too, unless partial=True: then the header
    fields and whatever follows completely are returned, and `missing` holds the error."""
    cur = _Lines(path)
    cur.optional = (OCCUPATION_BY_ENERGY, OCCUPATION_BY_PAIRING)
    first = cur.next("the first line '# Structure of ...'")
    m = re.fullmatch(r"# Structure of (\S.*?) obtained in a Skyrme-Hartree-Fock calculation", first.rstrip())
    if m is None:
        raise cur.error(f"not a structure file of the solver: first line reads {first.rstrip()[:60]!r}")
    nucleus = m.group(1)
    cur.expect("# ")
    mm = cur.match(r"# Nucleon masses are" + _NUM + r" &" + _NUM + r"  \[MeV\]\.", "the nucleon masses")
    mass_p, mass_n = (_number(g, cur, "a nucleon mass") for g in mm.groups())
    cur.expect("# ")
    force = cur.match(r"# Skyrme force parameter set is (.*)", "the force name").group(1).strip()
    # A parameter too large for its field (W0 = 1e6 prints asterisks) does not make the rest of the
    # file unreadable: with partial=True it is NaN and the file counts as not complete.
    unprintable: Optional[ValueNotPrintable] = None

    def parameter(field: str, name: str) -> float:
        nonlocal unprintable
        try:
            return _number(field, cur, name)
        except ValueNotPrintable as e:
            if not partial:
                raise
            unprintable = unprintable or e
            return math.nan

    cur.expect("#   alpha       t0        t1        t2        t3")
    params: dict[str, float] = {}
    text = cur.next("alpha, t0 ... t3")
    for name, f in zip(("alpha", "t0", "t1", "t2", "t3"), _fields(text, (9, 10, 10, 10, 10), 2)):
        params[name] = parameter(f, name)
    cur.expect("#     x0      x1      x2      x3       W0")
    text = cur.next("x0 ... x3, W0")
    for name, f in zip(("x0", "x1", "x2", "x3", "W0"), _fields(text, (8, 8, 8, 8, 9), 2)):
        params[name] = parameter(f, name)
    # A set of a forces file without the spin-current terms says so on a line of its own.
    if (cur.peek() or "").rstrip() == "# Spin-current (J^2) terms are OFF":
        cur.next("the spin-current line")
    # A set fitted without the centre-of-mass factor says so too.
    if (cur.peek() or "").rstrip() == "# Centre-of-mass correction (1 - 1/A) is OFF":
        cur.next("the centre-of-mass line")
    cur.expect("# ")
    coul = cur.match(r"# Coulomb interaction is (ON|OFF)", "the Coulomb line").group(1)
    coulomb, exchange = (1, 0) if coul == "ON" else (0, 0)
    if coulomb:
        ex = cur.match(r"#       Exchange part is (ON|OFF)", "the exchange line").group(1)
        exchange = 1 if ex == "ON" else 0
    cur.expect("# ")
    cur.expect("# ")
    n = int(cur.match(r"# Diagonalize Hamiltonian (-?\d+) times iteration", "the basis-stage line").group(1))
    mm = cur.match(r"#  using (\d+)-dimension HOWF basis set with b = (\S+) \[fm\] for each LJ\.",
                   "the basis line")
    ndim = int(mm.group(1))
    b = _number(mm.group(2), cur, "b")
    cur.expect("# ")
    cur.expect("# ")
    st = Structure(str(path), nucleus, mass_p, mass_n, force, params, coulomb, exchange, n, ndim, b, 0,
                   occupation="table" if nucleus in read_nuclei() else "energy")
    try:
        if (cur.peek() or "").startswith("# Then, continue"):
            st.m = int(cur.match(r"# Then, continue to the Runge-Kutta method (\d+) times iteration\.",
                                 "the Runge-Kutta line").group(1))
            for k in range(4):
                text = cur.next("the Runge-Kutta mesh lines")
                steps = re.search(r"by +([0-9]+) steps\.", text) if k == 0 else None
                if steps is not None and int(steps.group(1)) % 100 == 0:
                    st.mesh = int(steps.group(1)) // 100
            cur.expect("# ")
        cur.optional = ()
        st.protons = _read_level_table(cur, "Proton", ndim)
        cur.expect("# ")
        st.neutrons = _read_level_table(cur, "Neutron", ndim)
        if st.neutrons.labels != st.protons.labels:
            raise cur.error("the neutron table has other columns than the proton table")
        cur.expect("# ")
        cur.expect("# Ground state energy")
        cur.expect("#            E_HF          E_R")
        text = cur.next("the energy line '# Egr = ...'")
        if not text.startswith("# Egr =") or len(text) < 86:
            raise cur.error(f"expected the energy line '# Egr = ...', found {text.rstrip()!r}")
        f = _fields(text, (14, 15, 3, 14, 7, 8, 12), 7)
        st.E_HF = _number(f[0], cur, "E_HF")
        st.E_R = _number(f[1], cur, "E_R")
        st.E = _number(f[3], cur, "E")
        st.E_per_A = _number(f[6], cur, "E/A")
        # With pairing: the pairing energies and the total E = E_HF + E_R + E_pair.
        if (cur.peek() or "").startswith("# Epair ="):
            pm = cur.match(r"# Epair =" + _NUM + _NUM + r" =" + _NUM + r" \[MeV\] \(protons, neutrons\)",
                           "the pairing energy line")
            st.E_pair = _number(pm.group(3), cur, "E_pair")
            tm = cur.match(r"# E = Egr \+ Epair =" + _NUM + r" \[MeV\],  E/A =" + _NUM + r" \[MeV\]",
                           "the total energy line")
            st.E = _number(tm.group(1), cur, "E")
            st.E_per_A = _number(tm.group(2), cur, "E/A")
        cur.expect("# ")
        hdr = cur.next("the profile header")
        if not hdr.startswith("#      r [fm]      rho_p(r)"):
            raise cur.error(f"expected the profile header, found {hdr.rstrip()[:60]!r}")
        st.profile = _read_profile(cur)
    except ResultFileError as e:
        if not partial:
            raise
        st.missing = e
        return st
    finally:
        if cur.skipped:
            paired = [t for t in cur.skipped if t.startswith(OCCUPATION_BY_PAIRING)]
            st.occupation = "pairing" if paired else "energy"
            if paired:
                st.pairing = "gap" if "constant gap" in paired[0] else "G"
    if unprintable is not None:
        st.missing = unprintable
    row = read_nuclei().get(nucleus)
    if row is not None and st.occupation == "table":
        st.protons.occupied, st.neutrons.occupied = occupation(row, st.protons.labels, ndim)
    else:
        try:
            Z, N = st.Z, st.N
        except ResultFileError:
            Z = N = 0  # no occupied level to show
        st.protons.occupied = filled_by_energy(st.protons, Z)
        st.neutrons.occupied = filled_by_energy(st.neutrons, N)
    return st


# ---------------------------------------------------------------------------------------------
# Log file


@dataclass
class Log:
    """Energies of every iteration: one structured array per stage with fields
    (iteration, E_HF, E_R, E); `rk` is empty when the run had no Runge-Kutta stage."""

    path: str
    basis: np.ndarray
    rk: np.ndarray


LOG_DTYPE = np.dtype([("iteration", "i8"), ("E_HF", "f8"), ("E_R", "f8"), ("E", "f8")])


def _log_value(text: str, cur: _Lines, what: str) -> float:
    """An energy of a log line; NaN where the program printed asterisks (a value too large for
    its field) or a non-finite value: the iteration happened, its energy is not a number."""
    try:
        return _number(text, cur, what)
    except ValueNotPrintable:
        return math.nan


def read_log(path: PathLike) -> Log:
    """Read a log file: the header line, the basis-stage lines, then (after one empty line) the
    Runge-Kutta lines. A file that ends early simply holds fewer iterations; an energy printed as
    asterisks (too large for its field) or NaN is read as NaN; a foreign file or a malformed line
    raises ResultFileError."""
    cur = _Lines(path)
    head = cur.next("the header '#           Ehf              Er               Etot'")
    # A run with pairing has a fifth column, E_pair, and its Etot is E_HF + E_R + E_pair.
    paired = head.rstrip() == "#           Ehf              Er               Etot             Epair"
    if head.rstrip() != "#           Ehf              Er               Etot" and not paired:
        raise cur.error(f"not a log file of the solver: first line reads {head.rstrip()[:60]!r}")
    width = 72 if paired else 55
    stages: list[list[tuple[int, float, float, float]]] = [[]]
    while not cur.at_end():
        text = cur.next("an iteration line")
        if text.strip() == "":
            if len(stages) == 2:
                raise cur.error("a second empty line (only one separates the two stages)")
            stages.append([])
            continue
        if len(text) != width:
            raise cur.error(f"expected an iteration line ({width} characters), found {text.rstrip()[:60]!r}")
        expected = len(stages[-1]) + 1
        fast = _finite_floats([text[0:4], text[6:21], text[23:38], text[40:55]])
        if fast is not None and fast[0] == expected and text[4:6] + text[21:23] + text[38:40] == " " * 6:
            stages[-1].append((expected, fast[1], fast[2], fast[3]))
            continue
        f = _fields(text, (4, 2, 15, 2, 15, 2, 15))
        it = _number(f[0], cur, "the iteration number")
        vals = [_log_value(f[k], cur, name) for k, name in ((2, "E_HF"), (4, "E_R"), (6, "E"))]
        if int(it) != expected:
            raise cur.error(f"iteration {int(it)} where {expected} was expected")
        stages[-1].append((int(it), vals[0], vals[1], vals[2]))
    arrays = [np.array(s, dtype=LOG_DTYPE) for s in stages]
    if len(arrays) == 1:
        arrays.append(np.zeros(0, dtype=LOG_DTYPE))
    return Log(str(path), arrays[0], arrays[1])


# ---------------------------------------------------------------------------------------------
# Saved standard output

_STAMP = re.compile(r".{30}[ \d]\d:\d\d:\d\d [ \d]\d/\d\d")
NORMAL_END = "----Normal termination.----"


def read_stderr(path: PathLike) -> Optional[str]:
    """The message of a saved standard error: its first line that is not the floating-point
    note ("Note: The following floating-point exceptions are signalling: ..."), or None when it
    holds none (a refused argument is reported there, e.g. 'Error: argument 4 (ndim) "abc": not
    an integer')."""
    try:
        text = Path(path).read_bytes().decode("utf-8", errors="replace")
    except OSError as e:
        raise ResultFileError(path, None, f"cannot read: {e.strerror}") from e
    for line in text.splitlines():
        s = line.strip()
        if s and not s.startswith("Note: The following floating-point exceptions"):
            return s
    return None


def read_stdout(path: PathLike) -> str:
    """Outcome of a run from its saved standard output: "ok" when it reached the termination
    stamp, else the first message line after the last progress stamp (notices such as
    "Upper-end of integration is adjusted ..." are skipped), or "no message" if there is none."""
    cur = _Lines(path)
    message = None
    for text in cur.lines:
        if _STAMP.fullmatch(text):
            if text.startswith(NORMAL_END):
                return "ok"
            message = None
            continue
        s = text.strip()
        if s and message is None and not s.startswith("Upper-end of integration is adjusted"):
            message = s
    return message if message is not None else "no message"
