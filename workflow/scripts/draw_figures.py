"""Snakemake script of the rule `figures`: every figure of the grid's table."""

import json
from pathlib import Path

from figures import draw

job = snakemake  # noqa: F821  (the object Snakemake defines for a script)
draw(json.loads(Path(job.input[0]).read_text()), Path(job.output[0]), Path(job.params.tools))
