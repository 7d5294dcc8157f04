"""A whole page decoded in parts on several threads (to_numpy of a page of
several parts, a row a part here) equals the page read forward in one go:
every layout, indices and colours, from a file and from bytes, the pages of
a DCX in any order, and rows read behind it afterwards."""

from __future__ import annotations

import numpy as np
import pytest

import tspcx


def read_forward(source, index, rgb):
    """The page read on from the image, never in parts."""
    with tspcx.open(source) as image:
        return image[index].to_numpy(rgb=rgb)


@pytest.fixture
def in_parts(monkeypatch):
    """A part a row, decoded apart from three rows on; whether each whole
    page was decoded in parts, in turn."""
    decoded = []
    apart = tspcx._api.Image._read_apart

    def noted(self, *arguments):
        done = apart(self, *arguments)
        decoded.append(done)
        return done

    monkeypatch.setattr(tspcx._api, "PART_BYTES", 1)
    monkeypatch.setattr(tspcx._api, "PAGE_THREADS", 4)
    monkeypatch.setattr(tspcx._api.Image, "_read_apart", noted)
    return decoded


def expected_pages(source, pages):
    """Each page's indices and colours read forward (no parts)."""
    saved = tspcx._api.PARALLEL_PARTS
    tspcx._api.PARALLEL_PARTS = 1 << 30
    try:
        return [(read_forward(source, i, False), read_forward(source, i, True))
                for i in range(pages)]
    finally:
        tspcx._api.PARALLEL_PARTS = saved


def test_pages_in_parts_equal_the_forward_read(generated, in_parts):
    for made in generated:
        ((whole, rgb),) = expected_pages(made.path, 1)
        for source in (made.path, made.data):
            del in_parts[:]
            with tspcx.open(source) as image:
                page = image[0]
                np.testing.assert_array_equal(page.to_numpy(), whole, err_msg=made.path)
                np.testing.assert_array_equal(page.to_numpy(rgb=True), rgb, err_msg=made.path)
                assert in_parts == [True, True], made.path
                # Rows behind, from the page's own index.
                np.testing.assert_array_equal(page.rows(2, 5), whole[2:7])


def test_dcx_pages_in_parts_in_any_order(mixed_dcx, in_parts):
    path, chosen = mixed_dcx
    expected = expected_pages(path, len(chosen))
    with open(path, "rb") as file:
        data = file.read()
    del in_parts[:]
    for source in (path, data):
        with tspcx.open(source) as image:
            for index in [len(chosen) - 1, 0, 2, 2, 1]:
                whole, rgb = expected[index]
                np.testing.assert_array_equal(image[index].to_numpy(), whole)
                np.testing.assert_array_equal(image[index].to_numpy(rgb=True), rgb)
    assert in_parts == [True] * 20
