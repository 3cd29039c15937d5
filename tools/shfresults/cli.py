"""The command-line programs shf-summary and shf-plot (installed as console scripts; the files
tools/shf-summary and tools/shf-plot of a checkout call the same functions)."""

from __future__ import annotations

import argparse
import os
import sys
from pathlib import Path
from typing import Callable, NoReturn, Optional

from .reader import ResultFileError, read_log, read_structure
from .summary import (SUMMARY_FIELDS, find_runs, format_csv, format_json, format_text,
                      format_units, summarize, summary_rows)

PER_RUN_FIGURES = ("profiles", "levels", "convergence")
ACROSS_NUCLEI_FIGURES = ("binding_per_nucleon", "energy_minus_experiment", "charge_radii",
                         "neutron_skin", "levels_near_last_occupied")
DPI_RANGE = (10, 1200)


class _Parser(argparse.ArgumentParser):
    """An argument parser whose errors take one line: what is wrong, and where the usage is."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message} (usage: {self.prog} --help)\n")


def _guarded(prog: str, main: Callable[[Optional[list[str]]], int],
             argv: Optional[list[str]]) -> int:
    """Run main; any failure it did not report itself becomes one line on standard error."""
    try:
        return main(argv)
    except KeyboardInterrupt:
        print(f"{prog}: interrupted", file=sys.stderr)
        return 130
    except OSError as e:
        where = f"{e.filename}: " if e.filename else ""
        print(f"{prog}: {where}{e.strerror or e}", file=sys.stderr)
        return 1
    except Exception as e:  # noqa: BLE001 - a tool of the command line reports, never dumps
        print(f"{prog}: {type(e).__name__}: {e}", file=sys.stderr)
        return 1


#: Exit status of a program whose reader closed the pipe before it had all the output (a shell's
#: status of a process ended by SIGPIPE, 128 + 13), as `shf-summary ... | head -1` expects.
BROKEN_PIPE_STATUS = 141


def _write_stdout(prog: str, text: str) -> int:
    """Write text to standard output, all of it or an error: 0 when written; 141, quietly, when
    the reader closed the pipe; 1 with one line on standard error for any other failure (closed,
    full disk). The bytes go to the descriptor in a loop of writes: a write that a closing reader
    cuts short is not taken for a complete one."""
    if sys.stdout is None:
        print(f"{prog}: standard output is closed", file=sys.stderr)
        return 1
    try:
        sys.stdout.flush()
        data = text.encode(sys.stdout.encoding or "utf-8", errors="replace")
        fd = sys.stdout.fileno()
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
    except BrokenPipeError:
        status, reason = BROKEN_PIPE_STATUS, None
    except (OSError, ValueError) as e:
        status = 1
        reason = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
    else:
        return 0
    if reason is not None:
        print(f"{prog}: cannot write to standard output: {reason}", file=sys.stderr)
    try:  # nothing more can reach it; keep the interpreter's final flush quiet
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, sys.stdout.fileno())
        os.close(fd)
    except (OSError, ValueError):
        pass
    return status


def _masses_option(p: argparse.ArgumentParser) -> None:
    p.add_argument("--masses", metavar="FILE", default=None,
                   help="mass table to compare with, in the format of the atomic mass evaluation's "
                   "mass file (mass.mas20); default $SHF_MASSES, else data/ame2020-mass.mas20")


def _use_masses(p: argparse.ArgumentParser, path: Optional[str]) -> None:
    """Compare with the mass table given (or the default), read now: a table that cannot be read
    is refused in one line before any run is read."""
    from .experiment import read_experiment, use_masses

    use_masses(path)
    try:
        read_experiment()
    except ResultFileError as e:
        p.exit(2, f"{p.prog}: {e}\n")


# ---------------------------------------------------------------------------------------------
# shf-summary


def _summary(argv: Optional[list[str]]) -> int:
    p = _Parser(
        prog="shf-summary",
        description="Summarise runs of the Skyrme-Hartree-Fock programs: one row per run with "
        "E, E/A, point rms radii of protons, neutrons and matter, charge radius, neutron skin, "
        "last occupied levels, the change of E over the last iteration and the largest change "
        "over the last five of each stage, the outcome, and the measured binding energy and "
        "charge radius of the nucleus (the AME2020 mass table and the charge radii of Angeli and "
        "Marinova, data/) with the differences from them, and the separation energies and "
        "odd-even staggering from runs of neighbouring nuclei with their measured values.",
        epilog="FILE: a structure file (<stem>.txt), its log (<stem>.log), a saved standard "
        "output (<stem>.stdout, <stem>.out, 'stdout') or standard error (<stem>.stderr, "
        "<stem>.err, 'stderr'), or a folder (its structure_*.txt). The other files of a run are "
        "found beside the one given. Exit status 1 when any file cannot be read, a run has no "
        "log or no stop message, or there is nothing to summarise (reported on standard error "
        "after the table of the others).")
    p.add_argument("files", metavar="FILE", nargs="*", help="files or folders of runs")
    fmt = p.add_mutually_exclusive_group()
    fmt.add_argument("--csv", action="store_true", help="write CSV instead of the text table")
    fmt.add_argument("--json", action="store_true",
                     help='write JSON: {"units": {field: unit}, "rows": [{field: value}, ...]}')
    p.add_argument("-o", "--output", metavar="OUT", help="write to OUT instead of standard output")
    p.add_argument("--fields", metavar="LIST",
                   help="comma-separated fields to show, e.g. nucleus,force,E,r_p,r_n (default: all: "
                   + ",".join(SUMMARY_FIELDS) + ")")
    p.add_argument("--units", action="store_true",
                   help="print every field (or those of --fields) with its unit and meaning, "
                   "and nothing else")
    _masses_option(p)
    args = p.parse_args(argv)
    _use_masses(p, args.masses)
    fields = list(SUMMARY_FIELDS)
    if args.fields:
        fields = [f.strip() for f in args.fields.split(",")]
        unknown = [f for f in fields if f not in SUMMARY_FIELDS]
        if unknown:
            p.error(f"unknown field(s) in --fields: {', '.join(unknown)}")
    if args.units:
        return _write_stdout("shf-summary", format_units(fields))
    if not args.files:
        p.error("the following arguments are required: FILE")

    rows, errors = summary_rows(args.files)
    status = 1 if errors else 0
    if rows:
        text = (format_csv(rows, fields) if args.csv
                else format_json(rows, fields, units=True) if args.json
                else format_text(rows, fields))
        if args.output:
            try:
                with open(args.output, "w", encoding="utf-8") as out:
                    out.write(text)
            except OSError as e:
                print(f"shf-summary: {args.output}: cannot write: {e.strerror}", file=sys.stderr)
                return 1
        else:
            written = _write_stdout("shf-summary", text)
            if written != 0:
                return written
    for e in errors:
        print(f"shf-summary: {e}", file=sys.stderr)
    if not rows:
        if not errors:
            print("shf-summary: nothing to summarise (no runs found)", file=sys.stderr)
        return 1
    return status


def summary_main(argv: Optional[list[str]] = None) -> int:
    """shf-summary; argv defaults to the command line."""
    return _guarded("shf-summary", _summary, argv)


# ---------------------------------------------------------------------------------------------
# shf-plot


def _dpi(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if not DPI_RANGE[0] <= value <= DPI_RANGE[1]:
        raise argparse.ArgumentTypeError(f"{value} is outside {DPI_RANGE[0]}-{DPI_RANGE[1]}")
    return value


#: Figures along isotopic chains and over the chart (shfresults.chains).
CHAIN_FIGURES = ("chains_energy_minus_experiment", "chains_S2n", "chains_charge_radii",
                 "chart_energy_minus_experiment")


def _prefix(text: str) -> str:
    """A prefix of file names: no folder part, so that every figure lands in the -o folder."""
    if "/" in text or (os.altsep and os.altsep in text) or text in (".", ".."):
        raise argparse.ArgumentTypeError(f"{text!r} names a folder; the figures go to the -o folder "
                                         "(a prefix holds no '/')")
    return text


def _plot(argv: Optional[list[str]]) -> int:
    figures = PER_RUN_FIGURES + ACROSS_NUCLEI_FIGURES + CHAIN_FIGURES
    p = _Parser(
        prog="shf-plot",
        description="Plot runs of the Skyrme-Hartree-Fock programs. Writes DIR/[PREFIX]profiles "
        "(densities, central potentials, spin-orbit form factors, effective masses against r), "
        "DIR/[PREFIX]levels (bound levels of both kinds by partial wave) and "
        "DIR/[PREFIX]convergence (|change of E| per iteration of both stages), each as .png "
        "and .pdf; several runs go on one figure each, for comparison. Runs of two or more "
        "nuclei also give the figures across nuclei: binding_per_nucleon (B/A against A with "
        "the measured values), energy_minus_experiment (E - E_exp against A), charge_radii "
        "(r_ch against A with the measured values and their error bars), neutron_skin "
        "(r_n - r_p against (N - Z)/A) and levels_near_last_occupied; along isotopic chains "
        "chains_energy_minus_experiment (E - E_exp against N, a line per element), chains_S2n "
        "(S2n against N with the measured values), chains_charge_radii (r_ch against A), and "
        "over two or more elements chart_energy_minus_experiment (Z against N coloured by "
        "E - E_exp).",
        epilog="FILE: a structure file (<stem>.txt), its log (<stem>.log) or a folder (its "
        "structure_*.txt); the other file of a run is found beside the one given. Exit status 1 "
        "when any file cannot be read (the figures of the others are still written) or a "
        "figure cannot be written.")
    p.add_argument("files", metavar="FILE", nargs="+", help="files or folders of runs")
    p.add_argument("-o", "--output", metavar="DIR", required=True, help="folder for the figures")
    p.add_argument("--prefix", type=_prefix, default="",
                   help="text put before each figure's file name (no '/')")
    p.add_argument("--only", choices=figures, action="append", metavar="FIGURE",
                   help="write only this figure (may be repeated): " + ", ".join(figures))
    p.add_argument("--dpi", type=_dpi, default=100,
                   help=f"resolution of the PNG files, {DPI_RANGE[0]}-{DPI_RANGE[1]} (default 100)")
    _masses_option(p)
    args = p.parse_args(argv)
    _use_masses(p, args.masses)

    errors: list[str] = []
    structures, logs = [], []
    runs = find_runs(args.files)
    for run in runs:
        try:
            if run.structure is not None:
                structures.append(read_structure(run.structure))
            if run.log is not None:
                logs.append((read_log(run.log), run))
            elif run.structure is not None:
                log_name = run.structure.with_suffix(".log").name
                errors.append(f"{run.structure}: no log file {log_name} beside it")
        except ResultFileError as e:
            errors.append(str(e))

    out = Path(args.output)
    try:
        out.mkdir(parents=True, exist_ok=True)
    except OSError as e:
        print(f"shf-plot: {out}: cannot create the folder: {e.strerror}", file=sys.stderr)
        return 1

    from . import plots  # matplotlib loads only when there is something to draw

    wanted = args.only or list(figures)
    written: list[Path] = []
    try:
        if structures:
            labels = plots.run_labels(structures)
            if "profiles" in wanted:
                written += plots.write_figure(plots.plot_profiles(structures, labels), out,
                                              args.prefix + "profiles", args.dpi)
            if "levels" in wanted:
                written += plots.write_figure(plots.plot_levels(structures, labels), out,
                                              args.prefix + "levels", args.dpi)
        if logs and "convergence" in wanted:
            labeled = {str(s.path): lab for s, lab in zip(structures, plots.run_labels(structures))} \
                if structures else {}
            names = [labeled.get(str(run.structure), Path(log.path).stem) for log, run in logs]
            written += plots.write_figure(plots.plot_convergence([lg for lg, _ in logs], names),
                                          out, args.prefix + "convergence", args.dpi)
        if len({s.nucleus for s in structures}) >= 2 and set(wanted) & set(ACROSS_NUCLEI_FIGURES):
            rows = [summarize(run)[0] for run in runs if run.structure is not None]
            by_file = {s.path: s for s in structures}
            for name in ACROSS_NUCLEI_FIGURES:
                if name in wanted:
                    fig = plots.ACROSS_NUCLEI_MAKERS[name](rows, by_file)
                    if fig is not None:
                        written += plots.write_figure(fig, out, args.prefix + name, args.dpi)
            written += _chain_figures(rows, wanted, out, args.prefix, args.dpi)
    except OSError as e:
        for msg in errors:
            print(f"shf-plot: {msg}", file=sys.stderr)
        where = e.filename if e.filename else out
        print(f"shf-plot: {where}: cannot write the figure: {e.strerror or e}", file=sys.stderr)
        return 1
    for msg in errors:
        print(f"shf-plot: {msg}", file=sys.stderr)
    if not written and not errors:
        print("shf-plot: nothing to plot", file=sys.stderr)
        return 1
    return 1 if errors else 0


def _chain_figures(rows: list[dict], wanted: list[str], out: Path, prefix: str,
                   dpi: int) -> list[Path]:
    """The figures along chains and over the chart that the rows have something for (the
    separation energies from runs of the same settings among them)."""
    from . import chains, plots
    from .derived import add_derived

    if not set(wanted) & set(CHAIN_FIGURES):
        return []
    add_derived(rows)
    written: list[Path] = []
    for name in CHAIN_FIGURES:
        if name in wanted:
            fig = chains.CHAIN_MAKERS[name](rows)
            if fig is not None:
                written += plots.write_figure(fig, out, prefix + name, dpi)
    return written


def plot_main(argv: Optional[list[str]] = None) -> int:
    """shf-plot; argv defaults to the command line."""
    return _guarded("shf-plot", _plot, argv)
