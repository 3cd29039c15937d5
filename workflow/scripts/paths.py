"""Paths that a shell would split or interpret."""

from __future__ import annotations

import ast
import re
from typing import Iterable, Optional

# What a POSIX shell takes as it is in an unquoted word: letters and digits (of any script), and
# _ @ % + = : , . / - (the characters shlex.quote leaves unquoted). Everything else either splits
# the word (blanks), ends the command (; & |, newline), redirects (< >), substitutes ($ `), quotes
# (' " \), expands (* ? [ ] { } ~ !) or starts a comment (#).
_SAFE = re.compile(r"[\w@%+=:,./-]+")


def unsafe_for_shell(paths: Iterable[tuple[str, str]]) -> Optional[str]:
    """One line naming the first path (given as (description, path)) that holds a character the
    shell would split or interpret, and the character; None when every path is a plain word."""
    for what, path in paths:
        if path and not _SAFE.fullmatch(path):
            bad = next(c for c in path if not _SAFE.fullmatch(c))
            return (f"{what} {path!r} holds {bad!r}, which a shell would split or interpret, and "
                    "Snakemake 7.21 passes it to Slurm through a shell without quoting it: use "
                    "letters, digits and _ @ % + = : , . / - only")
    return None


def resources(args: Iterable[str]) -> list[tuple[str, str]]:
    """(name, text) of Snakemake resource settings "name=value", the value as the text it stands
    for (a quoted Python string, or a bare word that Snakemake takes as text)."""
    found = []
    for arg in args:
        name, _, value = arg.partition("=")
        try:
            literal = ast.literal_eval(value)
        except (ValueError, SyntaxError):
            literal = value
        found.append((name, str(literal)))
    return found
