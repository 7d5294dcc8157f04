"""pcxconv on headers that describe more than their data holds: a
BytesPerLine too small for a line, bounds that describe no image."""

from __future__ import annotations

import os

import pytest

import pcxmake
from checks import read_output

# 640 x 480, 8 bits, whose BytesPerLine cannot hold a line: a few KB of runs
# that the filter would decode into a page of black.
BODY = bytes([0xC1, 0x00]) * 2000
HEADERS = {
    "zero": pcxmake.header(640, 480, 8, 1, 5, 0),
    "negative": pcxmake.header(640, 480, 8, 1, 5, 32768),
    "short": pcxmake.header(640, 480, 1, 1, 5, 79),
    "nothing": pcxmake.header(-25536, -25536, 8, 1, 5, 640),
}
# (case, header, options, exit status, message, files written)
CASES = [
    ("BytesPerLine 0 is refused", "zero", [], 1, "BytesPerLine 0 is too small for 640 pixels of 8 bits", []),
    ("BytesPerLine 32768 reads as negative and is refused", "negative", [], 1,
     "BytesPerLine -32768 is too small for 640 pixels of 8 bits", []),
    ("BytesPerLine one short of a 1-bit line is refused", "short", [], 1,
     "BytesPerLine 79 is too small for 640 pixels of 1 bit", []),
    # Version 5, 8 bits and no colour table after the data: the warning too.
    ("--lenient converts BytesPerLine 0 as the filter decodes it", "zero", ["--lenient"], 0,
     "no 256-colour table (the file may be cut short); colours from the header", ["x.bmp"]),
    ("a header whose bounds describe no image", "nothing", ["--lenient"], 1,
     "the page describes no image (Xmin 0, Xmax -25537, Ymin 0, Ymax -25537)", []),
]


@pytest.mark.parametrize("what,key,args,code,message,left", CASES, ids=[case[0] for case in CASES])
def test_header(what, key, args, code, message, left, convert, work, netpbm):
    path = os.path.join(work, "header-%s.pcx" % key)
    with open(path, "wb") as f:
        f.write(HEADERS[key] + BODY)
    out = os.path.join(work, "out")
    os.makedirs(out)
    result = convert(*args, path, os.path.join(out, "x.bmp"))
    expected = "pcxconv: %s: %s\n" % (path, message) if message else ""
    assert (result.returncode, result.stderr.decode()) == (code, expected)
    assert os.listdir(out) == left
    if left:
        image = read_output(os.path.join(out, "x.bmp"))
        assert (image.width, image.height) == (640, 480)
