"""Where the Python tests find what they run: the repository, the built
programs (by the variables tests/conftest.py describes, else the usual build
folders), the system's Python, and the independent peers; and what a test
does when one is missing (skips, or fails under ctest)."""

from __future__ import annotations

import os

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SYSTEM_PYTHON = "/usr/bin/python3"  # the interpreter Debian's python3-pil and python3-gi belong to
# The peers by fixture name: their programs and the package that has them.
PEERS = {
    "netpbm": (["ppmtopcx", "pcxtoppm", "pngtopnm", "bmptopnm", "pamtopnm", "pnmfile"], "Debian: netpbm"),
    "imagemagick": (["convert"], "Debian: imagemagick"),
    "tiff_tools": (["tiffinfo", "tiffdump"], "Debian: libtiff-tools"),
}


def strict() -> bool:
    """Under ctest (TSPCX_TEST_STRICT=1) nothing may be missing."""
    return os.environ.get("TSPCX_TEST_STRICT") == "1"


def missing(reason: str):
    """Skips the test for want of a program or peer (fails it under ctest)."""
    if strict():
        pytest.fail(reason + " (TSPCX_TEST_STRICT=1)", pytrace=False)
    pytest.skip(reason)


def samples_folder() -> str:
    return os.path.abspath(os.environ.get("TSPCX_SAMPLES") or os.path.join(REPO, "samples"))


def native_build() -> str:
    return os.environ.get("TSPCX_BUILD") or os.path.join(REPO, "build", "native")


def built(variable: str, default: str, what: str) -> str:
    """The file `variable` names, or `default`; missing() when it is absent."""
    path = os.environ.get(variable) or default
    if not os.path.exists(path):
        missing("%s is not built: no %s (set %s or TSPCX_BUILD)" % (what, path, variable))
    return os.path.abspath(path)


def native_pcxconv_if_built():
    """The native pcxconv when there is one, for comparisons that are extra."""
    path = os.environ.get("PCXCONV") or os.path.join(native_build(), "bin", "pcxconv")
    return os.path.abspath(path) if os.path.exists(path) else None
