#!/usr/bin/env python3
"""Python page.rows(i, 1) read forward and from the bottom up; to_numpy by layout.

    bench/python_rows.py [--build DIR] [--before PYTHONPATH] [--runs N] [--to-numpy]

Times 200 single-row calls on a 6000 x 4000 24-bit page (the last 200 rows,
each image opened afresh): read forward, and from the bottom up, for the
package in DIR/python and, with --before, an older package, runs
alternating, the best of N. The page is cut from compare.py's realistic
photograph (Pillow writes it) and kept in DIR/compare-cache.

--to-numpy times to_numpy() of 6000 x 4000 pages of every layout (24-bit,
grey, 256 colours, 1-bit, cut from the same photograph) against Pillow's
numpy.asarray(Image.open()), the filter's decoding alone in one stream
(dib_rows()), and its skipping of the page's rows alone (TSFLset_row to the
last row: how soon the starts of the parts to_numpy decodes on several
threads are known, its bound), runs alternating, the best of N.
"""

import argparse
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import compare  # noqa: E402 - the realistic content and the interpreter

ROWS = 200

# One timing in a process of its own: seconds for the 200 calls.
TIME_ROWS = """import sys, time, tspcx
path, order = sys.argv[1], sys.argv[2]
with tspcx.open(path) as image:
    page = image[0]
    last = range(page.height - %d, page.height)
    rows = last if order == 'forward' else reversed(last)
    start = time.perf_counter()
    for row in rows:
        page.rows(row, 1)
    print(time.perf_counter() - start)
""" % ROWS

CUT = """import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
Image.open(sys.argv[1]).crop((0, 0, 6000, 4000)).save(sys.argv[2], 'PCX')
"""


# Seconds of one read of a whole page (after one to warm up), in a process of its own.
TIME_PAGE = """import sys, time
import numpy as np
tool, path = sys.argv[1], sys.argv[2]
if tool == 'pillow':
    from PIL import Image
    Image.MAX_IMAGE_PIXELS = None
    def read():
        with Image.open(path) as im:
            np.asarray(im)
else:
    import tspcx
    def read():
        with tspcx.open(path) as image:
            page = image[0]
            if tool == 'skip':
                image._lib.TSFLset_row(image._handle, page.height - 1)
            else:
                page.dib_rows() if tool == 'decode' else page.to_numpy()
read()  # the libraries loaded, the file in the page cache
start = time.perf_counter()
read()
print(time.perf_counter() - start)
"""

# Pillow's modes of the layouts: what it writes each as.
LAYOUTS = [("24-bit", "RGB"), ("grey", "L"), ("256 colours", "P"), ("1-bit", "1")]

CUT_AS = """import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
im = Image.open(sys.argv[1]).crop((0, 0, 6000, 4000))
mode = sys.argv[3]
im = im.quantize(256) if mode == 'P' else im.convert(mode)
im.save(sys.argv[2], 'PCX')
"""


def layout_files(build):
    _cache, photo = compare.realistic_photo(build)
    files = []
    for name, mode in LAYOUTS:
        path = os.path.join(build, "compare-cache", f"photo-6000x4000-{mode}.pcx")
        if not os.path.exists(path):
            subprocess.run([compare.SYSTEM_PYTHON, "-c", CUT_AS, photo, path, mode], check=True)
        files.append((name, path))
    return files


def page_seconds(pythonpath, tool, path):
    env = dict(os.environ, PYTHONPATH=pythonpath)
    env.pop("TSPCX_LIBRARY", None)
    done = subprocess.run([compare.SYSTEM_PYTHON, "-c", TIME_PAGE, tool, path], env=env,
                          check=True, capture_output=True, text=True)
    return float(done.stdout)


def run_to_numpy(args, packages):
    runs = [(name, pythonpath, "tspcx") for name, pythonpath in packages]
    runs += [("decode", packages[-1][1], "decode"), ("skip", packages[-1][1], "skip"),
             ("Pillow", packages[-1][1], "pillow")]
    print("| layout | " + " | ".join(f"{name}" for name, _, _ in runs) +
          " | Pillow / after |")
    print("|---" * (len(runs) + 2) + "|")
    for layout, path in layout_files(args.build):
        best = {name: float("inf") for name, _, _ in runs}
        for _ in range(args.runs):
            for name, pythonpath, tool in runs:
                best[name] = min(best[name], page_seconds(pythonpath, tool, path))
        print(f"| {layout} | " + " | ".join(f"{best[name]:.3f} s" for name, _, _ in runs) +
              f" | {best['Pillow'] / best['after']:.2f}x |")
        sys.stdout.flush()


def page_file(build):
    _cache, photo = compare.realistic_photo(build)
    path = os.path.join(build, "compare-cache", "photo-6000x4000-24bit.pcx")
    if not os.path.exists(path):
        subprocess.run([compare.SYSTEM_PYTHON, "-c", CUT, photo, path], check=True)
    return path


def seconds(pythonpath, path, order):
    env = dict(os.environ, PYTHONPATH=pythonpath)
    env.pop("TSPCX_LIBRARY", None)
    done = subprocess.run([compare.SYSTEM_PYTHON, "-c", TIME_ROWS, path, order], env=env,
                          check=True, capture_output=True, text=True)
    return float(done.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--before", help="PYTHONPATH of the package to compare with")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--to-numpy", action="store_true", help="to_numpy by layout instead")
    args = parser.parse_args()
    packages = [("after", os.path.join(args.build, "python"))]
    if args.before:
        packages.insert(0, ("before", args.before))
    if args.to_numpy:
        run_to_numpy(args, packages)
        return
    path = page_file(args.build)
    best = {(name, order): float("inf") for name, _ in packages for order in ("forward", "backward")}
    for _ in range(args.runs):
        for name, pythonpath in packages:
            for order in ("forward", "backward"):
                best[name, order] = min(best[name, order], seconds(pythonpath, path, order))
    print(f"| package | {ROWS} rows forward | bottom up | bottom up / forward |")
    print("|---|---|---|---|")
    for name, _ in packages:
        forward, backward = best[name, "forward"], best[name, "backward"]
        print(f"| {name} | {forward:.3f} s | {backward:.3f} s | {backward / forward:.2f}x |")


if __name__ == "__main__":
    main()
