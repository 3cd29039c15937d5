"""The result tools of this checkout (tools/shfresults): the one place where the workflow finds
them. The workflow reads and writes results with the same functions as shf-summary and shf-plot,
from the same checkout as the workflow itself.

`shfresults` (the package, with numpy) is imported when first used; `tool_module(name)` loads one
of its modules that need only the standard library (nuclides, ame) on its own, so that reading a
grid (every start of Snakemake) does not load numpy."""

from __future__ import annotations

import importlib.util
import sys
from pathlib import Path
from types import ModuleType
from typing import Any

TOOLS = Path(__file__).resolve().parents[2] / "tools"
if str(TOOLS) not in sys.path:
    sys.path.insert(0, str(TOOLS))


def tool_module(name: str) -> ModuleType:
    """tools/shfresults/<name>.py loaded by itself (a module without relative imports)."""
    key = f"_shfresults_{name}"
    if key not in sys.modules:
        spec = importlib.util.spec_from_file_location(key, TOOLS / "shfresults" / f"{name}.py")
        assert spec is not None and spec.loader is not None
        module = importlib.util.module_from_spec(spec)
        sys.modules[key] = module
        spec.loader.exec_module(module)
    return sys.modules[key]


def __getattr__(name: str) -> Any:
    if name == "shfresults":
        import shfresults

        return shfresults
    raise AttributeError(name)


__all__ = ["TOOLS", "shfresults", "tool_module"]
