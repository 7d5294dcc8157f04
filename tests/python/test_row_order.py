"""Rows read in any order equal the page read forward: from the row index's
checkpoints (bands of a few rows here) and the band kept from the last call,
on every layout, from a file and from bytes, in a DCX across its pages."""

from __future__ import annotations

import random

import numpy as np
import pytest

import tspcx

# Orders of single rows over a page of `height` rows.
ORDERS = {
    "bottom up": lambda height: list(range(height - 1, -1, -1)),
    "shuffled": lambda height: random.Random(height).sample(range(height), height),
    "last, first, then back": lambda height: [height - 1, 0] + list(range(height - 2, 0, -1)),
}


def forward(source, index=0, rgb=False):
    with tspcx.open(source) as image:
        return image[index].to_numpy(rgb=rgb)


def sources(made):
    return {"file": made.path, "bytes": made.data}


@pytest.mark.parametrize("band_bytes", [1, 100, 1 << 20], ids=["row", "few rows", "whole"])
@pytest.mark.parametrize("order", ORDERS, ids=list(ORDERS))
def test_single_rows_in_any_order_equal_the_forward_read(generated, order, band_bytes,
                                                        monkeypatch):
    expected = {made.path: (forward(made.path), forward(made.path, rgb=True)) for made in generated}
    monkeypatch.setattr(tspcx._api, "BAND_BYTES", band_bytes)
    for made in generated:
        whole, rgb = expected[made.path]
        for kind, source in sources(made).items():
            with tspcx.open(source) as image:
                page = image[0]
                for row in ORDERS[order](page.height):
                    np.testing.assert_array_equal(page.rows(row, 1)[0], whole[row],
                                                  err_msg=f"{made.path} ({kind}) row {row}")
                    np.testing.assert_array_equal(page.rows(row, 1, rgb=True)[0], rgb[row])
                # Runs of rows behind, and the whole page again afterwards.
                np.testing.assert_array_equal(page.rows(2, 5), whole[2:7])
                np.testing.assert_array_equal(page.to_numpy(), whole)


def test_dcx_pages_read_backwards_in_turn(mixed_dcx, monkeypatch):
    path, chosen = mixed_dcx
    expected = [forward(path, index) for index in range(len(chosen))]
    monkeypatch.setattr(tspcx._api, "BAND_BYTES", 100)
    with open(path, "rb") as file:
        data = file.read()
    for source in (path, data):
        with tspcx.open(source) as image:
            # Each page's index is made again after another page was read.
            for index in list(range(len(chosen))) + [0, len(chosen) - 1, 0]:
                page = image[index]
                for row in range(page.height - 1, -1, -3):
                    np.testing.assert_array_equal(page.rows(row, 1)[0], expected[index][row])


def test_closed_image_refuses_rows_behind(generated, monkeypatch):
    monkeypatch.setattr(tspcx._api, "BAND_BYTES", 1)
    made = generated[0]
    image = tspcx.open(made.path)
    page = image[0]
    page.rows(page.height - 1, 1)
    image.close()
    with pytest.raises(tspcx.BadHandleError) as refused:
        page.rows(1, 1)
    assert refused.value.message == "the image is closed"
