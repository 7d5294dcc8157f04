"""The loader and the rules every host applies to a page: it refuses what
pcxconv refuses, with the same message and before any pixbuf is made (the
140 bytes that declare 28234 x 23927 pixels cost no picture), says what a
file it cannot open is, and puts the warnings pcxconv prints in the
pixbuf's tspcx::warning option."""

from __future__ import annotations

import struct

import pytest

import pcxmake

EOF_MESSAGE = "Unexpected End of PCX File reached."
WARNING = "no 256-colour table (the file may be cut short); colours from the header"
DIRECTORY_WARNING = ("the DCX directory does not end within its 1024 entries; pages after the "
                     "1024th are not read")


def page_with(width, height, bytes_per_line, data, bits=8, planes=1, bounds=None):
    head = bytearray(pcxmake.header(width, height, bits, planes, 5, bytes_per_line))
    if bounds is not None:
        struct.pack_into("<4h", head, 4, *bounds)
    return bytes(head) + data


def endless_dcx():
    """1024 directory entries and no 0 after them, each naming one page."""
    page = pcxmake.make_pcx(pcxmake.sample_picture(8, 2, 8, 3), 8, 3, 5)
    start = 4 + 4 * 1024
    return struct.pack("<I1024I", pcxmake.DCX_IDENTIFIER, *([start] * 1024)) + page


# (case, bytes, error code by its PixbufError name, message)
REFUSED = [
    ("BytesPerLine too small for the width", page_with(640, 4, 639, b"\xc1\x00" * 400),
     "CORRUPT_IMAGE", "BytesPerLine 639 is too small for 640 pixels of 8 bits"),
    ("BytesPerLine 0", page_with(640, 4, 0, b"\xc1\x00" * 400), "CORRUPT_IMAGE",
     "BytesPerLine 0 is too small for 640 pixels of 8 bits"),
    ("140 bytes declaring 28234 x 23927 pixels of 24 bits", page_with(28234, 23927, 0, bytes(12),
                                                                      planes=3),
     "CORRUPT_IMAGE", EOF_MESSAGE),
    ("Ymin above Ymax", page_with(16, 4, 16, bytes(64), bounds=(0, 5, 15, 3)), "CORRUPT_IMAGE",
     "the page describes no image"),
    ("an uncompressed PCX", pcxmake.header(16, 4, 8, 1, 5, 16)[:2] + b"\x00" +
     pcxmake.header(16, 4, 8, 1, 5, 16)[3:] + bytes(64), "UNKNOWN_TYPE",
     "an uncompressed PCX file (Encoding 0), which is not read"),
    ("a DCX of its identifier alone", struct.pack("<I", pcxmake.DCX_IDENTIFIER), "CORRUPT_IMAGE",
     "the DCX container lists no pages"),
    ("a DCX whose page lies past the end", struct.pack("<3I", pcxmake.DCX_IDENTIFIER, 99999, 0) +
     bytes(200), "CORRUPT_IMAGE", "a DCX page lies past the end of the file"),
]


@pytest.mark.parametrize("what,data,code,message", REFUSED, ids=[case[0] for case in REFUSED])
def test_refused_before_a_pixbuf_with_the_hosts_message(what, data, code, message, host):
    prepared = []
    loader = host.GdkPixbuf.PixbufLoader.new_with_type("tspcx")
    loader.connect("area-prepared", lambda made: prepared.append(made.get_pixbuf()))
    with pytest.raises(host.GLib.Error) as raised:
        loader.write(data)
        loader.close()
    assert raised.value.code == int(getattr(host.GdkPixbuf.PixbufError, code))
    assert raised.value.message == message
    assert prepared == [], "%s: a pixbuf of %dx%d was made" % (
        what, prepared[0].get_width(), prepared[0].get_height())


# (case, bytes, the tspcx::warning option)
WARNED = [
    ("a 256-colour page without its table",
     pcxmake.random_page(12, 5, 8, 1, 5, seed=3, trailer=False), WARNING),
    ("a DCX directory without an end", endless_dcx(), DIRECTORY_WARNING),
    ("a whole page", pcxmake.random_page(12, 5, 8, 1, 5, seed=3), None),
]


@pytest.mark.parametrize("what,data,warning", WARNED, ids=[case[0] for case in WARNED])
def test_warnings_in_the_tspcx_warning_option(what, data, warning, host):
    pixbuf = host.load_file(host.write("warned.pcx", data), page=1)
    assert pixbuf.get_option("tspcx::warning") == warning
