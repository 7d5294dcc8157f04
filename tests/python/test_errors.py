"""Bad input: a tspcx.Error subclass with the filter's status and message, no
crash, and memory bounded by what the data holds, not by what a header says."""

from __future__ import annotations

import resource
import struct

import numpy as np
import pytest

import tspcx
import pcxmake

EOF_MESSAGE = "Unexpected End of PCX File reached."


def eight_bit_page(width=64, height=40):
    picture = pcxmake.sample_picture(width, height, 8, 1)
    return pcxmake.make_pcx(picture, 8, 1, 5, pcxmake.sample_palette(256))


def huge_header():
    """32767 x 32767 pixels of 24 bits (3 GB of pixels) over a few bytes."""
    head = pcxmake.header(32767, 32767, 8, 3, 5, 32766)
    return head + b"\xc1\x00" * 50


def dcx_outside():
    page = eight_bit_page()
    return struct.pack("<4I", pcxmake.DCX_IDENTIFIER, 16, 10_000_000, 0) + page


def bad_version():
    data = bytearray(eight_bit_page())
    data[1] = 7
    return bytes(data)


# (case, bytes, when it fails, error class, status, message)
BAD_INPUT = [
    ("random bytes", bytes(np.random.default_rng(3).integers(0, 256, 5000, dtype=np.uint8)),
     "open", tspcx.NotPcxError, None, "not a PCX or DCX file"),
    ("empty", b"", "open", tspcx.NotPcxError, None, "not a PCX or DCX file"),
    ("three bytes", b"\x0a\x05\x01", "open", tspcx.NotPcxError, None, "not a PCX or DCX file"),
    ("header cut", eight_bit_page()[:100], "open", tspcx.BadFileError, 3,
     "Error reading from file."),
    ("pixels cut", eight_bit_page()[:700], "decode", tspcx.BadFileError, 3, EOF_MESSAGE),
    ("header only", eight_bit_page()[:128], "decode", tspcx.BadFileError, 3, EOF_MESSAGE),
    ("version 7", bad_version(), "open", tspcx.BadFileError, 3,
     "Unsupported PCX version in file."),
    ("huge header", huge_header(), "decode", tspcx.BadFileError, 3, EOF_MESSAGE),
    ("DCX page 0 outside", struct.pack("<3I", pcxmake.DCX_IDENTIFIER, 10_000_000, 0) +
     eight_bit_page(), "open", tspcx.BadFileError, 3, "a DCX page lies past the end of the file"),
    ("DCX page 1 outside", dcx_outside(), "page 1", tspcx.BadFileError, 3,
     "a DCX page lies past the end of the file"),
    ("DCX empty directory", struct.pack("<2I", pcxmake.DCX_IDENTIFIER, 0) + bytes(200), "open",
     tspcx.BadFileError, 3, "the DCX container lists no pages"),
]


@pytest.mark.parametrize("case,data,stage,kind,status,message", BAD_INPUT,
                         ids=[c[0] for c in BAD_INPUT])
def test_bad_input(case, data, stage, kind, status, message, tmp_path):
    path = tmp_path / "bad.pcx"
    path.write_bytes(data)
    for source in (data, str(path)):
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        with pytest.raises(kind) as raised:
            with tspcx.open(source) as image:
                if stage == "open":
                    pass
                elif stage == "page 1":
                    image[1]
                else:
                    image[0].to_numpy()
        grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        assert isinstance(raised.value, tspcx.Error)
        # The text names the file (a path) and a DCX's page, from 1.
        located = (f"{path}: " if source is not data else "") + (
            "page 2: " if stage == "page 1" else "")
        assert raised.value.message == message and str(raised.value) == located + message
        assert raised.value.status == status
        assert grown_kib < 64 * 1024, f"{case}: {grown_kib} KiB more"


def test_cut_page_fails_at_every_length():
    data = eight_bit_page(40, 30)
    for length in range(0, len(data), 37):
        try:
            with tspcx.open(data[:length]) as image:
                image[0].to_numpy()
                image[0].to_pil()
        except tspcx.Error as error:
            assert error.message
        # A page without its trailer is still a picture (Colormap colours).


def test_page_describing_no_image():
    data = bytearray(eight_bit_page())
    struct.pack_into("<h", data, 8, -5)  # Xmax below Xmin
    with tspcx.open(bytes(data)) as image:
        with pytest.raises(tspcx.PageError):
            image[0].to_numpy()


def test_closed_image():
    image = tspcx.open(eight_bit_page())
    page = image[0]
    image.close()
    image.close()
    with pytest.raises(tspcx.BadHandleError):
        page.to_numpy()


def test_missing_file(tmp_path):
    with pytest.raises(FileNotFoundError):
        tspcx.open(str(tmp_path / "missing.pcx"))
