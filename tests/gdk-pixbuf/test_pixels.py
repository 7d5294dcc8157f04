"""The loader's pixels: every sample and generated page (each layout the
filter reads, DCX pages, odd widths), whole from a file and through a
PixbufLoader fed in pieces, equal pcxconv's PNG of the page, and the
loader's updates cover every row."""

from __future__ import annotations

import os

import pytest

import pcxmake
from pixbuf_host import LAYOUTS, rgb_of, same
from programs import samples_folder

GENERATED_DCX = [LAYOUTS[0], LAYOUTS[8], LAYOUTS[11], LAYOUTS[4]]


def pages():
    """(source, page or None for a single page) of every sample and generated file."""
    found = []
    for name in sorted(os.listdir(samples_folder())):
        found += [(name, page) for page in (1, 2, 3)] if name.endswith(".dcx") else [(name, None)]
    found += [(name, None) for name, *_ in LAYOUTS]
    return found + [("generated.dcx", page) for page in range(1, len(GENERATED_DCX) + 1)]


@pytest.fixture(scope="module")
def files(host, samples):
    """Each source's path by its name."""
    paths = {name: os.path.join(samples, name) for name in os.listdir(samples)}
    for number, (name, width, height, bits, planes, version) in enumerate(LAYOUTS):
        paths[name] = host.write(name + ".pcx", pcxmake.random_page(width, height, bits, planes, version,
                                                                    seed=number))
    dcx = [pcxmake.random_page(*layout[1:], seed=50 + i) for i, layout in enumerate(GENERATED_DCX)]
    paths["generated.dcx"] = host.write("generated.dcx", pcxmake.make_dcx(dcx, slots=pcxmake.DCX_SLOTS))
    return paths


@pytest.mark.parametrize("name,page", pages(), ids=[name if page is None else "%s page %d" % (name, page)
                                                    for name, page in pages()])
def test_pixels(name, page, host, files):
    path = files[name]
    what = name if page is None else "%s page %d" % (name, page)
    with open(path, "rb") as f:
        data = f.read()
    expected = host.reference(path, page)
    same(expected, rgb_of(host.load_file(path, page)), what + " (new_from_file)")
    for piece in (1, 7, 4096) if len(data) < 40000 else (509, 65536):
        pixbuf, announced = host.load_pieces(data, piece, page)
        same(expected, rgb_of(pixbuf), "%s (PixbufLoader, pieces of %d)" % (what, piece))
        rows = sorted((y, y + h) for (x, y, w, h) in announced if x == 0 and w == expected[0])
        covered = 0
        for start, end in rows:
            if start != covered:
                break
            covered = end
        assert covered == expected[1], "%s: the updates cover rows 0 to %d of %d" % (what, covered, expected[1])
