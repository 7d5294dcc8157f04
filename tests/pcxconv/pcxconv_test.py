#!/usr/bin/env python3
"""End-to-end tests of pcxconv on real files.

The PCX and DCX files come from independent encoders (netpbm's ppmtopcx,
ImageMagick's PCX and DCX writers); pcxconv's PNG and BMP output is decoded
by netpbm (pngtopnm, bmptopnm) and compared pixel for pixel with what an
independent decoder (pcxtoppm, or ImageMagick for DCX pages) makes of the
same file. Where the filter's defined behaviour differs from those peers,
the case says so and checks the defined behaviour instead.

usage: pcxconv_test.py --pcxconv PATH --repo DIR GROUP...
groups: layouts, dcx, failures, info, samples, safety, batch, headers, pnm,
windows (the Windows build, with --wine)
"""
import argparse
import json
import os
import pty
import select
import signal
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading

FIXED_16 = [
    (0, 0, 0), (84, 84, 255), (84, 255, 84), (84, 255, 255),
    (255, 84, 84), (255, 84, 255), (255, 255, 84), (255, 255, 255),
    (84, 84, 84), (0, 0, 168), (0, 168, 0), (0, 168, 168),
    (168, 0, 0), (168, 0, 168), (168, 168, 0), (168, 168, 168),
]
BLACK, WHITE = (0, 0, 0), (255, 255, 255)
TOOLS = ["ppmtopcx", "pcxtoppm", "pngtopnm", "bmptopnm", "convert", "pamtopnm", "pnmfile", "tiffinfo",
         "tiffdump"]
USAGE = ("usage: pcxconv [options] INPUT [OUTPUT]\n"
         "       pcxconv [options] INPUT... [-o FOLDER | FOLDER/]\n"
         "       pcxconv --info [--json] INPUT...\n"
         "Try 'pcxconv --help' for more.\n")
SYSTEM_PYTHON = "/usr/bin/python3"  # the interpreter Debian's python3-pil belongs to
# Root may write anywhere: the cases about permissions run as nobody.
AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []


class Failure(Exception):
    pass


# ---------------------------------------------------------------- images

class Image:
    """width x height RGB pixels, rows top-down, as 3 bytes a pixel."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, bytes(data)

    def pixels(self):
        d = self.data
        return [tuple(d[i:i + 3]) for i in range(0, len(d), 3)]


def image_of(width, height, pixels):
    return Image(width, height, bytes(c for p in pixels for c in p))


def write_ppm(path, width, height, colour):
    with open(path, "wb") as out:
        out.write(b"P6 %d %d 255\n" % (width, height))
        out.write(bytes(c for y in range(height) for x in range(width) for c in colour(x, y)))


def read_pnm(data):
    """PBM, PGM or PPM (binary, maxval 255) as an Image."""
    fields, pos = [], 2
    magic = data[:2]
    wanted = 2 if magic == b"P4" else 3
    while len(fields) < wanted:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(int(data[start:pos]))
    pos += 1
    width, height = fields[0], fields[1]
    raster = data[pos:]
    if magic == b"P6":
        return Image(width, height, raster[:3 * width * height])
    if magic == b"P5":
        return image_of(width, height, [(v, v, v) for v in raster[:width * height]])
    if magic == b"P4":
        row_bytes = (width + 7) // 8
        return image_of(width, height,
                        [BLACK if raster[y * row_bytes + x // 8] & (0x80 >> (x % 8)) else WHITE
                         for y in range(height) for x in range(width)])
    raise Failure("unexpected netpbm output %r" % magic)


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, **kwargs)


def decode(command):
    result = run(command)
    if result.returncode != 0:
        raise Failure("%s failed: %s" % (" ".join(command), result.stderr.decode(errors="replace")))
    return read_pnm(result.stdout)


def peer_pcx(path):
    return decode(["pcxtoppm", path])


def peer_dcx_page(path, page, work):
    out = os.path.join(work, "peer-page.ppm")
    result = run(["convert", "%s[%d]" % (path, page), "ppm:" + out])
    if result.returncode != 0:
        raise Failure("convert failed on %s[%d]: %s" % (path, page, result.stderr.decode()))
    with open(out, "rb") as f:
        return read_pnm(f.read())


def read_output(path):
    return decode(["pngtopnm" if path.endswith(".png") else "bmptopnm", path])


def png_layout(path):
    """(bit depth, colour type) from the PNG's header chunk."""
    with open(path, "rb") as f:
        head = f.read(26)
    return head[24], head[25]


def compare(expected, actual, what):
    if (expected.width, expected.height) != (actual.width, actual.height):
        raise Failure("%s: size %dx%d, expected %dx%d" % (
            what, actual.width, actual.height, expected.width, expected.height))
    if expected.data == actual.data:
        return
    i = next(i for i in range(0, len(expected.data), 3) if expected.data[i:i + 3] != actual.data[i:i + 3])
    raise Failure("%s: pixel (%d, %d) is %s, expected %s" % (
        what, i // 3 % expected.width, i // 3 // expected.width,
        tuple(actual.data[i:i + 3]), tuple(expected.data[i:i + 3])))


def header_colour_map(path, offset=0):
    with open(path, "rb") as f:
        f.seek(offset)
        head = f.read(128)
    return [tuple(head[16 + 3 * i:19 + 3 * i]) for i in range(16)]


def indices(image, colour_map, count):
    """The peer's colours turned back into colour-map indices."""
    lookup = {}
    for i, colour in enumerate(colour_map[:count]):
        lookup.setdefault(colour, i)
    try:
        return [lookup[p] for p in image.pixels()]
    except KeyError as e:
        raise Failure("peer colour %s is not in the header colour map" % (e.args[0],))


# ------------------------------------------------ expectations by layout

def expect_peer(path, _work):
    return peer_pcx(path)


def expect_black_and_white(path, _work):
    # pcxtoppm colours a 1-bit page from the header colour map; the filter
    # always gives a 1-bit page black (0) and white (1).
    peer = peer_pcx(path)
    table = [BLACK, WHITE]
    return image_of(peer.width, peer.height,
                    [table[i] for i in indices(peer, header_colour_map(path), 2)])


def expect_fixed_table(original):
    # Versions 3 and 4 take the fixed 16-colour table, whatever the header's
    # colour map says; the peer keeps using the map. The pixels' indices come
    # from the peer's reading of the unchanged version-5 file.
    def expect(_path, _work):
        peer = peer_pcx(original)
        return image_of(peer.width, peer.height,
                        [FIXED_16[i] for i in indices(peer, header_colour_map(original), 16)])
    return expect


def expect_colours_as_written(source):
    # Four planes of 8 bits (ImageMagick's colour with alpha): the filter
    # shows the first three planes' colours and ignores the fourth; pcxtoppm
    # blends the colours with black by the alpha plane, so the expectation is
    # the picture the encoder started from.
    def expect(_path, _work):
        with open(source, "rb") as f:
            return read_pnm(f.read())
    return expect


# ------------------------------------------------------------- the cases

def make_sources(work):
    """The pictures the encoders start from, 37 x 23 unless noted."""
    sixteen = [(20 + i * 14, 250 - i * 13, (60 + i * 37) % 256) for i in range(16)]
    pictures = {
        "two": (37, 23, lambda x, y: [(200, 0, 0), (250, 250, 0)][(x * y + x // 3) % 2]),
        "four": (37, 23, lambda x, y: sixteen[(x + y) % 4]),
        "four-w40": (40, 23, lambda x, y: sixteen[(x // 3 + y) % 4]),
        "eight": (37, 23, lambda x, y: sixteen[(x + 2 * y) % 8]),
        "sixteen": (37, 23, lambda x, y: sixteen[(x + 3 * y) % 16]),
        "many": (37, 23, lambda x, y: ((x + 37 * y) % 200, 100, 255 - (x + 37 * y) % 200)),
        "rgb": (37, 23, lambda x, y: (x * 7 % 256, y * 11 % 256, x * y % 256)),
    }
    paths = {}
    for name, (w, h, colour) in pictures.items():
        paths[name] = os.path.join(work, name + ".ppm")
        write_ppm(paths[name], w, h, colour)
    paths["big"] = os.path.join(work, "big.ppm")
    write_big_ppm(paths["big"], 2100, 1400)
    return paths


def write_big_ppm(path, width, height):
    """More than one band of 24-bit rows (8 MB), every row different."""
    ramp = bytes(x * 255 // (width - 1) for x in range(width))
    with open(path, "wb") as out:
        out.write(b"P6 %d %d 255\n" % (width, height))
        row = bytearray(3 * width)
        row[2::3] = ramp
        for y in range(height):
            row[0::3] = bytes([y & 255]) * width
            row[1::3] = bytes([(y >> 8) * 40]) * width
            out.write(row)


def encode(command, output):
    with open(output, "wb") as out:
        result = subprocess.run(command, stdout=out, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise Failure("%s failed: %s" % (" ".join(command), result.stderr.decode()))


def with_version(source, version, output):
    data = bytearray(open(source, "rb").read())
    data[1] = version
    with open(output, "wb") as out:
        out.write(data)


def layout_cases(work, src):
    """(name, file, expectation, DIB bits) per layout the encoders write."""
    def netpbm(name, options, picture):
        path = os.path.join(work, name + ".pcx")
        encode(["ppmtopcx", *options, src[picture]], path)
        return path

    def magick(name, options, picture, suffix=".pcx"):
        path = os.path.join(work, name + suffix)
        result = run(["convert", src[picture], *options, path])
        if result.returncode != 0:
            raise Failure("convert failed: %s" % result.stderr.decode())
        return path

    plane4 = netpbm("netpbm-1x4", [], "sixteen")
    version3 = os.path.join(work, "netpbm-1x4-version3.pcx")
    with_version(plane4, 3, version3)
    return [
        ("netpbm 1 bit x 1 plane", netpbm("netpbm-1x1", [], "two"), expect_black_and_white, 1),
        ("netpbm 1 bit x 2 planes", netpbm("netpbm-1x2", [], "four"), expect_peer, 4),
        ("netpbm 1 bit x 3 planes", netpbm("netpbm-1x3", [], "eight"), expect_peer, 4),
        ("netpbm 1 bit x 4 planes", plane4, expect_peer, 4),
        ("netpbm 1 bit x 4 planes, version 3", version3, expect_fixed_table(plane4), 4),
        ("netpbm 2 bits packed", netpbm("netpbm-2x1", ["-packed"], "four-w40"), expect_peer, 4),
        ("netpbm 2 bits packed, odd width", netpbm("netpbm-2x1-odd", ["-packed"], "four"), expect_peer, 4),
        ("netpbm 4 bits packed", netpbm("netpbm-4x1", ["-packed"], "sixteen"), expect_peer, 4),
        ("netpbm 8 bits, trailer", netpbm("netpbm-8x1", [], "many"), expect_peer, 8),
        ("netpbm 8 bits, 16 colours", netpbm("netpbm-8x1-few", ["-8bit"], "sixteen"), expect_peer, 8),
        ("netpbm 8 bits x 3 planes", netpbm("netpbm-8x3", [], "rgb"), expect_peer, 24),
        ("netpbm 8 bits x 3 planes, 2100 x 1400: two bands",
         netpbm("netpbm-8x3-big", ["-24bit"], "big"), expect_peer, 24),
        ("ImageMagick 8 bits, trailer", magick("magick-8x1", ["-type", "palette"], "many"), expect_peer, 8),
        ("ImageMagick 8 bits x 3 planes", magick("magick-8x3", [], "rgb"), expect_peer, 24),
        ("ImageMagick 8 bits x 4 planes (alpha)",
         magick("magick-8x4", ["-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "+channel"], "rgb"),
         expect_colours_as_written(src["rgb"]), 24),
    ]


# ------------------------------------------------------------ the groups

def filter_messages(repo):
    """The filter's message texts by ID name, from the module's one list."""
    pattern = re.compile(r'^TSFL_MESSAGE\((\w+), "(.*)"\)$')
    with open(os.path.join(repo, "res", "messages.inc")) as listing:
        return {m.group(1): m.group(2) for m in map(pattern.match, listing) if m}


class Context:
    def __init__(self, pcxconv, repo, work, wine=()):
        self.pcxconv, self.repo, self.work, self.wine = pcxconv, repo, work, list(wine)
        self.messages = filter_messages(repo)
        self.sources = make_sources(work)
        self.native = None

    def fresh_dir(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def convert(self, *args, prefix=(), stdin=None, cwd=None):
        result = run([*prefix, *self.wine, self.pcxconv, *args], input=stdin, cwd=cwd)
        if self.wine:  # messages go to a text stream, with CR LF line ends
            result.stderr = result.stderr.replace(b"\r\n", b"\n")
        return result


def check_converted(ctx, path, expected, bits, what, output_dir, stem="page"):
    """Both formats decode to `expected`; the PNG keeps the DIB's layout."""
    for extension in (".png", ".bmp"):
        out = os.path.join(output_dir, stem + extension)
        result = ctx.convert(path, out)
        if result.returncode != 0 or result.stderr:
            raise Failure("%s: exit %d, %s" % (what, result.returncode, result.stderr.decode()))
        compare(expected, read_output(out), "%s (%s)" % (what, extension))
    layout = png_layout(os.path.join(output_dir, stem + ".png"))
    wanted = (8, 2) if bits == 24 else (bits, 3)
    if layout != wanted:
        raise Failure("%s: PNG bit depth and colour type %s, expected %s" % (what, layout, wanted))


def group_layouts(ctx, report):
    out = ctx.fresh_dir("layouts")
    for what, path, expectation, bits in layout_cases(ctx.work, ctx.sources):
        report(what, lambda: check_converted(ctx, path, expectation(path, ctx.work), bits, what, out))


def magick_dcx(ctx):
    path = os.path.join(ctx.work, "magick.dcx")
    src = ctx.sources
    result = run(["convert", "(", src["sixteen"], "-type", "palette", ")",
                  "(", src["many"], "-type", "palette", ")", src["rgb"], path])
    if result.returncode != 0:
        raise Failure("convert failed: %s" % result.stderr.decode())
    return path


def group_dcx(ctx, report):
    dcx = magick_dcx(ctx)

    def every_page():
        out = ctx.fresh_dir("dcx-all")
        for extension in (".png", ".bmp"):
            result = ctx.convert(dcx, os.path.join(out, "pages" + extension))
            if result.returncode != 0:
                raise Failure(result.stderr.decode())
        names = sorted(os.listdir(out))
        wanted = sorted("pages-%d%s" % (n, e) for n in (1, 2, 3) for e in (".png", ".bmp"))
        if names != wanted:
            raise Failure("wrote %s, expected %s" % (names, wanted))
        for page in range(3):
            expected = peer_dcx_page(dcx, page, ctx.work)
            for extension in (".png", ".bmp"):
                name = "pages-%d%s" % (page + 1, extension)
                compare(expected, read_output(os.path.join(out, name)), name)

    def one_page():
        out = ctx.fresh_dir("dcx-one")
        result = ctx.convert("--page", "2", dcx, os.path.join(out, "second.png"))
        if result.returncode != 0 or os.listdir(out) != ["second.png"]:
            raise Failure("exit %d, wrote %s" % (result.returncode, os.listdir(out)))
        compare(peer_dcx_page(dcx, 1, ctx.work), read_output(os.path.join(out, "second.png")), "page 2")

    report("ImageMagick DCX, every page", every_page)
    report("ImageMagick DCX, --page 2", one_page)


def truncated(source, keep, output):
    data = open(source, "rb").read()
    with open(output, "wb") as out:
        out.write(data[:keep] if keep >= 0 else data[:len(data) + keep])


def group_failures(ctx, report):
    work, src = ctx.work, ctx.sources
    rgb = os.path.join(work, "fail-rgb.pcx")
    encode(["ppmtopcx", src["rgb"]], rgb)
    files = {
        "text": os.path.join(work, "notes.txt"),
        "empty": os.path.join(work, "empty.pcx"),
        "uncompressed": os.path.join(work, "uncompressed.pcx"),
        "short header": os.path.join(work, "short-header.pcx"),
        "version 1": os.path.join(work, "version1.pcx"),
        "cut pixels": os.path.join(work, "cut.pcx"),
        "cut dcx": os.path.join(work, "cut.dcx"),
    }
    with open(files["text"], "w") as f:
        f.write("not an image\n" * 20)
    open(files["empty"], "wb").close()
    result = run(["convert", src["many"], "-compress", "none", files["uncompressed"]])
    if result.returncode != 0:
        raise Failure("convert failed: %s" % result.stderr.decode())
    truncated(rgb, 60, files["short header"])
    with_version(rgb, 1, files["version 1"])
    truncated(rgb, os.path.getsize(rgb) * 3 // 5, files["cut pixels"])
    dcx = magick_dcx(ctx)
    second = int.from_bytes(open(dcx, "rb").read()[8:12], "little")
    truncated(dcx, second + 600, files["cut dcx"])

    def fails(args, code, message, out_dir=None, left=(), prefix=()):
        def check():
            result = ctx.convert(*args, prefix=prefix)
            stderr = result.stderr.decode()
            if result.returncode != code or stderr != message:
                raise Failure("exit %d, stderr %r; expected exit %d, %r" % (
                    result.returncode, stderr, code, message))
            if out_dir is not None and sorted(os.listdir(out_dir)) != sorted(left):
                raise Failure("left %s behind, expected %s" % (sorted(os.listdir(out_dir)), sorted(left)))
        return check

    out = ctx.fresh_dir("failures")
    target = os.path.join(out, "x.png")
    for what, key, message in [
        ("a text file", "text", "not a PCX or DCX file"),
        ("an empty file", "empty", "not a PCX or DCX file"),
        # ImageMagick's uncompressed PCX has Encoding 0: the filter only
        # recognises run-length encoded files, so it is refused.
        ("ImageMagick's uncompressed PCX", "uncompressed", "not a PCX or DCX file"),
        ("a header cut short", "short header", ctx.messages["ERR_READ"]),
        ("version 1", "version 1", ctx.messages["ERR_VERSION"]),
        ("pixel data cut short", "cut pixels", ctx.messages["ERR_EOF"]),
    ]:
        path = files[key]
        report("refuses " + what,
               fails([path, target], 1, "pcxconv: %s: %s\n" % (path, message), out))
    # The first page is complete and stays; the cut second page leaves
    # nothing, and the third, whose header lies past the cut, is reported too.
    pages = ctx.fresh_dir("failures-dcx")
    report("DCX cut inside page 2",
           fails(["-j1", files["cut dcx"], os.path.join(pages, "cut.bmp")], 1,
                 "pcxconv: {0}: page 2: {1}\n"
                 "pcxconv: {0}: page 3: {2}\n"
                 "pcxconv: 2 of 3 conversions failed\n".format(
                     files["cut dcx"], ctx.messages["ERR_EOF"], ctx.messages["ERR_READ"]),
                 pages, ["cut-1.bmp"]))
    missing = os.path.join(work, "missing.pcx")
    report("a missing input", fails([missing, target], 1,
                                    "pcxconv: %s: cannot open: No such file or directory\n" % missing))

    locked = ctx.fresh_dir("locked")
    os.chmod(locked, 0o555)
    # Root may write anywhere: the case then runs as nobody.
    prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
    locked_target = os.path.join(locked, "x.png")
    report("an unwritable output folder",
           fails([rgb, locked_target], 1, "pcxconv: %s: cannot create: Permission denied\n" % locked_target,
                 locked, prefix=prefix))

    report("--page beyond a DCX", fails(["--page", "4", dcx, target], 1,
                                        "pcxconv: %s: there is no page 4 (the file has 3 pages)\n" % dcx, out))
    report("--page 2 of a PCX", fails(["--page", "2", rgb, target], 1,
                                      "pcxconv: %s: there is no page 2 (the file has 1 page)\n" % rgb, out))

    usage = USAGE
    for what, args, message in [
        ("no arguments", [], "no input file"),
        ("an unknown option", ["--colour", rgb], "unknown option --colour"),
        ("--page 0", ["--page", "0", rgb], "--page needs a page number from 1 to 1024, not '0'"),
        ("--page without a number", [rgb, "--page"], "option --page needs a page number"),
        ("an unknown format", ["--format", "gif", rgb], "unknown format 'gif' (bmp, png, pnm, ppm, pgm, pbm, tif, tiff)"),
        ("an unknown extension", [rgb, os.path.join(out, "x.jpg")],
         "cannot tell the format of '%s': name it .bmp, .png, .tif or .pnm (.ppm, .pgm, .pbm), or give --format"
         % os.path.join(out, "x.jpg")),
        ("an unknown short option in a bundle", ["-qx", rgb], "unknown option -x"),
        ("standard input twice", ["-", "-", out], "standard input (-) is named more than once"),
    ]:
        report("usage: " + what, fails(args, 2, "pcxconv: %s\n%s" % (message, usage), out))

    def no_filter():
        result = ctx.convert("--filter", os.path.join(work, "nowhere.so"), rgb, target)
        expected = "pcxconv: %s: cannot load the filter: " % os.path.join(work, "nowhere.so")
        if result.returncode != 1 or not result.stderr.decode().startswith(expected):
            raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))

    def help_text():
        result = ctx.convert("--help")
        if result.returncode != 0 or not result.stdout.decode().startswith("pcxconv converts"):
            raise Failure("exit %d, %r" % (result.returncode, result.stdout[:60]))

    def version():
        result = ctx.convert("-V")
        lines = result.stdout.decode().splitlines()
        if result.returncode != 0 or len(lines) != 2 or not lines[0].startswith("pcxconv ") \
                or lines[1] != "filter: PCX/DCX File Reader V2.0":
            raise Failure("exit %d, %r" % (result.returncode, result.stdout.decode()))

    def documented_options():
        # Every option --help lists is also in the manual page, and in the README
        # by its long or its short name.
        help_lines = ctx.convert("--help").stdout.decode()
        listed = re.findall(r"^ +(?:(-\w), )?(--[\w-]+)", help_lines, re.M)
        manual = open(os.path.join(ctx.repo, "docs", "pcxconv.1")).read().replace("\\-", "-")
        readme = open(os.path.join(ctx.repo, "README.md")).read()
        readme = readme[readme.index("## Using pcxconv"):]
        readme = readme[:readme.index("\n## ", 3)]
        missing = [long for _, long in listed if long not in manual] + \
            ["README " + long for short, long in listed if long not in ("--help", "--filter") and
             not any(re.search(r"`[^`]*%s(?![\w-])" % re.escape(name), readme) for name in (short, long) if name)]
        if len(listed) < 15 or missing:
            raise Failure("listed %s; undocumented: %s" % (listed, missing))

    report("a filter that does not load", no_filter)
    report("-V prints the versions", version)
    report("--help", help_text)
    report("--help's options are in the manual page and the README", documented_options)


def group_info(ctx, report):
    dcx = os.path.join(ctx.repo, "samples", "pages.dcx")
    expected = (
        "{0}: page 1/3: version 3, 1 bit x 4 planes, 96 x 64, DIB 4-bit, 16 colours, 3776 bytes\n"
        "{0}: page 2/3: version 5, 8 bits x 1 plane, 128 x 64, DIB 8-bit, 256 colours, 11137 bytes\n"
        "{0}: page 3/3: version 5, 1 bit x 1 plane, 80 x 40, DIB 1-bit, 2 colours, 702 bytes\n"
    ).format(dcx)

    def info(args, wanted):
        def check():
            result = ctx.convert("--info", *args)
            if result.returncode != 0 or result.stdout.decode() != wanted or result.stderr:
                raise Failure("exit %d, stdout %r, stderr %r" % (
                    result.returncode, result.stdout.decode(), result.stderr.decode()))
        return check

    planes = os.path.join(ctx.repo, "samples", "planes4.pcx")
    report("--info on a 3-page DCX", info([dcx], expected))
    report("--info --page 2", info(["--page", "2", dcx], expected.splitlines(True)[1]))
    truecolor = os.path.join(ctx.repo, "samples", "truecolor.pcx")
    report("--info on a PCX", info([planes], "%s: version 5, 1 bit x 4 planes, 160 x 100, DIB 4-bit, "
                                             "16 colours, 9280 bytes\n" % planes))
    report("--info over several files, in the order given", info(
        [truecolor, dcx, planes],
        "%s: version 5, 8 bits x 3 planes, 160 x 120, DIB 24-bit, no colour table, 43421 bytes\n"
        % truecolor + expected + "%s: version 5, 1 bit x 4 planes, 160 x 100, DIB 4-bit, "
        "16 colours, 9280 bytes\n" % planes))


def group_samples(ctx, report):
    samples = os.path.join(ctx.repo, "samples")

    def current():
        fresh = ctx.fresh_dir("samples-fresh")
        result = run([sys.executable, os.path.join(ctx.repo, "scripts", "make-samples"), fresh])
        if result.returncode != 0:
            raise Failure(result.stderr.decode())
        for name in sorted(os.listdir(fresh)):
            if open(os.path.join(fresh, name), "rb").read() != open(os.path.join(samples, name), "rb").read():
                raise Failure("samples/%s differs from what scripts/make-samples writes" % name)

    report("samples/ is what scripts/make-samples writes", current)
    out = ctx.fresh_dir("samples-out")
    for name, bits in [("mono.pcx", 1), ("planes4.pcx", 4), ("trailer8.pcx", 8), ("truecolor.pcx", 24)]:
        path = os.path.join(samples, name)
        report("samples/" + name,
               lambda path=path, bits=bits: check_converted(ctx, path, peer_pcx(path), bits, path, out))



# ------------------------------------------- data safety, batches, pipes

def pcx_header(width, height, bits, planes, bytes_per_line, version=5, xmin=0, ymin=0):
    head = bytearray(128)
    head[0:4] = bytes([10, version, 1, bits])
    for offset, value in ((4, xmin), (6, ymin), (8, xmin + width - 1), (10, ymin + height - 1),
                          (12, 72), (14, 72), (66, bytes_per_line)):
        head[offset:offset + 2] = (value & 0xFFFF).to_bytes(2, "little")
    head[65] = planes
    return bytes(head)


def make_dcx(path, pages):
    """A DCX container of the given page files' bytes."""
    offset = 4 + 4 * 1024
    directory, body = [], b""
    for page in pages:
        directory.append(offset + len(body))
        body += page
    with open(path, "wb") as out:
        out.write((987654321).to_bytes(4, "little"))
        out.write(b"".join(o.to_bytes(4, "little") for o in directory))
        out.write(bytes(4 * (1024 - len(directory))))
        out.write(body)


def snapshot(folder):
    """Every name in the folder with its kind, bytes and permission bits."""
    state = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        info = os.lstat(path)
        if stat.S_ISLNK(info.st_mode):
            state[name] = ("link", os.readlink(path))
        elif stat.S_ISFIFO(info.st_mode):
            state[name] = ("fifo",)
        elif stat.S_ISDIR(info.st_mode):
            state[name] = ("folder",)
        else:
            state[name] = ("file", open(path, "rb").read(), stat.S_IMODE(info.st_mode))
    return state


class Case:
    """One command: its exit status, its exact stderr, and the folder after it.

    `changed` names the files the command may write (each checked by a
    function of its path, if one is given); every other name must stay as it
    was, byte for byte, with its kind and permission bits."""

    def __init__(self, what, args, code, stderr, changed=None, stdin=None, stdout=None, setup=None,
                 after=None, prefix=()):
        self.what, self.args, self.code, self.stderr = what, args, code, stderr
        self.changed = changed or {}
        self.stdin, self.stdout, self.setup, self.after = stdin, stdout, setup, after
        self.prefix = prefix


def run_cases(ctx, report, folder, cases, fixtures):
    def check(case):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        fixtures(folder)
        if case.setup:
            case.setup(folder)
        before = snapshot(folder)
        result = ctx.convert(*case.args, stdin=case.stdin, cwd=folder, prefix=case.prefix)
        stderr = result.stderr.decode(errors="replace")
        if result.returncode != case.code or stderr != case.stderr:
            raise Failure("exit %d, stderr %r; expected exit %d, %r" % (
                result.returncode, stderr, case.code, case.stderr))
        after = snapshot(folder)
        for name in sorted(set(before) | set(after)):
            if name in case.changed:
                if name not in after:
                    raise Failure("%s was not written" % name)
                test = case.changed[name]
                if test is not None:
                    test(os.path.join(folder, name))
            elif before.get(name) != after.get(name):
                raise Failure("%s: %s, was %s" % (name, after.get(name, ("gone",))[:1],
                                                   before.get(name, ("absent",))[:1]))
        if case.stdout is not None:
            case.stdout(result.stdout)
        if case.after is not None:
            case.after()

    for case in cases:
        report(case.what, lambda case=case: check(case))


def same_pixels_as(expected):
    return lambda path: compare(expected, read_output(path), path)


def listing_is(folder, names):
    if sorted(os.listdir(folder)) != sorted(names):
        raise Failure("%s holds %s, expected %s" % (folder, sorted(os.listdir(folder)), sorted(names)))


def group_safety(ctx, report):
    folder = os.path.join(ctx.work, "safety")
    src = ctx.sources
    rgb = os.path.join(ctx.work, "safety-rgb.pcx")
    encode(["ppmtopcx", src["rgb"]], rgb)
    dcx = magick_dcx(ctx)
    peer = peer_pcx(rgb)
    data = open(rgb, "rb").read()

    def fixtures(folder):
        for name in ("a.pcx", "b.pcx", "x.img"):
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
        shutil.copy(dcx, os.path.join(folder, "p.dcx"))
        os.makedirs(os.path.join(folder, "sub"))
        os.makedirs(os.path.join(folder, "other"))
        shutil.copy(rgb, os.path.join(folder, "other", "a.pcx"))

    def existing(name, content=b"keep", mode=0o644):
        def setup(folder):
            os.chmod(folder, 0o777)  # anyone may write here: the cases as nobody too
            os.chmod(os.path.join(folder, "sub"), 0o777)
            path = os.path.join(folder, name)
            with open(path, "wb") as out:
                out.write(content)
            os.chmod(path, mode)
        return setup

    def mode_is(mode):
        def check(path):
            if stat.S_IMODE(os.stat(path).st_mode) != mode:
                raise Failure("%s has mode %o, expected %o" % (path, stat.S_IMODE(os.stat(path).st_mode), mode))
            compare(peer, read_output(path), path)
        return check

    def decodes(tool):
        def check(data):
            result = run([tool], input=data)
            if result.returncode != 0:
                raise Failure("%s cannot read the output: %s" % (tool, result.stderr.decode()))
            compare(peer, read_pnm(result.stdout), "standard output")
        return check

    def still_a_device():
        if not stat.S_ISCHR(os.stat("/dev/null").st_mode):
            raise Failure("/dev/null is no longer a device")

    cases = [
        Case("two PCX names with -f: both are inputs, neither is replaced",
             ["-f", "png", "a.pcx", "b.pcx"], 0, "",
             {"a.png": same_pixels_as(peer), "b.png": same_pixels_as(peer)}),
        Case("an input named as its own output with -f",
             ["-f", "bmp", "x.img", "x.img"], 1, "pcxconv: x.img: is the input x.img; it is not replaced\n"),
        Case("an output that links to an input",
             ["-f", "bmp", "a.pcx", "link.bmp"], 1, "pcxconv: link.bmp: is the input a.pcx; it is not replaced\n",
             setup=lambda d: os.symlink("a.pcx", os.path.join(d, "link.bmp"))),
        Case("an output that is a hard link of an input",
             ["a.pcx", "hard.png"], 1, "pcxconv: hard.png: is the input a.pcx; it is not replaced\n",
             setup=lambda d: os.link(os.path.join(d, "a.pcx"), os.path.join(d, "hard.png"))),
        Case("the same file twice is converted once",
             ["-f", "png", "a.pcx", "a.pcx"], 0, "pcxconv: a.pcx: is the same file as a.pcx; converted once\n",
             {"a.png": same_pixels_as(peer)}),
        Case("two inputs that would give one output",
             ["a.pcx", "other/a.pcx", "sub/"], 1,
             "pcxconv: sub/a.png: would be written twice (from a.pcx and other/a.pcx)\n"),
        Case("two inputs whose outputs are one file under two spellings",
             ["b.pcx", "./b.PCX"], 1, "pcxconv: ./b.png: would be written twice (from b.pcx and ./b.PCX)\n",
             setup=lambda d: shutil.copy(os.path.join(d, "a.pcx"), os.path.join(d, "b.PCX"))),
        Case("--no-clobber keeps an existing output", ["-n", "a.pcx", "b.pcx"], 0,
             "pcxconv: a.png: exists; kept (--no-clobber)\n", {"b.png": same_pixels_as(peer)},
             setup=existing("a.png")),
        Case("a replaced output keeps its permission bits", ["a.pcx"], 0, "",
             {"a.png": mode_is(0o640)}, setup=existing("a.png", mode=0o640)),
        Case("an output name that is a folder", ["-f", "png", "a.pcx", "sub/"], 1, "pcxconv: sub/a.png: is a folder\n",
             setup=lambda d: os.makedirs(os.path.join(d, "sub", "a.png"))),
        Case("a folder as input", ["sub"], 1, "pcxconv: sub: is a folder\n"),
        Case("-o makes a missing folder and its parents", ["-o", "new/deeper", "a.pcx"], 0, "",
             {"new": None}, after=lambda: same_pixels_as(peer)(os.path.join(folder, "new", "deeper", "a.png"))),
        Case("-o names a file", ["-o", "x.img", "a.pcx"], 1, "pcxconv: x.img: is not a folder\n"),
        Case("--page N -o DIR numbers the page, so pages taken one by one do not replace each other",
             ["--page", "2", "-o", "sub", "p.dcx"], 0, "",
             after=lambda: listing_is(os.path.join(folder, "sub"), ["p-2.png"])),
        Case("a DCX to standard output needs --page", ["-f", "png", "p.dcx", "-"], 1,
             "pcxconv: p.dcx: has 3 pages; give --page to write one to standard output\n"),
        Case("standard input needs an output name", ["-"], 2,
             "pcxconv: standard input has no name to name the output after; give OUTPUT (- for standard output)\n"
             + USAGE, stdin=data),
        Case("an empty output name", ["a.pcx", ""], 2, "pcxconv: an empty name is no file name\n" + USAGE),
        Case("an empty input name", [""], 2, "pcxconv: an empty name is no file name\n" + USAGE),
        Case("-o with an empty name", ["-o", "", "a.pcx"], 2,
             "pcxconv: --output needs a folder, not an empty name\n" + USAGE),
        Case("-f PNG in capitals, as .PNG is", ["-f", "PNG", "a.pcx", "b.pcx"], 0, "",
             {"a.png": same_pixels_as(peer), "b.png": same_pixels_as(peer)}),
        Case("-f bmp and a name .png contradict each other", ["-f", "bmp", "a.pcx", "x.png"], 2,
             "pcxconv: -f bmp contradicts the name 'x.png' (PNG)\n" + USAGE),
        Case("-f pnm and a name .pgm: the name's type", ["-f", "pnm", "a.pcx", "x.ppm"], 0, "",
             {"x.ppm": lambda path: compare(peer, read_pnm(open(path, "rb").read()), path)}),
        Case("an output the user may not write (mode 444) is refused, as cp does",
             ["a.pcx", "ro.png"], 1, "pcxconv: ro.png: Permission denied\n",
             setup=existing("ro.png", mode=0o444), prefix=AS_NOBODY),
        Case("an output owned by another user, in a folder anyone may write, is refused",
             ["a.pcx", "theirs.png"], 1, "pcxconv: theirs.png: Permission denied\n",
             setup=existing("theirs.png", mode=0o644), prefix=AS_NOBODY),
        Case("--force replaces an output the user may not write", ["--force", "a.pcx", "ro.png"], 0, "",
             {"ro.png": mode_is(0o444)}, setup=existing("ro.png", mode=0o444), prefix=AS_NOBODY),
        Case("the others go on beside an output the user may not write", ["a.pcx", "b.pcx", "sub/"], 1,
             "pcxconv: sub/a.png: Permission denied\npcxconv: 1 of 2 conversions failed\n",
             setup=existing("sub/a.png", mode=0o444), prefix=AS_NOBODY,
             after=lambda: same_pixels_as(peer)(os.path.join(folder, "sub", "b.png"))),
        Case("an output that is a symbolic link is written through: the target changes, the link stays",
             ["a.pcx", "link.png"], 0, "", {"target.png": same_pixels_as(peer)},
             setup=lambda d: (existing("target.png")(d), os.symlink("target.png", os.path.join(d, "link.png")))),
        Case("a link to a link in another folder is written through to the last target",
             ["a.pcx", "link.png"], 0, "", after=lambda: same_pixels_as(peer)(os.path.join(folder, "other", "t.png")),
             setup=lambda d: (existing("other/t.png")(d), os.symlink("t.png", os.path.join(d, "other", "l2.png")),
                              os.symlink("other/l2.png", os.path.join(d, "link.png")))),
        Case("a symbolic link to a missing file is not written through", ["a.pcx", "dangling.png"], 1,
             "pcxconv: dangling.png: is a symbolic link to a missing file; not written through\n",
             setup=lambda d: os.symlink("missing.png", os.path.join(d, "dangling.png"))),
        Case("-q silences the notes of --no-clobber", ["-q", "-n", "a.pcx", "b.pcx"], 0, "",
             {"b.png": same_pixels_as(peer)}, setup=existing("a.png")),
        Case("PNG to standard output", ["-f", "png", "a.pcx", "-"], 0, "", stdout=decodes("pngtopnm")),
        Case("BMP to standard output (spooled, the writer seeks)", ["-qf", "bmp", "a.pcx", "-"], 0, "",
             stdout=decodes("bmptopnm")),
        Case("standard input to standard output", ["-f", "pnm", "-", "-"], 0, "", stdin=data,
             stdout=decodes("pamtopnm")),
        Case("standard input to standard output as PNG", ["-f", "png", "-", "-"], 0, "", stdin=data,
             stdout=decodes("pngtopnm")),
        # What /dev/stdout is, inside the test's folder: were it renamed over,
        # the link would be gone.
        Case("an output name that links to standard output is written through; the link stays",
             ["-f", "bmp", "a.pcx", "out.bmp"], 0, "", stdout=decodes("bmptopnm"),
             setup=lambda d: os.symlink("/proc/self/fd/1", os.path.join(d, "out.bmp"))),
        Case("/dev/stdin from a pipe", ["-f", "bmp", "/dev/stdin", "in.bmp"], 0, "",
             {"in.bmp": same_pixels_as(peer)}, stdin=data),
        Case("a device stays a device", ["-f", "bmp", "a.pcx", "/dev/null"], 0, "", after=still_a_device),
        Case("several inputs and a file name last", ["a.pcx", "b.pcx", "c.png"], 2,
             "pcxconv: several inputs write into a folder (-o FOLDER, or FOLDER/ last), not 'c.png'\n" + USAGE),
    ]
    run_cases(ctx, report, folder, cases, fixtures)

    def fifo():
        folder = ctx.fresh_dir("fifo")
        path = os.path.join(folder, "out.bmp")
        os.mkfifo(path)
        got = []
        reader = threading.Thread(target=lambda: got.append(open(path, "rb").read()))
        reader.start()
        result = ctx.convert("-f", "bmp", rgb, path)
        reader.join(30)
        if result.returncode != 0 or result.stderr:
            raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))
        if not stat.S_ISFIFO(os.lstat(path).st_mode) or os.listdir(folder) != ["out.bmp"]:
            raise Failure("the FIFO was replaced: %s" % os.listdir(folder))
        decodes("bmptopnm")(got[0])

    report("an output that is a FIFO is written in place; the reader gets a BMP", fifo)

    def shell_pipelines():
        # As typed at a shell: cat x.pcx | pcxconv -f png - - > y.png, and
        # cat x.pcx | pcxconv -f pnm - - | pnmfile.
        folder = ctx.fresh_dir("pipelines")
        png = os.path.join(folder, "y.png")
        for line, args in (('cat "$1" | "$2" -f png - - > "$3"', [png]),
                           ('cat "$1" | "$2" -f pnm - - | pnmfile', [])):
            result = run(["bash", "-o", "pipefail", "-c", line, "bash", rgb, ctx.pcxconv, *args])
            if result.returncode != 0:
                raise Failure("%s: exit %d, %r" % (line, result.returncode, result.stderr.decode()))
            if args:
                compare(peer, read_output(png), line)
            elif ("PPM raw, %d by %d" % (peer.width, peer.height)) not in result.stdout.decode():
                raise Failure("pnmfile says %r" % result.stdout.decode())

    report("shell pipelines: cat x.pcx | pcxconv -f png - - > y.png, and -f pnm - - | pnmfile",
           shell_pipelines)


def group_batch(ctx, report):
    src, work = ctx.sources, ctx.work
    bases = []
    for name, options in (("eight", []), ("sixteen", []), ("many", []), ("rgb", []),
                          ("sixteen", ["-packed"]), ("many", ["-8bit"])):
        path = os.path.join(work, "batch-%d.pcx" % len(bases))
        encode(["ppmtopcx", *options, src[name]], path)
        bases.append(open(path, "rb").read())
    inputs = ctx.fresh_dir("batch-in")
    names = []
    for i in range(240):
        name = os.path.join(inputs, "f%03d.pcx" % i)
        with open(name, "wb") as out:
            out.write(bases[i % len(bases)])
        names.append(name)

    def many_side_by_side():
        one, many = ctx.fresh_dir("batch-one"), ctx.fresh_dir("batch-many")
        for folder, jobs in ((one, "1"), (many, "8")):
            result = ctx.convert("-q", "-j", jobs, "-o", folder + "/", *names)
            if result.returncode != 0 or result.stderr:
                raise Failure("-j %s: exit %d, %r" % (jobs, result.returncode, result.stderr.decode()))
        wanted = sorted("f%03d.png" % i for i in range(240))
        if sorted(os.listdir(many)) != wanted or sorted(os.listdir(one)) != wanted:
            raise Failure("wrote %d and %d files, expected 240" % (len(os.listdir(one)), len(os.listdir(many))))
        # Each file on its own, one run each, is what the batch must equal.
        single = ctx.fresh_dir("batch-single")
        for i, name in enumerate(names):
            target = os.path.join(single, "f%03d.png" % i)
            result = ctx.convert("-q", name, target)
            if result.returncode != 0 or result.stderr:
                raise Failure("%s alone: exit %d, %r" % (name, result.returncode, result.stderr.decode()))
        for name in wanted:
            alone = open(os.path.join(single, name), "rb").read()
            for folder, jobs in ((one, "1"), (many, "8")):
                if open(os.path.join(folder, name), "rb").read() != alone:
                    raise Failure("%s differs between -j %s and a run of its own" % (name, jobs))
        for i in range(len(bases)):
            compare(peer_pcx(names[i]), read_output(os.path.join(many, "f%03d.png" % i)), names[i])

    def one_bad_file():
        out = ctx.fresh_dir("batch-bad")
        bad = os.path.join(inputs, "bad.pcx")
        with open(bad, "w") as f:
            f.write("not an image\n")
        result = ctx.convert("-j", "4", names[0], bad, names[1], out + "/")
        os.remove(bad)
        expected = "pcxconv: %s: not a PCX or DCX file\npcxconv: 1 of 3 conversions failed\n" % bad
        if result.returncode != 1 or result.stderr.decode() != expected:
            raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))
        if sorted(os.listdir(out)) != ["f000.png", "f001.png"]:
            raise Failure("wrote %s" % sorted(os.listdir(out)))

    def bad_middle_page():
        out = ctx.fresh_dir("batch-dcx")
        middle = bytearray(bases[1])
        middle[0] = 0  # Manufacturer
        dcx = os.path.join(work, "middle.dcx")
        make_dcx(dcx, [bases[0], bytes(middle), bases[3]])
        result = ctx.convert("-j", "3", dcx, os.path.join(out, "m.bmp"))
        expected = ("pcxconv: %s: page 2: %s\n"
                    "pcxconv: 1 of 3 conversions failed\n" % (dcx, ctx.messages["ERR_HEADER"]))
        if result.returncode != 1 or result.stderr.decode() != expected:
            raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))
        if sorted(os.listdir(out)) != ["m-1.bmp", "m-3.bmp"]:
            raise Failure("wrote %s" % sorted(os.listdir(out)))
        compare(peer_pcx(names[0]), read_output(os.path.join(out, "m-1.bmp")), "page 1")
        compare(peer_pcx(names[3]), read_output(os.path.join(out, "m-3.bmp")), "page 3")

    report("240 files with -j 8 into a folder, byte for byte as with -j 1 and as one by one",
           many_side_by_side)
    report("a batch with one bad file among good ones", one_bad_file)
    report("a DCX with a bad middle page: the others are written", bad_middle_page)


def group_headers(ctx, report):
    work = ctx.work
    out = ctx.fresh_dir("headers")
    # 640 x 480, 8 bits, whose BytesPerLine cannot hold a line: a few KB of
    # runs that the filter would decode into a page of black.
    body = bytes([0xC1, 0x00]) * 2000
    files = {}
    for name, head in (("zero", pcx_header(640, 480, 8, 1, 0)),
                       ("negative", pcx_header(640, 480, 8, 1, 32768)),
                       ("short", pcx_header(640, 480, 1, 1, 79)),
                       ("nothing", pcx_header(-25536, -25536, 8, 1, 640))):
        files[name] = os.path.join(work, "header-%s.pcx" % name)
        with open(files[name], "wb") as f:
            f.write(head + body)

    def case(key, args, code, message, left):
        def check():
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            result = ctx.convert(*args, files[key], os.path.join(out, "x.bmp"))
            expected = "pcxconv: %s: %s\n" % (files[key], message) if message else ""
            if result.returncode != code or result.stderr.decode() != expected:
                raise Failure("exit %d, %r; expected %d, %r" % (result.returncode, result.stderr.decode(),
                                                               code, expected))
            if os.listdir(out) != left:
                raise Failure("left %s" % os.listdir(out))
            if left:
                image = read_output(os.path.join(out, "x.bmp"))
                if (image.width, image.height) != (640, 480):
                    raise Failure("%d x %d" % (image.width, image.height))
        return check

    for what, key, args, code, message, left in [
        ("BytesPerLine 0 is refused", "zero", [], 1, "BytesPerLine 0 is too small for 640 pixels of 8 bits", []),
        ("BytesPerLine 32768 reads as negative and is refused", "negative", [], 1,
         "BytesPerLine -32768 is too small for 640 pixels of 8 bits", []),
        ("BytesPerLine one short of a 1-bit line is refused", "short", [], 1,
         "BytesPerLine 79 is too small for 640 pixels of 1 bit", []),
        # Version 5, 8 bits and no colour table after the data: the warning too.
        ("--lenient converts BytesPerLine 0 as the filter decodes it", "zero", ["--lenient"], 0,
         "no 256-colour table (the file may be cut short); colours from the header", ["x.bmp"]),
        ("a header whose bounds describe no image", "nothing", ["--lenient"], 1,
         "the page describes no image (Xmin 0, Xmax -25537, Ymin 0, Ymax -25537)", []),
    ]:
        report(what, case(key, args, code, message, left))


def group_pnm(ctx, report):
    samples = os.path.join(ctx.repo, "samples")
    out = ctx.fresh_dir("pnm")

    def netpbm_reading(path):
        # netpbm parses the file and writes it again; its reading is the truth.
        with open(path, "rb") as f:
            result = run(["pamtopnm"], stdin=f)
        if result.returncode != 0:
            raise Failure("pamtopnm cannot read %s: %s" % (path, result.stderr.decode()))
        return result.stdout

    def natural(name, kind):
        def check():
            path = os.path.join(samples, name)
            target = os.path.join(out, name + ".pnm")
            result = ctx.convert("-f", "pnm", path, target)
            if result.returncode != 0 or result.stderr:
                raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))
            described = run(["pnmfile", target]).stdout.decode()
            if kind not in described:
                raise Failure("pnmfile says %r, expected %s" % (described, kind))
            compare(peer_pcx(path), read_pnm(netpbm_reading(target)), target)
        return check

    for name, kind in (("mono.pcx", "PBM raw"), ("planes4.pcx", "PPM raw"), ("trailer8.pcx", "PPM raw"),
                       ("truecolor.pcx", "PPM raw")):
        report("natural PNM type of samples/%s is %s" % (name, kind.split()[0]), natural(name, kind))

    def grey_page():
        dcx = os.path.join(samples, "pages.dcx")
        target = os.path.join(out, "grey.pgm")
        result = ctx.convert("--page", "2", dcx, target)
        if result.returncode != 0 or "PGM raw" not in run(["pnmfile", target]).stdout.decode():
            raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))
        compare(peer_dcx_page(dcx, 1, ctx.work), read_pnm(netpbm_reading(target)), target)

    def named_type(name, extension, code, message):
        def check():
            path = os.path.join(samples, name)
            target = os.path.join(out, "named" + extension)
            if os.path.exists(target):
                os.remove(target)
            result = ctx.convert(path, target)
            expected = "pcxconv: %s: %s\n" % (target, message) if message else ""
            if result.returncode != code or result.stderr.decode() != expected:
                raise Failure("exit %d, %r; expected %r" % (result.returncode, result.stderr.decode(), expected))
            if code == 0:
                compare(peer_pcx(path), read_pnm(netpbm_reading(target)), target)
            elif os.path.exists(target):
                raise Failure("%s was written" % target)
        return check

    report("a grey palette page is PGM", grey_page)
    report("a black-and-white page as .ppm", named_type("mono.pcx", ".ppm", 0, ""))
    report("a black-and-white page as .pgm", named_type("mono.pcx", ".pgm", 0, ""))
    report("a colour page as .pgm is refused", named_type(
        "planes4.pcx", ".pgm", 1, "the page's colours do not fit PGM (it is PPM); name it .pnm or .ppm"))


# ------------------------------------------------------------- archives

PILLOW_PAGES = """import sys
from PIL import Image
im = Image.open(sys.argv[1])
out = sys.stdout.buffer
for page in range(getattr(im, 'n_frames', 1)):
    im.seek(page)
    rgb = im.convert('RGB')
    out.write(b'P6 %d %d 255\\n' % rgb.size + rgb.tobytes())
"""


def pillow_pages(path):
    """Every page of an image as Pillow reads it, as RGB Images."""
    result = run([SYSTEM_PYTHON, "-c", PILLOW_PAGES, path])
    if result.returncode != 0:
        raise Failure("Pillow cannot read %s: %s" % (path, result.stderr.decode()))
    data, pages = result.stdout, []
    while data:
        image = read_pnm(data)
        pages.append(image)
        header = data.index(b"\n") + 1
        data = data[header + 3 * image.width * image.height:]
    return pages


def magick_page(path, page):
    result = run(["convert", "%s[%d]" % (path, page), "-depth", "8", "ppm:-"])
    if result.returncode != 0:
        raise Failure("ImageMagick cannot read %s[%d]: %s" % (path, page, result.stderr.decode()))
    return read_pnm(result.stdout)


def tiff_directories(path):
    """Per directory of the TIFF, tiffinfo's fields (name: value)."""
    result = run(["tiffinfo", path])
    if result.returncode != 0:
        raise Failure("tiffinfo cannot read %s: %s" % (path, result.stderr.decode()))
    directories = []
    for line in result.stdout.decode().splitlines():
        if line.startswith("TIFF Directory"):
            directories.append({})
        elif ":" in line and directories:
            for part in re.split(r"  +", line.strip()):
                name, _, value = part.partition(":")
                directories[-1][name.strip()] = value.strip()
    if run(["tiffdump", path]).returncode != 0:
        raise Failure("tiffdump cannot read %s" % path)
    return directories


def rle_lines(data, line_bytes, start=128):
    """How many whole scan lines of `line_bytes` the run-length data from
    `start` holds (a packet's part beyond its line is dropped)."""
    pos, lines = start, 0
    while True:
        count = 0
        while count < line_bytes:
            if pos >= len(data):
                return lines
            byte = data[pos]
            if byte >= 0xC0:
                if pos + 1 >= len(data):
                    return lines
                count += byte & 0x3F
                pos += 2
            else:
                count += 1
                pos += 1
        lines += 1


def fax_dcx(work):
    """Twelve 1-bit pages, so that page numbers take two digits."""
    page_files = []
    for i in range(12):
        ppm = os.path.join(work, "fax-%d.ppm" % i)
        write_ppm(ppm, 40 + i, 30, lambda x, y, i=i: BLACK if (x * (i + 1) + y) % 7 < 3 else WHITE)
        pcx = os.path.join(work, "fax-%d.pcx" % i)
        encode(["ppmtopcx", ppm], pcx)
        page_files.append(open(pcx, "rb").read())
    fax = os.path.join(work, "fax.dcx")
    make_dcx(fax, page_files)
    return fax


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
        page_files.append(open(pcx, "rb").read())
    path = os.path.join(work, "mixed.dcx")
    make_dcx(path, page_files)
    return path


def group_archives(ctx, report):
    work, src, samples = ctx.work, ctx.sources, os.path.join(ctx.repo, "samples")
    pages_dcx = os.path.join(samples, "pages.dcx")
    colour_dcx = magick_dcx(ctx)  # 16 colours, 256 colours, 24-bit
    fax = fax_dcx(work)

    def png_page(path, page, out):
        target = os.path.join(out, "page-%d.png" % page)
        result = ctx.convert("--page", str(page + 1), path, target)
        if result.returncode != 0:
            raise Failure("PNG of page %d: %s" % (page + 1, result.stderr.decode()))
        return pillow_pages(target)[0]

    def tiff_of(path, args, pages, fields, name="all.tif"):
        """The TIFF holds `pages` (0-based), each as its PNG to Pillow and to
        ImageMagick, with tiffinfo's `fields` per directory."""
        def check():
            out = ctx.fresh_dir("tiff")
            target = os.path.join(out, name)
            result = ctx.convert(*args, path, target)
            if result.returncode != 0 or result.stderr:
                raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))
            directories = tiff_directories(target)
            if len(directories) != len(pages):
                raise Failure("%d directories, expected %d" % (len(directories), len(pages)))
            for directory, wanted in zip(directories, fields):
                for key, value in wanted.items():
                    if directory.get(key) != value:
                        raise Failure("%s is %r, expected %r" % (key, directory.get(key), value))
            read = pillow_pages(target)
            for i, page in enumerate(pages):
                expected = png_page(path, page, out)
                compare(expected, read[i], "page %d to Pillow" % (page + 1))
                compare(expected, magick_page(target, i), "page %d to ImageMagick" % (page + 1))
        return check

    g4 = {"Compression Scheme": "CCITT Group 4", "Photometric Interpretation": "min-is-white",
          "Bits/Sample": "1"}
    palette = {"Compression Scheme": "AdobeDeflate",
               "Photometric Interpretation": "palette color (RGB from colormap)"}
    for what, path, args, pages, fields, name in [
        ("a DCX becomes one TIFF, a directory per page (4-bit, 8-bit palette; 1-bit Group 4)",
         pages_dcx, [], [0, 1, 2],
         [dict(palette, **{"Bits/Sample": "4", "Resolution": "72, 72 pixels/inch", "Page Number": "0-3"}),
          dict(palette, **{"Bits/Sample": "8", "Page Number": "1-3"}), dict(g4, **{"Page Number": "2-3"})],
         "all.tif"),
        ("24-bit pages are RGB, Deflate", colour_dcx, ["-f", "TIFF"], [0, 1, 2],
         [palette, palette, {"Compression Scheme": "AdobeDeflate", "Photometric Interpretation": "RGB color"}],
         "all.out"),
        ("--pages picks the pages that go in", fax, ["--pages", "2-3,12"], [1, 2, 11], [g4, g4, g4], "part.tiff"),
        ("a PCX gives a one-page TIFF", os.path.join(samples, "truecolor.pcx"), [], [0],
         [{"Photometric Interpretation": "RGB color"}], "one.tif"),
    ]:
        report("TIFF: " + what, tiff_of(path, args, pages, fields, name))

    def tiff_to_standard_output():
        result = ctx.convert("-f", "tif", pages_dcx, "-")
        out = ctx.fresh_dir("tiff-stdout")
        target = os.path.join(out, "out.tif")
        with open(target, "wb") as f:
            f.write(result.stdout)
        if result.returncode != 0 or len(tiff_directories(target)) != 3:
            raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))

    report("TIFF: every page to standard output (spooled: the writer seeks)", tiff_to_standard_output)

    mixed = mixed_dcx(work)
    report("TIFF: " + "many pages of every kind", tiff_of(mixed, [], list(range(16)), [palette, {}, g4] * 5 + [palette]))

    def tiff_same_on_any_threads():
        """Encoded on one thread (two inputs side by side, -j 2, each file on
        a thread) and on the encoder threads (the input alone), the TIFF is
        the same file byte for byte."""
        alone = os.path.join(ctx.fresh_dir("tiff-alone"), "mixed.tif")
        result = ctx.convert(mixed, alone)
        if result.returncode != 0:
            raise Failure("alone: exit %d, %r" % (result.returncode, result.stderr.decode()))
        side = ctx.fresh_dir("tiff-side-by-side")
        result = ctx.convert("-j", "2", "-f", "tif", mixed, fax, "-o", side)
        if result.returncode != 0:
            raise Failure("-j 2: exit %d, %r" % (result.returncode, result.stderr.decode()))
        if open(alone, "rb").read() != open(os.path.join(side, "mixed.tif"), "rb").read():
            raise Failure("the TIFFs differ")

    report("TIFF: the same file on one thread and on several", tiff_same_on_any_threads)

    # Names, pages and folders: the command, the exit status, the message and
    # the names in the folder after.
    def fax_names(pages, pattern="fax-%02d.png"):
        return [pattern % p for p in pages]

    for what, args, code, message, names in [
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
        ("--name without {page} for several pages", ["--name", "{stem}.{ext}", "--pages", "1-2"], 1,
         "pcxconv: {out}/fax.png: would be written twice (from {fax} and {fax})\n", []),
        ("--pages beyond the file", ["--pages", "11-13"], 1,
         "pcxconv: {fax}: there is no page 13 (the file has 12 pages)\n", []),
        ("--pages whose open range starts beyond the file", ["--pages", "1,13-"], 1,
         "pcxconv: {fax}: there is no page 13 (the file has 12 pages)\n", []),
        ("--pages backwards", ["--pages", "5-3"], 2,
         "pcxconv: --pages needs page ranges such as 2-5,7,9- (pages 1 to 1024), not '5-3'\n{usage}", []),
        ("--pages that is no list", ["--pages", "2,,3"], 2,
         "pcxconv: --pages needs page ranges such as 2-5,7,9- (pages 1 to 1024), not '2,,3'\n{usage}", []),
        ("--name with an unknown field", ["--name", "{stem}-{nr}.{ext}"], 2,
         "pcxconv: --name: unknown field {{nr}} (fields: {{stem}}, {{page}}, {{page:03}}, {{pages}}, {{ext}})\n"
         "{usage}", []),
        ("--name with a folder in it", ["--name", "x/{stem}"], 2,
         "pcxconv: --name gives a file name, not a folder: 'x/{{stem}}'\n{usage}", []),
        ("--name with {page} for a TIFF", ["-f", "tif", "--name", "{stem}-{page}.{ext}"], 2,
         "pcxconv: --name: a TIFF holds every page, so {{page}} names none\n{usage}", []),
        ("a TIFF per input in a folder", ["-f", "tif"], 0, "", ["fax.tif", "pages.tif"]),
    ]:
        inputs = (fax, pages_dcx) if what.startswith("a TIFF per input") else (fax,)

        def check(args=args, code=code, message=message, names=names, inputs=inputs):
            out = ctx.fresh_dir("names")
            result = ctx.convert(*args, *inputs, "-o", out)
            stderr = result.stderr.decode()
            expected = message.format(fax=fax, usage=USAGE, out=out)
            if result.returncode != code or stderr != expected:
                raise Failure("exit %d, %r; expected %d, %r" % (result.returncode, stderr, code, expected))
            listing_is(out, names)
        report("names: " + what, check)

    def name_with_output():
        result = ctx.convert("--name", "{stem}.{ext}", pages_dcx, os.path.join(work, "x.png"))
        expected = "pcxconv: --name names outputs after their inputs; give a folder or no OUTPUT\n" + USAGE
        if result.returncode != 2 or result.stderr.decode() != expected:
            raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))

    report("names: --name with an OUTPUT file is a usage error", name_with_output)

    # JSON
    def info_json(args, wanted, code=0, message=""):
        def check():
            result = ctx.convert("--info", "--json", *args)
            if result.returncode != code or result.stderr.decode() != message:
                raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))
            got = json.loads(result.stdout.decode())
            if got != wanted:
                raise Failure("JSON %r, expected %r" % (got, wanted))
        return check

    def page_object(path, page, pages, version, bits, planes, width, height, dib, colours, length, dpi=(72, 72)):
        return {"file": path, "page": page, "pages": pages, "version": version, "bits": bits, "planes": planes,
                "width": width, "height": height, "dib": dib, "colours": colours, "bytes": length,
                "dpi": list(dpi)}

    planes4 = os.path.join(samples, "planes4.pcx")
    dcx_objects = [page_object(pages_dcx, 1, 3, 3, 1, 4, 96, 64, 4, 16, 3776),
                   page_object(pages_dcx, 2, 3, 5, 8, 1, 128, 64, 8, 256, 11137),
                   page_object(pages_dcx, 3, 3, 5, 1, 1, 80, 40, 1, 2, 702)]
    planes_object = page_object(planes4, 1, 1, 5, 1, 4, 160, 100, 4, 16, 9280)
    odd = os.path.join(ctx.fresh_dir("json-names"), 'quote " back\\slash größe.pcx')
    shutil.copy(planes4, odd)
    report("--info --json: an array of one object per page", info_json([pages_dcx, planes4],
                                                                       dcx_objects + [planes_object]))
    report("--info --json --pages 2-3", info_json(["--pages", "2-3", pages_dcx], dcx_objects[1:]))
    report("--info --json: names JSON must escape", info_json([odd], [dict(planes_object, file=odd)]))
    report("--info --json: a file that is no PCX is reported, the array still closes",
           info_json([os.path.join(ctx.repo, "README.md"), planes4], [planes_object], 1,
                     "pcxconv: %s: not a PCX or DCX file\n" % os.path.join(ctx.repo, "README.md")))

    def json_alone():
        result = ctx.convert("--json", planes4)
        if result.returncode != 2 or result.stderr.decode() != "pcxconv: --json goes with --info\n" + USAGE:
            raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))

    report("--json without --info is a usage error", json_alone)

    # Partial pages, the colour-table warning, -q and --strict: the command,
    # the exit status, the message and what is written.
    rgb = os.path.join(work, "partial-rgb.pcx")
    encode(["ppmtopcx", src["rgb"]], rgb)
    mono = os.path.join(samples, "mono.pcx")
    cuts = {}
    for name, source, line_bytes in (("rgb", rgb, None), ("mono", mono, None)):
        data = open(source, "rb").read()
        cut = data[:len(data) * 3 // 5]
        path = os.path.join(work, "cut-%s.pcx" % name)
        with open(path, "wb") as f:
            f.write(cut)
        planes, bpl = data[65], int.from_bytes(data[66:68], "little")
        cuts[name] = (path, source, rle_lines(cut, planes * bpl))
    trailer8 = os.path.join(samples, "trailer8.pcx")
    no_table = os.path.join(work, "no-table.pcx")
    with open(no_table, "wb") as f:
        f.write(open(trailer8, "rb").read()[:-769])
    warning = "no 256-colour table (the file may be cut short); colours from the header"
    eof = ctx.messages["ERR_EOF"]

    def partial_rows(name, fill):
        def check(path):
            cut, source, lines = cuts[name]
            whole, got = peer_pcx(source), read_output(path)
            row = 3 * whole.width
            expected = whole.data[:lines * row] + bytes(fill) * (whole.width * (whole.height - lines))
            compare(Image(whole.width, whole.height, expected), got, path)
        return check

    def header_colours(path):
        head = open(trailer8, "rb").read()[16:64]
        image = read_output(path)
        colours = {image.data[i:i + 3] for i in range(0, len(image.data), 3)}
        table = {head[i:i + 3] for i in range(0, 48, 3)}
        if not colours <= table:
            raise Failure("colours %s are not the header's" % sorted(colours - table)[:3])

    def rows_message(name, colour):
        cut, source, lines = cuts[name]
        height = peer_pcx(source).height
        return "pcxconv: %s: %s Rows %d to %d of %d are %s (--partial)\n" % (
            cut, eof, lines + 1, height, height, colour)

    out = ctx.fresh_dir("partial")
    for what, args, code, message, written, check in [
        ("--partial writes the rows before the end of the data, the rest black", ["--partial", cuts["rgb"][0]], 1,
         rows_message("rgb", "black"), True, partial_rows("rgb", BLACK)),
        ("--partial on a 1-bit page: the rest white", ["--partial", "-q", cuts["mono"][0]], 1,
         rows_message("mono", "white"), True, partial_rows("mono", WHITE)),
        ("without --partial a cut page is refused", [cuts["rgb"][0]], 1,
         "pcxconv: %s: %s\n" % (cuts["rgb"][0], eof), False, None),
        ("a 256-colour page without its table: converted, with a warning", [no_table], 0,
         "pcxconv: %s: %s\n" % (no_table, warning), True, header_colours),
        ("-q silences the warning", ["-q", no_table], 0, "", True, header_colours),
        ("--strict turns the warning into a failure", ["--strict", no_table], 1,
         "pcxconv: %s: %s (--strict)\n" % (no_table, warning), False, None),
        ("--info warns too", ["--info", no_table], 0, "pcxconv: %s: %s\n" % (no_table, warning), False, None),
    ]:
        def check(args=args, code=code, message=message, written=written, test=check):
            target = os.path.join(out, "x.png")
            if os.path.exists(target):
                os.remove(target)
            extra = [] if "--info" in args else [target]
            result = ctx.convert(*args, *extra)
            if result.returncode != code or result.stderr.decode() != message:
                raise Failure("exit %d, %r; expected %d, %r" % (result.returncode, result.stderr.decode(),
                                                               code, message))
            if os.path.exists(target) != written:
                raise Failure("x.png %s" % ("missing" if written else "written"))
            if test:
                test(target)
        report(what, check)


def interrupt_page(work):
    """A DCX of two pages that take three seconds or more each to PNG at level
    9 on one thread: random bytes of two values, which deflate searches hard.
    The interrupt must land well before the run ends, also on a loaded machine."""
    path = os.path.join(work, "slow.dcx")
    width = height = 900
    raster = os.urandom(3 * width * height).translate(bytes(i & 1 for i in range(256)))
    page = pcx_header(width, height, 8, 3, width) + raster
    make_dcx(path, [page, page])
    return path


def pngtopnm_fails(path):
    return run(["pngtopnm", path]).returncode != 0


def group_interrupt(ctx, report):
    slow = interrupt_page(ctx.work)

    def ctrl_c():
        out = ctx.fresh_dir("interrupted")
        master, slave = pty.openpty()  # stderr on a terminal: the bar shows
        process = subprocess.Popen([*ctx.wine, ctx.pcxconv, "-j", "2", "--png-level", "9", "-o", out, slow],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
        # The slave stays open here too: a terminal whose last writer is gone
        # is hung up, and Linux may then drop what is still on its way.
        seen = b""
        try:
            deadline = 30
            while b"pcxconv [" not in seen and deadline > 0:
                ready, _, _ = select.select([master], [], [], 0.5)
                deadline -= 0.5
                if ready:
                    seen += os.read(master, 4096)
            if b"pcxconv [" not in seen:
                raise Failure("no progress bar within 30 s: %r" % seen)
            process.send_signal(signal.SIGINT)
            process.wait(30)
            while True:
                ready, _, _ = select.select([master], [], [], 0.5)
                if not ready:
                    break
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
        finally:
            if process.poll() is None:
                process.kill()
            os.close(slave)
            os.close(master)
        wanted = 130 if ctx.wine else -signal.SIGINT
        if process.returncode != wanted:
            raise Failure("exit %d, expected %d" % (process.returncode, wanted))
        if not seen.endswith(b"\n"):
            raise Failure("the progress line was not ended: %r" % seen[-80:])
        # A page finished before the interrupt stays; nothing half-written does.
        for name in os.listdir(out):
            if name.endswith(".part") or pngtopnm_fails(os.path.join(out, name)):
                raise Failure("left %s behind" % name)

    report("Ctrl-C: the progress line is ended, nothing is left, the status is 130%s" % (
        "" if ctx.wine else " (the signal's)"), ctrl_c)

    def terminal():
        master, slave = pty.openpty()
        sample = os.path.join(ctx.repo, "samples", "truecolor.pcx")
        result = subprocess.run([*ctx.wine, ctx.pcxconv, sample, "-"], stdout=slave, stderr=subprocess.PIPE)
        os.close(slave)
        os.close(master)
        expected = ("pcxconv: image data is not written to a terminal; redirect standard output, "
                    "or give --force\n" + USAGE)
        stderr = result.stderr.decode().replace("\r\n", "\n")
        if result.returncode != 2 or stderr != expected:
            raise Failure("exit %d, %r" % (result.returncode, stderr))

    report("standard output on a terminal is refused, as gzip does", terminal)


def group_windows(ctx, report):
    """The Windows build under Wine: Unicode names, PNG, pipes."""
    samples = os.path.join(ctx.repo, "samples")
    out = ctx.fresh_dir("windows")
    name = os.path.join(out, "größe-日本.pcx")
    shutil.copy(os.path.join(samples, "truecolor.pcx"), name)
    peer = peer_pcx(name)

    def unicode_names():
        for extension in (".png", ".bmp", ".ppm"):
            target = os.path.join(out, "ausgabe-ü" + extension)
            result = ctx.convert(name, target)
            if result.returncode != 0 or result.stderr:
                raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))
            compare(peer, read_output(target) if extension != ".ppm" else read_pnm(open(target, "rb").read()),
                    target)

    def png_pixels():
        for sample in ("mono.pcx", "planes4.pcx", "trailer8.pcx", "truecolor.pcx", "pages.dcx"):
            path = os.path.join(samples, sample)
            target = os.path.join(out, sample + ".png")
            result = ctx.convert("--page", "2" if sample.endswith(".dcx") else "1", path, target)
            if result.returncode != 0:
                raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))
            if sample.endswith(".dcx"):
                compare(peer_dcx_page(path, 1, ctx.work), read_output(target), target)
            else:
                compare(peer_pcx(path), read_output(target), target)
            if ctx.native:
                native = os.path.join(out, sample + ".native.png")
                result = run([ctx.native, "--page", "2" if sample.endswith(".dcx") else "1", path, native])
                if result.returncode != 0:
                    raise Failure("native build: exit %d" % result.returncode)
                compare(read_output(native), read_output(target), target + " against the native build")

    def missing_unicode():
        missing = os.path.join(out, "fehlt-ß.pcx")
        result = ctx.convert(missing, os.path.join(out, "x.png"))
        expected = "pcxconv: %s: cannot open: No such file or directory\n" % missing
        if result.returncode != 1 or result.stderr.decode() != expected:
            raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))

    def pipes():
        result = ctx.convert("-f", "png", "-", "-", stdin=open(name, "rb").read())
        if result.returncode != 0 or result.stderr:
            raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))
        decoded = run(["pngtopnm"], input=result.stdout)
        compare(peer, read_pnm(decoded.stdout), "standard output")

    def pages_side_by_side():
        folder = os.path.join(out, "ordner-ü")
        os.makedirs(folder)
        dcx = os.path.join(samples, "pages.dcx")
        result = ctx.convert("-j", "3", "-o", folder, dcx)
        if result.returncode != 0 or result.stderr:
            raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))
        if sorted(os.listdir(folder)) != ["pages-1.png", "pages-2.png", "pages-3.png"]:
            raise Failure("wrote %s" % sorted(os.listdir(folder)))
        # Pages 1 (version 3, the fixed colour table) and 3 (1 bit, black and
        # white) take colours the peer does not: they are checked against the
        # same page written on its own as BMP.
        for page in (1, 3):
            single = os.path.join(out, "page%d.bmp" % page)
            ctx.convert("--page", str(page), dcx, single)
            compare(read_output(single), read_output(os.path.join(folder, "pages-%d.png" % page)),
                    "page %d" % page)
        compare(peer_dcx_page(dcx, 1, ctx.work), read_output(os.path.join(folder, "pages-2.png")), "page 2")

    report("Windows: a non-ASCII input and output name", unicode_names)
    report("Windows: a DCX's pages side by side into a non-ASCII folder", pages_side_by_side)
    report("Windows: standard input to standard output", pipes)
    report("Windows: PNG pixels of the samples, against the peer%s" % (
        " and the native build" if ctx.native else ""), png_pixels)
    report("Windows: a missing non-ASCII name is named in the message", missing_unicode)

    def tiff_pages():
        # Wine's encoder writes every page uncompressed and its colour maps
        # as 256 x the colour: Pillow, which reads a map's high bytes, sees
        # the page's colours exactly.
        dcx = os.path.join(samples, "pages.dcx")
        target = os.path.join(out, "seiten-ü.tif")
        result = ctx.convert(dcx, target)
        if result.returncode != 0 or result.stderr:
            raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))
        if len(tiff_directories(target)) != 3:
            raise Failure("not 3 directories")
        read = pillow_pages(target)
        for page in range(3):
            png = os.path.join(out, "seite-%d.png" % page)
            writer = [ctx.native] if ctx.native else [*ctx.wine, ctx.pcxconv]
            if run([*writer, "--page", str(page + 1), dcx, png]).returncode != 0:
                raise Failure("no PNG of page %d" % (page + 1))
            compare(pillow_pages(png)[0], read[page], "page %d" % (page + 1))

    def names_and_pages():
        fax = fax_dcx(ctx.work)
        folder = os.path.join(out, "neu-ü", "tiefer")
        for args, names in (([], ["fax-%02d.png" % p for p in range(1, 13)]),
                            (["--pages", "2,11-", "--name", "{stem}_{page:03}.{ext}"],
                             ["fax_002.png", "fax_011.png", "fax_012.png"])):
            shutil.rmtree(os.path.join(out, "neu-ü"), ignore_errors=True)
            result = ctx.convert(*args, "-o", folder, fax)
            if result.returncode != 0 or result.stderr:
                raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))
            listing_is(folder, names)

    def info_json():
        result = ctx.convert("--info", "--json", name)
        got = json.loads(result.stdout.decode())
        if result.returncode != 0 or len(got) != 1 or got[0]["file"] != name or got[0]["dib"] != 24:
            raise Failure("exit %d, %r" % (result.returncode, result.stdout.decode()))

    def read_only():
        target = os.path.join(out, "schreibgeschützt.png")
        with open(target, "wb") as f:
            f.write(b"keep")
        os.chmod(target, 0o444)
        result = ctx.convert(name, target)
        expected = "pcxconv: %s: Permission denied\n" % target
        if result.returncode != 1 or result.stderr.decode() != expected or open(target, "rb").read() != b"keep":
            raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))
        result = ctx.convert("--force", name, target)
        if result.returncode != 0:
            raise Failure("--force: exit %d, %r" % (result.returncode, result.stderr.decode()))
        compare(peer, read_output(target), target)

    def usage_errors():
        for args, message in (([name, ""], "an empty name is no file name"),
                              (["-f", "bmp", name, os.path.join(out, "x.png")],
                               "-f bmp contradicts the name '%s' (PNG)" % os.path.join(out, "x.png"))):
            result = ctx.convert(*args)
            if result.returncode != 2 or result.stderr.decode() != "pcxconv: %s\n%s" % (message, USAGE):
                raise Failure("exit %d, %r" % (result.returncode, result.stderr.decode()))

    def interrupted():
        # Wine turns SIGINT into the console's Ctrl-C event.
        slow = interrupt_page(ctx.work)
        folder = ctx.fresh_dir("windows-interrupted")
        process = subprocess.Popen([*ctx.wine, ctx.pcxconv, "-j", "2", "--png-level", "9", "-o", folder, slow],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        for _ in range(300):
            if any(n.endswith(".part") for n in os.listdir(folder)) or process.poll() is not None:
                break
            threading.Event().wait(0.1)
        process.send_signal(signal.SIGINT)
        process.communicate(timeout=60)
        if process.returncode != 130:
            raise Failure("exit %d, expected 130" % process.returncode)
        left = [n for n in os.listdir(folder) if n.endswith(".part")]
        if left:
            raise Failure("left %s behind" % left)

    report("Windows: a DCX to one TIFF through the system's encoder, pages as their PNGs", tiff_pages)
    report("Windows: padded page names, --pages and --name, into a folder made with its parent", names_and_pages)
    report("Windows: --info --json", info_json)
    report("Windows: a read-only output is refused; --force replaces it", read_only)
    report("Windows: an empty name and a contradicting -f are usage errors", usage_errors)
    report("Windows: Ctrl-C ends with status 130 and leaves no temporary file", interrupted)

GROUPS = {"layouts": group_layouts, "dcx": group_dcx, "failures": group_failures,
          "info": group_info, "samples": group_samples, "safety": group_safety,
          "batch": group_batch, "headers": group_headers, "pnm": group_pnm, "windows": group_windows,
          "archives": group_archives, "interrupt": group_interrupt}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pcxconv", required=True)
    parser.add_argument("--repo", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--wine", help="run pcxconv through this launcher (the Windows build)")
    parser.add_argument("--native", help="the native build's pcxconv, to compare the Windows build's pixels with")
    parser.add_argument("groups", nargs="+", choices=sorted(GROUPS))
    args = parser.parse_args()
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("missing tools: %s (Debian: netpbm, imagemagick)" % ", ".join(missing))
        return 1
    work = tempfile.mkdtemp(prefix="pcxconv-test-")
    os.chmod(work, 0o755)  # the unwritable-folder case may run as nobody
    failures = []

    def report(what, check):
        try:
            check()
            print("ok    " + what)
        except Failure as e:
            failures.append(what)
            print("FAIL  %s: %s" % (what, e))

    try:
        ctx = Context(os.path.abspath(args.pcxconv), os.path.abspath(args.repo), work,
                      [args.wine] if args.wine else [])
        ctx.native = args.native if args.native and os.path.exists(args.native) else None
        for group in args.groups:
            try:
                GROUPS[group](ctx, report)
            except Failure as e:  # the files could not even be made
                failures.append(group)
                print("FAIL  %s: %s" % (group, e))
    finally:
        if args.keep:
            print("work folder: " + work)
        else:
            for root, dirs, _ in os.walk(work):
                for d in dirs:
                    os.chmod(os.path.join(root, d), 0o755)
            shutil.rmtree(work, ignore_errors=True)
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
