"""Running grid points: each in its own folder, arguments passed one by one, outcome recorded.

A run that ends with a message (" Newton does not converge.", a refused argument) or a non-zero
exit status is an outcome of its point, recorded like a normal end, and so is a run stopped at the
timeout. A run ended by a signal (Ctrl-C, a cancelled job, a crash) is not: its point gets no record
and runs again next time. Only a failure to record (the folder cannot be written, the program is
missing) is an error of the workflow.
"""

from __future__ import annotations

import contextlib
import heapq
import json
import os
import shutil
import signal
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Optional

from grid import Point

RECORD = "record.json"
NORMAL_END = "----Normal termination.----"
NOTICE = "Upper-end of integration is adjusted"


def run_message(stdout: str, stderr: str, status: Optional[int]) -> str:
    """'ok' for a normal end, else what ended the run: the program's message (the first line
    after its last progress stamp that is not a notice) whatever the exit status, or the exit
    status (and the last line on standard error) when it printed none."""
    if status is None:
        return "timeout"
    lines = [ln.strip() for ln in stdout.splitlines() if ln.strip()]
    if status == 0 and lines and lines[-1].startswith(NORMAL_END):
        return "ok"
    stamps = [i for i, ln in enumerate(lines) if _is_stamp(ln)]
    after = lines[stamps[-1] + 1:] if stamps else lines
    messages = [ln for ln in after if not ln.startswith(NOTICE)] or after
    if messages:
        return messages[0]
    errors = [ln.strip() for ln in stderr.splitlines() if ln.strip()]
    tail = f": {errors[-1]}" if errors else ""
    return f"exit status {status}{tail}"


def _is_stamp(line: str) -> bool:
    # Progress lines end in a time stamp "hh:mm:ss mm/dd".
    words = line.split()
    return len(words) >= 3 and len(words[-2]) == 8 and words[-2].count(":") == 2 and "/" in words[-1]


def signal_name(number: int) -> str:
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"signal {number}"


class Stop:
    """The interruption of a block: once `interrupt` is called (from a signal handler), no run
    starts any more and the running programs get the same signal."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._live: set[subprocess.Popen[bytes]] = set()
        self.signum: Optional[int] = None

    def interrupt(self, signum: int) -> None:
        with self._lock:
            self.signum = signum
            for proc in self._live:
                proc.send_signal(signum)  # does nothing for a program that has already ended

    def start(self, argv: list[str], **kwargs: Any) -> Optional[subprocess.Popen[bytes]]:
        """The started program, or None when the block is interrupted."""
        with self._lock:
            if self.signum is not None:
                return None
            proc = subprocess.Popen(argv, **kwargs)
            self._live.add(proc)
            return proc

    def forget(self, proc: subprocess.Popen[bytes]) -> None:
        with self._lock:
            self._live.discard(proc)


class _Watch:
    """One run under the watchdog: its deadline, and whether it was killed at it."""

    __slots__ = ("deadline", "proc", "fired", "done")

    def __init__(self, deadline: float, proc: subprocess.Popen[bytes]) -> None:
        self.deadline, self.proc, self.fired, self.done = deadline, proc, False, False

    def __lt__(self, other: "_Watch") -> bool:
        return self.deadline < other.deadline


class Watchdog:
    """Kills runs that pass their deadline: one thread for all runs, sleeping until the nearest
    deadline (started when first needed)."""

    def __init__(self) -> None:
        self._cond = threading.Condition()
        self._heap: list[_Watch] = []
        self._thread: Optional[threading.Thread] = None

    def watch(self, proc: subprocess.Popen[bytes], seconds: float) -> _Watch:
        w = _Watch(time.monotonic() + seconds, proc)
        with self._cond:
            heapq.heappush(self._heap, w)
            if self._thread is None:
                self._thread = threading.Thread(target=self._run, daemon=True)
                self._thread.start()
            self._cond.notify()
        return w

    def cancel(self, w: _Watch) -> None:
        with self._cond:
            w.done = True

    def _run(self) -> None:
        with self._cond:
            while True:
                while self._heap and self._heap[0].done:
                    heapq.heappop(self._heap)
                if not self._heap:
                    self._cond.wait()
                    continue
                left = self._heap[0].deadline - time.monotonic()
                if left > 0:
                    self._cond.wait(left)
                    continue
                w = heapq.heappop(self._heap)
                if w.proc.poll() is None:
                    w.fired = True
                    w.proc.kill()


WATCHDOG = Watchdog()


@dataclass
class Unfinished:
    """A point without a record: not started (the block was interrupted), or its run ended by a
    signal (`signum`)."""

    point: Point
    signum: Optional[int] = None


def _clear(folder: Path) -> None:
    """Empty the point's folder: what an interrupted or older run left must not be read."""
    folder.mkdir(parents=True, exist_ok=True)
    for entry in os.scandir(folder):
        if entry.is_dir(follow_symlinks=False):
            shutil.rmtree(entry.path)
        else:
            os.unlink(entry.path)


def write_atomically(path: Path, text: str) -> None:
    """Write `path` so that it exists only complete: a partial file is never under its name."""
    tmp = path.with_name(path.name + ".part")
    tmp.write_text(text)
    os.replace(tmp, path)


def run_point(program: Path, point: Point, folder: Path, threads: int = 1,
              timeout: Optional[float] = None, stop: Optional[Stop] = None,
              forces_file: Optional[str] = None,
              slots: Optional[threading.Semaphore] = None) -> dict[str, Any] | Unfinished:
    """Run one point in `folder` (emptied first) and write its record last (so that a point
    without a record is one that has not finished); a run ended by a signal gets no record.
    With `slots`, the program runs while it holds one of them: the preparation and the record
    happen outside, while other programs run."""
    stop = stop or Stop()
    _clear(folder)
    argv = [str(Path(program).resolve()), *point.arguments(forces_file)]
    env = dict(os.environ, OMP_THREAD_LIMIT=str(threads), OMP_NUM_THREADS=str(threads))
    with open(folder / "stdout", "wb") as out, open(folder / "stderr", "wb") as err, \
            (slots if slots is not None else contextlib.nullcontext()):
        start = time.perf_counter()
        proc = stop.start(argv, cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=out,
                          stderr=err)
        if proc is None:
            return Unfinished(point)
        # A blocking wait, the timeout kept by the watchdog (Popen.wait with a timeout polls,
        # sleeping up to 50 ms between looks, which leaves a processor idle after a short run).
        watch = WATCHDOG.watch(proc, timeout) if timeout is not None else None
        try:
            status: Optional[int] = proc.wait()
        finally:
            stop.forget(proc)
            if watch is not None:
                WATCHDOG.cancel(watch)
        if watch is not None and watch.fired and status == -signal.SIGKILL:
            status = None
        seconds = time.perf_counter() - start
    if status is not None and status < 0:
        return Unfinished(point, -status)
    stdout = (folder / "stdout").read_text(errors="replace")
    stderr = (folder / "stderr").read_text(errors="replace")
    record: dict[str, Any] = {
        **point.as_dict(),
        "point": point.folder,
        "argv": [Path(program).name, *point.arguments(forces_file)],
        "status": status,
        "run_outcome": run_message(stdout, stderr, status),
        "seconds": round(seconds, 6),
        "files": sorted(entry.name for entry in os.scandir(folder)),
    }
    write_atomically(folder / RECORD, json.dumps(record) + "\n")
    return record


def finished_record(program: Path, point: Point, folder: Path,
                    forces_file: Optional[str] = None) -> Optional[dict[str, Any]]:
    """The record of a finished run of exactly this point by this build of the program (and this
    version of the forces file), or None when the point has to run (no record, another grid
    value or forces file, a newer program or forces file)."""
    path = folder / RECORD
    try:
        record = json.loads(path.read_text())
        made = path.stat().st_mtime
        fresh = made >= Path(program).stat().st_mtime and (
            forces_file is None or made >= Path(forces_file).stat().st_mtime)
    except (OSError, ValueError):
        return None
    if not fresh or not isinstance(record, dict) or \
            record.get("argv") != [Path(program).name, *point.arguments(forces_file)]:
        return None
    return record


@dataclass
class BlockResult:
    """The records of the points that have one (in the order of the points) and the points
    left without one."""

    records: list[dict[str, Any]] = field(default_factory=list)
    unfinished: list[Unfinished] = field(default_factory=list)


def run_block(program_folder: Path, points: list[Point], points_folder: Path, threads: int = 1,
              timeout: Optional[float] = None, side_by_side: int = 1,
              stop: Optional[Stop] = None, forces_file: Optional[str] = None,
              on_record: Optional[Callable[[Point, Path, dict[str, Any]], None]] = None) -> BlockResult:
    """Run the points of a block that have no finished record yet, `side_by_side` at a time
    (each on `threads` threads; one more point is made ready, or recorded, meanwhile, so that a
    program starts as soon as another ends). Once `stop` is interrupted no point starts any more.
    `on_record(point, folder, record)` is called for every point with a record (new or found)
    as soon as it has it."""
    stop = stop or Stop()

    def one(point: Point) -> dict[str, Any] | Unfinished:
        if stop.signum is not None:
            return Unfinished(point)
        program = program_folder / point.program
        folder = points_folder / point.folder
        record = finished_record(program, point, folder, forces_file)
        if record is not None:
            done: dict[str, Any] | Unfinished = {**record, "ran": False}
        else:
            done = run_point(program, point, folder, threads, timeout, stop, forces_file, slots)
            done = done if isinstance(done, Unfinished) else {**done, "ran": True}
        if on_record is not None and not isinstance(done, Unfinished):
            on_record(point, folder, done)
        return done

    slots = threading.Semaphore(max(1, side_by_side))
    result = BlockResult()
    with ThreadPoolExecutor(max_workers=max(1, side_by_side) + 1) as pool:
        for done in pool.map(one, points):
            if isinstance(done, Unfinished):
                result.unfinished.append(done)
            else:
                result.records.append(done)
    return result
