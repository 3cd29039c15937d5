"""The tools under faults: every failure is one line on standard error naming what failed, with a
non-zero status and never a traceback; outcomes of stopped, refused, cut and non-finite runs;
strict JSON."""

from __future__ import annotations

import json
import os
import resource
import subprocess
import sys
from pathlib import Path
from typing import Any, Callable, Optional

import pytest

from conftest import REGRESSION, STANDARD, TOOLS, fermi, write_log, write_structure
from shfresults import find_runs, format_json, summarize
from shfresults import plots  # noqa: F401  (builds matplotlib's font cache before a file-size limit)

RUN = REGRESSION / f"{STANDARD}.txt"


def _limit_file_size(size: int) -> Callable[[], None]:
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))


def _tool(name: str, args: list[str], env: Optional[dict[str, str]] = None,
          stdout: Any = subprocess.PIPE, preexec: Optional[Callable[[], None]] = None
          ) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, str(TOOLS / name), *args], stdout=stdout,
                          stderr=subprocess.PIPE, text=True, timeout=300, preexec_fn=preexec,
                          env={**os.environ, **(env or {})})


def _close_stdout() -> None:
    os.close(1)


# (id, tool, arguments ({tmp} is the test's folder), how to run, status, the one line on standard
# error (a start, after "<tool>: "))
CLI_FAULTS = [
    ("plot where a file stands", "shf-plot", [str(RUN), "-o", "{tmp}/file/figs"], {}, 1,
     "{tmp}/file/figs: cannot create the folder: Not a directory"),
    ("plot into a folder that refuses files", "shf-plot", [str(RUN), "-o", "/sys/kernel"], {}, 1,
     "/sys/kernel/profiles.png: cannot write the figure: "),
    ("plot onto a full disk", "shf-plot", [str(RUN), "-o", "{tmp}/figs"],
     {"preexec": _limit_file_size(8192)}, 1, "{tmp}/figs/profiles.png: cannot write the figure: File too large"),
    ("dpi -5", "shf-plot", [str(RUN), "-o", "{tmp}/figs", "--dpi", "-5"], {}, 2,
     "error: argument --dpi: -5 is outside 10-1200"),
    ("dpi 100000", "shf-plot", [str(RUN), "-o", "{tmp}/figs", "--dpi", "100000"], {}, 2,
     "error: argument --dpi: 100000 is outside 10-1200"),
    ("dpi 0", "shf-plot", [str(RUN), "-o", "{tmp}/figs", "--dpi", "0"], {}, 2,
     "error: argument --dpi: 0 is outside 10-1200"),
    ("dpi not a number", "shf-plot", [str(RUN), "-o", "{tmp}/figs", "--dpi", "7e2"], {}, 2,
     "error: argument --dpi: not a whole number: '7e2'"),
    ("summary to a closed standard output", "shf-summary", [str(RUN)], {"preexec": _close_stdout}, 1,
     "standard output is closed"),
    ("summary to a full standard output", "shf-summary", [str(RUN)], {"stdout": "/dev/full"}, 1,
     "cannot write to standard output: No space left on device"),
    ("summary into a full file", "shf-summary", ["-o", "/dev/full", str(RUN)], {}, 1,
     "/dev/full: cannot write: No space left on device"),
    ("summary of an empty folder", "shf-summary", ["{tmp}/empty"], {}, 1,
     "{tmp}/empty: nothing to summarise: no structure_*.txt and no saved standard output"),
    ("plot of an empty folder", "shf-plot", ["{tmp}/empty", "-o", "{tmp}/figs"], {}, 1,
     "nothing to plot"),
    ("summary without arguments", "shf-summary", [], {}, 2,
     "error: the following arguments are required: FILE (usage: shf-summary --help)"),
    # A prefix with a folder part would write outside the -o folder.
    ("plot with a prefix leaving the folder", "shf-plot", [str(RUN), "-o", "{tmp}/figs", "--prefix", "../x"],
     {}, 2, "error: argument --prefix: '../x' names a folder"),
    ("plot with a prefix into a subfolder", "shf-plot", [str(RUN), "-o", "{tmp}/figs", "--prefix", "a/b"],
     {}, 2, "error: argument --prefix: 'a/b' names a folder"),
]


@pytest.mark.parametrize("name,tool,args,how,status,line", CLI_FAULTS, ids=[c[0] for c in CLI_FAULTS])
def test_failure_is_one_line_and_a_status(tmp_path: Path, name: str, tool: str, args: list[str],
                                          how: dict[str, Any], status: int, line: str) -> None:
    if "/sys/kernel" in args and not (Path("/sys/kernel").is_dir() and os.geteuid() == 0):
        pytest.skip("needs /sys/kernel, where even root cannot create files")
    (tmp_path / "file").write_text("x\n")
    (tmp_path / "empty").mkdir()
    argv = [a.format(tmp=tmp_path) for a in args]
    if "stdout" in how:
        with open(how["stdout"], "w") as out:
            res = _tool(tool, argv, stdout=out)
    else:
        res = _tool(tool, argv, preexec=how.get("preexec"))
    assert res.returncode == status, res.stderr
    assert "Traceback" not in res.stderr
    assert res.stderr.count("\n") == 1 and res.stderr.startswith(f"{tool}: {line.format(tmp=tmp_path)}"), \
        res.stderr
    # A figure that could not be written is not left half-written.
    if "figs" in " ".join(argv) and (tmp_path / "figs").is_dir():
        assert all(p.stat().st_size > 1000 for p in (tmp_path / "figs").iterdir())
    # Nothing is written beside the -o folder ("../x" would have put xprofiles.png there).
    assert sorted(p.name for p in tmp_path.glob("x*")) == []


def test_a_reader_closing_the_pipe_mid_write_ends_the_summary_with_141_quietly(tmp_path: Path) -> None:
    """More than a pipe holds (64 KiB): the reader takes the first bytes and closes its end while
    the summary still writes. The shell's status of a program ended by SIGPIPE, and no message."""
    folders = []
    for k in range(90):
        folder = tmp_path / f"run{k}"
        folder.mkdir()
        for suffix in (".txt", ".log"):
            (folder / f"{STANDARD}{suffix}").symlink_to(REGRESSION / f"{STANDARD}{suffix}")
        folders.append(str(folder))
    proc = subprocess.Popen([sys.executable, str(TOOLS / "shf-summary"), "--json", *folders],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert proc.stdout is not None and proc.stderr is not None
    assert proc.stdout.read(100).startswith(b"{")
    proc.stdout.close()
    err = proc.stderr.read().decode()
    assert proc.wait(timeout=300) == 141 and err == ""


def test_the_largest_dpi_draws_without_pillows_warning(monkeypatch: pytest.MonkeyPatch,
                                                       tmp_path: Path) -> None:
    """Pillow warns of pictures above MAX_IMAGE_PIXELS (89 million; a figure at --dpi 1200 is
    larger) and refuses those above twice that: the figures are our own, neither applies. Here
    the limit is lowered so that a small figure meets it, as a large one meets the real one."""
    import warnings

    from PIL import Image

    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 1000)
    fig = plots.plt.figure(figsize=(2, 2))
    fig.add_subplot().plot([0, 1], [0, 1])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        written = plots.write_figure(fig, tmp_path, "small", dpi=100, pdf=False)
    assert [p.name for p in written] == ["small.png"] and Image.MAX_IMAGE_PIXELS == 1000


def test_any_matplotlib_backend_named_in_the_environment_draws_files(tmp_path: Path) -> None:
    res = _tool("shf-plot", [str(RUN), "-o", str(tmp_path), "--only", "levels"],
                env={"MPLBACKEND": "nonsense"})
    assert res.returncode == 0 and res.stderr == ""
    assert sorted(p.name for p in tmp_path.iterdir()) == ["levels.pdf", "levels.png"]


# ---------------------------------------------------------------------------------------------
# Outcomes

STAMP = "{:<30}21:07:39 12/13"


def _profile_line(lines: list[str], row: int) -> int:
    """Index of profile row `row` (1-based) in the lines of a structure file."""
    first = next(i for i, ln in enumerate(lines) if ln.startswith("#      r [fm]")) + 1
    return first + row - 1


def _complete(folder: Path) -> Path:
    txt = write_structure(folder / "structure_16O_SLy4_Clmb-On__ndim04_b22_HO30_RK05.txt", "16O", 4, 9,
                          fermi(8, 2.6, 0.5), fermi(8, 2.6, 0.5), m=5)
    write_log(txt.with_suffix(".log"), [-120.0, -125.0], [-125.5, -125.6])
    return txt


def _normal_end(folder: Path) -> None:
    (folder / "stdout").write_text(STAMP.format("HOWF basis expansion start") + "\n"
                                   + STAMP.format("----Normal termination.----") + "\n")


def _stopped_with_asterisks(folder: Path) -> Path:
    txt = _complete(folder)
    txt.write_text("\n".join(txt.read_text().split("\n")[:24]) + "\n")
    txt.with_suffix(".log").write_text(
        "#           Ehf              Er               Etot\n"
        "   1   84897.98122288  ***************  ***************\n"
        "   2  466225.54278297  -91153.40237666  375072.14040632\n")
    (folder / "stdout").write_text(STAMP.format("HOWF basis expansion start") + "\n"
                                   + STAMP.format("RungeKutta integrate start") + "\n"
                                   " Newton does not converge.\n")
    return txt


def _nan_in_profile(folder: Path) -> Path:
    txt = _complete(folder)
    lines = txt.read_text().split("\n")
    k = _profile_line(lines, 5)
    lines[k] = lines[k][:14] + "NaN".rjust(15) + lines[k][29:]
    txt.write_text("\n".join(lines))
    _normal_end(folder)
    return txt


def _nan_energy(folder: Path) -> Path:
    txt = _complete(folder)
    lines = txt.read_text().split("\n")
    k = next(i for i, ln in enumerate(lines) if ln.startswith("# Egr ="))
    lines[k] = "# Egr =" + "NaN".rjust(14) + lines[k][21:]
    txt.write_text("\n".join(lines))
    _normal_end(folder)
    return txt


def _asterisks_at_a_normal_end(folder: Path) -> Path:
    txt = _complete(folder)
    lines = txt.read_text().split("\n")
    k = next(i for i, ln in enumerate(lines) if ln.startswith("# Egr ="))
    lines[k] = lines[k][:21] + "*" * 15 + lines[k][36:]
    txt.write_text("\n".join(lines))
    _normal_end(folder)
    return txt


def _asterisks_in_the_header(folder: Path) -> Path:
    """W0 = 1e6 does not fit the header's field; the run stopped in the Runge-Kutta stage."""
    txt = _stopped_with_asterisks(folder)
    lines = txt.read_text().split("\n")
    lines[8] = "#    0.834  -0.344  -1.000   1.354*********"
    txt.write_text("\n".join(lines))
    return txt


def _asterisks_in_the_header_at_a_normal_end(folder: Path) -> Path:
    txt = _complete(folder)
    lines = txt.read_text().split("\n")
    lines[8] = "#    0.834  -0.344  -1.000   1.354*********"
    txt.write_text("\n".join(lines))
    _normal_end(folder)
    return txt


def _without_log(folder: Path) -> Path:
    txt = _complete(folder)
    txt.with_suffix(".log").unlink()
    return txt


def _refused(folder: Path) -> Path:
    (folder / "stdout").write_text("")
    (folder / "stderr").write_text('Error: argument 4 (ndim) "abc": not an integer\n')
    return folder


def _cut_without_message(folder: Path) -> Path:
    txt = _complete(folder)
    lines = txt.read_text().split("\n")
    txt.write_text("\n".join(lines[:_profile_line(lines, 1)]) + "\n")
    (folder / "stdout").write_text(STAMP.format("HOWF basis expansion start") + "\n")
    return txt


def _cut_without_energy(folder: Path) -> Path:
    txt = _cut_without_message(folder)
    lines = txt.read_text().split("\n")
    txt.write_text("\n".join(lines[:next(i for i, ln in enumerate(lines) if ln.startswith("# Egr"))])
                   + "\n")
    return txt


def _no_density(folder: Path) -> Path:
    txt = _complete(folder)
    lines = txt.read_text().split("\n")
    for row in range(1, 182):
        k = _profile_line(lines, row)
        lines[k] = lines[k][:14] + "0.0000000E+00".rjust(15) + lines[k][29:]
    txt.write_text("\n".join(lines))
    return txt


# (id, files, outcome (a start), errors (starts, {f} is the file given))
OUTCOMES = [
    ("stopped, asterisks in its log", _stopped_with_asterisks, "Newton does not converge.", []),
    ("stopped, asterisks in its header", _asterisks_in_the_header, "Newton does not converge.", []),
    ("asterisks in the header at a normal end", _asterisks_in_the_header_at_a_normal_end,
     "not a number: {f}: line 9: W0 does not fit its field ('**')", []),
    ("NaN in the profile", _nan_in_profile,
     "not a number: {f}: line 48: rho_p in profile row 5 is not finite: 'NaN'", []),
    ("NaN energy", _nan_energy, "not a number: {f}: line 41: E_HF is not finite: 'NaN'", []),
    ("asterisks at a normal end", _asterisks_at_a_normal_end,
     "not a number: {f}: line 41: E_R does not fit its field ('**')", []),
    ("no log", _without_log, "ok", ["{f}: no log file structure_16O_SLy4_Clmb-On__ndim04_b22_HO30_RK05.log "
                                    "beside it"]),
    ("refused, message on standard error", _refused, 'Error: argument 4 (ndim) "abc": not an integer', []),
    ("cut, no message, no profile", _cut_without_message,
     "incomplete: {f}: line 44: file ends here; expected profile row 1 of 181 (the run stopped early "
     "or the file is truncated) (no profile; its saved output holds no stop message)",
     ["{f}: line 44: file ends here; expected profile row 1 of 181"]),
    ("cut, no message, no energy line", _cut_without_energy,
     "incomplete: {f}: line 41: file ends here; expected the energy line '# Egr = ...' (the run "
     "stopped early or the file is truncated) (no energy line, no profile; its saved output holds no "
     "stop message)", ["{f}: line 41: file ends here; expected the energy line"]),
    ("no density", _no_density, "{f}: the proton density of the profile integrates to zero", []),
]


@pytest.mark.parametrize("name,make,outcome,errors", OUTCOMES, ids=[c[0] for c in OUTCOMES])
def test_outcome_says_what_happened(tmp_path: Path, name: str, make: Callable[[Path], Path],
                                    outcome: str, errors: list[str]) -> None:
    given = make(tmp_path)
    (run,) = find_runs([given])
    row, errs = summarize(run)
    f = run.structure
    assert row["outcome"].startswith(outcome.format(f=f)), row["outcome"]
    assert len(errs) == len(errors) and all(e.startswith(w.format(f=f)) for e, w in zip(errs, errors)), errs
    if row["outcome"] != "ok":
        assert row["r_ch"] is None and row["E_minus_exp"] is None
    # Whatever the run left, the JSON is strict: no NaN, no Infinity.
    res = _tool("shf-summary", ["--json", str(given)])
    assert "Traceback" not in res.stderr and res.returncode == (1 if errors else 0), res.stderr
    json.loads(res.stdout, parse_constant=lambda c: pytest.fail(f"JSON holds {c}"))


def test_json_never_holds_nan_or_infinity() -> None:
    rows = [{"E": float("nan"), "r_p": float("inf"), "r_n": -float("inf"), "Z": 8, "outcome": "x"}]
    for units in (False, True):
        doc = json.loads(format_json(rows, ["E", "r_p", "r_n", "Z", "outcome"], units=units),
                         parse_constant=lambda c: pytest.fail(f"JSON holds {c}"))
        listed = doc["rows"] if units else doc
        assert listed == [{"E": None, "r_p": None, "r_n": None, "Z": 8, "outcome": "x"}]


def test_run_blown_up_at_b_0_3_is_reported_by_its_stop_message(tmp_path: Path) -> None:
    """Kilvo SLy4 1 1 8 0.3 2 2 stops with status 3 and a log holding asterisks."""
    exe = os.environ.get("SHF_KILVO_EXE")
    if not exe:
        pytest.skip("SHF_KILVO_EXE is not set (ctest sets it to the built program)")
    with open(tmp_path / "stdout", "w") as out, open(tmp_path / "stderr", "w") as err:
        status = subprocess.run([exe, "SLy4", "1", "1", "8", "0.3", "2", "2"], cwd=tmp_path, stdout=out,
                                stderr=err, timeout=300).returncode
    assert status == 3 and "*" in next(tmp_path.glob("*.log")).read_text()
    res = _tool("shf-summary", ["--csv", "--fields", "nucleus,outcome", str(tmp_path)])
    assert res.returncode == 0 and res.stderr == "", res.stderr
    assert res.stdout.split("\n")[1] == "Kilvo,Newton does not converge."


# ---------------------------------------------------------------------------------------------
# The suite itself

def test_pytests_own_folders_are_this_sessions(tmp_path_factory: pytest.TempPathFactory) -> None:
    """pytest's folders (tmp_path_factory) lie in a folder of the session, which goes at its end,
    not in pytest-of-<user> of the system's temporary folder, which pytest keeps."""
    base = tmp_path_factory.getbasetemp()
    assert "pytest-of-" not in str(base) and base.name.startswith("shfresults-pytest-"), base
    (tmp_path_factory.mktemp("kept") / "file").write_text("x\n")


def test_the_suite_leaves_nothing_in_the_system_temporary_folder(tmp_path: Path) -> None:
    system_tmp = tmp_path / "tmp"
    system_tmp.mkdir()
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                           str(Path(__file__)), "-k", "test_pytests_own_folders_are_this_sessions"],
                          capture_output=True, text=True, timeout=300,
                          env={**os.environ, "TMPDIR": str(system_tmp), "PYTHONDONTWRITEBYTECODE": "1"})
    assert done.returncode == 0 and "1 passed" in done.stdout, done.stdout + done.stderr
    assert sorted(p.name for p in system_tmp.iterdir()) == []
