"""pcxconv on every layout netpbm's ppmtopcx and ImageMagick write: its PNG
and BMP decode (netpbm) to what pcxtoppm makes of the same file, and the PNG
keeps the DIB's layout. Where the filter's defined behaviour differs from the
peer's, the case says so and checks the defined behaviour instead."""

from __future__ import annotations

import os

import pytest

import pcxmake
from checks import (BLACK, WHITE, check_converted, encode, header_colour_map, image_of, indices, peer_pcx,
                    read_bytes, read_pnm, run, with_version)

pytestmark = pytest.mark.usefixtures("netpbm", "imagemagick")


def expect_black_and_white(path, _source):
    # pcxtoppm colours a 1-bit page from the header colour map; the filter
    # always gives a 1-bit page black (0) and white (1).
    peer = peer_pcx(path)
    table = [BLACK, WHITE]
    return image_of(peer.width, peer.height, [table[i] for i in indices(peer, header_colour_map(path), 2)])


def expect_fixed_table(original, _source):
    # Versions 3 and 4 take the fixed 16-colour table, whatever the header's
    # colour map says; the peer keeps using the map. The pixels' indices come
    # from the peer's reading of the unchanged version-5 file.
    peer = peer_pcx(original)
    return image_of(peer.width, peer.height,
                    [pcxmake.FIXED_16[i] for i in indices(peer, header_colour_map(original), 16)])


def expect_colours_as_written(_path, source):
    # Four planes of 8 bits (ImageMagick's colour with alpha): the filter
    # shows the first three planes' colours and ignores the fourth; pcxtoppm
    # blends the colours with black by the alpha plane, so the expectation is
    # the picture the encoder started from.
    return read_pnm(read_bytes(source))


def expect_peer(path, _source):
    return peer_pcx(path)


ALPHA = ["-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "+channel"]
# (case, encoder, its options, picture, file name, expectation, DIB bits).
# The encoder "netpbm, version 3" is ppmtopcx's file with the version changed.
LAYOUTS = [
    ("netpbm 1 bit x 1 plane", "netpbm", [], "two", "netpbm-1x1", expect_black_and_white, 1),
    ("netpbm 1 bit x 2 planes", "netpbm", [], "four", "netpbm-1x2", expect_peer, 4),
    ("netpbm 1 bit x 3 planes", "netpbm", [], "eight", "netpbm-1x3", expect_peer, 4),
    ("netpbm 1 bit x 4 planes", "netpbm", [], "sixteen", "netpbm-1x4", expect_peer, 4),
    ("netpbm 1 bit x 4 planes, version 3", "netpbm, version 3", [], "sixteen", "netpbm-1x4",
     expect_fixed_table, 4),
    ("netpbm 2 bits packed", "netpbm", ["-packed"], "four-w40", "netpbm-2x1", expect_peer, 4),
    ("netpbm 2 bits packed, odd width", "netpbm", ["-packed"], "four", "netpbm-2x1-odd", expect_peer, 4),
    ("netpbm 4 bits packed", "netpbm", ["-packed"], "sixteen", "netpbm-4x1", expect_peer, 4),
    ("netpbm 8 bits, trailer", "netpbm", [], "many", "netpbm-8x1", expect_peer, 8),
    ("netpbm 8 bits, 16 colours", "netpbm", ["-8bit"], "sixteen", "netpbm-8x1-few", expect_peer, 8),
    ("netpbm 8 bits x 3 planes", "netpbm", [], "rgb", "netpbm-8x3", expect_peer, 24),
    ("netpbm 8 bits x 3 planes, 2100 x 1400: two bands", "netpbm", ["-24bit"], "big", "netpbm-8x3-big",
     expect_peer, 24),
    ("ImageMagick 8 bits, trailer", "magick", ["-type", "palette"], "many", "magick-8x1", expect_peer, 8),
    ("ImageMagick 8 bits x 3 planes", "magick", [], "rgb", "magick-8x3", expect_peer, 24),
    ("ImageMagick 8 bits x 4 planes (alpha)", "magick", ALPHA, "rgb", "magick-8x4", expect_colours_as_written,
     24),
]


def encoded(encoder, options, source, name, work):
    """The file the encoder writes of `source`, and the one the expectation reads."""
    path = os.path.join(work, name + ".pcx")
    if encoder == "magick":
        result = run(["convert", source, *options, path])
        assert result.returncode == 0, "convert failed: %s" % result.stderr.decode()
        return path, path
    encode(["ppmtopcx", *options, source], path)
    if encoder == "netpbm, version 3":
        changed = os.path.join(work, name + "-version3.pcx")
        with_version(path, 3, changed)
        return changed, path
    return path, path


@pytest.mark.parametrize("what,encoder,options,picture,name,expectation,bits", LAYOUTS,
                         ids=[case[0] for case in LAYOUTS])
def test_layout(what, encoder, options, picture, name, expectation, bits, sources, convert, work):
    path, original = encoded(encoder, options, sources[picture], name, work)
    check_converted(convert, path, expectation(original, sources[picture]), bits, what, work)
