#!/usr/bin/env python3
"""Writes the web package's generated pages into DIRECTORY: a page of every
layout the filter reads at odd widths and at 64 (whole bytes of 1-bit
pixels, whole 16-pixel steps of the 24-bit shuffle), a DCX of mixed pages,
and damaged files (cut short, a foreign header, a DCX with a cut page),
through the one PCX/DCX writer of the tests (tests/support/pcxmake.py).

usage: make_pages.py DIRECTORY
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pcxmake  # noqa: E402

WIDTHS = (1, 13, 64, 67)


def pages():
    made = {}
    for bits, planes, version in pcxmake.LAYOUTS:
        for width in WIDTHS:
            name = f"{pcxmake.layout_name(bits, planes, version)}-w{width}"
            made[name + ".pcx"] = pcxmake.random_page(width, 7, bits, planes, version, seed=width)
    mixed = [pcxmake.random_page(31, 5, 1, 1), pcxmake.random_page(9, 11, 8, 3, seed=2),
             pcxmake.random_page(20, 3, 8, 1, seed=3), pcxmake.random_page(5, 4, 1, 4, 3)]
    made["mixed.dcx"] = pcxmake.make_dcx(mixed)
    return made


def damaged():
    whole = pcxmake.random_page(40, 30, 8, 3, seed=9)
    foreign = bytearray(pcxmake.random_page(8, 8, 8, 1))
    foreign[1] = 9  # a version the filter does not read
    archive = pcxmake.make_dcx([pcxmake.random_page(8, 8, 1, 1), whole[:200]])
    return {"cut.pcx": whole[:200], "header-only.pcx": whole[:128], "version9.pcx": bytes(foreign),
            "not-pcx.pcx": b"GIF89a" + bytes(200), "cut-page.dcx": archive}


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    for folder, files in (("good", pages()), ("damaged", damaged())):
        os.makedirs(os.path.join(argv[1], folder), exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(argv[1], folder, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main(sys.argv)
