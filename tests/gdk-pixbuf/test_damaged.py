"""Damaged and truncated files in the loader: a GLib.Error with the
filter's message, whole from a file and through a PixbufLoader of the tspcx
type, never a crash."""

from __future__ import annotations

import random
import struct

import pytest

import pcxmake
from pixbuf_host import LAYOUTS, expect_error

CORRUPT = "CORRUPT_IMAGE"
DCX_ID = struct.pack("<I", pcxmake.DCX_IDENTIFIER)


def damaged_cases():
    """(case, bytes, error code by its PixbufError name (a pair: from a file,
    through the loader; None: any outcome), message: the text, or the
    filter's by its ID, or None)."""
    cases = []
    for number, (name, width, height, bits, planes, version) in enumerate(LAYOUTS[:12]):
        page = pcxmake.random_page(width, height, bits, planes, version, seed=number, trailer=False)
        for keep in (0, 1, (len(page) - 128) // 2):
            cases.append(("%s cut to %d bytes of pixel data" % (name, keep), page[:128 + keep], CORRUPT, "ERR_EOF"))
    good = pcxmake.random_page(16, 4, 8, 3, 5)
    # Versions the filter does not read have no signature: whether gdk-pixbuf
    # finds a loader for the file goes by its name; the tspcx loader itself
    # refuses them with the filter's message.
    for version in (1, 6):
        cases.append(("version %d" % version, good[:1] + bytes([version]) + good[2:], (None, CORRUPT),
                      "ERR_VERSION"))
    cases.append(("a header cut short", good[:60], CORRUPT, "ERR_READ"))
    huge = bytearray(good)
    struct.pack_into("<hhhh", huge, 4, -32768, -32768, 32767, 32767)
    cases.append(("65536 x 65536 pixels declared", bytes(huge), "INSUFFICIENT_MEMORY",
                  "larger than a picture can be"))
    large = bytearray(good)
    struct.pack_into("<hhhhhh", large, 4, 0, 0, 19999, 19999, 72, 72)
    struct.pack_into("<h", large, 66, 20000)
    cases.append(("20000 x 20000 pixels declared, a few rows of data", bytes(large), CORRUPT, "ERR_EOF"))
    empty = bytearray(good)
    struct.pack_into("<hh", empty, 8, -5, 3)
    cases.append(("Xmax below Xmin", bytes(empty), CORRUPT, None))
    cases.append(("a DCX directory and nothing else", DCX_ID + bytes(100), CORRUPT, None))
    cases.append(("a DCX whose page lies past the end", DCX_ID + struct.pack("<I", 99999) + bytes(4096), CORRUPT,
                  None))
    rng = random.Random(7)
    for n in range(20):
        noise = bytes((10, rng.choice((0, 2, 3, 4, 5)), 1)) + \
            bytes(rng.randrange(256) for _ in range(rng.randrange(1, 3000)))
        cases.append(("noise %d after a PCX signature" % n, noise, None, None))
    return cases


CASES = damaged_cases()


@pytest.mark.parametrize("what,data,code,message", CASES, ids=[case[0] for case in CASES])
def test_damaged(what, data, code, message, host, messages):
    error_code = lambda name: None if name is None else getattr(host.GdkPixbuf.PixbufError, name)  # noqa: E731
    file_code, loader_code = map(error_code, code if isinstance(code, tuple) else (code, code))
    text = messages[message] if message and message.startswith("ERR_") else message
    path = host.write("damaged.pcx", data)
    try:
        host.load_file(path)
        assert loader_code is None, "%s: loaded without an error" % what
    except host.GLib.Error as error:
        assert file_code is None or error.code == int(file_code), "%s: error %d %r" % (what, error.code,
                                                                                     error.message)
        assert text is None or file_code != loader_code or text in error.message, \
            "%s: message %r lacks %r" % (what, error.message, text)
    # Every input reaches the loader itself through a PixbufLoader of its type.
    try:
        host.load_pieces(data, 5, type_name="tspcx")
        assert loader_code is None, "%s (PixbufLoader): loaded without an error" % what
    except host.GLib.Error as error:
        assert loader_code is None or error.code == int(loader_code), \
            "%s (PixbufLoader): error %d %r" % (what, error.code, error.message)
        assert text is None or text in error.message, "%s (PixbufLoader): message %r lacks %r" % (
            what, error.message, text)


def test_other_bytes_given_to_the_tspcx_loader_unknown_type(host):
    expect_error(host, lambda: host.load_pieces(b"not a picture at all", 4, type_name="tspcx"),
                 host.GdkPixbuf.PixbufError.UNKNOWN_TYPE, "not a PCX or DCX file", "other bytes to the tspcx loader")
