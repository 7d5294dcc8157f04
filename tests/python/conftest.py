"""Fixtures of the package's tests: generated pages of every layout and a DCX
of them. The package under test is the one on PYTHONPATH (the build's
python/ folder), else the native build's (TSPCX_BUILD, default build/native);
without either the tests are skipped."""

from __future__ import annotations

import importlib.util
import os
import sys

import pytest

import pcxmake
from programs import missing, native_build
from reference import DPI


def find_package():
    """None when the package can be imported (put on the path for this process
    and for `python -m tspcx`), else why not."""
    if importlib.util.find_spec("tspcx") is not None:
        return None
    folder = os.path.join(native_build(), "python")
    if not os.path.isdir(os.path.join(folder, "tspcx")):
        return "the tspcx package is not built: no %s (set PYTHONPATH or TSPCX_BUILD)" % folder
    sys.path.insert(0, folder)
    os.environ["PYTHONPATH"] = os.pathsep.join(p for p in (folder, os.environ.get("PYTHONPATH")) if p)
    return None


PACKAGE_MISSING = find_package()


class PackageMissing(pytest.Module):
    """A test module that cannot be imported without the package: skipped, and says why."""

    def collect(self):
        missing(PACKAGE_MISSING)


def pytest_pycollect_makemodule(module_path, parent):
    if PACKAGE_MISSING:
        return PackageMissing.from_parent(parent, path=module_path)
    return None


class Generated:
    """A generated page: its file and what it must decode to."""

    def __init__(self, folder, layout, width, height, seed):
        bits, planes, version = layout
        self.layout = layout
        self.picture = pcxmake.sample_picture(width, height, bits, planes, seed)
        self.colours = pcxmake.sample_palette(256, seed + 1)
        self.data = pcxmake.make_pcx(self.picture, bits, planes, version, self.colours, dpi=DPI)
        self.path = os.path.join(str(folder), f"{pcxmake.layout_name(*layout)}-{width}.pcx")
        with open(self.path, "wb") as out:
            out.write(self.data)
        self.pixels = pcxmake.expected_pixels(self.picture, bits, planes)
        self.palette = pcxmake.expected_palette(bits, planes, version, self.colours)


@pytest.fixture(scope="session")
def generated(tmp_path_factory):
    """Every layout at an odd width, and at a width that fills whole bytes."""
    folder = tmp_path_factory.mktemp("generated")
    pages = []
    for index, layout in enumerate(pcxmake.LAYOUTS):
        for width, height in ((37, 23), (64, 9)):
            pages.append(Generated(folder, layout, width, height, index))
    return pages


@pytest.fixture(scope="session")
def mixed_dcx(tmp_path_factory, generated):
    """A DCX container of one page of every layout."""
    path = str(tmp_path_factory.mktemp("dcx") / "mixed.dcx")
    chosen = [g for g in generated if g.picture.shape[1] == 37]
    with open(path, "wb") as out:
        out.write(pcxmake.make_dcx([g.data for g in chosen]))
    return path, chosen
