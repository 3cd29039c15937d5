"""Observables of neighbouring nuclei: separation energies and the three-point odd-even staggering,
each beside its measured value and the residual.

A derived value of a run needs its neighbours computed with the same settings in the same set of
results (force, switches, basis, iterations, mesh, tolerance, occupation): the rows are grouped by
these settings, and within a group looked up by Z and N. The energy used is the one E_minus_exp
uses, E_functional (the complete energy of the functional, from the results file) where every run
involved has it, else the structure file's E. With E = -B (B the binding energy, positive):

    S2n(Z, N) = E(Z, N-2) - E(Z, N)        S2p(Z, N) = E(Z-2, N) - E(Z, N)
    S1n(Z, N) = E(Z, N-1) - E(Z, N)        S1p(Z, N) = E(Z-1, N) - E(Z, N)
    D3n(Z, N) = (-1)^N / 2 [E(Z, N-1) - 2 E(Z, N) + E(Z, N+1)]   at odd N (D3p likewise at odd Z)

The measured values are the same combinations of the measured binding energies; one made of a
value that the mass evaluation estimates from systematics (`#` in its file) is named in the row's
`exp_estimated`, as is an estimated B_exp.
"""

from __future__ import annotations

import math
from typing import Any, Optional, Sequence

from .experiment import read_experiment

Row = dict[str, Any]

#: (name, neighbours as ((dZ, dN), weight) for E, meaning) of each derived observable; the value
#: is sum(weight * E(Z + dZ, N + dN)) including the run itself at (0, 0).
_S2N = (((0, -2), 1.0), ((0, 0), -1.0))
_S2P = (((-2, 0), 1.0), ((0, 0), -1.0))
_S1N = (((0, -1), 1.0), ((0, 0), -1.0))
_S1P = (((-1, 0), 1.0), ((0, 0), -1.0))
_D3N = (((0, -1), -0.5), ((0, 0), 1.0), ((0, 1), -0.5))   # (-1)^N / 2 [...] at odd N
_D3P = (((-1, 0), -0.5), ((0, 0), 1.0), ((1, 0), -0.5))   # (-1)^Z / 2 [...] at odd Z

OBSERVABLES: tuple[tuple[str, tuple[tuple[tuple[int, int], float], ...], Optional[str], str], ...] = (
    ("S2n", _S2N, None, "two-neutron separation energy E(Z, N-2) - E(Z, N)"),
    ("S2p", _S2P, None, "two-proton separation energy E(Z-2, N) - E(Z, N)"),
    ("S1n", _S1N, None, "one-neutron separation energy E(Z, N-1) - E(Z, N)"),
    ("S1p", _S1P, None, "one-proton separation energy E(Z-1, N) - E(Z, N)"),
    ("D3n", _D3N, "N", "three-point neutron staggering (-1)^N/2 [E(N-1) - 2E(N) + E(N+1)], at odd N"),
    ("D3p", _D3P, "Z", "three-point proton staggering (-1)^Z/2 [E(Z-1) - 2E(Z) + E(Z+1)], at odd Z"),
)


def _field_info() -> tuple[tuple[str, str, str], ...]:
    info: list[tuple[str, str, str]] = [
        ("occupation", "", "how the levels are occupied: table (the row's orbitals), energy "
         "(filled in order of energy, the filling approximation) or pairing (BCS, --pairing)"),
        ("mesh", "", "coordinate-mesh factor K of --mesh (1: the standard mesh)"),
        ("exp_estimated", "", "the measured fields of this row that come from a mass the "
         "evaluation estimates from systematics ('#' in its file), comma-separated"),
    ]
    for name, _, _, meaning in OBSERVABLES:
        info += [(name, "MeV", f"{meaning}, from runs with the same settings (empty without them)"),
                 (f"{name}_exp", "MeV", f"measured {name} (the mass table's binding energies)"),
                 (f"{name}_minus_exp", "MeV", f"{name} - {name}_exp")]
    return tuple(info)


#: Fields added to every summary row: (name, unit, meaning).
FIELD_INFO: tuple[tuple[str, str, str], ...] = _field_info()
DERIVED_FIELDS: tuple[str, ...] = tuple(name for name, _, _ in FIELD_INFO)

#: Settings that must be equal for two runs to be neighbours of one another.
SERIES_KEYS: tuple[str, ...] = ("force", "coulomb", "exchange", "ndim", "b", "n", "m", "mesh",
                                "tolerance", "occupation", "pairing")


def _finite(v: Any) -> bool:
    return isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v)


def series_key(row: Row) -> tuple[Any, ...]:
    """The settings of a run that its neighbours must share (a missing mesh counts as 1)."""
    return tuple((row.get(k) if not (k == "mesh" and row.get(k) is None) else 1)
                 for k in SERIES_KEYS)


def _usable(row: Row) -> bool:
    return (row.get("outcome") == "ok" and isinstance(row.get("Z"), int)
            and isinstance(row.get("N"), int) and _finite(row.get("E")))


def _calculated(terms: Sequence[tuple[tuple[int, int], float]], Z: int, N: int,
                group: dict[tuple[int, int], Row]) -> Optional[float]:
    """The combination of the energies of the runs of one group, from E_functional where every
    run involved has it, else from E; None when a run is missing."""
    members = [group.get((Z + dz, N + dn)) for (dz, dn), _ in terms]
    if any(m is None for m in members):
        return None
    field = "E_functional" if all(_finite(m.get("E_functional")) for m in members if m) else "E"
    return sum(w * m[field] for ((_, w), m) in zip(terms, members) if m is not None)


def add_derived(rows: Sequence[Row]) -> Sequence[Row]:
    """Fill the derived fields of every row (in place; returns the rows): the separation
    energies and staggering from the rows of the same settings, their measured values and
    residuals, and `exp_estimated`. Rows that did not end normally get the measured values only."""
    table = read_experiment()

    def measured(Z: int, N: int) -> Any:
        return table.get((Z, N))

    groups: dict[tuple[Any, ...], dict[tuple[int, int], Row]] = {}
    for r in rows:
        if _usable(r):
            groups.setdefault(series_key(r), {}).setdefault((r["Z"], r["N"]), r)
    for r in rows:
        for name in DERIVED_FIELDS:
            if name not in ("occupation", "mesh"):
                r[name] = None
        Z, N = r.get("Z"), r.get("N")
        if not isinstance(Z, int) or not isinstance(N, int):
            continue
        estimated: list[str] = []
        own = measured(Z, N)
        if own is not None and own.B_estimated and _finite(r.get("B_exp")):
            estimated.append("B_exp")
        group = groups.get(series_key(r), {}) if _usable(r) else {}
        for name, terms, parity, _ in OBSERVABLES:
            if parity is not None and (N if parity == "N" else Z) % 2 == 0:
                continue
            calc = _calculated(terms, Z, N, group) if group else None
            exp_terms = [measured(Z + dz, N + dn) for (dz, dn), _ in terms]
            exp = None
            if all(m is not None for m in exp_terms):
                exp = sum(-w * m.B for ((_, w), m) in zip(terms, exp_terms) if m is not None)
                if any(m is not None and m.B_estimated for m in exp_terms):
                    estimated.append(f"{name}_exp")
            r[name], r[f"{name}_exp"] = calc, exp
            if calc is not None and exp is not None:
                r[f"{name}_minus_exp"] = calc - exp
        r["exp_estimated"] = ",".join(estimated) if estimated else None
    return rows
