"""DCX directories whose entries name one page more than once: pcxconv
decodes such a page once and copies it for the entries after (its TIFF
directory's strips, or its whole file), byte for byte what decoding it
again writes, and --info says which page each repeats."""

from __future__ import annotations

import json
import os
import struct

import pytest

import pcxmake
from checks import fresh, read_bytes

# Three pages (1-bit, 8-bit with its colour table, 24-bit) and the order
# in which the directory names them.
ORDER = [0, 1, 0, 2, 1, 0]
SAME_AS = [None, None, 1, None, 2, 1]  # of each entry, the first page it repeats


def pages():
    black_and_white = bytes([0, 0, 0, 255, 255, 255])  # CCITT Group 4 in a TIFF
    return [pcxmake.random_page(300, 120, 1, 1, seed=3, colormap=black_and_white),
            pcxmake.random_page(90, 70, 8, 1, seed=4), pcxmake.random_page(64, 48, 8, 3, seed=5)]


def shared_dcx(path, stored, order):
    """Each page stored once, the directory naming it at every place in `order`."""
    offsets, position = [], 4 + 4 * (len(order) + 1)
    for page in stored:
        offsets.append(position)
        position += len(page)
    with open(path, "wb") as out:
        out.write(struct.pack("<%dI" % (len(order) + 2), pcxmake.DCX_IDENTIFIER, *[offsets[i] for i in order], 0))
        out.write(b"".join(stored))


@pytest.fixture(scope="module")
def archives(module_work):
    """The same pages in the same order: named again (shared) and stored again (copied)."""
    stored = pages()
    shared, copied = os.path.join(module_work, "shared.dcx"), os.path.join(module_work, "copied.dcx")
    shared_dcx(shared, stored, ORDER)
    with open(copied, "wb") as out:
        out.write(pcxmake.make_dcx([stored[i] for i in ORDER]))
    return shared, copied


# (case, arguments before the inputs and folder): one TIFF on the encoders'
# threads, two side by side (each streamed on one thread), a PNG per page.
RUNS = [("one TIFF", ["-f", "tif"], ["shared.tif"]),
        ("two TIFFs side by side", ["-j", "2", "-f", "tif"], ["shared.tif"]),
        ("a PNG per page", [], ["shared-%d.png" % page for page in range(1, 7)])]


@pytest.mark.parametrize("what,args,names", RUNS, ids=[case[0] for case in RUNS])
def test_repeated_pages_are_written_as_decoding_them_again_writes(what, args, names, archives, convert, work):
    shared, copied = archives
    out = fresh(work, "out")
    inputs = [shared, copied] if "-j" in args else [shared]
    result = convert(*args, *inputs, out + "/")
    assert result.returncode == 0 and not result.stderr, result.stderr.decode()
    if "-j" not in args:
        result = convert(*args, copied, out + "/")
        assert result.returncode == 0 and not result.stderr, result.stderr.decode()
    for name in names:
        assert read_bytes(os.path.join(out, name)) == read_bytes(os.path.join(out, name.replace("shared", "copied"))), \
            "%s: %s differs from the page decoded again" % (what, name)


def test_info_says_which_page_an_entry_repeats(archives, convert):
    shared, _ = archives
    lines = convert("--info", shared).stdout.decode().splitlines()
    assert [line.endswith(", same as page %d" % same) if same else "same as" not in line
            for line, same in zip(lines, SAME_AS)] == [True] * len(ORDER), lines
    result = convert("--info", "--json", "--pages", "3-5", shared)
    got = json.loads(result.stdout.decode())
    assert result.returncode == 0 and [page.get("same_as") for page in got] == SAME_AS[2:5], got


@pytest.mark.parametrize("args", [["-f", "tif"], []], ids=["TIFF", "a PNG per page"])
def test_a_repeated_page_cut_short_is_reported_for_each_entry(args, convert, work):
    # A page written partly is not copied: each entry decodes it and says so.
    cut = pcxmake.random_page(40, 30, 1, 1, seed=6)
    dcx = os.path.join(work, "cut.dcx")
    shared_dcx(dcx, [cut[:len(cut) // 2]], [0, 0])
    result = convert("--partial", *args, dcx, fresh(work, "out") + "/")
    lines = result.stderr.decode().splitlines()
    assert result.returncode == 1 and [line.split(": ")[2] for line in lines[:2]] == ["page 1", "page 2"] \
        and all(line.endswith("(--partial)") for line in lines[:2]), lines
