"""Fixtures of the package's tests: the samples, generated pages of every
layout, and pcxconv (PCXCONV) as the reference every page is compared with.
The package under test is the one on PYTHONPATH (the build's python/ folder)."""

from __future__ import annotations

import os
import subprocess
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.dirname(__file__))
import pcxmake  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLES = os.environ.get("TSPCX_SAMPLES", os.path.join(ROOT, "samples"))
SAMPLE_FILES = sorted(os.path.join(SAMPLES, name) for name in os.listdir(SAMPLES)
                      if name.endswith((".pcx", ".dcx")))
# The layouts the filter's mends change (2-bit single-plane pages, four 8-bit
# planes): the pictures the tests expect are the mended ones.
MENDED_LAYOUTS = {(2, 1, 5), (8, 4, 5)}
DPI = (150, 300)


def pcxconv_path() -> str:
    path = os.environ.get("PCXCONV")
    if not path:
        pytest.skip("PCXCONV is not set")
    return path


def pcxconv(*arguments, check=True) -> subprocess.CompletedProcess:
    return subprocess.run([pcxconv_path(), "-q", *arguments], capture_output=True, text=True,
                          check=check)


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


def reference_png(path: str, page: int, folder) -> str:
    """pcxconv's PNG of page `page` (from 0) of `path`."""
    output = os.path.join(str(folder), f"{os.path.basename(path)}-{page}.png")
    pcxconv("--page", str(page + 1), path, output)
    return output


def png_pixels(path: str):
    """A PNG as (indices or RGB, palette (n, 3) or None)."""
    from PIL import Image

    with Image.open(path) as picture:
        picture.load()
        if picture.mode == "P":
            colours = np.array(picture.getpalette(), np.uint8).reshape(-1, 3)
            return np.asarray(picture), colours
        return np.asarray(picture.convert("RGB")), None
