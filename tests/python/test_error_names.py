"""Errors that say where: a tspcx.Error names its file (``filename``) and
page (``page``, from 0) and puts them before the message as OSError does,
numbering the page from 1 as pcxconv's messages do; out-of-range indices say
which indices there are."""

from __future__ import annotations

import io
import pickle
import struct
import subprocess
import sys

import pytest

import tspcx
import pcxmake

EOF_MESSAGE = "Unexpected End of PCX File reached."
PAST_THE_END = "a DCX page lies past the end of the file"


def eight_bit_page(width=40, height=30, seed=0):
    picture = pcxmake.sample_picture(width, height, 8, 1, seed)
    return pcxmake.make_pcx(picture, 8, 1, 5, pcxmake.sample_palette(256, seed))


def dcx_second_page_cut():
    return pcxmake.make_dcx([eight_bit_page(), eight_bit_page(seed=1)[:300]])


def dcx_second_page_outside():
    return struct.pack("<4I", pcxmake.DCX_IDENTIFIER, 16, 10_000_000, 0) + eight_bit_page()


def no_image_page():
    data = bytearray(eight_bit_page())
    struct.pack_into("<h", data, 8, -5)  # Xmax below Xmin
    return bytes(data)


def decode(image, index):
    image[index].to_numpy()


def closed(image, index):
    page = image[index]
    image.close()
    page.to_numpy()


# (case, bytes, what fails, page index, error class, the filter's message or
# None for the package's own, the page named in the text)
LOCATED = [
    ("not PCX", b"GIF89a" + bytes(200), None, None, tspcx.NotPcxError,
     "not a PCX or DCX file", ""),
    ("single page cut", eight_bit_page()[:500], decode, 0, tspcx.BadFileError, EOF_MESSAGE, ""),
    ("DCX page 2 cut", dcx_second_page_cut(), decode, 1, tspcx.BadFileError, EOF_MESSAGE,
     "page 2: "),
    ("DCX page 2 outside", dcx_second_page_outside(), decode, 1, tspcx.BadFileError,
     PAST_THE_END, "page 2: "),
    ("no image", no_image_page(), decode, 0, tspcx.PageError, None, ""),
    ("closed", eight_bit_page(), closed, 0, tspcx.BadHandleError, "the image is closed", ""),
]


def sources(data, path):
    """(source, the filename an error names) for each kind of source."""
    path.write_bytes(data)
    name = str(path)
    return [(name, name), (data, None), (io.BytesIO(data), None),
            (open(name, "rb"), name)]  # noqa: SIM115 - closed by the test


@pytest.mark.parametrize("case,data,action,index,kind,message,label", LOCATED,
                         ids=[c[0] for c in LOCATED])
def test_errors_name_the_file_and_page(case, data, action, index, kind, message, label,
                                       tmp_path):
    for source, filename in sources(data, tmp_path / "image.dcx"):
        with pytest.raises(kind) as raised:
            with tspcx.open(source) as image:
                action(image, index)
        if hasattr(source, "close"):
            source.close()
        error = raised.value
        if message is not None:
            assert error.message == message
        assert (error.filename, error.page) == (filename, index)
        prefix = f"{filename}: " if filename else ""
        assert str(error) == f"{prefix}{label}{error.message}"
        carried = pickle.loads(pickle.dumps(error))  # as a worker hands it back
        assert (type(carried), str(carried), carried.filename, carried.page, carried.status) == (
            kind, str(error), error.filename, error.page, error.status)


def test_error_made_by_hand():
    error = tspcx.BadFileError("the text", tspcx.Status.BADFILE, "a.dcx", 4, 9)
    assert (str(error), error.message, error.filename, error.page) == (
        "a.dcx: page 5: the text", "the text", "a.dcx", 4)
    assert str(tspcx.Error("the text")) == "the text"
    assert (tspcx.Error("the text").filename, tspcx.Error("the text").page) == (None, None)


# (pages, index asked for, message)
OUT_OF_RANGE = [
    (4, 4, "page index 4 is out of range: the image has 4 pages (indices 0 to 3)"),
    (4, -5, "page index -5 is out of range: the image has 4 pages (indices 0 to 3)"),
    (1, 1, "page index 1 is out of range: the image has 1 page (index 0)"),
]


@pytest.mark.parametrize("pages,index,message", OUT_OF_RANGE)
def test_page_index_out_of_range(pages, index, message):
    data = pcxmake.make_dcx([eight_bit_page(seed=s) for s in range(pages)])
    with tspcx.open(data) as image:
        with pytest.raises(IndexError) as raised:
            image[index]
        assert str(raised.value) == message


def test_rows_out_of_range():
    with tspcx.open(eight_bit_page(40, 30)) as image:
        with pytest.raises(IndexError) as raised:
            image[0].rows(29, 2)
        assert str(raised.value) == "rows 29 to 30 are out of range: the page has 30 rows (0 to 29)"


def test_info_names_the_page_that_fails(tmp_path):
    path = tmp_path / "outside.dcx"
    path.write_bytes(dcx_second_page_outside())
    done = subprocess.run([sys.executable, "-m", "tspcx", "info", str(path)], capture_output=True,
                          text=True)
    assert done.returncode == 1
    assert done.stderr.splitlines() == [f"tspcx: {path}: page 2: {PAST_THE_END}"]
