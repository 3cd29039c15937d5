"""Snakemake script of the rule `table`: the grid's table as CSV and JSON."""

from pathlib import Path

from grid import Point
from table import collect, to_csv, to_json

job = snakemake  # noqa: F821  (the object Snakemake defines for a script)
rows = collect([Point(**p) for p in job.params.points], Path(job.params.points_folder),
               Path(job.params.summary))
Path(job.output.csv).write_text(to_csv(rows))
Path(job.output.json).write_text(to_json(rows))
