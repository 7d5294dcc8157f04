#!/usr/bin/env python3
"""The WIC decoder against pcxconv.exe under Wine, side by side: a full
24-bit photograph and a 1-bit A4 text page (the first of the text DCX),
the same content bench/compare.py makes from Debian's mate-backgrounds.

    bench/wic_compare.py [--build build/windows] [--runs N]

For each page: pcxconv.exe converting it to BMP (a process under Wine, the
fastest of N runs; and the same less the cost of starting pcxconv.exe under
Wine at all, `pcxconv.exe -V`), and tspcxwic.dll through WIC in one process
(wic_tests.exe --time: CreateDecoderFromFilename, GetFrame and CopyPixels
of the whole frame into memory, and CopyPixels alone; fastest of N). The
decoder is registered in a Wine prefix of the benchmark's own under the
build folder and unregistered at the end.
"""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "wic"))
import compare  # noqa: E402  (the realistic content)
import wic_test  # noqa: E402  (the Wine prefix)


def best_seconds(wine, args, runs):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        wine.run(*args, capture=True)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "windows"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    bin_dir = os.path.join(build, "bin")
    files, _ = compare.realistic_content(os.path.join(build, "bench-wic"))
    content = dict(files)
    pages = [("photograph, 24-bit", content["photograph, 24-bit"], 0),
             ("text page, 1-bit A4", content["text scans, 1-bit DCX, 10 pages"], 0)]

    wine = wic_test.Wine(os.path.join(build, "wine-wic-bench"))
    if not os.path.exists(os.path.join(wine.prefix, "system.reg")):
        wine.run("wineboot", "--init")
    module = wic_test.windows_path(os.path.join(bin_dir, "tspcxwic.dll"))
    wine.run("regsvr32", "/s", module)
    pcxconv = os.path.join(bin_dir, "pcxconv.exe")
    program = os.path.join(bin_dir, "wic_tests.exe")
    out = os.path.join(build, "bench-wic", "out.bmp")
    try:
        start_cost = best_seconds(wine, [pcxconv, "-V"], args.runs)
        print("CPUs %s; fastest of %d runs; starting pcxconv.exe under Wine: %.3f s"
              % (compare.cpu_list(), args.runs, start_cost))
        print("| page | pixels | pcxconv.exe to BMP | less its start | WIC: decoder, frame, CopyPixels "
              "| CopyPixels alone | WIC process |")
        print("|---|---|---:|---:|---:|---:|---:|")
        for name, path, page in pages:
            source = wic_test.windows_path(path)
            convert = best_seconds(wine, [pcxconv, "-q", "-f", "bmp", "--page", str(page + 1),
                                          source, wic_test.windows_path(out)], args.runs)
            os.remove(out)
            start = time.perf_counter()
            report = wine.run(program, "--time", source, str(page), str(args.runs),
                              capture=True).stdout.strip()
            process = time.perf_counter() - start
            size, figures = report.split(": ", 1)
            decode = float(figures.split("decode ")[1].split(" s")[0])
            copy = float(figures.split("CopyPixels ")[1].split(" s")[0])
            print("| %s | %s | %.3f s | %.3f s | %.3f s | %.3f s | %.3f s (%d runs) |"
                  % (name, size, convert, convert - start_cost, decode, copy, process, args.runs))
    finally:
        wine.run("regsvr32", "/s", "/u", module)
        wine.settle()


if __name__ == "__main__":
    main()
