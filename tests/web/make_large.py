#!/usr/bin/env python3
"""Writes the viewer's large files into DIRECTORY, through the tests' PCX/DCX
writer (tests/support/pcxmake.py): archive100.dcx, 100 fax pages (1 bit,
1728 x 2200 at 200 dpi, page N with a black band at rows 20N to 20N + 19),
and huge.pcx, one 1-bit page of 20000 x 20000 at 300 dpi in black and white
squares of 1024 pixels (the square at (x, y) is colour index
((x >> 10) ^ (y >> 10)) & 1). Both are small files: their lines repeat and
are encoded once each.

usage: make_large.py DIRECTORY
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pcxmake  # noqa: E402

MONO_COLORMAP = bytes((0, 0, 0, 255, 255, 255))  # index 0 black, 1 white


def mono_page(width, height, line_of_row, dpi):
    """A 1-bit page whose row y holds the bytes line_of_row(y)."""
    line_bytes = pcxmake.even_line_bytes(width, 1)
    encoded = {}
    data = bytearray(pcxmake.header(width, height, 1, 1, 5, line_bytes, MONO_COLORMAP, dpi))
    for y in range(height):
        line = line_of_row(y)
        if line not in encoded:
            encoded[line] = pcxmake.encode_line(line)
        data += encoded[line]
    return bytes(data)


def fax_page(number):
    white, black = b"\xff" * 216, b"\x00" * 216
    return mono_page(1728, 2200, lambda y: black if y // 20 == number else white, (200, 200))


def huge_page():
    side, square = 20000, 1024
    squares = [bytes([0xFF * ((x * 8 // square + parity) & 1) for x in range(2500)])
               for parity in (0, 1)]
    return mono_page(side, side, lambda y: squares[(y // square) & 1], (300, 300))


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    files = {"archive100.dcx": pcxmake.make_dcx([fax_page(n) for n in range(100)]),
             "huge.pcx": huge_page()}
    for name, data in files.items():
        with open(os.path.join(argv[1], name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main(sys.argv)
