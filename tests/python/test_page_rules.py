"""The package and the rules every host applies to a page: it refuses what
pcxconv refuses with the same message, a page without an image as it is
asked for and the others before anything is allocated for their rows; it
warns as pcxconv does, with tspcx.TspcxWarning; it reports sizes and
resolutions of 1 and up only, in whole dots per inch; and it says what a
file it cannot open is."""

from __future__ import annotations

import struct
import subprocess
import sys
import tracemalloc
import warnings

import pytest

import pcxmake
import tspcx

EOF_MESSAGE = "Unexpected End of PCX File reached."
WARNING = "no 256-colour table (the file may be cut short); colours from the header"
DIRECTORY_WARNING = ("the DCX directory does not end within its 1024 entries; pages after the "
                     "1024th are not read")


def page_with(width, height, bytes_per_line, data, planes=1, bounds=None, dpi=(72, 72)):
    head = bytearray(pcxmake.header(width, height, 8, planes, 5, bytes_per_line, dpi=dpi))
    if bounds is not None:
        struct.pack_into("<4h", head, 4, *bounds)
    return bytes(head) + data


def huge():
    """The 140 bytes that declare 28234 x 23927 pixels of 24 bits."""
    return page_with(28234, 23927, 0, bytes(12), planes=3)


# (case, bytes, error class, message)
NO_IMAGE = [
    ("Ymin above Ymax", page_with(16, 4, 16, bytes(64), bounds=(0, 5, 15, 3))),
    ("Xmin above Xmax", page_with(16, 4, 16, bytes(64), bounds=(7, 0, 5, 3))),
    ("both reversed", page_with(16, 4, 16, bytes(64), bounds=(3, 2, 1, 1))),
]


@pytest.mark.parametrize("case,data", NO_IMAGE, ids=[c[0] for c in NO_IMAGE])
def test_a_page_without_an_image_is_refused_as_it_is_asked_for(case, data, tmp_path):
    path = tmp_path / "none.pcx"
    path.write_bytes(data)
    with tspcx.open(str(path)) as image:
        assert len(image) == 1
        for _ in range(2):
            with pytest.raises(tspcx.PageError) as raised:
                image[0]
            assert (raised.value.message, raised.value.filename, raised.value.page) == (
                "the page describes no image", str(path), 0)
    done = subprocess.run([sys.executable, "-m", "tspcx", "info", str(path)], capture_output=True,
                          text=True)
    assert done.returncode == 1
    assert done.stderr.splitlines() == [f"tspcx: {path}: the page describes no image"]
    assert "-" not in done.stdout.replace(str(path), "")


# (case, bytes, error class, status, message)
REFUSED = [
    ("BytesPerLine too small for the width", page_with(640, 4, 639, b"\xc1\x00" * 400),
     tspcx.PageError, None, "BytesPerLine 639 is too small for 640 pixels of 8 bits"),
    ("BytesPerLine 0", page_with(640, 4, 0, b"\xc1\x00" * 400), tspcx.PageError, None,
     "BytesPerLine 0 is too small for 640 pixels of 8 bits"),
    ("140 bytes declaring 28234 x 23927 pixels", huge(), tspcx.BadFileError, tspcx.Status.BADFILE,
     EOF_MESSAGE),
]


@pytest.mark.parametrize("case,data,kind,status,message", REFUSED, ids=[c[0] for c in REFUSED])
def test_refused_as_decoded_before_anything_is_allocated(case, data, kind, status, message):
    with tspcx.open(data) as image:
        page = image[0]  # described: its size is the header's
        for decode in (page.to_numpy, page.dib_rows, page.to_pil, lambda: page.rows(1, 2)):
            tracemalloc.start()
            try:
                with pytest.raises(kind) as raised:
                    decode()
                peak = tracemalloc.get_traced_memory()[1]
            finally:
                tracemalloc.stop()
            assert (raised.value.message, raised.value.status) == (message, status)
            assert peak < 32 << 20, f"{case}: {peak} bytes allocated"


def test_a_page_without_its_table_warns():
    data = pcxmake.random_page(12, 5, 8, 1, 5, seed=3, trailer=False)
    with tspcx.open(data) as image:
        with pytest.warns(tspcx.TspcxWarning) as warned:
            page = image[0]
        assert [str(w.message) for w in warned] == [WARNING]
        assert issubclass(tspcx.TspcxWarning, UserWarning)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            image[0].to_numpy()  # once a page
    dcx = pcxmake.make_dcx([pcxmake.random_page(12, 5, 8, 1, 5, seed=s, trailer=s != 1)
                            for s in range(2)])
    with tspcx.open(dcx) as image:
        image[0]
        with pytest.warns(tspcx.TspcxWarning) as warned:
            image[1]
        assert [str(w.message) for w in warned] == [f"page 2: {WARNING}"]
    assert page.palette is not None


def test_a_dcx_directory_without_an_end_warns(tmp_path):
    page = pcxmake.make_pcx(pcxmake.sample_picture(8, 2, 1, 1), 1, 1, 5)
    start = 4 + 4 * 1024
    path = tmp_path / "endless.dcx"
    path.write_bytes(struct.pack("<I1024I", pcxmake.DCX_IDENTIFIER, *([start] * 1024)) + page)
    with pytest.warns(tspcx.TspcxWarning) as warned:
        image = tspcx.open(str(path))
    with image:
        assert len(image) == 1024
    assert [str(w.message) for w in warned] == [f"{path}: {DIRECTORY_WARNING}"]


# (header dpi, Page.dpi)
RESOLUTIONS = [((100, 204), (100, 204)), ((-1, -300), (0, 0)), ((0, 96), (0, 96))]


@pytest.mark.parametrize("header,dpi", RESOLUTIONS)
def test_whole_dots_per_inch_and_none_below_1(header, dpi):
    picture = pcxmake.sample_picture(20, 6, 8, 3)
    with tspcx.open(pcxmake.make_pcx(picture, 8, 3, 5, dpi=header)) as image:
        assert image[0].dpi == dpi
        assert image[0].to_pil().info["dpi"] == dpi
        assert (image[0].header.hdpi, image[0].header.vdpi) == header  # the field as it is


# (case, bytes, error class, message)
NOT_OPENED = [
    ("an uncompressed PCX", pcxmake.header(16, 4, 8, 1, 5, 16)[:2] + b"\x00" +
     pcxmake.header(16, 4, 8, 1, 5, 16)[3:] + bytes(64), tspcx.NotPcxError,
     "an uncompressed PCX file (Encoding 0), which is not read"),
    ("a DCX of its identifier alone", struct.pack("<I", pcxmake.DCX_IDENTIFIER),
     tspcx.BadFileError, "the DCX container lists no pages"),
]


@pytest.mark.parametrize("case,data,kind,message", NOT_OPENED, ids=[c[0] for c in NOT_OPENED])
def test_what_a_file_not_opened_is(case, data, kind, message, tmp_path):
    path = tmp_path / "x.pcx"
    path.write_bytes(data)
    for source in (data, str(path)):
        with pytest.raises(kind) as raised:
            tspcx.open(source)
        assert raised.value.message == message
