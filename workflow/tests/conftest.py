"""pytest's own temporary folders (tmp_path_factory) go to a folder of this session, removed at its
end, instead of pytest-of-<user> in the system's temporary folder, which pytest keeps."""

from __future__ import annotations

import shutil
import tempfile

import pytest

_OWN_BASETEMP = pytest.StashKey[str]()


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config: pytest.Config) -> None:
    """Before pytest's own configuration reads the option; --basetemp still chooses another."""
    if config.option.basetemp is None:
        folder = tempfile.mkdtemp(prefix="scan-pytest-")
        config.stash[_OWN_BASETEMP] = folder
        config.option.basetemp = folder


def pytest_unconfigure(config: pytest.Config) -> None:
    folder = config.stash.get(_OWN_BASETEMP, None)
    if folder is not None:
        shutil.rmtree(folder, ignore_errors=True)
