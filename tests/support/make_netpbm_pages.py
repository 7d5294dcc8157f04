#!/usr/bin/env python3
"""Writes the CGA pages of the 2-bit suite: pictures of two and four colours
encoded by netpbm's `ppmtopcx -packed` (one plane of 2 bits; the two-colour
picture with a four-entry palette, so that it too is 2-bit), and pcxtoppm's
reading of each as NAME.ppm beside NAME.pcx. pages.txt lists the names.

usage: make_netpbm_pages.py PPMTOPCX PCXTOPPM DIRECTORY
"""
import os
import subprocess
import sys

# CGA's palette 1, high intensity: black, cyan, magenta, white.
CGA = [(0, 0, 0), (85, 255, 255), (255, 85, 255), (255, 255, 255)]

# name: (width, height, colour of pixel (x, y), use the four-entry palette)
PAGES = {
    "four-37x9": (37, 9, lambda x, y: CGA[(x * y + x // 3 + y) % 4], False),
    "four-1x3": (1, 3, lambda x, y: CGA[(y + 1) % 4], False),
    "four-320x200": (320, 200, lambda x, y: CGA[(x // 7 + y // 5 + (x * y) % 3) % 4], False),
    "two-13x5": (13, 5, lambda x, y: CGA[3 * ((x + y) % 2)], True),
}


def write_ppm(path, width, height, colour):
    with open(path, "wb") as out:
        out.write(b"P6 %d %d 255\n" % (width, height))
        out.write(bytes(c for y in range(height) for x in range(width) for c in colour(x, y)))


def run(command, output):
    with open(output, "wb") as out:
        result = subprocess.run(command, stdout=out, stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(command), result.stderr.decode(errors="replace")))


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    ppmtopcx, pcxtoppm, directory = argv
    os.makedirs(directory, exist_ok=True)
    palette = os.path.join(directory, "cga-palette.ppm")
    write_ppm(palette, 4, 1, lambda x, y: CGA[x])
    for name, (width, height, colour, with_palette) in PAGES.items():
        source = os.path.join(directory, name + "-source.ppm")
        pcx = os.path.join(directory, name + ".pcx")
        write_ppm(source, width, height, colour)
        options = ["-packed"] + (["-palette=" + palette] if with_palette else [])
        run([ppmtopcx, *options, source], pcx)
        with open(pcx, "rb") as f:
            head = f.read(128)
        if head[3] != 2 or head[65] != 1:
            sys.exit("%s: %d bits x %d planes, expected one plane of 2 bits" % (pcx, head[3], head[65]))
        run([pcxtoppm, pcx], os.path.join(directory, name + ".ppm"))
    with open(os.path.join(directory, "pages.txt"), "w") as listing:
        listing.write("".join(name + "\n" for name in PAGES))


if __name__ == "__main__":
    main(sys.argv[1:])
