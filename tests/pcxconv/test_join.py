"""pcxconv --join: the pages of several PCX and DCX files, in the order
given, into one PDF or TIFF; damaged pages, refusals and the dry run."""

from __future__ import annotations

import os
import re
import shutil

import pytest

import pcxmake
from checks import USAGE, pillow_pages, run, tiff_directories, write_dcx
from programs import missing


@pytest.fixture(scope="module", autouse=True)
def readers():
    for program in ("qpdf", "pdfinfo", "pdftocairo", "tiffinfo"):
        if shutil.which(program) is None:
            missing("%s is missing (Debian: qpdf, poppler-utils, libtiff-tools)" % program)


def fax_page(width, seed=0, height=16):
    """A 1-bit page at 72 dpi, so that its width in points is its width."""
    return pcxmake.make_pcx(pcxmake.sample_picture(width, height, 1, 1, seed), 1, 1, 5, dpi=(72, 72))


@pytest.fixture()
def inputs(work):
    """a.dcx (widths 16, 24), b.pcx (32), c.dcx (40, 48) and damaged.dcx
    (56, then a page cut short)."""
    write_dcx(os.path.join(work, "a.dcx"), [fax_page(16), fax_page(24)])
    with open(os.path.join(work, "b.pcx"), "wb") as out:
        out.write(fax_page(32))
    write_dcx(os.path.join(work, "c.dcx"), [fax_page(40), fax_page(48)])
    cut = fax_page(64, seed=1, height=200)
    write_dcx(os.path.join(work, "damaged.dcx"), [fax_page(56), cut[:len(cut) // 2]])
    return {name: os.path.join(work, name) for name in ("a.dcx", "b.pcx", "c.dcx", "damaged.dcx")}


def pdf_widths(path):
    result = run(["qpdf", "--check", path])
    assert result.returncode == 0, result.stdout.decode() + result.stderr.decode()
    info = run(["pdfinfo", "-f", "1", "-l", "999", path]).stdout.decode()
    return [round(float(w)) for w in re.findall(r"Page +\d+ size: +([\d.]+) x", info)]


def tiff_widths(path):
    widths = [int(d["Image Width"].split()[0]) for d in tiff_directories(path)]
    assert [page.width for page in pillow_pages(path)] == widths
    return widths


WIDTHS = {"pdf": pdf_widths, "tif": tiff_widths}


@pytest.mark.parametrize("extension", ["pdf", "tif"])
@pytest.mark.parametrize("arguments, widths", [
    (["c.dcx", "b.pcx", "a.dcx"], [40, 48, 32, 16, 24]),
    (["--pages", "2,1", "a.dcx", "c.dcx"], [24, 16, 48, 40]),
    (["b.pcx", "b.pcx"], [32, 32]),
])
def test_pages_in_order(convert, inputs, work, extension, arguments, widths):
    out = os.path.join(work, "joined." + extension)
    names = [inputs.get(a, a) for a in arguments]
    result = convert("--join", *names, out)
    assert result.returncode == 0, result.stderr.decode()
    assert WIDTHS[extension](out) == widths


def test_rendered_page_matches_its_own_conversion(convert, inputs, work):
    out = os.path.join(work, "joined.pdf")
    assert convert("--join", inputs["a.dcx"], inputs["b.pcx"], out).returncode == 0
    assert convert(inputs["b.pcx"], os.path.join(work, "b.png")).returncode == 0
    rendered = os.path.join(work, "r")
    assert run(["pdftocairo", "-png", "-r", "72", "-f", "3", "-l", "3", "-singlefile", out,
                rendered]).returncode == 0
    assert [p.data for p in pillow_pages(rendered + ".png")] == \
        [p.data for p in pillow_pages(os.path.join(work, "b.png"))]


@pytest.mark.parametrize("extension", ["pdf", "tif"])
def test_damaged_page(convert, inputs, work, extension):
    out = os.path.join(work, "joined." + extension)
    names = [inputs["b.pcx"], inputs["damaged.dcx"], inputs["a.dcx"]]
    result = convert("--join", *names, out)
    assert result.returncode == 1
    assert result.stderr.decode() == \
        "pcxconv: %s: page 2: Unexpected End of PCX File reached.\n" % inputs["damaged.dcx"]
    assert not os.path.exists(out)

    result = convert("--join", "--partial", *names, out)
    assert result.returncode == 1 and "(--partial)" in result.stderr.decode()
    assert WIDTHS[extension](out) == [32, 56, 64, 16, 24]

    result = convert("--join", "--skip-bad", *names, out)
    assert result.returncode == 1
    assert result.stderr.decode() == ("pcxconv: %s: page 2: Unexpected End of PCX File reached; "
                                      "left out (--skip-bad)\n" % inputs["damaged.dcx"])
    assert WIDTHS[extension](out) == [32, 56, 16, 24]


def test_unreadable_input(convert, inputs, work):
    out = os.path.join(work, "joined.tif")
    missing_input = os.path.join(work, "gone.pcx")
    result = convert("--join", inputs["b.pcx"], missing_input, out)
    assert result.returncode == 1
    assert result.stderr.decode().endswith(
        "pcxconv: %s: not written, since an input cannot be read (--skip-bad leaves it out)\n"
        % out)
    assert not os.path.exists(out)
    result = convert("--join", "--skip-bad", inputs["b.pcx"], missing_input, out)
    assert result.returncode == 1
    assert tiff_widths(out) == [32]


def test_dry_run(convert, inputs, work):
    out = os.path.join(work, "joined.pdf")
    result = convert("--join", "--dry-run", "--pages", "2", inputs["a.dcx"], inputs["c.dcx"], out)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode() == "%s page 2 of 2 + %s page 2 of 2 -> %s\n" % (
        inputs["a.dcx"], inputs["c.dcx"], out)
    assert not os.path.exists(out)


def test_into_folder(convert, inputs, work):
    result = convert("--join", "-o", os.path.join(work, "new"), inputs["a.dcx"], inputs["b.pcx"],
                     "all.tif")
    assert result.returncode == 0, result.stderr.decode()
    assert tiff_widths(os.path.join(work, "new", "all.tif")) == [16, 24, 32]


@pytest.mark.parametrize("arguments, message", [
    (["a.dcx", "b.pcx", "out.png"], "--join writes the pages into one file, a PDF or TIFF, not PNG"),
    (["-f", "bmp", "a.dcx", "out"], "--join writes the pages into one file, a PDF or TIFF, not BMP"),
    (["a.dcx", "b.pcx"], "--join writes one file: name it last (OUTPUT.pdf or OUTPUT.tif)"),
    (["a.dcx", "b.pcx", "-"], "--join writes one file: name it last (OUTPUT.pdf or OUTPUT.tif)"),
    (["-o", "out", "a.dcx", "b.pcx"],
     "--join writes one file, not a folder of them: name it last (OUTPUT.pdf or OUTPUT.tif)"),
    (["--info", "a.dcx"], "--info writes no output file, so --join joins none"),
])
def test_refusals(convert, inputs, work, arguments, message):
    before = sorted(os.listdir(work))
    result = convert("--join", *[inputs.get(a, a) for a in arguments])
    assert result.returncode == 2
    assert result.stderr.decode() == "pcxconv: %s\n%s" % (message, USAGE)
    assert sorted(os.listdir(work)) == before


def test_no_clobber_keeps_the_file(convert, inputs, work):
    target = os.path.join(work, "page.tif")
    with open(target, "wb") as out:
        out.write(b"kept")
    result = convert("--join", "-n", inputs["b.pcx"], target)
    assert result.returncode == 0
    assert open(target, "rb").read() == b"kept"
