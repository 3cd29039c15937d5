"""The grid of a scan: configuration values checked and expanded into points.

A point is one run: nucleus, force, the Coulomb and exchange switches, ndim, b, n and m, the
options mesh (1 = the standard mesh) and tolerance (none = the fixed iteration counts), and the
occupation of the levels; a grid may also name one forces file for all its runs. A nucleus is a
row key of the nucleus table (`Kilvo`, `208Pb`: run by its own program, the exact reference
program of its row, with the row's orbitals), any other program of the programs folder, or, run by
`shf --nucleus NAME --occupation energy`, an isotope (`120Sn`, `Sn120`, `50,70`), every isotope of a
range along a chain (`Sn100..132:2`, `Ca40..48`) or of a region of the chart of nuclei (key
`chart`). Each point has its own folder, named from its parameters, so that no two points share a
file. The command-line argument texts are made here once, checked against what the programs read
(the first five characters of each numeric argument), and reused for the folder name, so a folder
always holds the run of exactly the arguments its name shows.
"""

from __future__ import annotations

import hashlib
import itertools
import math
import os
import re
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Iterable, Mapping, Optional

GRID_KEYS = ("nuclei", "forces", "switches", "ndim", "b", "n", "m")
# Keys of the grid that may be absent (then every point has the default; `chart` adds nuclei,
# `masses` is the mass table the chart is chosen from).
OPTIONAL_GRID_KEYS = ("mesh", "tolerance", "occupation", "chart", "masses", "pairing", "mixing", "quadrature")
MESH_MAX = 16
#: The program that runs any nucleus (occupation by energy).
SHF = "shf"
OCCUPATIONS = ("table", "energy")
REPOSITORY = Path(__file__).resolve().parents[2]

# The programs read numeric arguments from their first five characters only.
ARG_WIDTH = 5

_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9_.+-]*")
_INT = re.compile(r"[+-]?[0-9]+")
_FOLDER = re.compile(r"(?P<nucleus>[^/]+)/(?P<force>[^/]+)/c(?P<coulomb>-?[0-9]+)x(?P<exchange>-?[0-9]+)"
                     r"_ndim(?P<ndim>-?[0-9]+)_b(?P<b>[^_/]+)_n(?P<n>-?[0-9]+)_m(?P<m>-?[0-9]+)"
                     r"(?:_mesh(?P<mesh>[0-9]+))?(?:_tol(?P<tolerance>[^_/]+))?"
                     r"(?P<occupation>_occE)?(?:_pair(?P<pairing>gap|G)(?:=(?P<values>[0-9.eE+-]+,[0-9.eE+-]+))?)?"
                     r"(?P<mixing>_mixB)?(?P<quadrature>_simpson)?")
# The values of the keys pairing, mixing and quadrature.
_PAIRING = re.compile(r"(?:gap|G)(?:=[0-9.eE+-]+,[0-9.eE+-]+)?")
MIXINGS = ("linear", "broyden")
QUADRATURES = ("gauss", "simpson")
# A range of isotopes along a chain: symbol, first and last mass number, step.
_RANGE = re.compile(r"(?P<symbol>[A-Za-z]+)(?P<first>[0-9]+)\.\.(?P<last>[0-9]+)(?::(?P<step>[0-9]+))?")


class GridError(ValueError):
    """A configuration value that cannot become a run; the message names the key and value."""


@dataclass(frozen=True, order=True)
class Point:
    nucleus: str
    force: str
    coulomb: str
    exchange: str
    ndim: str
    b: str
    n: str
    m: str
    mesh: str = "1"
    tolerance: str = ""  # "" for none
    occupation: str = "table"  # the row's orbitals (its own program), or "energy" (shf)
    pairing: str = ""  # "" for none, else the value of --pairing ("G", "gap=1.2,1.0")
    mixing: str = "linear"
    quadrature: str = "gauss"

    @property
    def folder(self) -> str:
        """Folder of the point below the points folder, e.g. Kilvo/SLy4/c1x1_ndim8_b1.8_n16_m16,
        with _mesh<K> for a mesh other than the standard one, _tol<TOL> for a tolerance, _occE
        for occupation by energy (as shf marks its files), _pair<value> for pairing, _mixB for
        Broyden mixing and _simpson for the quadrature on the mesh points."""
        return (f"{self.nucleus}/{self.force}/"
                f"c{self.coulomb}x{self.exchange}_ndim{self.ndim}_b{self.b}_n{self.n}_m{self.m}"
                + (f"_mesh{self.mesh}" if self.mesh != "1" else "")
                + (f"_tol{self.tolerance}" if self.tolerance else "")
                + ("_occE" if self.occupation == "energy" else "")
                + (f"_pair{self.pairing}" if self.pairing else "")
                + ("_mixB" if self.mixing == "broyden" else "")
                + ("_simpson" if self.quadrature == "simpson" else ""))

    @property
    def program(self) -> str:
        """The program of the run: the nucleus's own program for the row's orbitals, else shf."""
        return SHF if self.occupation == "energy" else self.nucleus

    @staticmethod
    def from_folder(folder: str) -> "Point":
        """The point of a folder name (the inverse of `folder`)."""
        found = _FOLDER.fullmatch(folder)
        if found is None:
            raise GridError(f"'{folder}' is not the folder name of a point")
        parts = {k: v for k, v in found.groupdict().items() if v is not None}
        if "occupation" in parts:
            parts["occupation"] = "energy"
        if "values" in parts:
            parts["pairing"] += "=" + parts.pop("values")
        if "mixing" in parts:
            parts["mixing"] = "broyden"
        if "quadrature" in parts:
            parts["quadrature"] = "simpson"
        if parts.get("mesh") == "1":
            raise GridError(f"'{folder}' is not the folder name of a point (mesh 1 has no mark)")
        return Point(**parts)

    def arguments(self, forces_file: Optional[str] = None) -> list[str]:
        """The command-line arguments after the program name: the options (each its own
        argument; none for the defaults), then the seven positional ones."""
        options = [*(["--nucleus", self.nucleus, "--occupation", "energy"]
                     if self.occupation == "energy" else []),
                   *(["--forces", forces_file] if forces_file else []),
                   *(["--mesh", self.mesh] if self.mesh != "1" else []),
                   *(["--tolerance", self.tolerance] if self.tolerance else []),
                   *(["--pairing", self.pairing] if self.pairing else []),
                   *(["--mixing", self.mixing] if self.mixing != "linear" else []),
                   *(["--quadrature", self.quadrature] if self.quadrature != "gauss" else [])]
        return [*options, self.force, self.coulomb, self.exchange, self.ndim, self.b, self.n,
                self.m]

    def as_dict(self) -> dict[str, str]:
        return {"nucleus": self.nucleus, "force": self.force, "coulomb": self.coulomb,
                "exchange": self.exchange, "ndim": self.ndim, "b": self.b, "n": self.n,
                "m": self.m, "mesh": self.mesh, "tolerance": self.tolerance,
                "occupation": self.occupation, "pairing": self.pairing, "mixing": self.mixing,
                "quadrature": self.quadrature}


def _as_list(config: Mapping[str, Any], key: str) -> list[Any]:
    if key not in config:
        raise GridError(f"config: key '{key}' is missing")
    value = config[key]
    values = value if isinstance(value, list) else [value]
    if not values:
        raise GridError(f"config: '{key}' is an empty list")
    return values


def _name(key: str, value: Any) -> str:
    text = str(value)
    if isinstance(value, bool) or not _NAME.fullmatch(text):
        raise GridError(f"config: {key}: '{value}' is not a name (letters, digits, _ . + -)")
    return text


def _integer(key: str, value: Any) -> str:
    if isinstance(value, bool):
        raise GridError(f"config: {key}: '{value}' is not an integer")
    if isinstance(value, int):
        text = str(value)
    elif isinstance(value, str) and _INT.fullmatch(value.strip()):
        text = str(int(value))
    else:
        raise GridError(f"config: {key}: '{value}' is not an integer")
    return _fits(key, value, text)


def _length(key: str, value: Any) -> str:
    """Text of an oscillator length: the shortest that gives the same number."""
    if isinstance(value, bool):
        raise GridError(f"config: {key}: '{value}' is not a number")
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise GridError(f"config: {key}: '{value}' is not a number") from None
    if not math.isfinite(number) or number <= 0.0:
        raise GridError(f"config: {key}: '{value}' is not a positive finite number")
    text = repr(number)
    if text.endswith(".0"):
        text = text[:-2]
    return _fits(key, value, text)


def _mesh(value: Any) -> str:
    if isinstance(value, bool) or not (isinstance(value, int) or (
            isinstance(value, str) and _INT.fullmatch(value.strip()))) \
            or not 1 <= int(value) <= MESH_MAX:
        raise GridError(f"config: mesh: '{value}' is not an integer from 1 to {MESH_MAX}")
    return str(int(value))


def _tolerance(value: Any) -> str:
    """Text of a tolerance [MeV] ("" for none: null or "none")."""
    if value is None or (isinstance(value, str) and value.strip().lower() == "none"):
        return ""
    number = None
    if not isinstance(value, bool):
        try:
            number = float(value)
        except (TypeError, ValueError):
            pass
    if number is None or not math.isfinite(number) or number <= 0.0:
        raise GridError(f"config: tolerance: '{value}' is not a positive number [MeV] (or none)")
    return repr(number)


def _pairing(value: Any) -> str:
    """Text of a pairing value ("" for none: null or "none"): gap, G, gap=DP,DN or G=GP,GN."""
    if value is None or (isinstance(value, str) and value.strip().lower() == "none"):
        return ""
    text = str(value).strip()
    if isinstance(value, bool) or not _PAIRING.fullmatch(text):
        raise GridError(f"config: pairing: '{value}' is not none, gap, G, gap=DP,DN or G=GP,GN")
    if "=" in text:
        try:
            numbers = [float(v) for v in text.split("=", 1)[1].split(",")]
        except ValueError:
            numbers = [-1.0]
        if not all(math.isfinite(v) and v >= 0.0 for v in numbers):
            raise GridError(f"config: pairing: '{value}' needs two numbers of at least 0 [MeV]")
    return text


def _choice(key: str, value: Any, allowed: tuple[str, ...]) -> str:
    if not isinstance(value, str) or value not in allowed:
        raise GridError(f"config: {key}: '{value}' is not one of {', '.join(allowed)}")
    return value


def _fits(key: str, value: Any, text: str) -> str:
    if len(text) > ARG_WIDTH:
        raise GridError(f"config: {key}: '{value}' needs {len(text)} characters; the programs read "
                        f"only the first {ARG_WIDTH} ('{text[:ARG_WIDTH]}')")
    return text


def _switch_pair(value: Any) -> tuple[str, str]:
    parts = str(value).split() if isinstance(value, str) else (
        [str(v) for v in value] if isinstance(value, list) else [])
    if len(parts) != 2:
        raise GridError(f"config: switches: '{value}' is not two integers (Coulomb, exchange), "
                        "e.g. \"1 0\"")
    return _integer("switches", parts[0]), _integer("switches", parts[1])


def _unique(values: Iterable[Any]) -> list[Any]:
    seen: dict[Any, None] = {}
    for v in values:
        seen.setdefault(v, None)
    return list(seen)


def _tools() -> tuple[Any, Any]:
    """The result tools' readers of nucleus names and of the mass table (standard library only)."""
    from checkout import tool_module

    return tool_module("nuclides"), tool_module("ame")


def _path_of(config: Mapping[str, Any], key: str, repository: Path) -> Optional[Path]:
    """A file named by a key (relative to the repository, or absolute); None when absent."""
    value = config.get(key)
    if value is None or value == "":
        return None
    if not isinstance(value, str):
        raise GridError(f"config: {key}: '{value}' is not a path")
    path = Path(value).expanduser()
    path = Path(os.path.abspath(path if path.is_absolute() else repository / path))
    if not path.is_file():
        raise GridError(f"config: {key}: '{path}' is not a file")
    if not os.access(path, os.R_OK):
        raise GridError(f"config: {key}: '{path}' cannot be read")
    return path


def masses_file(config: Mapping[str, Any], repository: Path = REPOSITORY) -> Path:
    """The mass table of the grid: key masses (a file in the format of the mass evaluation's
    mass.mas20), else the shipped AME2020 table data/ame2020-mass.mas20."""
    return _path_of(config, "masses", repository) or repository / "data" / "ame2020-mass.mas20"


def _bounds(spec: Mapping[str, Any], key: str, low: int, high: int) -> tuple[int, int]:
    """A range [first, last] of whole numbers (or one number) of a chart, within low..high."""
    value = spec.get(key, [low, high])
    pair = value if isinstance(value, list) else [value]
    if len(pair) == 1:
        pair = pair * 2
    if len(pair) != 2 or any(isinstance(v, bool) or not isinstance(v, int) for v in pair):
        raise GridError(f"config: chart: {key}: '{value}' is not a whole number or a range "
                        f"[first, last] of whole numbers")
    if pair[0] > pair[1]:
        raise GridError(f"config: chart: {key}: '{value}' is an empty range (first above last)")
    return max(low, pair[0]), min(high, pair[1])


_CHART_KEYS = ("Z", "N", "A", "even_even", "measured")


def chart(spec: Any, masses: Path) -> list[tuple[int, int]]:
    """(Z, N) of every nucleus of the mass table in a region of the chart, by Z then N: key Z, N,
    A (each a number or [first, last]), even_even (only even Z and N; false), measured (only
    masses the evaluation measured, not those it estimates, '#'; true)."""
    nuclides, ame = _tools()
    if not isinstance(spec, Mapping):
        raise GridError(f"config: chart: '{spec}' is not a mapping such as "
                        "{Z: [8, 82], even_even: true, measured: true}")
    unknown = [k for k in spec if k not in _CHART_KEYS]
    if unknown:
        raise GridError(f"config: chart: unknown key '{unknown[0]}' (keys: {', '.join(_CHART_KEYS)})")
    zs = _bounds(spec, "Z", 1, nuclides.Z_MAX)
    ns = _bounds(spec, "N", 1, nuclides.N_MAX)
    As = _bounds(spec, "A", 2, nuclides.Z_MAX + nuclides.N_MAX)
    flags = {}
    for key, default in (("even_even", False), ("measured", True)):
        flags[key] = spec.get(key, default)
        if not isinstance(flags[key], bool):
            raise GridError(f"config: chart: {key}: '{flags[key]}' is not true or false")
    try:
        table = ame.read_masses(masses)
    except ame.MeasuredDataError as e:
        raise GridError(f"config: chart: {e}") from None
    found = sorted((Z, N) for (Z, N), m in table.items()
                   if zs[0] <= Z <= zs[1] and ns[0] <= N <= ns[1] and As[0] <= Z + N <= As[1]
                   and not (flags["measured"] and m.estimated)
                   and not (flags["even_even"] and (Z % 2 or N % 2)))
    if not found:
        raise GridError(f"config: chart: no nucleus of {masses} in Z {zs[0]}-{zs[1]}, N "
                        f"{ns[0]}-{ns[1]}, A {As[0]}-{As[1]}"
                        + (", even-even" if flags["even_even"] else "")
                        + (", measured" if flags["measured"] else ""))
    return found


def _isotope_range(text: str) -> list[tuple[int, int]]:
    """(Z, N) of every isotope of a range along a chain: Sn100..132:2 (A from 100 to 132 in
    steps of 2), Ca40..48 (every A)."""
    nuclides, _ = _tools()
    found = _RANGE.fullmatch(text)
    assert found is not None
    try:
        Z = nuclides.proton_number(found["symbol"])
    except nuclides.NucleusNameError as e:
        raise GridError(f"config: nuclei: '{text}': {e}") from None
    first, last = int(found["first"]), int(found["last"])
    step = int(found["step"]) if found["step"] is not None else 1
    if step < 1:
        raise GridError(f"config: nuclei: '{text}': the step {step} is not a positive whole number")
    if first > last:
        raise GridError(f"config: nuclei: '{text}' is an empty range (A from {first} to {last})")
    out = []
    for A in range(first, last + 1, step):
        try:
            nuclides.check_limits(Z, A - Z, f"'{text}': {A}{found['symbol']}")
        except nuclides.NucleusNameError as e:
            raise GridError(f"config: nuclei: {e}") from None
        out.append((Z, A - Z))
    return out


# An isotope's name: letters and digits only (120Sn, Sn120), or Z,N.
_ISOTOPE_LIKE = re.compile(r"[0-9]+[A-Za-z]+|[A-Za-z]+[0-9]+|\s*[0-9]+\s*,\s*[0-9]+\s*")


def nuclei(config: Mapping[str, Any], keys: set[str], masses: Path) -> list[tuple[str, bool]]:
    """The nuclei of a grid as (name, isotope), in the order of the configuration: isotope False
    for a row key of the nucleus table (given as such) or another program's name, True for an
    isotope (its canonical name, 120Sn) given by name, Z,N, a range or the chart."""
    nuclides, _ = _tools()
    found: list[tuple[str, bool]] = []

    def add_isotopes(pairs: Iterable[tuple[int, int]]) -> None:
        found.extend((nuclides.isotope_name(Z, N), True) for Z, N in pairs)

    entries = _as_list(config, "nuclei") if ("nuclei" in config or "chart" not in config) else []
    for value in entries:
        if isinstance(value, Mapping):
            if set(value) != {"chart"}:
                raise GridError(f"config: nuclei: '{value}' is not a nucleus (a mapping in the list "
                                "of nuclei is {chart: {...}})")
            add_isotopes(chart(value["chart"], masses))
        elif isinstance(value, list) and len(value) == 2 and \
                all(isinstance(v, int) and not isinstance(v, bool) for v in value):
            try:
                nuc = nuclides.isotope(f"{value[0]},{value[1]}")
            except nuclides.NucleusNameError as e:
                raise GridError(f"config: nuclei: {e}") from None
            found.append((nuc.name, True))
        elif isinstance(value, (bool, int, float)) or not isinstance(value, str):
            raise GridError(f"config: nuclei: '{value}' is not a nucleus (a row key, an isotope "
                            "such as 120Sn, \"50,70\" in quotes, or a range such as Sn100..132:2)")
        elif value in keys:
            found.append((value, False))
        elif _RANGE.fullmatch(value):
            add_isotopes(_isotope_range(value))
        elif _ISOTOPE_LIKE.fullmatch(value):
            try:
                found.append((nuclides.isotope(value).name, True))
            except nuclides.NucleusNameError as e:
                raise GridError(f"config: nuclei: {e}") from None
        else:
            found.append((_name("nuclei", value), False))
    if "chart" in config:
        add_isotopes(chart(config["chart"], masses))
    if not found:
        raise GridError("config: nuclei: no nucleus")
    return _unique(found)


def _occupations(config: Mapping[str, Any], name: str, isotope: bool) -> list[str]:
    if "occupation" not in config:
        return ["energy" if isotope else "table"]
    values = _unique(_occupation(v) for v in _as_list(config, "occupation"))
    if isotope and "table" in values:
        raise GridError(f"config: occupation: table needs a row of the nucleus table; {name} is "
                        "not one (its levels are occupied by energy)")
    return values


def _occupation(value: Any) -> str:
    if value not in OCCUPATIONS:
        raise GridError(f"config: occupation: '{value}' is not one of {', '.join(OCCUPATIONS)}")
    return str(value)


def expand(config: Mapping[str, Any], repository: Path = REPOSITORY) -> list[Point]:
    """All points of the grid, every combination once, in the order of the configuration."""
    keys = table_keys(repository / "data" / "nuclei.tsv")
    found = nuclei(config, keys, masses_file(config, repository))
    forces = _unique(_name("forces", v) for v in _as_list(config, "forces"))
    switches = _unique(_switch_pair(v) for v in _as_list(config, "switches"))
    ndims = _unique(_integer("ndim", v) for v in _as_list(config, "ndim"))
    lengths = _unique(_length("b", v) for v in _as_list(config, "b"))
    ns = _unique(_integer("n", v) for v in _as_list(config, "n"))
    ms = _unique(_integer("m", v) for v in _as_list(config, "m"))
    meshes = _unique(_mesh(v) for v in _as_list(config, "mesh")) if "mesh" in config else ["1"]
    tolerances = _unique(_tolerance(v) for v in _as_list(config, "tolerance")) \
        if "tolerance" in config else [""]
    occupations = {entry: _occupations(config, *entry) for entry in found}
    pairings = _unique(_pairing(v) for v in _as_list(config, "pairing")) if "pairing" in config else [""]
    mixings = _unique(_choice("mixing", v, MIXINGS) for v in _as_list(config, "mixing")) \
        if "mixing" in config else ["linear"]
    quadratures = _unique(_choice("quadrature", v, QUADRATURES) for v in _as_list(config, "quadrature")) \
        if "quadrature" in config else ["gauss"]
    points = [Point(entry[0], force, c, x, ndim, b, n, m, mesh, tol, occ, pair, mix, quad)
              for entry, force, (c, x), ndim, b, n, m, mesh, tol, pair, mix, quad
              in itertools.product(found, forces, switches, ndims, lengths, ns, ms, meshes,
                                   tolerances, pairings, mixings, quadratures)
              for occ in occupations[entry]]
    return _unique(points)


def grid_keys(config: Mapping[str, Any]) -> dict[str, Any]:
    """The keys of the configuration that make the points (for `expand` in another process)."""
    return {k: config[k] for k in GRID_KEYS + OPTIONAL_GRID_KEYS if k in config}


def forces_file(config: Mapping[str, Any], repository: Path) -> Optional[str]:
    """The absolute path of the grid's forces file (key forces_file, relative to the repository
    or absolute; none when absent or null), checked to be a readable file."""
    path = _path_of(config, "forces_file", repository)
    return None if path is None else str(path)


def table_keys(nuclei_table: Path) -> set[str]:
    """The program keys of the nucleus table (its first column)."""
    keys = set()
    for line in nuclei_table.read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.startswith("#"):
            keys.add(line.split("\t", 1)[0])
    return keys


def check_programs(points: Iterable[Point], programs: Path, keys: set[str]) -> None:
    """Every point names a program: a key of the nucleus table (a run of a key not built yet
    records that its program is missing), an executable file in the programs folder, and for
    occupation by energy the program shf, built. Anything else there (a folder such as
    CMakeFiles, a data file) is refused before anything runs."""
    for point in _unique(points):
        name = point.program
        if name in keys and name != SHF:
            continue
        path = programs / name
        if path.is_file() and os.access(path, os.X_OK):
            continue
        if name == SHF:
            raise GridError(f"config: nuclei: {point.nucleus} (occupation by energy) is run by the "
                            f"program shf, which is not in {programs} (cmake --build build "
                            "--target shf)")
        raise GridError(f"config: nuclei: '{name}' is neither a key of the nucleus table, nor an "
                        f"isotope, nor a program in {programs}")


def blocks(points: list[Point], batch: int) -> dict[str, list[Point]]:
    """The points split into about len(points)/batch blocks, each point placed by a hash of its
    folder name: a point keeps its block when other points join or leave the grid (as long as
    the number of blocks stays), so only the blocks that gain or lose a point change."""
    if isinstance(batch, bool) or not isinstance(batch, int) or batch < 1:
        raise GridError(f"config: batch: '{batch}' is not a positive integer")
    count = max(1, -(-len(points) // batch))
    width = len(str(count - 1))
    found: dict[str, list[Point]] = {}
    for point in points:
        index = int.from_bytes(hashlib.sha1(point.folder.encode()).digest()[:8], "big") % count
        found.setdefault(f"{count}-{index:0{width}d}", []).append(point)
    return dict(sorted(found.items()))


def positive_integer(config: Mapping[str, Any], key: str, default: int) -> int:
    value = config.get(key, default)
    if isinstance(value, bool) or not isinstance(value, int) or value < 1:
        raise GridError(f"config: {key}: '{value}' is not a positive integer")
    return value


def flag(config: Mapping[str, Any], key: str, default: bool) -> bool:
    value = config.get(key, default)
    if not isinstance(value, bool):
        raise GridError(f"config: {key}: '{value}' is not true or false")
    return value


# Longest text of the grid's keys on the command line of a job: a shell command is one argument of
# `bash -c`, and Linux takes no single argument over 128 KiB.
MAX_GRID_TEXT = 100_000


def check_grid_size(text: str) -> None:
    """Refuse a grid whose keys do not fit on the command line of a job."""
    if len(text) > MAX_GRID_TEXT:
        raise GridError(f"config: the grid's keys take {len(text)} characters, more than the "
                        f"{MAX_GRID_TEXT} a job's command line can carry: give long lists as "
                        "ranges (Sn100..132:2) or a chart")
