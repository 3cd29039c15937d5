"""Snakemake script of the rule `block`: the points of one block, then the block's list."""

import json
from pathlib import Path

from grid import Point
from runner import run_block

job = snakemake  # noqa: F821  (the object Snakemake defines for a script)
per_run = job.params.threads_per_run
records = run_block(Path(job.params.programs), [Point(**p) for p in job.params.points],
                    Path(job.params.points_folder), threads=per_run,
                    timeout=job.params.timeout, side_by_side=max(1, job.threads // per_run))
listing = [{"point": r["point"], "run_outcome": r["run_outcome"], "ran": r["ran"]} for r in records]
Path(job.output.listing).write_text(json.dumps(listing, indent=1) + "\n")
