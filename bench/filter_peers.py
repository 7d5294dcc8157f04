#!/usr/bin/env python3
"""The filter alone against the peers: each page's rows decoded through a
plain host (bench/tspcx_bench --file: the file in memory, getc an ordinary
function, one call a byte; and examples/host, the guide's host, getc over a
read buffer, the filter loaded as a module, every page written as BMP) set
against netpbm's pcxtoppm and ImageMagick's convert writing PPM, run as
black boxes. Prints seconds (fastest of --runs, each tool run in turn so
that load falls on all alike), each host's seconds as a share of the fastest
peer's, and their geometric mean over the pages (goal: 0.67 or less).

    bench/filter_peers.py --build build/bench [--before build/old] [--out DIR] PAGE.pcx ...

--before (may be given more than once) adds the same hosts over another
build's filter (its bin/ holds tspcx_bench and libtspcx.so), labelled by its
folder's name, so that builds of the filter are measured side by side; all
must decode every page to the same rows (the hash tspcx_bench prints).
"""
import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time


def wall(command, out_dir):
    """Seconds of one run of `command` (output into out_dir)."""
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=out_dir)
    return time.perf_counter() - start


def filter_alone(bench, path, runs):
    """(seconds, rows' hash) of the fastest of `runs` decodes in one process."""
    seconds, digest = subprocess.run([bench, "--file", path, str(runs)], check=True, capture_output=True,
                                     text=True).stdout.split()
    return float(seconds), digest


def builds_of(args):
    """(label, build folder) of every filter measured: --build first."""
    return [("", args.build)] + [(os.path.basename(os.path.normpath(b)) + " ", b) for b in args.before]


def tools_for(args, path, builds):
    """name -> command, in the order they are run; pcxtoppm through sh for its stdout."""
    tools = {}
    for label, build in builds:
        host = os.path.join(args.build, "bin", "host")
        tools[f"{label}guide host"] = [host, path, "out", os.path.join(build, "bin", "libtspcx.so")]
    if shutil.which("pcxtoppm"):
        tools["netpbm"] = ["sh", "-c", f"pcxtoppm '{path}' > out.ppm"]
    if shutil.which("convert"):
        tools["ImageMagick"] = ["convert", path, "out.ppm"]
    return tools


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="a Release build with -DTSPCX_BUILD_BENCH=ON")
    parser.add_argument("--before", action="append", default=[], help="another build's folder")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--out", help="the folder the outputs go to (default: a temporary one in --build)")
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.before = [os.path.abspath(b) for b in args.before]
    args.pages = [os.path.abspath(p) for p in args.pages]
    builds = builds_of(args)
    print(f"load average {os.getloadavg()[0]:.1f}; fastest of {args.runs}")
    shares = {}
    # Every tool writes into the same folder: the build's (on disk, as users
    # convert), or --out (say /dev/shm, for less noise).
    with tempfile.TemporaryDirectory(dir=args.out or args.build) as out_dir:
        for path in args.pages:
            tools = tools_for(args, path, builds)
            best = {name: math.inf for name in tools}
            alone = {label: math.inf for label, _ in builds}
            digests = set()
            for _ in range(args.runs):
                for label, build in builds:  # in turn, as the other tools are
                    seconds, digest = filter_alone(os.path.join(build, "bin", "tspcx_bench"), path, 1)
                    alone[label] = min(alone[label], seconds)
                    digests.add(digest)
                for name, command in tools.items():
                    best[name] = min(best[name], wall(command, out_dir))
            if len(digests) != 1:
                sys.exit(f"{path}: the builds decode different rows")
            peer_name = min((n for n in best if "host" not in n), key=best.get)
            peer = best[peer_name]
            cells = [f"{label}filter alone {alone[label]:.3f} s ({alone[label] / peer:.2f})" for label, _ in builds]
            cells += [f"{n} {s:.3f} s ({s / peer:.2f})" for n, s in best.items() if "host" in n]
            cells += [f"{n} {s:.3f} s" for n, s in best.items() if "host" not in n]
            print(f"{os.path.basename(path)}: " + ", ".join(cells) + f"; fastest peer {peer_name}")
            for label, _ in builds:
                shares.setdefault(f"{label}filter alone", []).append(alone[label] / peer)
            for name in tools:
                if "host" in name:
                    shares.setdefault(name, []).append(best[name] / peer)
            sys.stdout.flush()
    for name, values in shares.items():
        mean = math.exp(sum(math.log(v) for v in values) / len(values))
        print(f"{name}: geometric mean {mean:.3f} of the fastest peer's time "
              f"({'met' if mean <= 0.67 else 'MISSED'}, goal 0.67)")


if __name__ == "__main__":
    main()
