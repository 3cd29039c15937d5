"""Reader of a run's results file, <stem>.json, written beside its structure file and log.

The file holds, under a `units` map: `run` (program key, Z, N, A, nlj, force, switches, basis,
iterations, arguments, mesh, threads, wall times, build version, outcome, exit status);
`energy` (E_HF, E_R, E as the structure file prints them, the functional's terms evaluated
from the final densities, E_functional, E_ex, E_functional - E split into the exchange
rearrangement E_ex/3 and the rest); `levels` of both kinds (label "1d3/2" = first level of the
partial wave d3/2 with one radial node, i.e. the second d3/2 level; per partial wave the lists
`label`, `energy`, `nodes`, `occupation` (nucleons in the level: 2j+1, 0, or a share of a
partly filled level); the last occupied, the first empty and
the empty levels below the last occupied one, the occupied levels at or above zero energy and
those whose node count is not the label's; `occupied_bound`, false when an occupied level is
unbound); `radii`; `particle_numbers`; `convergence`.
A run that broke down (exit status 3) has `outcome` = its stop message, the energies of its last
iteration and no levels, radii or particle numbers (None here).

    read_results(path) -> Results      every problem is a ResultFileError naming the file
    results_path(structure_path) -> Path of the results file beside a structure file

Run as a command (python3 results_file.py FILE...) it prints one line per file or a one-line
error and exits with status 1.
"""

from __future__ import annotations

import argparse
import json
import re
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any, NamedTuple, Optional

if __package__:
    from .reader import PathLike, ResultFileError
else:  # run as a script
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
    from shfresults.reader import PathLike, ResultFileError  # type: ignore[no-redef]

#: Terms of the functional, in the file's order.
ENERGY_TERMS: tuple[str, ...] = (
    "kinetic", "t0", "rho_tau", "gradient", "t3", "spin_orbit", "spin_current",
    "coulomb_direct", "coulomb_exchange")

FORCE_FIELDS: tuple[str, ...] = ("alpha", "t0", "t1", "t2", "t3", "x0", "x1", "x2", "x3", "W0")

#: A level label: radial nodes, then the partial wave ("1d3/2").
_LABEL = re.compile(r"(\d+)([spdfghijk]\d+/2)")


@dataclass(frozen=True)
class Force:
    name: str
    params: dict[str, float]  # alpha, t0..t3, x0..x3, W0


@dataclass(frozen=True)
class RunInfo:
    program: str
    Z: int
    N: int
    A: int
    nlj: int
    force: Force
    coulomb: int
    exchange: int
    ndim: int
    b: float
    n: int
    m: int
    arguments: tuple[str, ...]
    iterations: dict[str, int]            # basis, rk: iterations done
    mesh: dict[str, float]                # rmin, rmatch, rmax [fm], nstep_out, nstep_in, nr
    threads: int
    wall_time: dict[str, Optional[float]]  # basis, rk, total [s]
    version: str
    outcome: str                          # "ok" or the stop message
    exit_status: int
    nucleus: Optional[str] = None         # the nucleus's name (shf; the program key otherwise)
    occupation: Optional[str] = None      # "table" or "energy" (shf; None: the row's table)


@dataclass(frozen=True)
class Energy:
    E_HF: float
    E_R: float
    E: float
    terms: Optional[dict[str, float]]     # ENERGY_TERMS [MeV]; None after a breakdown
    E_functional: Optional[float]
    E_ex: Optional[float]
    E_functional_minus_E: Optional[float]
    exchange_rearrangement: Optional[float]
    self_consistency: Optional[float]
    E_pair: Optional[float] = None        # a run with --pairing: -Delta^2/G of both kinds, part of E


class Level(NamedTuple):
    """One level (a named tuple: a results file holds some hundreds of them)."""

    label: str          # "1d3/2": level `index` = 2 of the partial wave `block`, one radial node
    block: str          # "d3/2"
    index: int
    energy: float       # MeV
    nodes: Optional[int]  # nodes of the orbital on the mesh; None without the coordinate stage
    occupation: float   # nucleons in the level: 2j+1, 0, or a share of a partly filled level


@dataclass(frozen=True)
class KindLevels:
    levels: tuple[Level, ...]
    last_occupied: Optional[Level]
    first_empty: Optional[Level]
    empty_below_occupied: tuple[str, ...]  # labels, lowest first
    unbound_occupied: tuple[str, ...] = ()    # occupied levels at or above zero energy
    nodes_unlike_label: tuple[str, ...] = ()  # occupied levels whose node count is not the label's


@dataclass(frozen=True)
class Radii:
    """Point rms radii of protons, neutrons and matter, the charge radius and the skin [fm]."""

    r_p: float
    r_n: float
    r_m: float
    r_ch: float
    skin: float


@dataclass(frozen=True)
class StageConvergence:
    iterations: int
    last_change: Optional[float]                  # E of the last iteration - E of the one before
    largest_change_of_last_five: Optional[float]  # largest |change| of the last five


@dataclass(frozen=True)
class Convergence:
    stages: dict[str, StageConvergence]  # basis, rk
    tolerance: float
    converged: bool
    searches: int
    bracketed: int


@dataclass(frozen=True)
class Results:
    path: str
    units: dict[str, str]
    run: RunInfo
    energy: Optional[Energy]
    levels: Optional[dict[str, KindLevels]]  # proton, neutron
    # False when an occupied level lies at or above zero energy; None without levels or in a file
    # of a build that did not write it.
    occupied_bound: Optional[bool]
    radii: Optional[Radii]
    particle_numbers: Optional[tuple[float, float]]  # Z, N integrated from the densities
    convergence: Convergence
    # The value of --pairing of a paired run ("G=0.21,0.21", "gap"), None for a run without pairing.
    pairing: Optional[str] = None


class _Fields:
    """Typed access to the members of one JSON object; a missing or mistyped member is a
    ResultFileError naming the file and the member's path."""

    def __init__(self, path: str, obj: Any, where: str) -> None:
        if not isinstance(obj, dict):
            raise ResultFileError(path, None, f"{where or 'top level'}: expected an object")
        self.path, self.obj, self.where = path, obj, where

    def _name(self, key: str) -> str:
        return f"{self.where}.{key}" if self.where else key

    def _raw(self, key: str) -> Any:
        if key not in self.obj:
            raise ResultFileError(self.path, None, f"missing field {self._name(key)}")
        return self.obj[key]

    def _bad(self, key: str, what: str) -> ResultFileError:
        return ResultFileError(self.path, None, f"field {self._name(key)}: expected {what}")

    def sub(self, key: str) -> "_Fields":
        return _Fields(self.path, self._raw(key), self._name(key))

    def opt_sub(self, key: str) -> Optional["_Fields"]:
        return None if self._raw(key) is None else self.sub(key)

    def num(self, key: str) -> float:
        v = self._raw(key)
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            raise self._bad(key, "a number")
        return float(v)

    def opt_num(self, key: str) -> Optional[float]:
        return None if self._raw(key) is None else self.num(key)

    def int_(self, key: str) -> int:
        v = self._raw(key)
        if isinstance(v, bool) or not isinstance(v, int):
            raise self._bad(key, "an integer")
        return v

    def count(self, key: str, least: int) -> int:
        """An integer of at least `least` (a particle number)."""
        v = self.int_(key)
        if v < least:
            raise self._bad(key, f"an integer of at least {least}")
        return v

    def labels(self, key: str) -> tuple[str, ...]:
        """A list of texts; an absent member (a file of an earlier build) is an empty one."""
        if key not in self.obj:
            return ()
        v = self.list_(key)
        if any(not isinstance(x, str) for x in v):
            raise self._bad(key, "a list of labels")
        return tuple(v)

    def opt_int(self, key: str) -> Optional[int]:
        return None if self._raw(key) is None else self.int_(key)

    def str_(self, key: str) -> str:
        v = self._raw(key)
        if not isinstance(v, str):
            raise self._bad(key, "a text")
        return v

    def bool_(self, key: str) -> bool:
        v = self._raw(key)
        if not isinstance(v, bool):
            raise self._bad(key, "true or false")
        return v

    def list_(self, key: str) -> list[Any]:
        v = self._raw(key)
        if not isinstance(v, list):
            raise self._bad(key, "a list")
        return v

    def numbers(self, key: str) -> tuple[float, ...]:
        v = self.list_(key)
        if any(isinstance(x, bool) or not isinstance(x, (int, float)) for x in v):
            raise self._bad(key, "a list of numbers")
        return tuple(float(x) for x in v)


def _level(f: _Fields) -> Level:
    label = f.str_("label")
    m = _LABEL.fullmatch(label)
    if m is None:
        raise ResultFileError(f.path, None, f"field {f.where}.label: not a level label: {label!r}")
    return Level(label, m.group(2), int(m.group(1)) + 1, f.num("energy"), f.opt_int("nodes"),
                 f.num("occupation"))


def _kind(f: _Fields) -> KindLevels:
    levels: list[Level] = []
    for k, raw in enumerate(f.list_("blocks")):
        b = _Fields(f.path, raw, f"{f.where}.blocks[{k}]")
        block = b.str_("block")
        labels, energy = b.list_("label"), b.numbers("energy")
        nodes, occupation = b.list_("nodes"), b.list_("occupation")
        if not len(labels) == len(energy) == len(nodes) == len(occupation):
            raise ResultFileError(f.path, None, f"{b.where}: lists of different lengths")
        expected = [f"{i}{block}" for i in range(len(labels))]
        if labels != expected or any(not (n is None or type(n) is int) for n in nodes) or \
                any(type(occ) not in (int, float) for occ in occupation):
            for i, (label, n, occ) in enumerate(zip(labels, nodes, occupation), start=1):
                if label != f"{i - 1}{block}" or not (n is None or type(n) is int) or \
                        type(occ) not in (int, float):
                    raise ResultFileError(f.path, None, f"{b.where}: level {i} ({label!r}) is "
                                          "malformed")
        levels.extend(map(Level, labels, [block] * len(labels), range(1, len(labels) + 1),
                          energy, nodes, occupation))
    last = f.opt_sub("last_occupied")
    first = f.opt_sub("first_empty")
    below = f.list_("empty_below_occupied")
    if any(not isinstance(x, str) for x in below):
        raise ResultFileError(f.path, None, f"field {f.where}.empty_below_occupied: expected labels")
    return KindLevels(tuple(levels), _level(last) if last else None, _level(first) if first else None,
                      tuple(below), f.labels("unbound_occupied"), f.labels("nodes_unlike_label"))


def _run(f: _Fields) -> RunInfo:
    force = f.sub("force")
    args = f.list_("arguments")
    if any(not isinstance(a, str) for a in args):
        raise ResultFileError(f.path, None, "field run.arguments: expected texts")
    it = f.sub("iterations")
    mesh = f.sub("mesh")
    wall = f.sub("wall_time")
    return RunInfo(
        program=f.str_("program"), Z=f.count("Z", 1), N=f.count("N", 0), A=f.count("A", 1),
        nlj=f.int_("nlj"),
        force=Force(force.str_("name"), {k: force.num(k) for k in FORCE_FIELDS}),
        coulomb=f.int_("coulomb"), exchange=f.int_("exchange"), ndim=f.int_("ndim"), b=f.num("b"),
        n=f.int_("n"), m=f.int_("m"), arguments=tuple(args),
        iterations={k: it.int_(k) for k in ("basis", "rk")},
        mesh={k: mesh.num(k) for k in ("rmin", "rmatch", "rmax", "nstep_out", "nstep_in", "nr")
              + (("factor",) if "factor" in mesh.obj else ())},
        threads=f.int_("threads"),
        wall_time={k: wall.opt_num(k) for k in ("basis", "rk", "total")},
        version=f.str_("version"), outcome=f.str_("outcome"), exit_status=f.int_("exit_status"),
        nucleus=f.str_("nucleus") if "nucleus" in f.obj else None,
        occupation=f.str_("occupation") if "occupation" in f.obj else None)


def _energy(f: _Fields) -> Energy:
    e_pair = f.num("E_pair") if "E_pair" in f.obj else None
    if f.obj.get("E_functional") is None:
        return Energy(f.num("E_HF"), f.num("E_R"), f.num("E"), None, None, None, None, None, None, e_pair)
    terms = f.sub("terms")
    return Energy(f.num("E_HF"), f.num("E_R"), f.num("E"), {k: terms.num(k) for k in ENERGY_TERMS},
                  f.num("E_functional"), f.num("E_ex"), f.num("E_functional_minus_E"),
                  f.num("exchange_rearrangement"), f.num("self_consistency"), e_pair)


def _convergence(f: _Fields) -> Convergence:
    stages = {}
    st = f.sub("stages")
    for name in ("basis", "rk"):
        s = st.sub(name)
        stages[name] = StageConvergence(s.int_("iterations"), s.opt_num("last_change"),
                                        s.opt_num("largest_change_of_last_five"))
    ls = f.sub("level_searches")
    return Convergence(stages, f.num("tolerance"), f.bool_("converged"), ls.int_("searches"),
                       ls.int_("bracketed"))


def read_results(path: PathLike) -> Results:
    """The results file at `path` as typed records. A file that cannot be read, is not JSON or
    lacks a field raises ResultFileError with a one-line text naming the file."""
    p = str(path)
    try:
        with open(p, encoding="utf-8") as fh:
            doc = json.load(fh)
    except OSError as e:
        raise ResultFileError(p, None, f"cannot read: {e.strerror or e}") from None
    except UnicodeDecodeError:
        raise ResultFileError(p, None, "not a text file") from None
    except json.JSONDecodeError as e:
        raise ResultFileError(p, e.lineno, f"not valid JSON: {e.msg}") from None
    except ValueError as e:  # an integer of more digits than Python converts
        raise ResultFileError(p, None, f"not a results file: {str(e).split(':')[0]}") from None
    except RecursionError:
        raise ResultFileError(p, None, "not a results file: nested too deeply") from None
    top = _Fields(p, doc, "")
    units = top.sub("units")
    if any(not isinstance(v, str) for v in units.obj.values()):
        raise ResultFileError(p, None, "field units: expected texts")
    energy = top.opt_sub("energy")
    levels = top.opt_sub("levels")
    radii = top.opt_sub("radii")
    numbers = top.opt_sub("particle_numbers")
    return Results(
        path=p, units=dict(units.obj), run=_run(top.sub("run")),
        energy=_energy(energy) if energy else None,
        levels={k: _kind(levels.sub(k)) for k in ("proton", "neutron")} if levels else None,
        occupied_bound=(levels.bool_("occupied_bound")
                        if levels and "occupied_bound" in levels.obj else None),
        radii=Radii(*(radii.num(k) for k in ("r_p", "r_n", "r_m", "r_ch", "skin"))) if radii else None,
        particle_numbers=(numbers.num("Z"), numbers.num("N")) if numbers else None,
        convergence=_convergence(top.sub("convergence")),
        pairing=_pairing_option(top))


def _pairing_option(top: _Fields) -> Optional[str]:
    """The value of --pairing a paired run records (its mode in a file that does not give it)."""
    if "pairing" not in top.obj or top.obj["pairing"] is None:
        return None
    pairing = top.sub("pairing")
    return pairing.str_("option") if "option" in pairing.obj else pairing.str_("mode")


def results_path(structure_path: PathLike) -> Path:
    """The results file beside a structure file (<stem>.txt -> <stem>.json)."""
    return Path(structure_path).with_suffix(".json")


def _line(r: Results) -> str:
    e = r.energy
    text = f"{r.path}: {r.run.program} Z={r.run.Z} N={r.run.N} {r.run.outcome}"
    if e is not None:
        text += f" E={e.E:.8f}"
        if e.E_functional is not None:
            text += f" E_functional={e.E_functional:.6f} E_ex={e.E_ex:.6f}"
    if r.radii is not None:
        text += f" r_p={r.radii.r_p:.5f} r_n={r.radii.r_n:.5f}"
    return text + (" converged" if r.convergence.converged else "")


def main(argv: Optional[list[str]] = None) -> int:
    ap = argparse.ArgumentParser(description="Check and show results files (<stem>.json).")
    ap.add_argument("files", nargs="+", help="results files")
    args = ap.parse_args(argv)
    status = 0
    for f in args.files:
        try:
            print(_line(read_results(f)))
        except ResultFileError as e:
            print(f"error: {e}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
