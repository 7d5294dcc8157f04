"""The .thumbnailer entry: gdk-pixbuf-thumbnailer through the loader makes a
PNG thumbnail of the picture."""

from __future__ import annotations

import configparser
import os
import shlex
import urllib.parse

import pytest

from pixbuf_host import rgb_of, run


def thumbnailer_command(desktop, size, source, output):
    entry = configparser.ConfigParser(interpolation=None)
    entry.read(os.path.join(desktop, "tspcx.thumbnailer"))
    section = entry["Thumbnailer Entry"]
    types = set(t for t in section["MimeType"].split(";") if t)
    assert types == {"image/vnd.zbrush.pcx", "image/x-pcx", "image/x-dcx"}, "the thumbnailer's MIME types"
    uri = "file://" + urllib.parse.quote(os.path.abspath(source))
    fields = {"%s": str(size), "%u": uri, "%o": output, "%i": source}
    return [fields.get(word, word) for word in shlex.split(section["Exec"])]


@pytest.mark.parametrize("name", ["truecolor.pcx", "mono.pcx", "pages.dcx"])
def test_a_png_thumbnail_of_the_picture_through_the_thumbnailer_entry(name, host, samples):
    GdkPixbuf = host.GdkPixbuf
    source = os.path.join(samples, name)
    output = os.path.join(host.work, name + ".png")
    run(thumbnailer_command(host.desktop, 128, source, output), env=host.env)
    thumb = GdkPixbuf.Pixbuf.new_from_file(output)
    page = host.load_file(source)
    # gdk-pixbuf-thumbnailer scales small pictures up as well.
    scale = 128.0 / max(page.get_width(), page.get_height())
    width = max(1, round(page.get_width() * scale))
    height = max(1, round(page.get_height() * scale))
    assert (thumb.get_width(), thumb.get_height()) == (width, height)
    expected = rgb_of(page.scale_simple(width, height, GdkPixbuf.InterpType.BILINEAR))
    actual = rgb_of(thumb)
    difference = sum(abs(a - b) for a, b in zip(expected[2], actual[2])) / len(actual[2])
    assert difference <= 12, "%s: the thumbnail differs from the picture by %.1f a channel" % (name, difference)
