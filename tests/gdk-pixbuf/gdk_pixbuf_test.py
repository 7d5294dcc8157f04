#!/usr/bin/python3
"""The gdk-pixbuf loader in the real hosts.

The loader is registered with gdk-pixbuf-query-loaders into a cache of the
test's own (GDK_PIXBUF_MODULE_FILE), and a MIME database with the package's
tspcx.xml is built with update-mime-database into a data folder of the
test's own (XDG_DATA_DIRS): gdk-pixbuf picks a loader by the content type
GIO guesses. Then the real gdk-pixbuf, through python3-gi, loads the samples
and generated pages (each layout the filter reads, DCX pages, odd widths),
whole from files and through a PixbufLoader fed in small pieces, and the
pixels are compared with pcxconv's PNG of the same page, which gdk-pixbuf's
own PNG loader reads back.

usage: gdk_pixbuf_test.py --loader SO --pcxconv PATH --query-loaders PATH
                          --desktop DIR --repo DIR GROUP...
groups: pixels, options, damaged, thumbnails, mime
"""
import argparse
import configparser
import os
import random
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import urllib.parse

DCX_ID = struct.pack("<I", 987654321)
PAGE_VARIABLE = "TSPCX_PAGE"


class Failure(Exception):
    pass


def run(command, env=None):
    result = subprocess.run(command, capture_output=True, env=env)
    if result.returncode != 0:
        raise Failure("%s failed (%d): %s" % (" ".join(command), result.returncode,
                                              result.stderr.decode(errors="replace")))
    return result.stdout


# ------------------------------------------------------- PCX and DCX files

def encode_line(line):
    """Run-length packets for one decoded scan line."""
    out = bytearray()
    i = 0
    while i < len(line):
        value = line[i]
        run_length = 1
        while i + run_length < len(line) and line[i + run_length] == value and run_length < 63:
            run_length += 1
        if run_length == 1 and value < 0xC0:
            out.append(value)
        else:
            out += bytes((0xC0 | run_length, value))
        i += run_length
    return bytes(out)


def pcx_page(width, height, bits, planes, version=5, seed=1, colormap=None, trailer=True,
             bytes_per_line=None):
    """A page of pseudo-random scan lines with runs in them."""
    rng = random.Random(seed)
    if bytes_per_line is None:
        bytes_per_line = (width * bits + 7) // 8
        bytes_per_line += bytes_per_line % 2
    if colormap is None:
        colormap = bytes(rng.randrange(256) for _ in range(48))
    header = bytearray(128)
    header[0:4] = bytes((10, version, 1, bits))
    struct.pack_into("<hhhhhh", header, 4, 0, 0, width - 1, height - 1, 72, 72)
    header[16:64] = colormap
    header[65] = planes
    struct.pack_into("<hh", header, 66, bytes_per_line, 1)
    data = bytearray()
    for _ in range(height):
        line = bytearray()
        while len(line) < bytes_per_line * planes:
            if rng.random() < 0.3:
                line += bytes([rng.randrange(256)]) * rng.randrange(2, 90)
            else:
                line += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 12)))
        data += encode_line(bytes(line[:bytes_per_line * planes]))
    page = bytes(header) + bytes(data)
    if trailer and bits == 8 and planes == 1 and version == 5:
        page += b"\x0c" + bytes(rng.randrange(256) for _ in range(768))
    return page


def dcx(pages):
    offsets, body = [], b""
    start = 4 + 4 * 1024
    for page in pages:
        offsets.append(start + len(body))
        body += page
    directory = DCX_ID + b"".join(struct.pack("<I", o) for o in offsets)
    return directory + bytes(4 + 4 * 1024 - len(directory)) + body


# (name, width, height, bits, planes, version): every layout the filter
# reads, with odd widths.
LAYOUTS = [
    ("1bit-v5", 37, 11, 1, 1, 5), ("1bit-v0", 8, 3, 1, 1, 0),
    ("1bit-2planes", 21, 9, 1, 2, 5), ("1bit-3planes-v4", 19, 7, 1, 3, 4),
    ("4planes-v3", 33, 10, 1, 4, 3), ("4planes-v5", 1, 5, 1, 4, 5),
    ("2bit", 13, 6, 2, 1, 5), ("4bit", 15, 4, 4, 1, 5),
    ("8bit-trailer", 101, 13, 8, 1, 5), ("8bit-v2", 7, 7, 8, 1, 2),
    ("8bit-v4", 9, 3, 8, 1, 4), ("24bit", 99, 17, 8, 3, 5), ("32bit", 31, 5, 8, 4, 5),
    ("24bit-v0", 3, 1, 8, 3, 0),
]


# ------------------------------------------------------------ the hosts

class Context:
    def __init__(self, args, work):
        self.args, self.work = args, work
        self.cache = os.path.join(work, "loaders.cache")
        with open(self.cache, "wb") as cache:
            cache.write(run([args.query_loaders, args.loader]))
        self.data = os.path.join(work, "data")
        self.build_mime(self.data, with_package=True)
        self.env = dict(os.environ, GDK_PIXBUF_MODULE_FILE=self.cache, XDG_DATA_DIRS=self.data,
                        XDG_DATA_HOME=os.path.join(work, "home"))
        self.env.pop(PAGE_VARIABLE, None)
        os.environ.clear()
        os.environ.update(self.env)
        # Imported only now: gdk-pixbuf and GIO read the environment once.
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf, GLib
        self.GdkPixbuf, self.GLib = GdkPixbuf, GLib
        self.messages = filter_messages(args.repo)
        self.files = os.path.join(work, "files")
        os.makedirs(self.files)

    def build_mime(self, folder, with_package):
        packages = os.path.join(folder, "mime", "packages")
        os.makedirs(packages)
        shutil.copy("/usr/share/mime/packages/freedesktop.org.xml", packages)
        if with_package:
            shutil.copy(os.path.join(self.args.desktop, "tspcx.xml"), packages)
        run(["update-mime-database", os.path.join(folder, "mime")])

    def write(self, name, data):
        path = os.path.join(self.files, name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def reference(self, path, page=None):
        """pcxconv's PNG of the page, as gdk-pixbuf's PNG loader reads it."""
        out = os.path.join(self.work, "reference.png")
        if os.path.exists(out):
            os.remove(out)
        command = [self.args.pcxconv, "-q", "-f", "png"]
        if page is not None:
            command += ["--page", str(page)]
        run(command + [path, out])
        return rgb_of(self.GdkPixbuf.Pixbuf.new_from_file(out))

    def load_file(self, path, page=None):
        with_page(page)
        try:
            return self.GdkPixbuf.Pixbuf.new_from_file(path)
        finally:
            with_page(None)

    def load_pieces(self, data, piece, page=None, type_name=None):
        with_page(page)
        try:
            loader = (self.GdkPixbuf.PixbufLoader.new_with_type(type_name) if type_name
                      else self.GdkPixbuf.PixbufLoader())
            announced = []
            loader.connect("area-updated", lambda _l, x, y, w, h: announced.append((x, y, w, h)))
            try:
                for at in range(0, len(data), piece):
                    loader.write(data[at:at + piece])
            finally:
                loader.close()
            return loader.get_pixbuf(), announced
        finally:
            with_page(None)


def with_page(page):
    if page is None:
        os.environ.pop(PAGE_VARIABLE, None)
    else:
        os.environ[PAGE_VARIABLE] = str(page)


def filter_messages(repo):
    pattern = re.compile(r'^TSFL_MESSAGE\((\w+), "(.*)"\)$')
    with open(os.path.join(repo, "res", "messages.inc")) as listing:
        return {m.group(1): m.group(2) for m in map(pattern.match, listing) if m}


def rgb_of(pixbuf):
    """(width, height, RGB bytes top-down) of a pixbuf, alpha dropped."""
    width, height = pixbuf.get_width(), pixbuf.get_height()
    channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    out = bytearray()
    for y in range(height):
        row = data[y * stride:y * stride + width * channels]
        if channels == 3:
            out += row
        else:
            for x in range(width):
                out += row[x * channels:x * channels + 3]
    return width, height, bytes(out)


def same(expected, actual, what):
    if expected[:2] != actual[:2]:
        raise Failure("%s: %dx%d, expected %dx%d" % (what, actual[0], actual[1], *expected[:2]))
    if expected[2] != actual[2]:
        first = next(i for i in range(len(expected[2])) if expected[2][i] != actual[2][i])
        pixel = first // 3
        raise Failure("%s: pixel (%d, %d) differs from pcxconv's" %
                      (what, pixel % expected[0], pixel // expected[0]))


def expect_error(ctx, action, code, message, what):
    GLib = ctx.GLib
    try:
        action()
    except GLib.Error as error:
        if code is not None and error.code != int(code):
            raise Failure("%s: error code %d (%s), expected %d" %
                          (what, error.code, error.message, int(code)))
        if message is not None and message not in error.message:
            raise Failure("%s: message %r lacks %r" % (what, error.message, message))
        return
    raise Failure("%s: loaded without an error" % what)


# ------------------------------------------------------------ the groups

def sources(ctx):
    """(name, path, page count) of the samples and generated files."""
    found = []
    samples = os.path.join(ctx.args.repo, "samples")
    for name in sorted(os.listdir(samples)):
        found.append((name, os.path.join(samples, name), 3 if name.endswith(".dcx") else 1))
    for number, (name, width, height, bits, planes, version) in enumerate(LAYOUTS):
        page = pcx_page(width, height, bits, planes, version, seed=number)
        found.append((name, ctx.write(name + ".pcx", page), 1))
    pages = [pcx_page(*layout[1:], seed=50 + i) for i, layout in
             enumerate([LAYOUTS[0], LAYOUTS[8], LAYOUTS[11], LAYOUTS[4]])]
    found.append(("generated.dcx", ctx.write("generated.dcx", dcx(pages)), len(pages)))
    return found


def group_pixels(ctx, report):
    for name, path, count in sources(ctx):
        with open(path, "rb") as f:
            data = f.read()
        for page in range(1, count + 1):
            what = name if count == 1 else "%s page %d" % (name, page)
            choice = page if count > 1 else None
            expected = ctx.reference(path, choice)
            same(expected, rgb_of(ctx.load_file(path, choice)), what + " (new_from_file)")
            for piece in (1, 7, 4096) if len(data) < 40000 else (509, 65536):
                pixbuf, announced = ctx.load_pieces(data, piece, choice)
                same(expected, rgb_of(pixbuf), "%s (PixbufLoader, pieces of %d)" % (what, piece))
                rows = sorted((y, y + h) for (x, y, w, h) in announced
                              if x == 0 and w == expected[0])
                covered = 0
                for start, end in rows:
                    if start != covered:
                        break
                    covered = end
                if covered != expected[1]:
                    raise Failure("%s: the updates cover rows 0 to %d of %d" %
                                  (what, covered, expected[1]))
            report(what)


def group_options(ctx, report):
    GdkPixbuf = ctx.GdkPixbuf
    samples = os.path.join(ctx.args.repo, "samples")
    single = ctx.load_file(os.path.join(samples, "truecolor.pcx"))
    if single.get_option("pages") != "1" or single.get_option("multipage") is not None:
        raise Failure("a PCX: pages %r, multipage %r" %
                      (single.get_option("pages"), single.get_option("multipage")))
    report("a PCX: pages 1, not multipage")
    if single.get_option("x-dpi") != "72" or single.get_option("y-dpi") != "72":
        raise Failure("a 72 dpi PCX: x-dpi %r" % single.get_option("x-dpi"))
    report("a PCX: its resolution as x-dpi, y-dpi")
    dcx_path = os.path.join(samples, "pages.dcx")
    for page in (None, 1, 2, 3):
        pixbuf = ctx.load_file(dcx_path, page)
        options = pixbuf.get_options()
        if options.get("pages") != "3" or options.get("multipage") != "yes":
            raise Failure("pages.dcx page %s: options %r" % (page, options))
        same(ctx.reference(dcx_path, page or 1), rgb_of(pixbuf), "pages.dcx page %s" % page)
    report("a DCX: pages 3, multipage yes; TSPCX_PAGE picks pages 1 to 3")
    for page, text in ((4, "page 4 was asked for; the file has 3 pages"),
                       ("x", "TSPCX_PAGE must be a page number from 1 to 1024, not 'x'"),
                       (0, "not '0'")):
        expect_error(ctx, lambda: ctx.load_file(dcx_path, page), GdkPixbuf.PixbufError.FAILED,
                     text, "TSPCX_PAGE=%s" % page)
    report("TSPCX_PAGE beyond the pages or not a page number: an error that says so")
    info, width, height = GdkPixbuf.Pixbuf.get_file_info(dcx_path)
    if info is None or info.get_name() != "tspcx" or (width, height) != (96, 64):
        raise Failure("get_file_info: %r %d %d" % (info and info.get_name(), width, height))
    if set(info.get_mime_types()) != {"image/vnd.zbrush.pcx", "image/x-pcx", "image/x-dcx"}:
        raise Failure("MIME types %r" % info.get_mime_types())
    report("get_file_info: the format tspcx, its MIME types and the page's size")


def truncate_pixels(data, keep):
    return data[:128 + keep]


def group_damaged(ctx, report):
    GdkPixbuf = ctx.GdkPixbuf
    corrupt = GdkPixbuf.PixbufError.CORRUPT_IMAGE
    eof = ctx.messages["ERR_EOF"]
    cases = []
    for number, (name, width, height, bits, planes, version) in enumerate(LAYOUTS[:12]):
        page = pcx_page(width, height, bits, planes, version, seed=number, trailer=False)
        for keep in (0, 1, (len(page) - 128) // 2):
            cases.append(("%s cut to %d bytes of pixel data" % (name, keep),
                          truncate_pixels(page, keep), corrupt, eof))
    good = pcx_page(16, 4, 8, 3, 5)
    # Versions the filter does not read have no signature: whether gdk-pixbuf
    # finds a loader for the file goes by its name; the tspcx loader itself
    # refuses them with the filter's message.
    for version in (1, 6):
        cases.append(("version %d" % version, good[:1] + bytes([version]) + good[2:],
                      (None, corrupt), ctx.messages["ERR_VERSION"]))
    cases.append(("a header cut short", good[:60], corrupt, ctx.messages["ERR_READ"]))
    huge = bytearray(good)
    struct.pack_into("<hhhh", huge, 4, -32768, -32768, 32767, 32767)
    cases.append(("65536 x 65536 pixels declared", bytes(huge),
                  GdkPixbuf.PixbufError.INSUFFICIENT_MEMORY, "larger than a picture can be"))
    large = bytearray(good)
    struct.pack_into("<hhhhhh", large, 4, 0, 0, 19999, 19999, 72, 72)
    struct.pack_into("<h", large, 66, 20000)
    cases.append(("20000 x 20000 pixels declared, a few rows of data", bytes(large), corrupt,
                  eof))
    empty = bytearray(good)
    struct.pack_into("<hh", empty, 8, -5, 3)
    cases.append(("Xmax below Xmin", bytes(empty), corrupt, None))
    cases.append(("a DCX directory and nothing else", DCX_ID + bytes(100), corrupt, None))
    cases.append(("a DCX whose page lies past the end",
                  DCX_ID + struct.pack("<I", 99999) + bytes(4096), corrupt, None))
    rng = random.Random(7)
    for n in range(20):
        noise = bytes((10, rng.choice((0, 2, 3, 4, 5)), 1)) + \
            bytes(rng.randrange(256) for _ in range(rng.randrange(1, 3000)))
        cases.append(("noise %d after a PCX signature" % n, noise, None, None))
    for what, data, code, message in cases:
        path = ctx.write("damaged.pcx", data)
        file_code, loader_code = code if isinstance(code, tuple) else (code, code)
        try:
            ctx.load_file(path)
            if loader_code is not None:
                raise Failure("%s: loaded without an error" % what)
        except ctx.GLib.Error as error:
            if file_code is not None and error.code != int(file_code):
                raise Failure("%s: error %d %r" % (what, error.code, error.message))
            if (message is not None and file_code == loader_code and
                    message not in error.message):
                raise Failure("%s: message %r lacks %r" % (what, error.message, message))
        # Every input reaches the loader itself through a PixbufLoader of its type.
        try:
            ctx.load_pieces(data, 5, type_name="tspcx")
            if loader_code is not None:
                raise Failure("%s (PixbufLoader): loaded without an error" % what)
        except ctx.GLib.Error as error:
            if loader_code is not None and error.code != int(loader_code):
                raise Failure("%s (PixbufLoader): error %d %r" % (what, error.code, error.message))
            if message is not None and message not in error.message:
                raise Failure("%s (PixbufLoader): message %r lacks %r" %
                              (what, error.message, message))
    report("%d damaged and truncated files: a GLib.Error with the filter's message" % len(cases))
    expect_error(ctx, lambda: ctx.load_pieces(b"not a picture at all", 4, type_name="tspcx"),
                 GdkPixbuf.PixbufError.UNKNOWN_TYPE, "not a PCX or DCX file",
                 "other bytes to the tspcx loader")
    report("other bytes given to the tspcx loader: UNKNOWN_TYPE")


def thumbnailer_command(ctx, size, source, output):
    entry = configparser.ConfigParser(interpolation=None)
    entry.read(os.path.join(ctx.args.desktop, "tspcx.thumbnailer"))
    section = entry["Thumbnailer Entry"]
    types = set(t for t in section["MimeType"].split(";") if t)
    if types != {"image/vnd.zbrush.pcx", "image/x-pcx", "image/x-dcx"}:
        raise Failure("the thumbnailer's MIME types: %r" % types)
    uri = "file://" + urllib.parse.quote(os.path.abspath(source))
    fields = {"%s": str(size), "%u": uri, "%o": output, "%i": source}
    return [fields.get(word, word) for word in shlex.split(section["Exec"])]


def group_thumbnails(ctx, report):
    GdkPixbuf = ctx.GdkPixbuf
    samples = os.path.join(ctx.args.repo, "samples")
    for name in ("truecolor.pcx", "mono.pcx", "pages.dcx"):
        source = os.path.join(samples, name)
        output = os.path.join(ctx.work, name + ".png")
        run(thumbnailer_command(ctx, 128, source, output), env=ctx.env)
        thumb = GdkPixbuf.Pixbuf.new_from_file(output)
        page = ctx.load_file(source)
        # gdk-pixbuf-thumbnailer scales small pictures up as well.
        scale = 128.0 / max(page.get_width(), page.get_height())
        width = max(1, round(page.get_width() * scale))
        height = max(1, round(page.get_height() * scale))
        if (thumb.get_width(), thumb.get_height()) != (width, height):
            raise Failure("%s: a %dx%d thumbnail, expected %dx%d" %
                          (name, thumb.get_width(), thumb.get_height(), width, height))
        expected = rgb_of(page.scale_simple(width, height, GdkPixbuf.InterpType.BILINEAR))
        actual = rgb_of(thumb)
        difference = sum(abs(a - b) for a, b in zip(expected[2], actual[2])) / len(actual[2])
        if difference > 12:
            raise Failure("%s: the thumbnail differs from the picture by %.1f a channel" %
                          (name, difference))
        report("%s: a %dx%d PNG thumbnail of the picture through the .thumbnailer entry"
               % (name, width, height))


def content_type(env, path):
    out = run(["gio", "info", "-a", "standard::content-type", path], env=env).decode()
    match = re.search(r"standard::content-type: (\S+)", out)
    return match.group(1) if match else None


def group_mime(ctx, report):
    samples = os.path.join(ctx.args.repo, "samples")
    with open(os.path.join(samples, "pages.dcx"), "rb") as f:
        dcx_bytes = f.read()
    v4 = pcx_page(19, 7, 1, 3, 4)
    v3 = pcx_page(19, 7, 1, 4, 3)
    cases = [("a DCX named .dcx", "pages.dcx", dcx_bytes, "image/x-dcx"),
             ("a DCX without an extension", "pages", dcx_bytes, "image/x-dcx"),
             ("a DCX named .bin", "pages.bin", dcx_bytes, "image/x-dcx"),
             ("a version-4 PCX without an extension", "page4", v4, "image/vnd.zbrush.pcx"),
             ("a version-3 PCX without an extension", "page3", v3, "image/vnd.zbrush.pcx")]
    for what, name, data, expected in cases:
        path = ctx.write(name, data)
        found = content_type(ctx.env, path)
        if found != expected:
            raise Failure("%s: gio says %s, expected %s" % (what, found, expected))
        report("%s: %s" % (what, expected))
    # Without the package file the desktop knows neither.
    bare = os.path.join(ctx.work, "bare")
    ctx.build_mime(bare, with_package=False)
    env = dict(ctx.env, XDG_DATA_DIRS=bare)
    for name in ("pages", "page4"):
        found = content_type(env, os.path.join(ctx.files, name))
        if found in ("image/x-dcx", "image/vnd.zbrush.pcx"):
            raise Failure("%s is %s even without tspcx.xml" % (name, found))
    report("without tspcx.xml neither is recognised by content")
    # By content alone, gdk-pixbuf then picks the loader.
    pixbuf = ctx.load_file(os.path.join(ctx.files, "pages.bin"))
    same(ctx.reference(os.path.join(samples, "pages.dcx"), 1), rgb_of(pixbuf), "pages.bin")
    report("a DCX named .bin opens through the loader")


GROUPS = {"pixels": group_pixels, "options": group_options, "damaged": group_damaged,
          "thumbnails": group_thumbnails, "mime": group_mime}


def main():
    parser = argparse.ArgumentParser()
    for option in ("--loader", "--pcxconv", "--query-loaders", "--desktop", "--repo"):
        parser.add_argument(option, required=True)
    parser.add_argument("groups", nargs="+", choices=sorted(GROUPS))
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="tspcx-pixbuf-")
    failures = 0
    try:
        ctx = Context(args, work)
        for group in args.groups:
            try:
                GROUPS[group](ctx, lambda what: print("ok   %s: %s" % (group, what)))
            except Failure as failure:
                failures += 1
                print("FAIL %s: %s" % (group, failure))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
