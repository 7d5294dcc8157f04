"""The gdk-pixbuf loader in the real hosts, for its tests: the loader
registered with gdk-pixbuf-query-loaders into a cache of the tests' own
(GDK_PIXBUF_MODULE_FILE), a MIME database with the package's tspcx.xml built
with update-mime-database into a data folder of their own (XDG_DATA_DIRS),
and then the real gdk-pixbuf through python3-gi: pages loaded whole from
files (as pixbufs and as animations) and through a PixbufLoader fed in small
pieces, and pcxconv's PNG of the same page as gdk-pixbuf's own PNG loader
reads it."""

from __future__ import annotations

import os
import shutil
import subprocess

PAGE_VARIABLE = "TSPCX_PAGE"


def run(command, env=None):
    result = subprocess.run(command, capture_output=True, env=env)
    assert result.returncode == 0, "%s failed (%d): %s" % (" ".join(command), result.returncode,
                                                           result.stderr.decode(errors="replace"))
    return result.stdout


def build_mime(folder, desktop, with_package):
    """A MIME database of freedesktop.org's types, with tspcx.xml or without."""
    packages = os.path.join(folder, "mime", "packages")
    os.makedirs(packages)
    shutil.copy("/usr/share/mime/packages/freedesktop.org.xml", packages)
    if with_package:
        shutil.copy(os.path.join(desktop, "tspcx.xml"), packages)
    run(["update-mime-database", os.path.join(folder, "mime")])


class Host:
    """gdk-pixbuf with the loader, in this process (gdk-pixbuf and GIO read
    the environment once: the first Host made sets it)."""

    def __init__(self, work, loader, query_loaders, pcxconv, desktop):
        self.work, self.pcxconv, self.desktop = work, pcxconv, desktop
        self.cache = os.path.join(work, "loaders.cache")
        with open(self.cache, "wb") as cache:
            cache.write(run([query_loaders, loader]))
        self.data = os.path.join(work, "data")
        build_mime(self.data, desktop, with_package=True)
        settings = {"GDK_PIXBUF_MODULE_FILE": self.cache, "XDG_DATA_DIRS": self.data,
                    "XDG_DATA_HOME": os.path.join(work, "home")}
        os.environ.update(settings)
        os.environ.pop(PAGE_VARIABLE, None)
        self.env = dict(os.environ)
        # Imported only now: gdk-pixbuf and GIO read the environment once.
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf, GLib
        self.GdkPixbuf, self.GLib = GdkPixbuf, GLib
        self.files = os.path.join(work, "files")
        os.makedirs(self.files)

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
        command = [self.pcxconv, "-q", "-f", "png"]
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

    def load_animation(self, path, page=None):
        with_page(page)
        try:
            return self.GdkPixbuf.PixbufAnimation.new_from_file(path)
        finally:
            with_page(None)

    def load_pieces(self, data, piece, page=None, type_name=None):
        loader, announced = self.feed(data, piece, page, type_name)
        return loader.get_pixbuf(), announced

    def feed(self, data, piece, page=None, type_name=None):
        """A PixbufLoader given `data` in pieces of `piece` bytes and closed,
        and the areas it announced."""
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
            return loader, announced
        finally:
            with_page(None)


def with_page(page):
    if page is None:
        os.environ.pop(PAGE_VARIABLE, None)
    else:
        os.environ[PAGE_VARIABLE] = str(page)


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
    assert expected[:2] == actual[:2], "%s: %dx%d, expected %dx%d" % (what, actual[0], actual[1], *expected[:2])
    if expected[2] != actual[2]:
        first = next(i for i in range(len(expected[2])) if expected[2][i] != actual[2][i])
        pixel = first // 3
        raise AssertionError("%s: pixel (%d, %d) differs from pcxconv's" %
                             (what, pixel % expected[0], pixel // expected[0]))


def expect_error(host, action, code, message, what):
    """`action` raises a GLib.Error of `code` whose message holds `message`."""
    try:
        action()
    except host.GLib.Error as error:
        assert code is None or error.code == int(code), "%s: error code %d (%s), expected %d" % (
            what, error.code, error.message, int(code))
        assert message is None or message in error.message, "%s: message %r lacks %r" % (
            what, error.message, message)
        return
    raise AssertionError("%s: loaded without an error" % what)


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
