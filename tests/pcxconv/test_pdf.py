"""pcxconv's PDF output read by real PDF readers: qpdf --check finds the
structure clean; poppler (pdftocairo) and MuPDF (mutool draw) render every
page at the page's resolution back to pcxconv's PNG pixel for pixel, with
anti-aliasing off (pdftocairo -antialias none, mutool draw -A 0; poppler's
Splash renderer smooths image edges even then, so its Cairo one is used);
pdfimages -list shows each page's encoding and colour space, pdfinfo the
page size in points from the resolution. Damaged pages, the output's
safety, the document's metadata, and --pdfa's PDF/A-2b structure."""

from __future__ import annotations

import os
import re
import shutil
import struct

import numpy as np
import pytest

import pcxmake
from checks import USAGE, read_bytes, run, write_dcx
from programs import missing

pytestmark = pytest.mark.usefixtures("pdf_readers")

READERS = ["qpdf", "pdftocairo", "pdfimages", "pdfinfo", "mutool"]
SYSTEM_PYTHON = "/usr/bin/python3"


@pytest.fixture(scope="module")
def pdf_readers():
    for program in READERS:
        if shutil.which(program) is None:
            missing("%s is missing (Debian: qpdf, poppler-utils, mupdf-tools)" % program)


def grey_ramp(count):
    return np.repeat((np.arange(count) * 255 // (count - 1)).astype(np.uint8)[:, None], 3, axis=1)


def page(width, height, bits, planes, dpi, palette=None, seed=0):
    picture = pcxmake.sample_picture(width, height, bits, planes, seed)
    if palette is None and bits * planes < 24:
        palette = pcxmake.sample_palette(256, seed + 1)
    return pcxmake.make_pcx(picture, bits, planes, 5, palette=palette, dpi=dpi)


# (case, page bytes, pdfimages' colour, encoding and bits per component,
# the page size in points): a layout of each kind the writer tells apart.
LAYOUTS = [
    ("fax 1 bit", page(1728 // 8, 96, 1, 1, (204, 196)), "gray", "ccitt", 1, (76.2353, 35.2653)),
    ("16 colours", page(90, 40, 1, 4, (300, 300)), "index", "image", 4, (21.6, 9.6)),
    ("256 colours", page(64, 33, 8, 1, (72, 72)), "index", "image", 8, (64, 33)),
    ("grey levels", page(64, 32, 8, 1, (150, 150), grey_ramp(256)), "gray", "image", 8, (30.72, 15.36)),
    ("24-bit", page(75, 30, 8, 3, (96, 96)), "rgb", "image", 8, (56.25, 22.5)),
    ("no resolution", page(50, 20, 8, 3, (0, 0)), "rgb", "image", 8, (50, 20)),
]


def pdf_images(path):
    """pdfimages -list: (colour, encoding, bits per component) per image."""
    result = run(["pdfimages", "-list", path])
    assert result.returncode == 0, result.stderr.decode()
    rows = [line.split() for line in result.stdout.decode().splitlines()[2:]]
    return [(r[5], r[8], int(r[7])) for r in rows]


def page_sizes(path):
    result = run(["pdfinfo", "-f", "1", "-l", "9999", path])
    assert result.returncode == 0, result.stderr.decode()
    return [tuple(float(v) for v in m) for m in
            re.findall(r"Page +\d+ size: +([\d.]+) x ([\d.]+) pts", result.stdout.decode())]


def check_structure(path):
    result = run(["qpdf", "--check", path])
    assert result.returncode == 0 and b"No syntax or stream encoding errors" in result.stdout, \
        result.stdout.decode() + result.stderr.decode()


RENDER = """import sys
from PIL import Image, ImageChops
ours, theirs = Image.open(sys.argv[1]).convert('RGB'), Image.open(sys.argv[2]).convert('RGB')
box = ImageChops.difference(ours, theirs).getbbox() if ours.size == theirs.size else 'size'
print('same' if box is None else 'differ: %s, %s against %s' % (box, theirs.size, ours.size))
"""


def same_rendering(png, rendered):
    """Pillow compares the PNG with a reader's rendering: 'same' or why not."""
    return run([SYSTEM_PYTHON, "-c", RENDER, png, rendered]).stdout.decode().strip()


def png_size(path):
    return struct.unpack(">II", read_bytes(path)[16:24])


def check_rendered(pdf, number, png, width, height, work):
    """Page `number` (1-based) by both readers at its own pixel size."""
    base = os.path.join(work, "poppler")
    result = run(["pdftocairo", "-png", "-antialias", "none", "-f", str(number), "-l", str(number),
                  "-scale-to-x", str(width), "-scale-to-y", str(height), "-singlefile", pdf, base])
    assert result.returncode == 0, result.stderr.decode()
    assert same_rendering(png, base + ".png") == "same", "poppler, page %d of %s" % (number, pdf)
    mupdf = os.path.join(work, "mupdf.png")
    result = run(["mutool", "draw", "-q", "-A", "0", "-w", str(width), "-h", str(height), "-f",
                  "-o", mupdf, pdf, str(number)])
    assert result.returncode == 0, result.stderr.decode()
    assert same_rendering(png, mupdf) == "same", "MuPDF, page %d of %s" % (number, pdf)


@pytest.mark.parametrize("case, data, colour, encoding, bits, size", LAYOUTS, ids=[c[0] for c in LAYOUTS])
def test_layout(convert, work, case, data, colour, encoding, bits, size):
    source = os.path.join(work, "page.pcx")
    with open(source, "wb") as out:
        out.write(data)
    pdf, png = os.path.join(work, "page.pdf"), os.path.join(work, "page.png")
    for output in (pdf, png):
        result = convert(source, output)
        assert result.returncode == 0 and not result.stderr, result.stderr.decode()
    check_structure(pdf)
    assert pdf_images(pdf) == [(colour, encoding, bits)], case
    assert page_sizes(pdf) == [pytest.approx(size, abs=0.01)], case
    check_rendered(pdf, 1, png, *png_size(png), work)


def test_samples(convert, samples, work):
    """Every sample, every page, as both readers render it."""
    for name in sorted(os.listdir(samples)):
        source = os.path.join(samples, name)
        stem = os.path.splitext(name)[0]
        pdf = os.path.join(work, stem + ".pdf")
        for output in (pdf, os.path.join(work, stem + ".png")):
            result = convert(source, output)
            assert result.returncode == 0, result.stderr.decode()
        check_structure(pdf)
        pngs = sorted(n for n in os.listdir(work) if n.startswith(stem) and n.endswith(".png"))
        assert len(pdf_images(pdf)) == len(pngs), name
        for number, png in enumerate(pngs, 1):
            png = os.path.join(work, png)
            check_rendered(pdf, number, png, *png_size(png), work)


@pytest.fixture(scope="module")
def fax_archive(module_work):
    """100 A4 fax pages (1728 x 2287 at 204 x 196 dpi): four distinct pages
    of text-like runs, each stored 25 times over."""
    distinct = []
    for seed in range(4):
        rng = np.random.default_rng(seed)
        picture = np.ones((2287, 1728), np.uint8)
        for top in range(100, 2200, 40):
            for left in range(120, 1600, 90):
                picture[top:top + 24, left:left + int(rng.integers(20, 80))] = 0
        distinct.append(pcxmake.make_pcx(picture, 1, 1, 5, dpi=(204, 196)))
    path = os.path.join(module_work, "archive.dcx")
    write_dcx(path, [distinct[i % 4] for i in range(100)])
    return path


def test_fax_archive(convert, fax_archive, work):
    """One PDF of 100 Group 4 pages, A4 on paper; pages across it rendered."""
    pdf = os.path.join(work, "archive.pdf")
    result = convert("-q", fax_archive, pdf)
    assert result.returncode == 0, result.stderr.decode()
    check_structure(pdf)
    assert pdf_images(pdf) == [("gray", "ccitt", 1)] * 100
    assert page_sizes(pdf) == [pytest.approx((609.88, 840.13), abs=0.01)] * 100
    for number in (1, 50, 100):
        result = convert("--page", str(number), fax_archive, os.path.join(work, "page.png"))
        assert result.returncode == 0, result.stderr.decode()
        check_rendered(pdf, number, os.path.join(work, "page.png"), 1728, 2287, work)


def test_pages_in_order(convert, fax_archive, work):
    """--pages picks the pages, each its own image."""
    pdf = os.path.join(work, "some.pdf")
    result = convert("--pages", "2-4", fax_archive, pdf)
    assert result.returncode == 0, result.stderr.decode()
    assert len(pdf_images(pdf)) == 3


def test_metadata(convert, work):
    """Title from the name, the date SOURCE_DATE_EPOCH gives, the producer,
    the same in XMP; the same bytes from the same input and date."""
    source = os.path.join(work, "Fax of May.pcx")
    with open(source, "wb") as out:
        out.write(LAYOUTS[0][1])
    env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
    outputs = []
    for folder in ("a", "b"):
        os.makedirs(os.path.join(work, folder))
        result = convert(source, os.path.join(work, folder, "one.pdf"), env=env)
        assert result.returncode == 0, result.stderr.decode()
        outputs.append(read_bytes(os.path.join(work, folder, "one.pdf")))
    assert outputs[0] == outputs[1]
    pdf = os.path.join(work, "a", "one.pdf")
    info = run(["pdfinfo", "-isodates", pdf]).stdout.decode()
    assert re.search(r"^Title: +one$", info, re.M)
    assert re.search(r"^Producer: +pcxconv$", info, re.M)
    assert re.search(r"^CreationDate: +2023-11-14T22:13:20Z?", info, re.M)
    xmp = run(["pdfinfo", "-meta", pdf]).stdout.decode()
    assert "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">one</rdf:li>" in xmp
    assert "<xmp:CreateDate>2023-11-14T22:13:20Z</xmp:CreateDate>" in xmp
    assert "<pdf:Producer>pcxconv</pdf:Producer>" in xmp


@pytest.fixture(scope="module")
def damaged_archive(module_work):
    """Three fax pages, the last cut short in its pixel data."""
    good = pcxmake.make_pcx(pcxmake.sample_picture(64, 40, 1, 1, 3), 1, 1, 5, dpi=(204, 196))
    path = os.path.join(module_work, "damaged.dcx")
    write_dcx(path, [good, good, good[:len(good) * 2 // 3]])
    return path


def test_damaged_page_fails_the_pdf(convert, damaged_archive, work):
    out = os.path.join(work, "damaged.pdf")
    result = convert(damaged_archive, out)
    assert result.returncode == 1
    assert result.stderr.decode() == "pcxconv: %s: page 3: Unexpected End of PCX File reached.\n" % damaged_archive
    assert os.listdir(work) == []


def test_damaged_page_partial(convert, damaged_archive, work):
    out = os.path.join(work, "damaged.pdf")
    result = convert("--partial", damaged_archive, out)
    assert "(--partial)" in result.stderr.decode()
    check_structure(out)
    assert pdf_images(out) == [("gray", "ccitt", 1)] * 3


def test_no_replacement_without_asking(convert, work):
    """-n keeps an existing PDF; nothing temporary is left either way."""
    source = os.path.join(work, "page.pcx")
    with open(source, "wb") as out:
        out.write(LAYOUTS[1][1])
    target = os.path.join(work, "page.pdf")
    with open(target, "w") as out:
        out.write("kept")
    result = convert("-n", source, target)
    assert read_bytes(target) == b"kept", result.stderr.decode()
    assert sorted(os.listdir(work)) == ["page.pcx", "page.pdf"]


def test_pdfa(convert, work):
    """--pdfa: the XMP's PDF/A-2b identification, an sRGB output intent with
    the profile's bytes, the info dictionary's date the XMP's; qpdf finds
    the structure clean. Without it, neither."""
    source = os.path.join(work, "page.pcx")
    with open(source, "wb") as out:
        out.write(LAYOUTS[4][1])
    env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
    archival, plain = os.path.join(work, "archival.pdf"), os.path.join(work, "plain.pdf")
    for args in (["--pdfa", source, archival], [source, plain]):
        result = convert(*args, env=env)
        assert result.returncode == 0, result.stderr.decode()
        check_structure(args[-1])
    xmp = run(["pdfinfo", "-meta", archival]).stdout.decode()
    assert 'xmlns:pdfaid="http://www.aiim.org/pdfa/ns/id/"' in xmp
    assert "<pdfaid:part>2</pdfaid:part>" in xmp
    assert "<pdfaid:conformance>B</pdfaid:conformance>" in xmp
    assert "<xmp:CreateDate>2023-11-14T22:13:20Z</xmp:CreateDate>" in xmp
    assert "<xmp:ModifyDate>2023-11-14T22:13:20Z</xmp:ModifyDate>" in xmp
    info = run(["pdfinfo", "-isodates", archival]).stdout.decode()
    assert re.search(r"^CreationDate: +2023-11-14T22:13:20Z?", info, re.M)
    assert re.search(r"^ModDate: +2023-11-14T22:13:20Z?", info, re.M)
    shown = run(["qpdf", "--show-object=trailer", archival]).stdout.decode()
    assert re.search(r"/ID \[ *<[0-9a-f]{32}> *<[0-9a-f]{32}> *\]", shown)
    assert "/Encrypt" not in shown
    dump = run(["qpdf", "--qdf", "--object-streams=disable", archival, "-"]).stdout
    assert re.search(rb"/OutputIntents \[\s*\d+ 0 R\s*\]", dump)
    assert b"/S /GTS_PDFA1" in dump
    assert b"/OutputConditionIdentifier (sRGB IEC61966-2.1)" in dump
    assert read_bytes("/usr/share/color/icc/sRGB.icc") in dump
    assert "pdfaid" not in run(["pdfinfo", "-meta", plain]).stdout.decode()
    assert b"/OutputIntents" not in read_bytes(plain)


def test_name_with_page_for_a_pdf(convert, work):
    """{page} in --name is refused for a PDF, which holds every page."""
    source = os.path.join(work, "page.pcx")
    with open(source, "wb") as out:
        out.write(LAYOUTS[1][1])
    result = convert("-f", "pdf", "--name", "{stem}-{page}.{ext}", source, "-o", work)
    assert (result.returncode, result.stderr.decode()) == \
        (2, "pcxconv: --name: a PDF holds every page, so {page} names none\n" + USAGE)
