"""pcxconv's options for whole archives: -r over a folder tree (files known
by content, the tree mirrored, {dir} and {parent}, links), --dry-run,
--verbose, --progress, --dpi (and --info on screen sizes), the TIFF
compressions read back by libtiff's tools and Pillow, --skip-bad and
--partial on a damaged page of a TIFF, and page ranges over mixed batches."""

from __future__ import annotations

import json
import os
import shutil

import pytest

import pcxmake
from checks import USAGE, compare, fresh, listing_is, pillow_pages, read_bytes, run, tiff_directories

pytestmark = pytest.mark.usefixtures("tiff_tools", "pillow")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


@pytest.fixture(scope="module")
def tree(samples, module_work):
    """A folder tree: scan.pcx in two folders, a DCX named .bin two levels
    down, a text file named .pcx, and links to a folder and a file outside."""
    root = fresh(module_work, "tree")
    outside = fresh(module_work, "outside")
    shutil.copy(os.path.join(samples, "truecolor.pcx"), os.path.join(outside, "linked.pcx"))
    shutil.copy(os.path.join(samples, "mono.pcx"), os.path.join(module_work, "alone.pcx"))
    truecolor = read_bytes(os.path.join(samples, "truecolor.pcx"))
    write(os.path.join(root, "a", "scan.pcx"), truecolor)
    write(os.path.join(root, "c", "scan.pcx"), truecolor)
    write(os.path.join(root, "a", "b", "archive.bin"), read_bytes(os.path.join(samples, "pages.dcx")))
    write(os.path.join(root, "notes.pcx"), b"not a picture\n")
    os.symlink(outside, os.path.join(root, "folderlink"))
    os.symlink(os.path.join(module_work, "alone.pcx"), os.path.join(root, "filelink.pcx"))
    return root


def tree_listing(folder):
    found = []
    for place, _, names in os.walk(folder):
        found += [os.path.relpath(os.path.join(place, name), folder) for name in names]
    return sorted(found)


MIRRORED = ["a/b/archive-1.png", "a/b/archive-2.png", "a/b/archive-3.png", "a/scan.png", "c/scan.png"]
# (case, options, exit status, messages, files under the output folder)
RECURSIVE = [
    ("the tree mirrored, links and other files passed over", [], 0, "", MIRRORED),
    ("--follow-links takes the linked folder and file", ["--follow-links"], 0, "",
     MIRRORED + ["filelink.png", "folderlink/linked.png"]),
    ("{parent} places the files flat", ["-f", "tif", "--name", "{parent}_{stem}.{ext}"], 0, "",
     ["a_scan.tif", "b_archive.tif", "c_scan.tif"]),
    ("{dir} names the folders below the root", ["-f", "tif", "--name", "{dir}_{stem}.{ext}"], 0, "",
     ["a-b_archive.tif", "a_scan.tif", "c_scan.tif"]),
    ("a template without {dir} or {parent} keeps the tree", ["-f", "tif", "--name", "{stem}-x.{ext}"], 0, "",
     ["a/b/archive-x.tif", "a/scan-x.tif", "c/scan-x.tif"]),
]


@pytest.mark.parametrize("what,args,code,message,names", RECURSIVE, ids=[case[0] for case in RECURSIVE])
def test_recursive(what, args, code, message, names, tree, convert, work):
    out = os.path.join(work, "out")
    result = convert("-r", *args, tree, "-o", out)
    assert (result.returncode, result.stderr.decode()) == (code, message.format(out=out, tree=tree))
    assert tree_listing(out) == sorted(names) if names else not os.path.exists(out)


def test_recursive_writes_beside_the_inputs_without_o(tree, convert, work):
    copy = os.path.join(work, "copy")
    shutil.copytree(tree, copy, symlinks=True)
    result = convert("-r", "-f", "tif", copy)
    assert (result.returncode, result.stderr.decode()) == (0, "")
    for name in ["a/scan.tif", "c/scan.tif", "a/b/archive.tif"]:
        assert os.path.isfile(os.path.join(copy, name)), name


# (case, arguments, exit status, message), {tree}, {alone} standing for the tree and a lone PCX
TREE_MESSAGES = [
    ("a folder without -r", ["{tree}", "{out}/"], 1, None),
    ("--follow-links needs -r", ["--follow-links", "{alone}", "{out}/"], 2,
     "pcxconv: --follow-links goes with --recursive\n" + USAGE),
    ("a tree without PCX or DCX files", ["-r", "{empty}", "{out}/"], 0, "pcxconv: {empty}: holds no PCX or DCX file\n"),
]


@pytest.mark.parametrize("what,args,code,message", TREE_MESSAGES, ids=[case[0] for case in TREE_MESSAGES])
def test_tree_messages(what, args, code, message, tree, module_work, convert, work):
    empty = fresh(work, "empty")
    write(os.path.join(empty, "readme.txt"), b"text")
    names = dict(tree=tree, out=os.path.join(work, "out"), alone=os.path.join(module_work, "alone.pcx"),
                 empty=empty)
    result = convert(*[a.format(**names) for a in args])
    assert result.returncode == code
    if message is not None:
        assert result.stderr.decode() == message.format(**names)
    assert not os.path.exists(names["out"]) or os.listdir(names["out"]) == []


# ------------------------------------------------------ --dry-run, --verbose

def test_dry_run_prints_the_plan_and_writes_nothing(tree, convert, work):
    out = os.path.join(work, "out")
    os.makedirs(os.path.join(out, "a"))
    write(os.path.join(out, "a", "scan.png"), b"old")
    result = convert("-r", "--dry-run", tree, "-o", out)
    assert (result.returncode, result.stderr.decode()) == (0, "")
    lines = ["{t}/a/b/archive.bin page %d of 3 -> {o}/a/b/archive-%d.png" % (p, p) for p in (1, 2, 3)]
    lines += ["{t}/a/scan.pcx -> {o}/a/scan.png (replaces it)", "{t}/c/scan.pcx -> {o}/c/scan.png"]
    assert result.stdout.decode() == "".join(line.format(t=tree, o=out) + "\n" for line in lines)
    assert tree_listing(out) == ["a/scan.png"] and read_bytes(os.path.join(out, "a", "scan.png")) == b"old"


# (case, options, exit status, stdout lines, messages), {pages} standing for pages.dcx, {out} the folder
DRY_RUNS = [
    ("TIFF pages in the order given", ["-f", "tif", "--pages", "3,1"], 0,
     ["{pages} pages 3, 1 of 3 -> {out}/pages.tif"], ""),
    ("a refusal is reported and nothing planned", ["--name", "x.{ext}"], 1, [],
     "pcxconv: {out}/x.png: would be written by pages 1, 2 and 3 of {pages}; add {{page}} to --name to name "
     "each page\n"),
    ("--no-clobber says what it keeps", ["-n", "--page", "1"], 0, [],
     "pcxconv: {out}/pages-1.png: exists; kept (--no-clobber)\n"),
]


@pytest.mark.parametrize("what,args,code,lines,message", DRY_RUNS, ids=["dry run: " + c[0] for c in DRY_RUNS])
def test_dry_run(what, args, code, lines, message, samples, convert, work):
    names = dict(pages=os.path.join(samples, "pages.dcx"), out=work)
    write(os.path.join(work, "pages-1.png"), b"old")
    result = convert("--dry-run", *args, names["pages"], work + "/")
    assert (result.returncode, result.stderr.decode()) == (code, message.format(**names))
    assert result.stdout.decode() == "".join(line.format(**names) + "\n" for line in lines)
    listing_is(work, ["pages-1.png"])


def test_verbose_names_each_file_written(samples, convert, work):
    pages = os.path.join(samples, "pages.dcx")
    result = convert("-v", "-j", "1", pages, work + "/")
    assert result.returncode == 0
    assert result.stderr.decode() == "".join("pcxconv: wrote %s/pages-%d.png\n" % (work, p) for p in (1, 2, 3))


# (case, options, exit status, message before the usage text)
USAGE_ERRORS = [
    ("--page with --pages", ["--page", "1", "--pages", "2-"], "--page takes one page and --pages several: give one of them"),
    ("--progress with an unknown word", ["--progress=sometimes"], "--progress needs auto, always or never, not 'sometimes'"),
    ("--dpi 0", ["--dpi", "0"], "--dpi needs N, NxM (1 to 32767) or auto, not '0'"),
    ("--dpi with a missing height", ["--dpi", "200x"], "--dpi needs N, NxM (1 to 32767) or auto, not '200x'"),
    ("--tiff-compression jpeg", ["--tiff-compression", "jpeg"],
     "--tiff-compression needs g4, g3, lzw, deflate or none, not 'jpeg'"),
    ("--partial with --skip-bad", ["--partial", "--skip-bad"], "--partial and --skip-bad contradict each other"),
]


@pytest.mark.parametrize("what,args,message", USAGE_ERRORS, ids=["usage: " + c[0] for c in USAGE_ERRORS])
def test_usage(what, args, message, samples, convert, work):
    result = convert(*args, os.path.join(samples, "mono.pcx"), os.path.join(work, "x.tif"))
    assert (result.returncode, result.stderr.decode()) == (2, "pcxconv: %s\n%s" % (message, USAGE))
    listing_is(work, [])


@pytest.mark.parametrize("mode", ["auto", "always", "never"])
def test_progress_modes_convert_quietly_when_quick(mode, samples, convert, work):
    result = convert("--progress=" + mode, os.path.join(samples, "pages.dcx"), work + "/")
    assert (result.returncode, result.stderr.decode()) == (0, "")
    listing_is(work, ["pages-1.png", "pages-2.png", "pages-3.png"])


# ------------------------------------------------------------ resolutions

@pytest.fixture(scope="module")
def screen_pcx(module_work):
    """A 1-bit page whose dpi fields hold 320 x 200, as painting programs wrote them."""
    path = os.path.join(module_work, "screen.pcx")
    data = bytearray(pcxmake.random_page(64, 40, 1, 1, seed=5))
    data[12:16] = pcxmake.header(64, 40, 1, 1, 5, 8, dpi=(320, 200))[12:16]
    write(path, bytes(data))
    return path


# (case, options, tiffinfo's Resolution, or None for none)
RESOLUTIONS = [
    ("the header's by default", [], "320, 200 pixels/inch"),
    ("--dpi auto leaves out a screen size", ["--dpi", "auto"], None),
    ("--dpi N", ["--dpi", "300"], "300, 300 pixels/inch"),
    ("--dpi NxM", ["--dpi", "204x196"], "204, 196 pixels/inch"),
]


@pytest.mark.parametrize("what,args,resolution", RESOLUTIONS, ids=["dpi: " + c[0] for c in RESOLUTIONS])
def test_dpi(what, args, resolution, screen_pcx, convert, work):
    target = os.path.join(work, "x.tif")
    result = convert(*args, screen_pcx, target)
    assert (result.returncode, result.stderr.decode()) == (0, "")
    assert tiff_directories(target)[0].get("Resolution") == resolution


def test_dpi_auto_keeps_a_real_resolution(samples, convert, work):
    target = os.path.join(work, "x.tif")
    assert convert("--dpi", "auto", os.path.join(samples, "pages.dcx"), target).returncode == 0
    assert tiff_directories(target)[0].get("Resolution") == "72, 72 pixels/inch"


def test_info_says_a_resolution_is_a_screen_size(screen_pcx, samples, convert):
    text = convert("--info", screen_pcx, os.path.join(samples, "mono.pcx")).stdout.decode().splitlines()
    assert text[0].endswith(", 320 x 200 dpi is a screen size, not a resolution (--dpi auto leaves it out)")
    assert "screen size" not in text[1]
    objects = json.loads(convert("--info", "--json", screen_pcx, os.path.join(samples, "mono.pcx")).stdout)
    assert [o.get("dpi_is_screen_size") for o in objects] == [True, None]


# ------------------------------------------------------------ TIFF choices

PALETTE = "palette color (RGB from colormap)"
# (--tiff-compression, tiffinfo's Compression Scheme of pages.dcx's three pages: 4-bit, 8-bit grey, 1-bit)
COMPRESSIONS = [
    ("g4", ["AdobeDeflate", "AdobeDeflate", "CCITT Group 4"]),
    ("g3", ["AdobeDeflate", "AdobeDeflate", "CCITT Group 3"]),
    ("lzw", ["LZW", "LZW", "LZW"]),
    ("deflate", ["AdobeDeflate", "AdobeDeflate", "AdobeDeflate"]),
    ("none", ["None", "None", "None"]),
]


@pytest.mark.parametrize("word,schemes", COMPRESSIONS, ids=["tiff: " + c[0] for c in COMPRESSIONS])
def test_tiff_compression(word, schemes, samples, convert, work):
    """Each page in the compression asked for, grey as grey, decoded whole by
    libtiff (tiffinfo -D), and every pixel as the page's PNG to Pillow, each
    page taken out by tiffcp as it is (Pillow keeps a palette page's colours
    for the uncompressed grey page after it)."""
    pages = os.path.join(samples, "pages.dcx")
    target = os.path.join(work, "x.tif")
    result = convert("--tiff-compression", word, pages, target)
    assert (result.returncode, result.stderr.decode()) == (0, "")
    directories = tiff_directories(target)
    assert [d["Compression Scheme"] for d in directories] == schemes
    assert [d["Photometric Interpretation"] for d in directories] == [PALETTE, "min-is-black", "min-is-white"]
    decoded = run(["tiffinfo", "-D", target])
    assert decoded.returncode == 0 and b"rror" not in decoded.stderr, decoded.stderr.decode()
    assert convert(pages, work + "/").returncode == 0
    for page in range(3):
        alone = os.path.join(work, "page-%d.tif" % page)
        assert run(["tiffcp", "%s,%d" % (target, page), alone]).returncode == 0
        assert tiff_directories(alone)[0]["Compression Scheme"] == schemes[page]
        compare(pillow_pages(os.path.join(work, "pages-%d.png" % (page + 1)))[0], pillow_pages(alone)[0],
                "page %d" % (page + 1))


def test_tiff_pages_keep_the_order_given(samples, convert, work):
    target = os.path.join(work, "x.tif")
    assert convert("--pages", "3,1,2,1", os.path.join(samples, "pages.dcx"), target).returncode == 0
    directories = tiff_directories(target)
    assert [d["Bits/Sample"] for d in directories] == ["1", "4", "8"]


# --------------------------------------------------------- damaged pages

@pytest.fixture(scope="module")
def damaged(module_work):
    """Three-page DCXs: the third page cut short, or the second page's header broken."""
    pages = [pcxmake.random_page(64, 40, 1, 1, seed=s) for s in (1, 2, 3)]
    broken = bytearray(pages[1])
    broken[0] = 0
    paths = {"cut": os.path.join(module_work, "cut.dcx"), "broken": os.path.join(module_work, "broken.dcx")}
    write(paths["cut"], pcxmake.make_dcx([pages[0], pages[1], pages[2][:228]]))
    write(paths["broken"], pcxmake.make_dcx([pages[0], bytes(broken), pages[2]]))
    return paths


# (case, input, options, exit status, message, pages in the TIFF or None for no TIFF)
DAMAGED = [
    ("a cut page fails the TIFF", "cut", [], 1, "pcxconv: {f}: page 3: Unexpected End of PCX File reached.\n", None),
    ("--partial writes a cut page as far as it decoded", "cut", ["--partial"], 1,
     "pcxconv: {f}: page 3: Unexpected End of PCX File reached. Rows 13 to 40 of 40 are white (--partial)\n", 3),
    ("--skip-bad leaves a cut page out", "cut", ["--skip-bad"], 1,
     "pcxconv: {f}: page 3: Unexpected End of PCX File reached; left out (--skip-bad)\n", 2),
    ("a broken header fails the TIFF", "broken", [], 1, "pcxconv: {f}: page 2: Invalid PCX header information.\n",
     None),
    ("--skip-bad leaves a broken page out, also under -q", "broken", ["--skip-bad", "-q"], 1,
     "pcxconv: {f}: page 2: Invalid PCX header information; left out (--skip-bad)\n", 2),
]


@pytest.mark.parametrize("what,key,args,code,message,count", DAMAGED, ids=[c[0] for c in DAMAGED])
def test_damaged_page_in_a_tiff(what, key, args, code, message, count, damaged, convert, work):
    target = os.path.join(work, "x.tif")
    result = convert(*args, damaged[key], target)
    assert (result.returncode, result.stderr.decode()) == (code, message.format(f=damaged[key]))
    if count is None:
        listing_is(work, [])
    else:
        assert len(tiff_directories(target)) == count


# ------------------------------------------------------ ranges over batches

# (case, options, exit status, messages, files written), {pcx} and {dcx} standing for the inputs
BATCH_RANGES = [
    ("an open range passes over a file with fewer pages", ["--pages", "2-"], 0,
     "pcxconv: {pcx}: has 1 page; --pages takes none of them\n", ["pages-2.png", "pages-3.png"]),
    ("-q passes over it quietly", ["-q", "--pages", "2-"], 0, "", ["pages-2.png", "pages-3.png"]),
    ("a page named is still missing", ["--pages", "2"], 1,
     "pcxconv: {pcx}: there is no page 2 (the file has 1 page)\npcxconv: 1 of 2 conversions failed\n",
     ["pages-2.png"]),
    ("TIFFs of what each file has", ["-f", "tif", "--pages", "1,3-"], 0, "", ["mono.tif", "pages.tif"]),
]


@pytest.mark.parametrize("what,args,code,message,names", BATCH_RANGES, ids=[c[0] for c in BATCH_RANGES])
def test_ranges_over_a_mixed_batch(what, args, code, message, names, samples, convert, work):
    inputs = dict(pcx=os.path.join(samples, "mono.pcx"), dcx=os.path.join(samples, "pages.dcx"))
    result = convert(*args, inputs["pcx"], inputs["dcx"], work + "/")
    assert (result.returncode, result.stderr.decode()) == (code, message.format(**inputs))
    listing_is(work, names)
