"""pcxconv out of memory: a job that cannot get memory or a thread fails
alone, with its message and exit status 1, leaves no temporary file behind,
and the next file of the batch is still converted. The limits are the
process's own (setrlimit before pcxconv starts): a stack limit of 1 GiB
under a 512 MiB address space makes every thread fail to start, and an
address space a little over what a small page needs leaves no room for a
page that the TIFF writer gathers whole."""

from __future__ import annotations

import os
import resource
import struct
import subprocess

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MIB = 1 << 20
THREAD_FAILURE = "cannot start a thread: Resource temporarily unavailable"
MAGIC = {"png": b"\x89PNG", "tif": b"II*\0", "bmp": b"BM", "pnm": b"P6"}


@pytest.fixture(scope="module")
def pcxconv():
    path = os.environ.get("PCXCONV") or os.path.join(REPO, "build", "native", "bin", "pcxconv")
    if not os.path.exists(path):
        pytest.skip("no pcxconv at %s (build it, or give PCXCONV)" % path)
    with open(path, "rb") as program:
        if b"__asan_init" in program.read():
            pytest.skip("a sanitizer's runtime needs more address space than the limits leave")
    return path


def pcx_24bit(width, height):
    """A 24-bit PCX of one grey, each plane's row in runs of at most 63 bytes."""
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, 8])  # PCX, version 5, run-length encoded, 8 bits
    struct.pack_into("<4H", header, 4, 0, 0, width - 1, height - 1)
    header[65] = 3  # planes
    struct.pack_into("<2H", header, 66, width, 1)  # bytes per line, colour
    runs, rest = divmod(width, 63)
    plane = bytes([0xC0 | 63, 0x80]) * runs + (bytes([0xC0 | rest, 0x80]) if rest else b"")
    return bytes(header) + plane * 3 * height


def dcx(pages):
    table = 4 + 4 * (len(pages) + 1)
    offsets, at = [], table
    for page in pages:
        offsets.append(at)
        at += len(page)
    return struct.pack("<%dI" % (len(pages) + 2), 987654321, *offsets, 0) + b"".join(pages)


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """big.pcx: several bands of rows (the bands are written on a thread of
    their own); pages.dcx: two pages the TIFF writer gathers whole (32 MB each, the
    most it gathers); small.pcx: one band."""
    folder = tmp_path_factory.mktemp("inputs")
    files = {
        "big": (pcx_24bit(6000, 1000), "big.pcx"),
        "pages": (dcx([pcx_24bit(3700, 3000)] * 2), "pages.dcx"),
        "small": (pcx_24bit(63, 2), "small.pcx"),
    }
    paths = {}
    for name, (data, file_name) in files.items():
        paths[name] = str(folder / file_name)
        with open(paths[name], "wb") as f:
            f.write(data)
    return paths


def limited(address_space, stack=None):
    def set_limits():
        if stack is not None:
            resource.setrlimit(resource.RLIMIT_STACK, (stack, stack))
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    return set_limits


def run(pcxconv, args, address_space, stack=None):
    return subprocess.run([pcxconv, "-q", *args], capture_output=True, timeout=120,
                          preexec_fn=limited(address_space, stack))


def processors():
    return len(os.sched_getaffinity(0))


# (case, -j, format, the name in the message): in a batch of two jobs each
# file is compressed on one thread, and the thread that fails is the one the
# bands are written on; with -j1 the PNG writer starts its own threads first.
THREAD_CASES = [
    ("png, a band's thread", "2", "png", "{big}"),
    ("tiff, a band's thread", "2", "tif", "{big}"),
    ("bmp, a band's thread", "2", "bmp", "{big}"),
    ("pnm, a band's thread", "2", "pnm", "{big}"),
    ("png, the writer's threads", "1", "png", "{out}/big.png"),
]


@pytest.mark.parametrize("case,jobs,fmt,name", THREAD_CASES, ids=[c[0] for c in THREAD_CASES])
def test_a_thread_that_cannot_start_fails_its_job_alone(pcxconv, inputs, tmp_path, case, jobs,
                                                        fmt, name):
    if jobs == "1" and processors() < 2:
        pytest.skip("one processor: the PNG writer compresses on the caller's thread")
    out = tmp_path / "out"
    result = run(pcxconv, ["-j", jobs, "-f", fmt, inputs["big"], inputs["small"], "-o", str(out)],
                 512 * MIB, stack=1024 * MIB)
    named = name.format(big=inputs["big"], out=out)
    assert (result.returncode, result.stderr.decode()) == (
        1, "pcxconv: %s: %s\npcxconv: 1 of 2 conversions failed\n" % (named, THREAD_FAILURE))
    assert os.listdir(out) == ["small." + fmt], "left behind: %s" % os.listdir(out)
    assert (out / ("small." + fmt)).read_bytes().startswith(MAGIC[fmt])


def least_address_space(pcxconv, small, folder):
    """The smallest address space, to a MiB, in which pcxconv writes the small
    page as a TIFF: the program, its libraries and a page of nothing."""
    low, high = 4, 256  # fails, works
    while high - low > 1:
        middle = (low + high) // 2
        target = os.path.join(folder, "calibrate.tif")
        works = run(pcxconv, [small, target], middle * MIB).returncode == 0
        low, high = (low, middle) if works else (middle, high)
    return high * MIB


def test_a_page_too_large_to_gather_fails_its_file_alone(pcxconv, inputs, tmp_path):
    if processors() < 2:
        pytest.skip("one processor: the TIFF writer streams every page, gathering none")
    # Room for the bands of rows (4 MB) and more, not for a 32 MB page.
    limit = least_address_space(pcxconv, inputs["small"], str(tmp_path)) + 31 * MIB
    out = tmp_path / "out"
    result = run(pcxconv, ["-j", "1", "-f", "tif", inputs["pages"], inputs["small"], "-o", str(out)],
                 limit)
    assert (result.returncode, result.stderr.decode()) == (
        1, "pcxconv: %s/pages.tif: out of memory\npcxconv: 1 of 2 conversions failed\n" % out)
    assert os.listdir(out) == ["small.tif"], "left behind: %s" % os.listdir(out)
    assert (out / "small.tif").read_bytes().startswith(MAGIC["tif"])
