"""A smaller picture asked for (gdk_pixbuf_loader_set_size in the
size-prepared signal, new_from_file_at_scale, a thumbnail) is made as the rows
are decoded, each pixel the average of the box of page pixels it covers
(a 1-bit page's to greys); get_file_info's size from the page's header alone."""

from __future__ import annotations

import os

import pytest

import pcxmake
from pixbuf_host import LAYOUTS, rgb_of, same


def box_filtered(reference, width, height):
    """`reference` (width, height, RGB) at `width` x `height`: output pixel
    (x, y) the rounded mean of page columns [x*W//w, (x+1)*W//w) and rows
    [y*H//h, (y+1)*H//h)."""
    page_width, page_height, rgb = reference
    out = bytearray()
    for y in range(height):
        rows = range(y * page_height // height, (y + 1) * page_height // height)
        for x in range(width):
            columns = range(x * page_width // width, (x + 1) * page_width // width)
            count = len(rows) * len(columns)
            for channel in range(3):
                total = sum(rgb[(row * page_width + column) * 3 + channel] for row in rows for column in columns)
                out.append((total + count // 2) // count)
    return width, height, bytes(out)


def load_at(host, data, width, height, piece=4096):
    """A PixbufLoader fed `data` whose size-prepared handler asks for
    `width` x `height`: the pixbuf, the animation and the areas announced."""
    loader = host.GdkPixbuf.PixbufLoader()
    loader.connect("size-prepared", lambda l, _w, _h: l.set_size(width, height))
    announced = []
    loader.connect("area-updated", lambda _l, x, y, w, h: announced.append((x, y, w, h)))
    for at in range(0, len(data), piece):
        loader.write(data[at:at + piece])
    loader.close()
    return loader.get_pixbuf(), loader.get_animation(), announced


# Every depth of row the scaling sums (1, 4, 8 and 24 bits, and planes),
# to sizes that divide the page evenly and unevenly, one side kept.
SCALES = [(LAYOUTS[0], 9, 4), (LAYOUTS[2], 5, 9), (LAYOUTS[4], 11, 3), (LAYOUTS[7], 1, 1),
          (LAYOUTS[8], 50, 7), (LAYOUTS[8], 101, 5), (LAYOUTS[11], 10, 16), (LAYOUTS[12], 7, 2),
          (LAYOUTS[0], 111, 4)]


@pytest.mark.parametrize("layout,width,height", SCALES,
                         ids=["%s-to-%dx%d" % (layout[0], w, h) for layout, w, h in SCALES])
def test_a_smaller_size_asked_the_box_filtered_page_every_row_announced(layout, width, height, host):
    name, page_width, page_height, bits, planes, version = layout
    data = pcxmake.random_page(page_width * 3, page_height * 3, bits, planes, version, seed=91)
    path = host.write("scaled-%s.pcx" % name, data)
    expected = box_filtered(host.reference(path), width, height)
    for piece in (1000, len(data)):
        pixbuf, _, announced = load_at(host, data, width, height, piece)
        same(expected, rgb_of(pixbuf), "%s at %dx%d in pieces of %d" % (name, width, height, piece))
        assert sum(h for _x, _y, _w, h in announced) == height
        assert all(x == 0 and w == width for x, _y, w, _h in announced)
        assert pixbuf.get_option("original-width") == str(page_width * 3)


def test_new_from_file_at_scale_the_box_filtered_page_of_a_1_bit_page_in_greys(host, samples):
    path = os.path.join(samples, "mono.pcx")
    reference = host.reference(path)
    pixbuf = host.GdkPixbuf.Pixbuf.new_from_file_at_scale(path, reference[0] // 3, -1, True)
    scaled = rgb_of(pixbuf)
    same(box_filtered(reference, scaled[0], scaled[1]), scaled, "mono.pcx at a third")
    assert len(set(scaled[2])) > 2, "a 1-bit page averages to greys"


def test_a_larger_size_asked_the_page_enlarged_by_gdk_pixbuf(host, samples):
    data = open(os.path.join(samples, "truecolor.pcx"), "rb").read()
    page = host.load_file(os.path.join(samples, "truecolor.pcx"))
    pixbuf, _, _ = load_at(host, data, page.get_width() * 2, page.get_height() + 1)
    assert (pixbuf.get_width(), pixbuf.get_height()) == (page.get_width() * 2, page.get_height() + 1)


def test_a_multi_page_file_smaller_its_animation_and_later_pages_in_proportion(host, samples):
    dcx = os.path.join(samples, "pages.dcx")
    first = host.load_file(dcx)
    width, height = max(1, first.get_width() // 2), max(1, first.get_height() // 2)
    pixbuf, animation, _ = load_at(host, open(dcx, "rb").read(), width, height)
    same(box_filtered(host.reference(dcx, 1), width, height),
         rgb_of(pixbuf), "pages.dcx page 1 at a half")
    assert (animation.get_width(), animation.get_height()) == (width, height)
    start, turned = host.GLib.TimeVal(), host.GLib.TimeVal()
    start.tv_sec, turned.tv_sec = 1000, 1005  # a page's delay later
    iterator = animation.get_iter(start)
    assert iterator.advance(turned)
    second = host.reference(dcx, 2)
    size = [max(1, (side * asked + whole // 2) // whole)
            for side, asked, whole in ((second[0], width, first.get_width()), (second[1], height, first.get_height()))]
    same(box_filtered(second, *size), rgb_of(iterator.get_pixbuf()), "pages.dcx page 2 in proportion")


def header_only(data):
    """The bytes of a PCX, or a DCX up to its first page's header."""
    if data[:4] == pcxmake.make_dcx([])[:4]:
        first = int.from_bytes(data[4:8], "little")
        return data[:first + pcxmake.HEADER_SIZE]
    return data[:pcxmake.HEADER_SIZE]


@pytest.mark.parametrize("name", ["truecolor.pcx", "trailer8.pcx", "pages.dcx"])
def test_get_file_info_the_size_of_a_file_cut_after_its_header(name, host, samples):
    whole = os.path.join(samples, name)
    page = host.load_file(whole)
    cut = host.write("cut-" + name, header_only(open(whole, "rb").read()))
    info, width, height = host.GdkPixbuf.Pixbuf.get_file_info(cut)
    assert (info.get_name(), width, height) == ("tspcx", page.get_width(), page.get_height())
