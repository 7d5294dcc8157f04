"""The loader's options (pages, multipage, resolution), TSPCX_PAGE picking a
DCX's page, and get_file_info's format and size."""

from __future__ import annotations

import os

import pytest

from pixbuf_host import expect_error, rgb_of, same


def test_a_pcx_pages_1_not_multipage(host, samples):
    single = host.load_file(os.path.join(samples, "truecolor.pcx"))
    assert (single.get_option("pages"), single.get_option("multipage")) == ("1", None)


def test_a_pcx_its_resolution_as_x_dpi_y_dpi(host, samples):
    single = host.load_file(os.path.join(samples, "truecolor.pcx"))
    assert (single.get_option("x-dpi"), single.get_option("y-dpi")) == ("72", "72")


@pytest.mark.parametrize("page", [None, 1, 2, 3])
def test_a_dcx_pages_3_multipage_yes_tspcx_page_picks_the_page(page, host, samples):
    dcx = os.path.join(samples, "pages.dcx")
    pixbuf = host.load_file(dcx, page)
    options = pixbuf.get_options()
    assert (options.get("pages"), options.get("multipage")) == ("3", "yes"), options
    same(host.reference(dcx, page or 1), rgb_of(pixbuf), "pages.dcx page %s" % page)


BAD_PAGES = [(4, "page 4 was asked for; the file has 3 pages"),
             ("x", "TSPCX_PAGE must be a page number from 1 to 1024, not 'x'"),
             (0, "not '0'")]


@pytest.mark.parametrize("page,text", BAD_PAGES, ids=["TSPCX_PAGE=%s" % page for page, _ in BAD_PAGES])
def test_tspcx_page_beyond_the_pages_or_not_a_page_number_an_error_that_says_so(page, text, host, samples):
    dcx = os.path.join(samples, "pages.dcx")
    expect_error(host, lambda: host.load_file(dcx, page), host.GdkPixbuf.PixbufError.FAILED, text,
                 "TSPCX_PAGE=%s" % page)


def test_get_file_info_the_format_its_mime_types_and_the_pages_size(host, samples):
    info, width, height = host.GdkPixbuf.Pixbuf.get_file_info(os.path.join(samples, "pages.dcx"))
    assert info is not None and info.get_name() == "tspcx"
    assert (width, height) == (96, 64)
    assert set(info.get_mime_types()) == {"image/vnd.zbrush.pcx", "image/x-pcx", "image/x-dcx"}
