#!/usr/bin/env python3
"""Manual check: pcxconv streams a 20000 x 20000 24-bit page in bands.

Writes the page (about 46 MB of run-length data, a few seconds), converts it
to BMP and to PNG under /usr/bin/time -v, and reports each run's peak
resident size, which must stay under 32 MB; then spot-checks rows of the
BMP. Not part of the CTest suites: it writes about 1.2 GB of BMP.

usage: stream_memory_check.py PCXCONV [WORK_FOLDER]
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
import pcxmake  # noqa: E402  (the tests' one PCX writer)

SIZE = 20000
LIMIT_KB = 32 * 1024


def red(y):
    return y & 255


def green(x):
    return x * 255 // (SIZE - 1)


def blue(y):
    return (y >> 8) * 3 & 255


def write_page(path):
    """Red and blue follow the row, green the column: every row differs."""
    head = pcxmake.header(SIZE, SIZE, 8, 3, 5, SIZE)
    flat = [pcxmake.encode_line(bytes([v]) * SIZE) for v in range(256)]
    ramp = pcxmake.encode_line(bytes(green(x) for x in range(SIZE)))
    with open(path, "wb") as out:
        out.write(head)
        for y in range(SIZE):
            out.write(flat[red(y)] + ramp + flat[blue(y)])


def peak_kb(command):
    result = subprocess.run(["/usr/bin/time", "-v", *command], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), result.stderr))
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1)), \
        re.search(r"Elapsed \(wall clock\) time.*: (\S+)", result.stderr).group(1)


def check_bmp(path):
    stride = SIZE * 3  # a multiple of 4 already
    with open(path, "rb") as f:
        head = f.read(54)
        if head[:2] != b"BM" or struct.unpack_from("<i", head, 18)[0] != SIZE:
            sys.exit("not the expected BMP")
        start = struct.unpack_from("<I", head, 10)[0]
        for y in (0, 1, 4999, 10000, SIZE - 1):
            f.seek(start + (SIZE - 1 - y) * stride)
            row = f.read(stride)
            for x in (0, 777, SIZE - 1):
                want = (blue(y), green(x), red(y))
                if tuple(row[3 * x:3 * x + 3]) != want:
                    sys.exit("BMP row %d pixel %d is %s, expected %s" % (y, x, tuple(row[3 * x:3 * x + 3]), want))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    pcxconv = sys.argv[1]
    own_work = len(sys.argv) < 3
    work = tempfile.mkdtemp(prefix="pcxconv-stream-") if own_work else sys.argv[2]
    source = os.path.join(work, "big.pcx")
    write_page(source)
    print("%s: %d bytes" % (source, os.path.getsize(source)))
    failed = False
    for extension in (".bmp", ".png"):
        output = os.path.join(work, "big" + extension)
        kb, elapsed = peak_kb([pcxconv, "--quiet", source, output])
        verdict = "ok" if kb < LIMIT_KB else "OVER 32 MB"
        failed |= kb >= LIMIT_KB
        print("%s: peak resident %d kB (%.1f MB), %s, %d bytes written: %s" % (
            extension[1:].upper(), kb, kb / 1024, elapsed, os.path.getsize(output), verdict))
        if extension == ".bmp":
            check_bmp(output)
        os.remove(output)
    os.remove(source)
    if own_work:
        os.rmdir(work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
