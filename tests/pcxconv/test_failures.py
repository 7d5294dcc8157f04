"""pcxconv's failures: the exit status and the exact message for files it
refuses, missing inputs, unwritable folders, pages that are not there and
usage errors, nothing left behind; and --help, -V and the documentation of
every option."""

from __future__ import annotations

import os
import re

import pytest

import pcxmake
from checks import AS_NOBODY, USAGE, encode, read_bytes, run, truncated, with_version

pytestmark = pytest.mark.usefixtures("netpbm", "imagemagick")


@pytest.fixture(scope="module")
def files(sources, magick_dcx, module_work):
    """The refused inputs by name, beside a good PCX ("rgb") and the DCX."""
    work = module_work
    rgb = os.path.join(work, "fail-rgb.pcx")
    encode(["ppmtopcx", sources["rgb"]], rgb)
    found = {
        "rgb": rgb,
        "dcx": magick_dcx,
        "text": os.path.join(work, "notes.txt"),
        "empty": os.path.join(work, "empty.pcx"),
        "uncompressed": os.path.join(work, "uncompressed.pcx"),
        "short header": os.path.join(work, "short-header.pcx"),
        "version 1": os.path.join(work, "version1.pcx"),
        "cut pixels": os.path.join(work, "cut.pcx"),
        "cut dcx": os.path.join(work, "cut.dcx"),
    }
    with open(found["text"], "w") as f:
        f.write("not an image\n" * 20)
    open(found["empty"], "wb").close()
    result = run(["convert", sources["many"], "-compress", "none", found["uncompressed"]])
    assert result.returncode == 0, "convert failed: %s" % result.stderr.decode()
    truncated(rgb, 60, found["short header"])
    with_version(rgb, 1, found["version 1"])
    truncated(rgb, os.path.getsize(rgb) * 3 // 5, found["cut pixels"])
    second = int.from_bytes(read_bytes(magick_dcx)[8:12], "little")
    truncated(magick_dcx, second + 600, found["cut dcx"])
    return found


def assert_fails(convert, args, code, message, out_dir=None, left=(), prefix=()):
    """The exit status and stderr, and what `out_dir` holds after."""
    result = convert(*args, prefix=prefix)
    stderr = result.stderr.decode()
    assert (result.returncode, stderr) == (code, message)
    if out_dir is not None:
        assert sorted(os.listdir(out_dir)) == sorted(left), "left %s behind" % sorted(os.listdir(out_dir))


PAST_THE_END = "a DCX page lies past the end of the file"

# (case, input, message: the text, or the filter's message by its ID)
REFUSED = [
    ("a text file", "text", "not a PCX or DCX file"),
    ("an empty file", "empty", "not a PCX or DCX file"),
    # ImageMagick's uncompressed PCX has Encoding 0: the filter only reads
    # run-length encoded files, and the refusal says what the file is.
    ("ImageMagick's uncompressed PCX", "uncompressed",
     "an uncompressed PCX file (Encoding 0), which is not read"),
    ("a header cut short", "short header", "ERR_READ"),
    ("version 1", "version 1", "ERR_VERSION"),
    ("pixel data cut short", "cut pixels", "ERR_EOF"),
]


@pytest.mark.parametrize("what,key,message", REFUSED, ids=["refuses " + case[0] for case in REFUSED])
def test_refuses(what, key, message, files, messages, convert, work):
    path = files[key]
    text = messages[message] if message.startswith("ERR_") else message
    assert_fails(convert, [path, os.path.join(work, "x.png")], 1, "pcxconv: %s: %s\n" % (path, text), work)


def test_dcx_cut_inside_page_2(files, messages, convert, work):
    # The first page is complete and stays; the cut second page leaves
    # nothing, and the third, whose header lies past the cut, is reported too.
    assert_fails(convert, ["-j1", files["cut dcx"], os.path.join(work, "cut.bmp")], 1,
                 "pcxconv: {0}: page 2: {1}\n"
                 "pcxconv: {0}: page 3: {2}\n"
                 "pcxconv: 2 of 3 conversions failed\n".format(files["cut dcx"], messages["ERR_EOF"],
                                                              PAST_THE_END),
                 work, ["cut-1.bmp"])


def test_a_missing_input(convert, work):
    missing = os.path.join(work, "missing.pcx")
    assert_fails(convert, [missing, os.path.join(work, "x.png")], 1,
                 "pcxconv: %s: cannot open: No such file or directory\n" % missing)


def test_an_unwritable_output_folder(files, convert, work):
    locked = os.path.join(work, "locked")
    os.makedirs(locked)
    os.chmod(locked, 0o555)
    target = os.path.join(locked, "x.png")
    # Root may write anywhere: the case then runs as nobody.
    assert_fails(convert, [files["rgb"], target], 1, "pcxconv: %s: cannot create: Permission denied\n" % target,
                 locked, prefix=AS_NOBODY)


def banded_page(path, cut_rows=None):
    """A 24-bit page of 3000 x 2000 (18 MB of rows: several bands however
    large a band), cut after `cut_rows` rows if given. Its first rows have
    no runs, so that the data of a cut page still holds more than the
    fewest bytes its rows could take, and the cut is met where it is."""
    width, height = 3000, 2000
    plain = pcxmake.encode_line(bytes(x % 192 for x in range(width))) * 3
    runs = pcxmake.encode_line(bytes([90]) * width) * 3
    data = pcxmake.header(width, height, 8, 3, 5, width) + plain * 10 + runs * ((cut_rows or height) - 10)
    with open(path, "wb") as f:
        f.write(data[:-1] if cut_rows else data)
    return path


# (case, rows before the cut or None, the output, the message): the bands
# are written on a thread of their own, PNM straight to the device; the
# first failure in the order of the bands is the one reported, and nothing
# is left behind.
BANDED_FAILURES = [
    ("the writing thread fails", None, "/dev/full", "pcxconv: /dev/full: cannot write: No space left on device\n"),
    ("the writing thread fails before the cut", 1900, "/dev/full",
     "pcxconv: /dev/full: cannot write: No space left on device\n"),
    ("the cut after bands written", 1900, "{work}/x.pnm", "pcxconv: {path}: ERR_EOF\n"),
]


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full")
@pytest.mark.parametrize("what,cut_rows,output,message", BANDED_FAILURES,
                         ids=[case[0] for case in BANDED_FAILURES])
def test_a_page_of_several_bands_fails(what, cut_rows, output, message, messages, convert, work):
    path = banded_page(os.path.join(work, "banded.pcx"), cut_rows)
    expected = message.format(path=path).replace("ERR_EOF", messages["ERR_EOF"])
    assert_fails(convert, ["-f", "pnm", path, output.format(work=work)], 1, expected, work,
                 ["banded.pcx"])


# (case, arguments, message), {dcx}, {rgb} and {target} standing for the files
PAGES = [
    ("--page beyond a DCX", ["--page", "4", "{dcx}", "{target}"],
     "pcxconv: {dcx}: there is no page 4 (the file has 3 pages)\n"),
    ("--page 2 of a PCX", ["--page", "2", "{rgb}", "{target}"],
     "pcxconv: {rgb}: there is no page 2 (the file has 1 page)\n"),
]


@pytest.mark.parametrize("what,args,message", PAGES, ids=[case[0] for case in PAGES])
def test_pages_that_are_not_there(what, args, message, files, convert, work):
    names = dict(files, target=os.path.join(work, "x.png"))
    assert_fails(convert, [a.format(**names) for a in args], 1, message.format(**names), work)


# (case, arguments, message before the usage text), {rgb} and {out} standing
# for the PCX and the output folder
USAGE_ERRORS = [
    ("no arguments", [], "no input file"),
    ("an unknown option", ["--colour", "{rgb}"], "unknown option --colour"),
    ("--page 0", ["--page", "0", "{rgb}"], "--page needs a page number from 1 to 1024, not '0'"),
    ("--page without a number", ["{rgb}", "--page"], "option --page needs a page number"),
    ("an unknown format", ["--format", "gif", "{rgb}"],
     "unknown format 'gif' (bmp, png, pnm, ppm, pgm, pbm, tif, tiff, pdf)"),
    ("an unknown extension", ["{rgb}", "{out}/x.jpg"],
     "cannot tell the format of '{out}/x.jpg': name it .bmp, .png, .tif or .pnm (.ppm, .pgm, .pbm), "
     "or give --format"),
    ("an unknown short option in a bundle", ["-qx", "{rgb}"], "unknown option -x"),
    ("standard input twice", ["-", "-", "{out}"], "standard input (-) is named more than once"),
]


@pytest.mark.parametrize("what,args,message", USAGE_ERRORS, ids=["usage: " + case[0] for case in USAGE_ERRORS])
def test_usage(what, args, message, files, convert, work):
    names = dict(rgb=files["rgb"], out=work)
    assert_fails(convert, [a.format(**names) for a in args], 2,
                 "pcxconv: %s\n%s" % (message.format(**names), USAGE), work)


def test_a_filter_that_does_not_load(files, convert, work):
    nowhere = os.path.join(work, "nowhere.so")
    result = convert("--filter", nowhere, files["rgb"], os.path.join(work, "x.png"))
    assert result.returncode == 1
    assert result.stderr.decode().startswith("pcxconv: %s: cannot load the filter: " % nowhere)


def test_version_prints_the_versions(convert):
    result = convert("-V")
    lines = result.stdout.decode().splitlines()
    assert result.returncode == 0 and len(lines) == 2, result.stdout.decode()
    assert lines[0].startswith("pcxconv ")
    assert lines[1] == "filter: PCX/DCX File Reader V2.0"


def test_help(convert):
    result = convert("--help")
    assert result.returncode == 0
    assert result.stdout.decode().startswith("pcxconv converts")


def test_help_says_where_the_filter_is_loaded_from(convert):
    # Beside the host layer, which is in the library folder's private
    # tspcx/ once installed, not in pcxconv's folder.
    text = " ".join(convert("--help").stdout.decode().split())
    assert "--filter PATH the filter module to load (default: libtspcx.so.1 beside the host library " \
           "libtspcxhost.so, which is in the library folder's tspcx/ once installed)" in text


def test_help_options_are_in_the_manual_page_and_the_guide(convert, repo):
    # Every option --help lists is also in the manual page, and in pcxconv's
    # guide (docs/pcxconv.md) by its long or its short name.
    help_lines = convert("--help").stdout.decode()
    listed = re.findall(r"^ +(?:(-\w), )?(--[\w-]+)", help_lines, re.M)
    with open(os.path.join(repo, "docs", "pcxconv.1")) as f:
        manual = f.read().replace("\\-", "-")
    with open(os.path.join(repo, "docs", "pcxconv.md")) as f:
        guide = f.read()
    undocumented = [long for _, long in listed if long not in manual] + \
        ["guide " + long for short, long in listed if long not in ("--help", "--filter") and
         not any(re.search(r"`[^`]*%s(?![\w-])" % re.escape(name), guide) for name in (short, long) if name)]
    assert len(listed) >= 15, listed
    assert undocumented == []
