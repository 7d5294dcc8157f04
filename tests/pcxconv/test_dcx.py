"""pcxconv on ImageMagick's DCX: every page, or the one --page names, as
ImageMagick reads it."""

from __future__ import annotations

import os

import pytest

from checks import compare, peer_dcx_page, read_output

pytestmark = pytest.mark.usefixtures("netpbm", "imagemagick")


def test_every_page(magick_dcx, convert, work):
    out = os.path.join(work, "dcx-all")
    os.makedirs(out)
    for extension in (".png", ".bmp"):
        result = convert(magick_dcx, os.path.join(out, "pages" + extension))
        assert result.returncode == 0, result.stderr.decode()
    names = sorted(os.listdir(out))
    assert names == sorted("pages-%d%s" % (n, e) for n in (1, 2, 3) for e in (".png", ".bmp"))
    for page in range(3):
        expected = peer_dcx_page(magick_dcx, page, work)
        for extension in (".png", ".bmp"):
            name = "pages-%d%s" % (page + 1, extension)
            compare(expected, read_output(os.path.join(out, name)), name)


def test_page_2(magick_dcx, convert, work):
    out = os.path.join(work, "dcx-one")
    os.makedirs(out)
    result = convert("--page", "2", magick_dcx, os.path.join(out, "second.png"))
    assert result.returncode == 0 and os.listdir(out) == ["second.png"], \
        "exit %d, wrote %s" % (result.returncode, os.listdir(out))
    compare(peer_dcx_page(magick_dcx, 1, work), read_output(os.path.join(out, "second.png")), "page 2")
