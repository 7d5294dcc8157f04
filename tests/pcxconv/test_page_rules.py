"""pcxconv and the rules every host applies to a page: a cut 256-colour page
written with --partial in the header's colours, with the warning a complete
page without its table gets; whole dots per inch in PNG's pHYs and --info's
JSON; a DCX directory without an end."""

from __future__ import annotations

import json
import os
import struct

import numpy as np
import pytest

import pcxmake
from checks import read_bytes, read_pnm

WARNING = "no 256-colour table (the file may be cut short); colours from the header"


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as out:
        out.write(data)
    return path


def test_partial_cut_256_colour_page_has_the_header_colours(convert, messages, work):
    width, height = 24, 12
    picture = (np.arange(width * height).reshape(height, width) % 16).astype(np.uint8)
    palette = pcxmake.sample_palette(256, seed=5)
    palette[16:] = 0
    data = pcxmake.make_pcx(picture, 8, 1, 5, palette)
    cut = data[:128 + (len(data) - 769 - 128) * 3 // 5]
    lines = pcxmake.rle_lines(cut, pcxmake.even_line_bytes(width, 8))
    assert 0 < lines < height
    path = write(work, "cut256.pcx", cut)
    target = os.path.join(work, "x.ppm")
    result = convert("--partial", path, target)
    assert (result.returncode, result.stderr.decode()) == (1, (
        "pcxconv: {0}: {1}\n"
        "pcxconv: {0}: {2} Rows {3} to {4} of {4} are black (--partial)\n").format(
            path, WARNING, messages["ERR_EOF"], lines + 1, height))
    image = read_pnm(read_bytes(target))
    expected = np.zeros((height, width, 3), np.uint8)
    expected[:lines] = palette[picture[:lines]]
    assert (image.width, image.height) == (width, height)
    assert image.data == expected.tobytes()


def png_resolution(path):
    data = read_bytes(path)
    at = data.index(b"pHYs")
    return struct.unpack(">IIB", data[at + 4:at + 13])


# (dpi in the header, PNG's pHYs, --info's JSON dpi)
RESOLUTIONS = [
    ((100, 204), (3937, 8031, 1), [100, 204]),
    ((72, 300), (2835, 11811, 1), [72, 300]),
    ((-1, -300), None, [0, 0]),
]


@pytest.mark.parametrize("dpi,phys,shown", RESOLUTIONS, ids=[str(case[0]) for case in RESOLUTIONS])
def test_whole_dots_per_inch(dpi, phys, shown, convert, work):
    picture = pcxmake.sample_picture(20, 6, 8, 3)
    path = write(work, "dpi.pcx", pcxmake.make_pcx(picture, 8, 3, 5, dpi=dpi))
    target = os.path.join(work, "x.png")
    assert convert(path, target).returncode == 0
    if phys is None:
        assert b"pHYs" not in read_bytes(target)
    else:
        assert png_resolution(target) == phys
    result = convert("--info", "--json", path)
    assert result.returncode == 0
    assert json.loads(result.stdout)[0]["dpi"] == shown


def test_dcx_directory_without_an_end_warns(convert, work):
    # 1024 entries and no 0 after them, every one naming the same page.
    page = pcxmake.make_pcx(pcxmake.sample_picture(8, 2, 1, 1), 1, 1, 5)
    start = 4 + 4 * 1024
    data = struct.pack("<I1024I", pcxmake.DCX_IDENTIFIER, *([start] * 1024)) + page
    path = write(work, "endless.dcx", data)
    warning = ("the DCX directory does not end within its 1024 entries; pages after the 1024th "
               "are not read")
    result = convert("--info", "--pages", "1-2", path)
    assert (result.returncode, result.stderr.decode()) == (0, "pcxconv: %s: %s\n" % (path, warning))
    assert len(result.stdout.decode().splitlines()) == 2
    # Converting, it goes with the last page read, the page it speaks of.
    result = convert("-p", "1024", path, os.path.join(work, "x.pbm"))
    assert (result.returncode, result.stderr.decode()) == (
        0, "pcxconv: %s: page 1024: %s\n" % (path, warning))
    result = convert("--strict", "-p", "1024", path, os.path.join(work, "y.pbm"))
    assert (result.returncode, result.stderr.decode()) == (
        1, "pcxconv: %s: page 1024: %s (--strict)\n" % (path, warning))
