#!/usr/bin/env python3
"""The fax archive to PDF: pcxconv against the peers' pipelines, side by side.

A 100-page 1-bit fax DCX (A4 at a fax's fine resolution, 1728 x 2287 pixels
at 204 x 196 dpi: 20 distinct pages of typed lines, repeated to 100, each
copy stored again) converted to one PDF by pcxconv (-f pdf, Group 4 pages),
by Pillow writing a Group 4 TIFF then img2pdf (which embeds the Group 4 data
as it is), by ImageMagick writing the TIFF then img2pdf, and by ImageMagick
straight to PDF. Seconds (best of --runs), peak resident size, the PDF's
bytes and their ratio to img2pdf's; a pipeline that fails is reported with
its reason (Debian's ImageMagick policy refuses to write PDF).

  bench/pdf_compare.py [--pcxconv build/bench/bin/pcxconv] [--runs 3] [--work DIR]
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SYSTEM_PYTHON = "/usr/bin/python3"  # Debian's, whose python3-pil and img2pdf these are
PAGES, DISTINCT = 100, 20

# Pillow draws the distinct pages (lines of word-like blocks, as typed text
# is to a coder of runs) and writes each as a 1-bit PCX at the fax's dpi.
MAKE_PAGES = """import random, sys
from PIL import Image, ImageDraw
folder, count = sys.argv[1], int(sys.argv[2])
for n in range(count):
    rng = random.Random(n)
    im = Image.new('1', (1728, 2287), 1)
    draw = ImageDraw.Draw(im)
    for top in range(160, 2150, 38):
        left = 140
        while left < 1560:
            width = rng.randrange(18, 110)
            for x in range(left, min(left + width, 1590), 7):
                draw.rectangle([x, top + rng.randrange(0, 6), x + 4, top + 22], fill=0)
            left += width + rng.randrange(14, 24)
    im.save('%s/page-%02d.pcx' % (folder, n), dpi=(204, 196))
"""

PILLOW_TIFF = """import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2], save_all=True, compression='group4')
"""


def write_dcx(path, pages):
    import struct
    directory = 4 + 4 * (len(pages) + 1)
    offsets = [directory + sum(len(p) for p in pages[:i]) for i in range(len(pages))]
    with open(path, "wb") as out:
        out.write(struct.pack("<I", 987654321))
        out.write(struct.pack(f"<{len(pages) + 1}I", *offsets, 0))
        for page in pages:
            out.write(page)


def make_archive(work):
    path = os.path.join(work, "fax-archive.dcx")
    if os.path.exists(path):
        return path
    pages = os.path.join(work, "pages")
    os.makedirs(pages, exist_ok=True)
    subprocess.run([SYSTEM_PYTHON, "-c", MAKE_PAGES, pages, str(DISTINCT)], check=True)
    distinct = []
    for n in range(DISTINCT):
        with open(os.path.join(pages, "page-%02d.pcx" % n), "rb") as f:
            distinct.append(f.read())
    write_dcx(path, [distinct[i % DISTINCT] for i in range(PAGES)])
    return path


def measure(script):
    """Wall seconds and peak resident MB of a shell script, under time -v."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-v", "sh", "-c", script], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    failure = None if done.returncode == 0 else done.stderr.strip().splitlines()[0][:120]
    return seconds, int(rss.group(1)) / 1024 if rss else float("nan"), failure


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pcxconv", default=os.path.join(ROOT, "build", "bench", "bin", "pcxconv"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "tspcx-pdf-bench"))
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    dcx = make_archive(args.work)
    out = os.path.join(args.work, "out")
    tiff, pdf = os.path.join(out, "scans.tif"), os.path.join(out, "scans.pdf")
    pipelines = [
        ("pcxconv -f pdf", f"'{args.pcxconv}' -q '{dcx}' '{pdf}'"),
        ("Pillow G4 TIFF + img2pdf",
         f"{SYSTEM_PYTHON} -c \"{PILLOW_TIFF}\" '{dcx}' '{tiff}' && img2pdf -o '{pdf}' '{tiff}'"),
        ("ImageMagick G4 TIFF + img2pdf",
         f"convert '{dcx}' -compress Group4 '{tiff}' && img2pdf -o '{pdf}' '{tiff}'"),
        ("ImageMagick to PDF", f"convert '{dcx}' -compress Group4 '{pdf}'"),
    ]
    rows = []
    for name, script in pipelines:
        best, rss, failure, size = None, 0.0, None, None
        for _ in range(args.runs):
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            seconds, peak, failure = measure(script)
            if failure:
                break
            best = seconds if best is None else min(best, seconds)
            rss = max(rss, peak)
            size = os.path.getsize(pdf)
        rows.append((name, best, rss, size, failure))
    reference = next((r[3] for r in rows if r[0] == "Pillow G4 TIFF + img2pdf" and r[3]), None)
    done = [r[1] for r in rows[1:] if r[1] is not None]
    print(f"{PAGES} fax pages, 1728 x 2287 at 204 x 196 dpi, best of {args.runs}\n")
    print("| pipeline | seconds | peak MB | PDF bytes | bytes / img2pdf's |")
    print("|---|---:|---:|---:|---:|")
    for name, seconds, rss, size, failure in rows:
        if failure:
            print(f"| {name} | failed: {failure} | | | |")
            continue
        ratio = f"{size / reference:.3f}" if reference else "-"
        print(f"| {name} | {seconds:.3f} | {rss:.0f} | {size} | {ratio} |")
    ours = rows[0][1]
    if ours and done:
        print(f"\npcxconv is {min(done) / ours:.1f}x the fastest pipeline that completes (goal 5x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
