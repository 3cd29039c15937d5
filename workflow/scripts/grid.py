"""The grid of a scan: configuration values checked and expanded into points.

A point is one run of one program: nucleus (the program's name), force, the Coulomb and exchange
switches, ndim, b, n and m, and the options mesh (1 = the standard mesh) and tolerance (none = the
fixed iteration counts); a grid may also name one forces file for all its runs. Each point has its own folder, named from its parameters, so that no two
points share a file. The command-line argument texts are made here once, checked against what the
programs read (the first five characters of each numeric argument), and reused for the folder
name, so a folder always holds the run of exactly the arguments its name shows.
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
# Keys of the grid product that may be absent (then every point has the default).
OPTIONAL_GRID_KEYS = ("mesh", "tolerance")
MESH_MAX = 16

# The programs read numeric arguments from their first five characters only.
ARG_WIDTH = 5

_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9_.+-]*")
_INT = re.compile(r"[+-]?[0-9]+")
_FOLDER = re.compile(r"(?P<nucleus>[^/]+)/(?P<force>[^/]+)/c(?P<coulomb>-?[0-9]+)x(?P<exchange>-?[0-9]+)"
                     r"_ndim(?P<ndim>-?[0-9]+)_b(?P<b>[^_/]+)_n(?P<n>-?[0-9]+)_m(?P<m>-?[0-9]+)"
                     r"(?:_mesh(?P<mesh>[0-9]+))?(?:_tol(?P<tolerance>[^_/]+))?")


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

    @property
    def folder(self) -> str:
        """Folder of the point below the points folder, e.g. Kilvo/SLy4/c1x1_ndim8_b1.8_n16_m16,
        with _mesh<K> for a mesh other than the standard one and _tol<TOL> for a tolerance."""
        return (f"{self.nucleus}/{self.force}/"
                f"c{self.coulomb}x{self.exchange}_ndim{self.ndim}_b{self.b}_n{self.n}_m{self.m}"
                + (f"_mesh{self.mesh}" if self.mesh != "1" else "")
                + (f"_tol{self.tolerance}" if self.tolerance else ""))

    @staticmethod
    def from_folder(folder: str) -> "Point":
        """The point of a folder name (the inverse of `folder`)."""
        found = _FOLDER.fullmatch(folder)
        if found is None:
            raise GridError(f"'{folder}' is not the folder name of a point")
        parts = {k: v for k, v in found.groupdict().items() if v is not None}
        if parts.get("mesh") == "1":
            raise GridError(f"'{folder}' is not the folder name of a point (mesh 1 has no mark)")
        return Point(**parts)

    def arguments(self, forces_file: Optional[str] = None) -> list[str]:
        """The command-line arguments after the program name: the options (each its own
        argument; none for the defaults), then the seven positional ones."""
        options = [*(["--forces", forces_file] if forces_file else []),
                   *(["--mesh", self.mesh] if self.mesh != "1" else []),
                   *(["--tolerance", self.tolerance] if self.tolerance else [])]
        return [*options, self.force, self.coulomb, self.exchange, self.ndim, self.b, self.n,
                self.m]

    def as_dict(self) -> dict[str, str]:
        return {"nucleus": self.nucleus, "force": self.force, "coulomb": self.coulomb,
                "exchange": self.exchange, "ndim": self.ndim, "b": self.b, "n": self.n,
                "m": self.m, "mesh": self.mesh, "tolerance": self.tolerance}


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


def expand(config: Mapping[str, Any]) -> list[Point]:
    """All points of the grid, every combination once, in the order of the configuration."""
    nuclei = _unique(_name("nuclei", v) for v in _as_list(config, "nuclei"))
    forces = _unique(_name("forces", v) for v in _as_list(config, "forces"))
    switches = _unique(_switch_pair(v) for v in _as_list(config, "switches"))
    ndims = _unique(_integer("ndim", v) for v in _as_list(config, "ndim"))
    lengths = _unique(_length("b", v) for v in _as_list(config, "b"))
    ns = _unique(_integer("n", v) for v in _as_list(config, "n"))
    ms = _unique(_integer("m", v) for v in _as_list(config, "m"))
    meshes = _unique(_mesh(v) for v in _as_list(config, "mesh")) if "mesh" in config else ["1"]
    tolerances = _unique(_tolerance(v) for v in _as_list(config, "tolerance")) \
        if "tolerance" in config else [""]
    return [Point(nuc, force, c, x, ndim, b, n, m, mesh, tol)
            for nuc, force, (c, x), ndim, b, n, m, mesh, tol
            in itertools.product(nuclei, forces, switches, ndims, lengths, ns, ms, meshes,
                                 tolerances)]


def grid_keys(config: Mapping[str, Any]) -> dict[str, Any]:
    """The keys of the configuration that make the points (for `expand` in another process)."""
    return {k: config[k] for k in GRID_KEYS + OPTIONAL_GRID_KEYS if k in config}


def forces_file(config: Mapping[str, Any], repository: Path) -> Optional[str]:
    """The absolute path of the grid's forces file (key forces_file, relative to the repository
    or absolute; none when absent or null), checked to be a readable file."""
    value = config.get("forces_file")
    if value is None or value == "":
        return None
    if not isinstance(value, str):
        raise GridError(f"config: forces_file: '{value}' is not a path")
    path = Path(value).expanduser()
    path = Path(os.path.abspath(path if path.is_absolute() else repository / path))
    if not path.is_file():
        raise GridError(f"config: forces_file: '{path}' is not a file")
    if not os.access(path, os.R_OK):
        raise GridError(f"config: forces_file: '{path}' cannot be read")
    return str(path)


def table_keys(nuclei_table: Path) -> set[str]:
    """The program keys of the nucleus table (its first column)."""
    keys = set()
    for line in nuclei_table.read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.startswith("#"):
            keys.add(line.split("\t", 1)[0])
    return keys


def check_programs(points: Iterable[Point], programs: Path, keys: set[str]) -> None:
    """Every nucleus of the grid names a program: a key of the nucleus table (a run of a key not
    built yet records that its program is missing) or an executable file in the programs folder.
    Anything else there (a folder such as CMakeFiles, a data file) is refused before anything runs."""
    for name in _unique(p.nucleus for p in points):
        if name in keys:
            continue
        path = programs / name
        if not (path.is_file() and os.access(path, os.X_OK)):
            raise GridError(f"config: nuclei: '{name}' is neither a key of the nucleus table nor a "
                            f"program in {programs}")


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


# Longest text of a block's points on the command line of its job: a shell command is one argument
# of `bash -c`, and Linux takes no single argument over 128 KiB.
MAX_BLOCK_TEXT = 100_000


def check_block_size(blocks: Mapping[str, list[Point]], batch: int) -> None:
    """Refuse blocks whose points do not fit on the command line of a job."""
    for points in blocks.values():
        size = sum(len(p.folder) + 3 for p in points)
        if size > MAX_BLOCK_TEXT:
            most = max(1, int(batch * MAX_BLOCK_TEXT / size))
            raise GridError(f"config: batch: {batch} points per block do not fit on the command "
                            f"line of a job ({size} characters); use a batch of at most {most}")
