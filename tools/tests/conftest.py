"""Shared fixtures: paths of the repository, and a writer of small structure and log files in the
programs' layout (for 13 partial waves, analytic densities and damaged files)."""

from __future__ import annotations

import math
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Callable, Iterator, Optional

import numpy as np
import pytest

TOOLS = Path(__file__).resolve().parents[1]
REPO = TOOLS.parent
REGRESSION = REPO / "tests" / "data" / "regression"

from shfresults import BLOCK_LABELS, read_nuclei  # noqa: E402  (tools/ is on the path: pyproject.toml)
from shfresults.nuclides import isotope  # noqa: E402

STANDARD = "structure_Kilvo_SLy4_Clmb-On__ndim08_b18_HO16_RK16"


def fortran_e(x: float, width: int = 15, digits: int = 7) -> str:
    """Fortran eW.DeE2 output: 0.ddddddd E+xx, right-justified."""
    if x == 0.0:
        body = "0." + "0" * digits + "E+00"
    else:
        mant, exp = f"{abs(x):.{digits - 1}E}".split("E")
        body = ("-" if x < 0 else "") + "0." + mant.replace(".", "") + f"E{int(exp) + 1:+03d}"
    return body.rjust(width)


def write_structure(path: Path, key: str, ndim: int, ncol: int,
                    rho_p: Callable[[np.ndarray], np.ndarray],
                    rho_n: Callable[[np.ndarray], np.ndarray], m: int = 0,
                    energy: float = -1600.0) -> Path:
    """A complete structure file in the programs' layout with the given densities (printed to
    seven digits, like the programs), made-up levels and fields, and the energy E_HF + E_R;
    `key` is a row key of the nucleus table or an isotope (120Sn)."""
    labels = BLOCK_LABELS[:ncol]
    A = read_nuclei()[key].A if key in read_nuclei() else isotope(key).A
    lines = [f"# Structure of {key} obtained in a Skyrme-Hartree-Fock calculation", "# ",
             "# Nucleon masses are  939.000000 &  939.000000  [MeV].", "# ",
             "# Skyrme force parameter set is SLy4",
             "#   alpha       t0        t1        t2        t3",
             "# 0.1666667  -2488.91    486.82   -546.39  13777.00",
             "#     x0      x1      x2      x3       W0",
             "#    0.834  -0.344  -1.000   1.354   123.00", "# ",
             "# Coulomb interaction is ON", "#       Exchange part is OFF", "# ", "# ",
             "# Diagonalize Hamiltonian 30 times iteration",
             f"#  using {ndim}-dimension HOWF basis set with b = 2.20 [fm] for each LJ.", "# ", "# "]
    if m >= 1:
        lines += [f"# Then, continue to the Runge-Kutta method {m} times iteration.",
                  "#     1.0E-30 [fm] to 6.5 [fm] by 100 steps.",
                  "#        25.0 [fm] to 6.5 [fm] by 100 steps.",
                  "#    residual condition =  1.0E-08", "# ", "# "]
    header = "#" + "".join((lab.rjust(13) + "   ")[-16:] if k else "         S12   "
                           for k, lab in enumerate(labels))
    for kind, shift in (("Proton", 0.0), ("Neutron", -8.0)):
        lines += [f"# {kind} single-particle levels", header]
        for i in range(ndim):
            lines.append("# " + "".join(f"{-60.0 + shift + 3.0 * c + 25.0 * i:16.10f}"
                                        for c in range(ncol)))
        lines.append("# ")
    e_hf, e_r = -500.0, energy + 500.0
    lines += ["# Ground state energy", "#            E_HF          E_R",
              f"# Egr ={e_hf:14.8f}{e_r:15.8f} = {e_hf + e_r:14.8f} [MeV],  E/A = "
              f"{(e_hf + e_r) / A:12.8f} [MeV]", "# ",
              "#      r [fm]      rho_p(r)       rho_n(r)        rho(r)    "
              "     Up(r)         Un(r)         Up(r)    "
              "     Wp(r)         Wn(r)   "
              "     M*p(r)        M*n(r)"]
    r = 0.1 * np.arange(181)
    rp, rn = rho_p(r), rho_n(r)
    ws = 1.0 / (1.0 + np.exp((r - 6.5) / 0.6))
    for i in range(181):
        fields = [-50 * ws[i] + 3.0, -55 * ws[i], -50 * ws[i], -2.0 * ws[i], -2.5 * ws[i],
                  939.0 - 250 * ws[i], 939.0 - 260 * ws[i]]
        lines.append(f"{r[i]:14.8f}" + fortran_e(rp[i]) + fortran_e(rn[i]) + fortran_e(rp[i] + rn[i])
                     + "".join(f"{v:14.8f}" for v in fields))
    path.write_text("\n".join(lines) + "\n")
    return path


def write_log(path: Path, basis: list[float], rk: Optional[list[float]] = None) -> Path:
    """A log file with the given total energies (E_R fixed at -600 MeV)."""
    out = ["#           Ehf              Er               Etot"]
    for k, stage in enumerate((basis, rk)):
        if stage is None:
            continue
        if k == 1:
            out.append("")
        for i, e in enumerate(stage, start=1):
            out.append(f"{i:4d}  {e + 600.0:15.8f}  {-600.0:15.8f}  {e:15.8f}")
    path.write_text("\n".join(out) + "\n")
    return path


def fermi(Z: float, R: float, a: float) -> Callable[[np.ndarray], np.ndarray]:
    """Fermi density normalised to Z particles (normalisation by a fine Simpson sum)."""
    rr = np.linspace(0.0, 40.0, 400001)
    shape = 1.0 / (1.0 + np.exp((rr - R) / a))
    w = np.ones(rr.size)
    w[1:-1:2], w[2:-1:2] = 4.0, 2.0
    norm = 4.0 * math.pi * (rr[1] - rr[0]) / 3.0 * np.dot(w, shape * rr**2)
    return lambda r: Z / norm / (1.0 + np.exp((r - R) / a))


_OWN_BASETEMP = pytest.StashKey[str]()


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config: pytest.Config) -> None:
    """pytest's own temporary folders (tmp_path_factory) go to a folder of this session, removed at
    its end, instead of pytest-of-<user> in the system's temporary folder, which pytest keeps.
    Before pytest's own configuration reads the option; --basetemp still chooses another."""
    if config.option.basetemp is None:
        folder = tempfile.mkdtemp(prefix="shfresults-pytest-")
        config.stash[_OWN_BASETEMP] = folder
        config.option.basetemp = folder


def pytest_unconfigure(config: pytest.Config) -> None:
    folder = config.stash.get(_OWN_BASETEMP, None)
    if folder is not None:
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture()
def tmp_path() -> Iterator[Path]:
    """A fresh folder per test, removed when the test ends (pytest's own keeps the last runs)."""
    with tempfile.TemporaryDirectory(prefix="shfresults-test-") as folder:
        yield Path(folder)


@pytest.fixture()
def copy_run(tmp_path: Path) -> Callable[[str], Path]:
    """Copy a regression run (structure and log) into the test's folder; returns the .txt path."""
    def copy(stem: str) -> Path:
        for suf in (".txt", ".log"):
            shutil.copy(REGRESSION / (stem + suf), tmp_path / (stem + suf))
        return tmp_path / (stem + ".txt")
    return copy


def run_tool(name: str, *args: str, cwd: Optional[Path] = None,
             env: Optional[dict[str, str]] = None) -> subprocess.CompletedProcess[str]:
    """Run tools/<name> with the interpreter running the tests (env: variables to add)."""
    return subprocess.run([sys.executable, str(TOOLS / name), *map(str, args)], capture_output=True,
                          text=True, cwd=cwd, timeout=300, env={**os.environ, **(env or {})})
