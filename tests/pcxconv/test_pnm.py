"""pcxconv's PNM output: each page's natural type (PBM, PGM, PPM), or the
type its name asks for, as netpbm reads it."""

from __future__ import annotations

import os

import pytest

from checks import compare, peer_dcx_page, peer_pcx, read_pnm, run

pytestmark = pytest.mark.usefixtures("netpbm", "imagemagick")


def netpbm_reading(path):
    # netpbm parses the file and writes it again; its reading is the truth.
    with open(path, "rb") as f:
        result = run(["pamtopnm"], stdin=f)
    assert result.returncode == 0, "pamtopnm cannot read %s: %s" % (path, result.stderr.decode())
    return result.stdout


NATURAL = [("mono.pcx", "PBM raw"), ("planes4.pcx", "PPM raw"), ("trailer8.pcx", "PPM raw"),
           ("truecolor.pcx", "PPM raw")]


@pytest.mark.parametrize("name,kind", NATURAL, ids=["natural PNM type of samples/%s is %s" % (name, kind.split()[0])
                                                    for name, kind in NATURAL])
def test_natural_type(name, kind, samples, convert, work):
    path = os.path.join(samples, name)
    target = os.path.join(work, name + ".pnm")
    result = convert("-f", "pnm", path, target)
    assert result.returncode == 0 and not result.stderr, result.stderr.decode()
    described = run(["pnmfile", target]).stdout.decode()
    assert kind in described, "pnmfile says %r" % described
    compare(peer_pcx(path), read_pnm(netpbm_reading(target)), target)


def test_a_grey_palette_page_is_pgm(samples, convert, work):
    dcx = os.path.join(samples, "pages.dcx")
    target = os.path.join(work, "grey.pgm")
    result = convert("--page", "2", dcx, target)
    assert result.returncode == 0, result.stderr.decode()
    assert "PGM raw" in run(["pnmfile", target]).stdout.decode()
    compare(peer_dcx_page(dcx, 1, work), read_pnm(netpbm_reading(target)), target)


NAMED = [
    ("a black-and-white page as .ppm", "mono.pcx", ".ppm", 0, ""),
    ("a black-and-white page as .pgm", "mono.pcx", ".pgm", 0, ""),
    ("a colour page as .pgm is refused", "planes4.pcx", ".pgm", 1,
     "the page's colours do not fit PGM (it is PPM); name it .pnm or .ppm"),
]


@pytest.mark.parametrize("what,name,extension,code,message", NAMED, ids=[case[0] for case in NAMED])
def test_named_type(what, name, extension, code, message, samples, convert, work):
    path = os.path.join(samples, name)
    target = os.path.join(work, "named" + extension)
    result = convert(path, target)
    expected = "pcxconv: %s: %s\n" % (target, message) if message else ""
    assert (result.returncode, result.stderr.decode()) == (code, expected)
    if code == 0:
        compare(peer_pcx(path), read_pnm(netpbm_reading(target)), target)
    else:
        assert not os.path.exists(target), "%s was written" % target
