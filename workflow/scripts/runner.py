"""Running grid points: each in its own folder, arguments passed one by one, outcome recorded.

A run that ends with a message (" Newton does not converge.", a refused argument) or a non-zero
exit status is an outcome of its point, recorded like a normal end; only a failure to record
(the folder cannot be written, the program is missing) is an error of the workflow.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Any, Optional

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


def _clear(folder: Path) -> None:
    """Empty the point's folder: what an interrupted or older run left must not be read."""
    folder.mkdir(parents=True, exist_ok=True)
    for entry in folder.iterdir():
        if entry.is_dir() and not entry.is_symlink():
            shutil.rmtree(entry)
        else:
            entry.unlink()


def run_point(program: Path, point: Point, folder: Path, threads: int = 1,
              timeout: Optional[float] = None) -> dict[str, Any]:
    """Run one point in `folder` (emptied first) and write its record last, so that a point
    without a record is one that has not finished."""
    _clear(folder)
    argv = [str(Path(program).resolve()), *point.arguments()]
    env = dict(os.environ, OMP_THREAD_LIMIT=str(threads), OMP_NUM_THREADS=str(threads))
    start = time.perf_counter()
    try:
        proc = subprocess.run(argv, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, errors="replace",
                              timeout=timeout, check=False)
        status: Optional[int] = proc.returncode
        stdout, stderr = proc.stdout, proc.stderr
    except subprocess.TimeoutExpired as e:
        status = None
        stdout = _text(e.stdout)
        stderr = _text(e.stderr)
    seconds = time.perf_counter() - start
    (folder / "stdout").write_text(stdout)
    (folder / "stderr").write_text(stderr)
    record: dict[str, Any] = {
        **point.as_dict(),
        "point": point.folder,
        "argv": [Path(program).name, *point.arguments()],
        "status": status,
        "run_outcome": run_message(stdout, stderr, status),
        "seconds": round(seconds, 6),
        "files": sorted(p.name for p in folder.iterdir()),
    }
    tmp = folder / (RECORD + ".part")
    tmp.write_text(json.dumps(record, indent=1) + "\n")
    tmp.replace(folder / RECORD)
    return record


def finished_record(program: Path, point: Point, folder: Path) -> Optional[dict[str, Any]]:
    """The record of a finished run of exactly this point by this build of the program, or
    None when the point has to run (no record, another grid value, a newer program)."""
    path = folder / RECORD
    try:
        record = json.loads(path.read_text())
        fresh = path.stat().st_mtime >= Path(program).stat().st_mtime
    except (OSError, ValueError):
        return None
    if not fresh or not isinstance(record, dict) or record.get("argv") != [Path(program).name, *point.arguments()]:
        return None
    return record


def run_block(program_folder: Path, points: list[Point], points_folder: Path, threads: int = 1,
              timeout: Optional[float] = None, side_by_side: int = 1) -> list[dict[str, Any]]:
    """Run the points of a block that have no finished record yet, `side_by_side` at a time
    (each on `threads` threads); returns the records in the order of the points."""
    def one(point: Point) -> dict[str, Any]:
        program = program_folder / point.nucleus
        folder = points_folder / point.folder
        record = finished_record(program, point, folder)
        if record is None:
            return {**run_point(program, point, folder, threads, timeout), "ran": True}
        return {**record, "ran": False}

    with ThreadPoolExecutor(max_workers=max(1, side_by_side)) as pool:
        return list(pool.map(one, points))


def _text(data: Any) -> str:
    if data is None:
        return ""
    return data.decode(errors="replace") if isinstance(data, bytes) else str(data)
