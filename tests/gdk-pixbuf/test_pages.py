"""Pages of multi-page files in the loader: TSPCX_PAGE over a folder a
viewer opens (a file of one page ignores it), and the pages as the frames of
a GdkPixbufAnimation (new_from_file and a PixbufLoader), a file of one page
a static image."""

from __future__ import annotations

import os

import pytest

import pcxmake
from pixbuf_host import LAYOUTS, rgb_of, same

PAGE_SECONDS = 5  # how long a frame shows before the next page
START = 1000  # the iterators' start, in seconds


@pytest.fixture(scope="module")
def folder(host, samples):
    """A viewer's folder by file name: single-page PCX files, a DCX of one
    page, the three-page sample and a DCX of four pages of other sizes and
    layouts."""
    paths = {name: os.path.join(samples, name) for name in ("truecolor.pcx", "mono.pcx", "pages.dcx")}
    one = pcxmake.random_page(*LAYOUTS[8][1:], seed=60)
    paths["one-page.dcx"] = host.write("one-page.dcx", pcxmake.make_dcx([one]))
    four = [pcxmake.random_page(*LAYOUTS[i][1:], seed=70 + i) for i in (0, 11, 5, 8)]
    paths["four-pages.dcx"] = host.write("four-pages.dcx", pcxmake.make_dcx(four, slots=pcxmake.DCX_SLOTS))
    return paths


def contents(path):
    with open(path, "rb") as f:
        return f.read()


def time_at(host, seconds, microseconds=0):
    time = host.GLib.TimeVal()
    time.tv_sec, time.tv_usec = seconds, microseconds
    return time


# (file, TSPCX_PAGE, the page it gives; None: the file's one picture).
FOLDER = [("truecolor.pcx", 3, None), ("mono.pcx", 3, None), ("one-page.dcx", 3, 1),
          ("pages.dcx", 3, 3), ("four-pages.dcx", 3, 3), ("truecolor.pcx", "x", None),
          ("one-page.dcx", 0, 1)]


@pytest.mark.parametrize("name,page,gives", FOLDER, ids=["%s TSPCX_PAGE=%s" % case[:2] for case in FOLDER])
def test_tspcx_page_picks_the_page_of_a_multi_page_file_a_file_of_one_page_loads_its_picture(
        name, page, gives, host, folder):
    path = folder[name]
    expected = host.reference(path, gives)
    same(expected, rgb_of(host.load_file(path, page)), "%s, TSPCX_PAGE=%s" % (name, page))
    pixbuf, _ = host.load_pieces(contents(path), 4096, page)
    same(expected, rgb_of(pixbuf), "%s, TSPCX_PAGE=%s (PixbufLoader)" % (name, page))


def animations(host, path, page=None):
    """(how, animation) from new_from_file and from a PixbufLoader."""
    loader, _ = host.feed(contents(path), 509, page)
    return [("new_from_file", host.load_animation(path, page)), ("PixbufLoader", loader.get_animation())]


@pytest.mark.parametrize("name,count", [("pages.dcx", 3), ("four-pages.dcx", 4)])
def test_a_multi_page_file_an_animation_one_page_a_frame_in_turn_then_the_first_again(name, count, host, folder):
    path = folder[name]
    pages = [host.reference(path, page) for page in range(1, count + 1)]
    for how, animation in animations(host, path):
        what = "%s (%s)" % (name, how)
        assert not animation.is_static_image(), what
        assert (animation.get_width(), animation.get_height()) == pages[0][:2], what
        same(pages[0], rgb_of(animation.get_static_image()), what + ": the static image")
        options = animation.get_static_image().get_options()
        assert (options.get("pages"), options.get("original-width")) == (str(count), str(pages[0][0])), what
        frames = animation.get_iter(time_at(host, START))
        assert frames.get_delay_time() == PAGE_SECONDS * 1000, what
        assert not frames.on_currently_loading_frame(), what
        same(pages[0], rgb_of(frames.get_pixbuf()), what + ": frame 1")
        assert not frames.advance(time_at(host, START + PAGE_SECONDS - 1, 999999)), what + ": page 1 still"
        for turn in range(1, count + 1):
            assert frames.advance(time_at(host, START + turn * PAGE_SECONDS)), "%s: turn %d" % (what, turn)
            same(pages[turn % count], rgb_of(frames.get_pixbuf()), "%s: turn %d" % (what, turn))


@pytest.mark.parametrize("name,page,gives", [("truecolor.pcx", None, None), ("one-page.dcx", None, 1),
                                             ("pages.dcx", 2, 2)])
def test_a_file_of_one_page_or_a_page_tspcx_page_picks_a_static_image(name, page, gives, host, folder):
    path = folder[name]
    expected = host.reference(path, gives)
    for how, animation in animations(host, path, page):
        what = "%s, TSPCX_PAGE=%s (%s)" % (name, page, how)
        assert animation.is_static_image(), what
        same(expected, rgb_of(animation.get_static_image()), what)


def test_a_page_that_cannot_be_read_leaves_the_page_before_it_in_view(host):
    good = [pcxmake.random_page(*LAYOUTS[i][1:], seed=80 + i) for i in (8, 11)]
    cut = pcxmake.random_page(*LAYOUTS[0][1:], seed=85, trailer=False)
    path = host.write("cut-page-3.dcx", pcxmake.make_dcx(good + [cut[:128 + 10]]))
    first, second = host.reference(path, 1), host.reference(path, 2)
    same(first, rgb_of(host.load_file(path)), "page 1 as a pixbuf")
    frames = host.load_animation(path).get_iter(time_at(host, START))
    assert frames.advance(time_at(host, START + PAGE_SECONDS)), "turn to page 2"
    same(second, rgb_of(frames.get_pixbuf()), "page 2")
    assert not frames.advance(time_at(host, START + 2 * PAGE_SECONDS)), "turn to the cut page 3"
    same(second, rgb_of(frames.get_pixbuf()), "at page 3, page 2 in view")
    assert frames.advance(time_at(host, START + 3 * PAGE_SECONDS)), "turn to page 1"
    same(first, rgb_of(frames.get_pixbuf()), "page 1 again")
