"""pcxconv --info: a line per page of each file, in the order given."""

from __future__ import annotations

import os

import pytest

DCX_LINES = [
    "{dcx}: page 1/3: version 3, 1 bit x 4 planes, 96 x 64, DIB 4-bit, 16 colours, 3776 bytes\n",
    "{dcx}: page 2/3: version 5, 8 bits x 1 plane, 128 x 64, DIB 8-bit, 256 colours, 11137 bytes\n",
    "{dcx}: page 3/3: version 5, 1 bit x 1 plane, 80 x 40, DIB 1-bit, 2 colours, 702 bytes\n",
]
PLANES_LINE = "{planes}: version 5, 1 bit x 4 planes, 160 x 100, DIB 4-bit, 16 colours, 9280 bytes\n"
TRUECOLOR_LINE = "{truecolor}: version 5, 8 bits x 3 planes, 160 x 120, DIB 24-bit, no colour table, 43421 bytes\n"
# (case, arguments after --info, standard output), {dcx}, {planes} and
# {truecolor} standing for the samples pages.dcx, planes4.pcx and truecolor.pcx
INFO = [
    ("--info on a 3-page DCX", ["{dcx}"], "".join(DCX_LINES)),
    ("--info --page 2", ["--page", "2", "{dcx}"], DCX_LINES[1]),
    ("--info on a PCX", ["{planes}"], PLANES_LINE),
    ("--info over several files, in the order given", ["{truecolor}", "{dcx}", "{planes}"],
     TRUECOLOR_LINE + "".join(DCX_LINES) + PLANES_LINE),
]


@pytest.mark.parametrize("what,args,wanted", INFO, ids=[case[0] for case in INFO])
def test_info(what, args, wanted, samples, convert):
    names = {"dcx": os.path.join(samples, "pages.dcx"), "planes": os.path.join(samples, "planes4.pcx"),
             "truecolor": os.path.join(samples, "truecolor.pcx")}
    result = convert("--info", *[a.format(**names) for a in args])
    assert (result.returncode, result.stdout.decode(), result.stderr.decode()) == (0, wanted.format(**names), "")
