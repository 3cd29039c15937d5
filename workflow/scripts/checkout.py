"""The result tools of this checkout (tools/shfresults): the one place where the workflow finds
them. The workflow reads and writes results with the same functions as shf-summary and shf-plot,
from the same checkout as the workflow itself."""

import sys
from pathlib import Path

TOOLS = Path(__file__).resolve().parents[2] / "tools"
if str(TOOLS) not in sys.path:
    sys.path.insert(0, str(TOOLS))

import shfresults  # noqa: E402

__all__ = ["TOOLS", "shfresults"]
