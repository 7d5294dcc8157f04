"""pcxconv on archives of pages: a DCX to one TIFF (read back by Pillow,
ImageMagick and libtiff's tools), page names, --pages and --name, --info
--json, and pages cut short (--partial, the colour-table warning, -q and
--strict)."""

from __future__ import annotations

import json
import os
import shutil

import pytest

import pcxmake
from checks import (BLACK, USAGE, WHITE, Image, compare, encode, fax_dcx, fresh, listing_is, magick_page,
                    peer_pcx, pillow_pages, read_bytes, read_output, tiff_directories, write_dcx, write_ppm)

pytestmark = pytest.mark.usefixtures("netpbm", "imagemagick", "tiff_tools", "pillow")


def mixed_dcx(work):
    """Sixteen pages of three kinds in turn: 16 colours and 24 bits in strips
    of Deflate (each 24-bit page is two strips), 1-bit in Group 4. (Pillow
    9.4 cannot read a palette page in a TIFF that begins with a 1-bit one.)"""
    kinds = [
        (120, 90, lambda x, y: ((x // 8) % 4 * 80, (y // 8) % 4 * 80, 40)),
        (400, 300, lambda x, y: (x * 7 % 256, y * 11 % 256, x * y % 256)),
        (200, 150, lambda x, y: BLACK if (x * x + 3 * y) % 11 < 4 else WHITE),
    ]
    page_files = []
    for i in range(16):
        width, height, colour = kinds[i % 3]
        ppm = os.path.join(work, "mixed-%d.ppm" % i)
        write_ppm(ppm, width + i, height, colour)
        pcx = os.path.join(work, "mixed-%d.pcx" % i)
        encode(["ppmtopcx", ppm], pcx)
        page_files.append(read_bytes(pcx))
    path = os.path.join(work, "mixed.dcx")
    write_dcx(path, page_files)
    return path


@pytest.fixture(scope="module")
def files(samples, magick_dcx, module_work):
    """The archives by name: the sample DCX, ImageMagick's (16 colours, 256
    colours, 24-bit), twelve fax pages, sixteen mixed pages, a 24-bit PCX."""
    return {"pages": os.path.join(samples, "pages.dcx"), "colour": magick_dcx, "fax": fax_dcx(module_work),
            "mixed": mixed_dcx(module_work), "truecolor": os.path.join(samples, "truecolor.pcx")}


# ------------------------------------------------------------------ TIFF

def png_page(convert, path, page, out):
    target = os.path.join(out, "page-%d.png" % page)
    result = convert("--page", str(page + 1), path, target)
    assert result.returncode == 0, "PNG of page %d: %s" % (page + 1, result.stderr.decode())
    return pillow_pages(target)[0]


G4 = {"Compression Scheme": "CCITT Group 4", "Photometric Interpretation": "min-is-white", "Bits/Sample": "1"}
PALETTE = {"Compression Scheme": "AdobeDeflate", "Photometric Interpretation": "palette color (RGB from colormap)"}
GREY = {"Compression Scheme": "AdobeDeflate", "Photometric Interpretation": "min-is-black"}
# (case, input, options, its pages (0-based) in the TIFF, tiffinfo's fields
# per directory, the TIFF's name)
TIFFS = [
    ("a DCX becomes one TIFF, a directory per page (4-bit palette, 8-bit grey; 1-bit Group 4)", "pages", [],
     [0, 1, 2],
     [dict(PALETTE, **{"Bits/Sample": "4", "Resolution": "72, 72 pixels/inch", "Page Number": "0-3"}),
      dict(GREY, **{"Bits/Sample": "8", "Page Number": "1-3"}), dict(G4, **{"Page Number": "2-3"})],
     "all.tif"),
    ("24-bit pages are RGB, Deflate", "colour", ["-f", "TIFF"], [0, 1, 2],
     [PALETTE, PALETTE, {"Compression Scheme": "AdobeDeflate", "Photometric Interpretation": "RGB color"}],
     "all.out"),
    ("--pages picks the pages that go in", "fax", ["--pages", "2-3,12"], [1, 2, 11], [G4, G4, G4], "part.tiff"),
    ("a PCX gives a one-page TIFF", "truecolor", [], [0], [{"Photometric Interpretation": "RGB color"}],
     "one.tif"),
    ("many pages of every kind", "mixed", [], list(range(16)), [PALETTE, {}, G4] * 5 + [PALETTE], "all.tif"),
]


@pytest.mark.parametrize("what,key,args,pages,fields,name", TIFFS, ids=["TIFF: " + case[0] for case in TIFFS])
def test_tiff(what, key, args, pages, fields, name, files, convert, work):
    """The TIFF holds `pages`, each as its PNG to Pillow and to ImageMagick,
    with tiffinfo's `fields` per directory."""
    path = files[key]
    target = os.path.join(work, name)
    result = convert(*args, path, target)
    assert result.returncode == 0 and not result.stderr, result.stderr.decode()
    directories = tiff_directories(target)
    assert len(directories) == len(pages)
    for directory, wanted in zip(directories, fields):
        for field, value in wanted.items():
            assert directory.get(field) == value, field
    read = pillow_pages(target)
    for i, page in enumerate(pages):
        expected = png_page(convert, path, page, work)
        compare(expected, read[i], "page %d to Pillow" % (page + 1))
        compare(expected, magick_page(target, i), "page %d to ImageMagick" % (page + 1))


def test_tiff_every_page_to_standard_output(files, convert, work):
    """Spooled: the writer seeks."""
    result = convert("-f", "tif", files["pages"], "-")
    target = os.path.join(work, "out.tif")
    with open(target, "wb") as f:
        f.write(result.stdout)
    assert result.returncode == 0, result.stderr.decode()
    assert len(tiff_directories(target)) == 3


def test_tiff_the_same_file_on_one_thread_and_on_several(files, convert, work):
    """Encoded on one thread (two inputs side by side, -j 2, each file on a
    thread) and on the encoder threads (the input alone), the TIFF is the
    same file byte for byte."""
    alone = os.path.join(fresh(work, "tiff-alone"), "mixed.tif")
    result = convert(files["mixed"], alone)
    assert result.returncode == 0, "alone: %r" % result.stderr.decode()
    side = fresh(work, "tiff-side-by-side")
    result = convert("-j", "2", "-f", "tif", files["mixed"], files["fax"], "-o", side)
    assert result.returncode == 0, "-j 2: %r" % result.stderr.decode()
    assert read_bytes(alone) == read_bytes(os.path.join(side, "mixed.tif")), "the TIFFs differ"


# ------------------------------------------------------- names and pages

def fax_names(pages, pattern="fax-%02d.png"):
    return [pattern % p for p in pages]


# (case, options, exit status, message, names in the folder after), {fax},
# {out} and {usage} standing for the fax DCX, the folder and the usage text
NAMES = [
    ("page numbers padded to the page count's width", [], 0, "", fax_names(range(1, 13))),
    ("--pages 2-5,7,11-", ["--pages", "2-5,7,11-"], 0, "", fax_names([2, 3, 4, 5, 7, 11, 12])),
    ("--pages with overlaps takes each page once", ["--pages", "3-4,4,3-"], 0, "", fax_names(range(3, 13))),
    ("--page 3 of 12 is fax-03", ["--page", "3"], 0, "", ["fax-03.png"]),
    ("--name with {page:03} and {pages}", ["--name", "{stem}_p{page:03}of{pages}.{ext}", "--pages", "9-10"],
     0, "", ["fax_p009of12.png", "fax_p010of12.png"]),
    ("--name with {page}: padded", ["-f", "bmp", "--name", "{page}-{stem}.{ext}", "--pages", "1,10"], 0, "",
     ["01-fax.bmp", "10-fax.bmp"]),
    ("--name that spells its extension chooses the format", ["--name", "{stem}-{page}.pbm", "--page", "1"],
     0, "", ["fax-01.pbm"]),
    ("--name without {page} for several pages: named once", ["--name", "{stem}.{ext}", "--pages", "1-3"], 1,
     "pcxconv: {out}/fax.png: would be written by pages 1, 2 and 3 of {fax}; add {{page}} to --name to name "
     "each page\n", []),
    ("--pages beyond the file", ["--pages", "11-13"], 1,
     "pcxconv: {fax}: there is no page 13 (the file has 12 pages)\n", []),
    ("--pages whose open range starts beyond the file takes what the file has", ["--pages", "1,13-"], 0, "",
     fax_names([1])),
    ("--pages backwards", ["--pages", "5-3"], 2,
     "pcxconv: --pages needs page ranges such as 2-5,7,9- (pages 1 to 1024), not '5-3'\n{usage}", []),
    ("--pages that is no list", ["--pages", "2,,3"], 2,
     "pcxconv: --pages needs page ranges such as 2-5,7,9- (pages 1 to 1024), not '2,,3'\n{usage}", []),
    ("--name with an unknown field", ["--name", "{stem}-{nr}.{ext}"], 2,
     "pcxconv: --name: unknown field {{nr}} (fields: {{stem}}, {{page}}, {{page:03}}, {{pages}}, {{ext}}, "
     "{{dir}}, {{parent}})\n"
     "{usage}", []),
    ("--name with a folder in it", ["--name", "x/{stem}"], 2,
     "pcxconv: --name gives a file name, not a folder: 'x/{{stem}}'\n{usage}", []),
    ("--name with {page} for a TIFF", ["-f", "tif", "--name", "{stem}-{page}.{ext}"], 2,
     "pcxconv: --name: a TIFF holds every page, so {{page}} names none\n{usage}", []),
    ("a TIFF per input in a folder", ["-f", "tif"], 0, "", ["fax.tif", "pages.tif"]),
]


@pytest.mark.parametrize("what,args,code,message,names", NAMES, ids=["names: " + case[0] for case in NAMES])
def test_names(what, args, code, message, names, files, convert, work):
    inputs = (files["fax"], files["pages"]) if what.startswith("a TIFF per input") else (files["fax"],)
    out = fresh(work, "names")
    result = convert(*args, *inputs, "-o", out)
    expected = message.format(fax=files["fax"], usage=USAGE, out=out)
    assert (result.returncode, result.stderr.decode()) == (code, expected)
    listing_is(out, names)


def test_names_name_with_an_output_file_is_a_usage_error(files, convert, work):
    result = convert("--name", "{stem}.{ext}", files["pages"], os.path.join(work, "x.png"))
    assert (result.returncode, result.stderr.decode()) == (
        2, "pcxconv: --name names outputs after their inputs; give a folder or no OUTPUT\n" + USAGE)


# ------------------------------------------------------------------ JSON

def page_object(path, page, pages, version, bits, planes, width, height, dib, colours, length, dpi=(72, 72)):
    return {"file": path, "page": page, "pages": pages, "version": version, "bits": bits, "planes": planes,
            "width": width, "height": height, "dib": dib, "colours": colours, "bytes": length,
            "dpi": list(dpi)}


@pytest.fixture(scope="module")
def described(samples, module_work):
    """The --info --json objects of the sample DCX's pages and of planes4.pcx,
    and planes4.pcx under a name JSON must escape."""
    pages, planes4 = os.path.join(samples, "pages.dcx"), os.path.join(samples, "planes4.pcx")
    odd = os.path.join(fresh(module_work, "json-names"), 'quote " back\\slash größe.pcx')
    shutil.copy(planes4, odd)
    return {"pages": pages, "planes4": planes4, "odd": odd,
            "dcx objects": [page_object(pages, 1, 3, 3, 1, 4, 96, 64, 4, 16, 3776),
                            page_object(pages, 2, 3, 5, 8, 1, 128, 64, 8, 256, 11137),
                            page_object(pages, 3, 3, 5, 1, 1, 80, 40, 1, 2, 702)],
            "planes object": page_object(planes4, 1, 1, 5, 1, 4, 160, 100, 4, 16, 9280)}


# (case, arguments (d: the described files), the JSON, exit status, message)
JSON = [
    ("an array of one object per page", lambda d: [d["pages"], d["planes4"]],
     lambda d: d["dcx objects"] + [d["planes object"]], 0, lambda d: ""),
    ("--pages 2-3", lambda d: ["--pages", "2-3", d["pages"]], lambda d: d["dcx objects"][1:], 0, lambda d: ""),
    ("names JSON must escape", lambda d: [d["odd"]], lambda d: [dict(d["planes object"], file=d["odd"])], 0,
     lambda d: ""),
    ("a file that is no PCX is reported, the array still closes", lambda d: [d["readme"], d["planes4"]],
     lambda d: [d["planes object"]], 1, lambda d: "pcxconv: %s: not a PCX or DCX file\n" % d["readme"]),
]


@pytest.mark.parametrize("what,args,wanted,code,message", JSON, ids=["--info --json: " + case[0] for case in JSON])
def test_info_json(what, args, wanted, code, message, described, repo, convert):
    d = dict(described, readme=os.path.join(repo, "README.md"))
    result = convert("--info", "--json", *args(d))
    assert (result.returncode, result.stderr.decode()) == (code, message(d))
    assert json.loads(result.stdout.decode()) == wanted(d)


def test_json_without_info_is_a_usage_error(described, convert):
    result = convert("--json", described["planes4"])
    assert (result.returncode, result.stderr.decode()) == (2, "pcxconv: --json goes with --info\n" + USAGE)


# --------------------------------------------------------- partial pages

WARNING = "no 256-colour table (the file may be cut short); colours from the header"


class Cut:
    """A page cut at three fifths: its file, the whole one, the lines left."""

    def __init__(self, source, path):
        data = read_bytes(source)
        cut = data[:len(data) * 3 // 5]
        with open(path, "wb") as f:
            f.write(cut)
        planes, bpl = data[65], int.from_bytes(data[66:68], "little")
        self.path, self.source, self.lines = path, source, pcxmake.rle_lines(cut, planes * bpl)


@pytest.fixture(scope="module")
def partial(sources, samples, messages, module_work):
    """The cut pages ("rgb", "mono"), the 256-colour page without its table
    ("no table"), the sample it was cut from ("trailer8") and the messages."""
    rgb = os.path.join(module_work, "partial-rgb.pcx")
    encode(["ppmtopcx", sources["rgb"]], rgb)
    trailer8 = os.path.join(samples, "trailer8.pcx")
    no_table = os.path.join(module_work, "no-table.pcx")
    with open(no_table, "wb") as f:
        f.write(read_bytes(trailer8)[:-769])
    return {"rgb": Cut(rgb, os.path.join(module_work, "cut-rgb.pcx")),
            "mono": Cut(os.path.join(samples, "mono.pcx"), os.path.join(module_work, "cut-mono.pcx")),
            "no table": no_table, "trailer8": trailer8, "eof": messages["ERR_EOF"]}


def partial_rows(name, fill):
    def check(p, path):
        cut = p[name]
        whole, got = peer_pcx(cut.source), read_output(path)
        row = 3 * whole.width
        expected = whole.data[:cut.lines * row] + bytes(fill) * (whole.width * (whole.height - cut.lines))
        compare(Image(whole.width, whole.height, expected), got, path)
    return check


def header_colours(p, path):
    head = read_bytes(p["trailer8"])[16:64]
    image = read_output(path)
    colours = {image.data[i:i + 3] for i in range(0, len(image.data), 3)}
    table = {head[i:i + 3] for i in range(0, 48, 3)}
    assert colours <= table, "colours %s are not the header's" % sorted(colours - table)[:3]


def rows_message(p, name, colour):
    cut = p[name]
    height = peer_pcx(cut.source).height
    return "pcxconv: %s: %s Rows %d to %d of %d are %s (--partial)\n" % (
        cut.path, p["eof"], cut.lines + 1, height, height, colour)


# (case, arguments (p: the partial files), exit status, message, whether
# x.png is written, its check)
PARTIAL = [
    ("--partial writes the rows before the end of the data, the rest black",
     lambda p: ["--partial", p["rgb"].path], 1, lambda p: rows_message(p, "rgb", "black"), True,
     partial_rows("rgb", BLACK)),
    ("--partial on a 1-bit page: the rest white", lambda p: ["--partial", "-q", p["mono"].path], 1,
     lambda p: rows_message(p, "mono", "white"), True, partial_rows("mono", WHITE)),
    ("without --partial a cut page is refused", lambda p: [p["rgb"].path], 1,
     lambda p: "pcxconv: %s: %s\n" % (p["rgb"].path, p["eof"]), False, None),
    ("a 256-colour page without its table: converted, with a warning", lambda p: [p["no table"]], 0,
     lambda p: "pcxconv: %s: %s\n" % (p["no table"], WARNING), True, header_colours),
    ("-q silences the warning", lambda p: ["-q", p["no table"]], 0, lambda p: "", True, header_colours),
    ("--strict turns the warning into a failure", lambda p: ["--strict", p["no table"]], 1,
     lambda p: "pcxconv: %s: %s (--strict)\n" % (p["no table"], WARNING), False, None),
    ("--info warns too", lambda p: ["--info", p["no table"]], 0,
     lambda p: "pcxconv: %s: %s\n" % (p["no table"], WARNING), False, None),
]


@pytest.mark.parametrize("what,args,code,message,written,check", PARTIAL, ids=[case[0] for case in PARTIAL])
def test_partial(what, args, code, message, written, check, partial, convert, work):
    target = os.path.join(work, "x.png")
    arguments = args(partial)
    extra = [] if "--info" in arguments else [target]
    result = convert(*arguments, *extra)
    assert (result.returncode, result.stderr.decode()) == (code, message(partial))
    assert os.path.exists(target) == written, "x.png %s" % ("missing" if written else "written")
    if check:
        check(partial, target)
