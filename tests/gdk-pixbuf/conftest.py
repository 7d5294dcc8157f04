"""Fixtures of the gdk-pixbuf loader's tests: one host a process (the loader
registered, the MIME database built, python3-gi's gdk-pixbuf imported)."""

from __future__ import annotations

import importlib.util
import os

import pytest

from pixbuf_host import Host
from programs import SYSTEM_PYTHON, missing


@pytest.fixture(scope="session")
def host(session_work, pixbuf_loader, query_loaders, pcxconv, repo):
    if importlib.util.find_spec("gi") is None:
        missing("no python3-gi in this Python (run the tests with %s)" % SYSTEM_PYTHON)
    work = os.path.join(session_work, "pixbuf")
    os.makedirs(work)
    return Host(work, pixbuf_loader, query_loaders, pcxconv, os.path.join(repo, "hosts", "gdk-pixbuf"))
