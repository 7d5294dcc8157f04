#!/usr/bin/env python3
"""The Qt image plugin's loading speed: the 24-bit 8000 x 6000 photograph
and a 1-bit A4 page at 300 dpi (the text DCX's first page) of
bench/compare.py's realistic content, read through QImageReader in the real
Qt 6 and Qt 5 (PyQt6 / PyQt5, timed inside the process, the plugin from the
build's qt6/plugins and qt5/plugins), side by side with pcxconv converting
the same page to PNM (PPM, PBM) in a process of its own. The plugin adds
Qt's row layout to the filter's rows, and should add little else.

    bench/qt_compare.py [--build DIR] [--runs N] [--no-build]

DIR (default build/bench) is configured as a Release build, as
bench/compare.py does, unless --no-build; the content is made once into
DIR/compare-cache/realistic/."""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402  the realistic content and the measuring

# One page read through QImageReader `runs` times: the fastest, in seconds.
QT_READ = """import sys, time
major, path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
QtGui = __import__("PyQt%s.QtGui" % major, fromlist=["QtGui"])
if major == "6":
    QtGui.QImageReader.setAllocationLimit(0)  # the photograph is beyond Qt 6's default 128 MiB
best = None
for _ in range(runs):
    start = time.perf_counter()
    picture = QtGui.QImageReader(path).read()
    seconds = time.perf_counter() - start
    assert not picture.isNull(), path
    best = seconds if best is None else min(best, seconds)
print(best)
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(compare.ROOT, "build", "bench"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    if not args.no_build:
        compare.build_tree(compare.ROOT, args.build, ["pcxconv", "tspcx", "qt6_tspcx", "qt5_tspcx"])
    files, _ = compare.realistic_content(args.build)
    photo = dict(files)["photograph, 24-bit"]
    text = dict(files)["text scans, 1-bit DCX, 10 pages"]
    a4 = compare.cached(os.path.join(args.build, "compare-cache", "realistic", "text-a4-1bit.pcx"),
                        lambda p: compare.first_page(text, p))
    work = tempfile.mkdtemp(prefix="qt-compare-", dir=os.path.join(args.build, "compare-cache"))
    pcxconv = os.path.join(args.build, "bin", "pcxconv")
    print(f"{compare.cpu_model()}, {os.cpu_count()} cores, run on CPUs {compare.cpu_list()}; load average "
          f"{os.getloadavg()[0]:.1f} at the start; minimum of {args.runs} runs")
    print("| page | pcxconv to PNM (a process) | Qt 6 QImageReader | Qt 6 / pcxconv | "
          "Qt 5 QImageReader | Qt 5 / pcxconv |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, path in (("photograph 8000 x 6000, 24-bit", photo), ("A4 text page at 300 dpi, 1-bit", a4)):
        pnm = compare.best_of(args.runs, lambda o: [pcxconv, "-q", "-f", "pnm", path, o + "/"], work)[0]
        cells = [f"{pnm:.3f} s"]
        for major in ("6", "5"):
            env = dict(os.environ, QT_PLUGIN_PATH=os.path.join(args.build, "qt" + major, "plugins"),
                       QT_QPA_PLATFORM="offscreen")
            done = subprocess.run([compare.SYSTEM_PYTHON, "-c", QT_READ, major, path, str(args.runs)],
                                  env=env, check=True, capture_output=True, text=True)
            seconds = float(done.stdout.split()[0])
            cells += [f"{seconds:.3f} s", f"{seconds / pnm:.2f}"]
        print(f"| {name} | " + " | ".join(cells) + " |")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
