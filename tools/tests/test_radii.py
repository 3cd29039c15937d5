"""The radius rule on densities with known moments, written and read back like a run's profile
(0 to 18 fm in 0.1 fm steps, seven printed digits)."""

from __future__ import annotations

import math
from pathlib import Path
from typing import Callable

import numpy as np
import pytest

from conftest import fermi, write_structure
from shfresults import charge_radius, particle_number, radii, read_structure, rms_radius


def gaussian(count: float, a: float) -> Callable[[np.ndarray], np.ndarray]:
    return lambda r: count / (math.pi ** 1.5 * a**3) * np.exp(-(r / a) ** 2)


def exponential(count: float, a: float) -> Callable[[np.ndarray], np.ndarray]:
    return lambda r: count / (8.0 * math.pi * a**3) * np.exp(-r / a)


def fermi_rms(R: float, a: float) -> float:
    """rms radius of a Fermi shape from a Simpson sum over 400001 points on [0, 40] fm, whose own
    error is below 1e-12 fm."""
    r = np.linspace(0.0, 40.0, 400001)
    f = 1.0 / (1.0 + np.exp((r - R) / a))
    w = np.ones(r.size)
    w[1:-1:2], w[2:-1:2] = 4.0, 2.0
    return math.sqrt(np.dot(w, f * r**4) / np.dot(w, f * r**2))


# (name, proton density, exact r_p, neutron density, exact r_n); Kilvo's Z = 50, N = 68.
SHAPES = [
    ("gaussian", gaussian(50, 2.4), math.sqrt(1.5) * 2.4, gaussian(68, 2.6), math.sqrt(1.5) * 2.6),
    ("fermi", fermi(50, 5.5, 0.52), fermi_rms(5.5, 0.52), fermi(68, 5.7, 0.55), fermi_rms(5.7, 0.55)),
    # Falls off like a nuclear tail, exp(-2 kappa r) with kappa near 0.7 fm^-1; a slower fall-off
    # would leave a part of <r^2> beyond the last row at 18 fm.
    ("cusp at r=0", exponential(50, 0.7), math.sqrt(12.0) * 0.7,
     exponential(68, 0.75), math.sqrt(12.0) * 0.75),
]


@pytest.mark.parametrize("name,rho_p,r_p,rho_n,r_n", SHAPES, ids=[s[0] for s in SHAPES])
def test_rms_radii_of_analytic_densities_within_1e_4_fm(tmp_path: Path, name: str, rho_p, r_p: float,
                                                         rho_n, r_n: float) -> None:
    st = read_structure(write_structure(tmp_path / "run.txt", "Kilvo", 8, 9, rho_p, rho_n))
    rad = radii(st)
    assert abs(rad.r_p - r_p) < 1e-4
    assert abs(rad.r_n - r_n) < 1e-4
    r_m = math.sqrt((50 * r_p**2 + 68 * r_n**2) / 118)
    assert abs(rad.r_m - r_m) < 1e-4
    assert rad.skin == pytest.approx(rad.r_n - rad.r_p)
    prof = st.profile
    assert particle_number(prof["r"], prof["rho_p"]) == pytest.approx(50, abs=1e-4)
    assert particle_number(prof["r"], prof["rho_n"]) == pytest.approx(68, abs=1e-4)


def test_radius_does_not_depend_on_the_normalisation() -> None:
    r = 0.1 * np.arange(181)
    rho = np.exp(-(r / 2.0) ** 2)
    assert rms_radius(r, rho) == pytest.approx(rms_radius(r, 7.3 * rho), rel=1e-14)


def test_charge_radius_corrections() -> None:
    # Each correction moves r_ch^2 by its own amount: proton size 0.8414^2, neutron size
    # -0.1161 N/Z, Darwin-Foldy 0.033 fm^2.
    assert charge_radius(4.0, 50, 0) ** 2 == pytest.approx(16.0 + 0.8414**2 + 0.033, abs=1e-12)
    assert charge_radius(4.0, 50, 100) ** 2 - charge_radius(4.0, 50, 0) ** 2 == pytest.approx(-0.2322)
