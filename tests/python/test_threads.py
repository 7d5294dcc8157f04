"""Several images decoded on Python threads at once: the filter's calls run
without the interpreter lock and share nothing, so results equal those of
one thread."""

from __future__ import annotations

import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import tspcx
import pcxmake


def big_pages():
    pages = []
    for seed, layout in enumerate([(8, 1, 5), (8, 3, 5), (1, 1, 5), (1, 4, 5)]):
        bits, planes, version = layout
        picture = pcxmake.sample_picture(400, 300, bits, planes, seed)
        pages.append(pcxmake.make_pcx(picture, bits, planes, version,
                                      pcxmake.sample_palette(256, seed)))
    return pages


def test_images_on_threads_at_once():
    datas = big_pages() * 4
    expected = [tspcx.open(d)[0].to_numpy(rgb=True) for d in datas]
    start = threading.Barrier(len(datas))

    def decode(data):
        start.wait()
        results = []
        for _ in range(5):
            with tspcx.open(data) as image:
                results.append(image[0].to_numpy(rgb=True))
        return results

    with ThreadPoolExecutor(len(datas)) as pool:
        outcomes = list(pool.map(decode, datas))
    for want, got in zip(expected, outcomes):
        for result in got:
            np.testing.assert_array_equal(result, want)


def test_one_image_shared_by_threads():
    """Calls on one image come one at a time (its lock), pages interleaved."""
    dcx = pcxmake.make_dcx(big_pages())
    with tspcx.open(dcx) as image:
        expected = [page.to_numpy() for page in image]

        def read(index):
            page = image[index % len(image)]
            return index % len(image), page.rows(10, 200)

        with ThreadPoolExecutor(8) as pool:
            for index, rows in pool.map(read, range(64)):
                np.testing.assert_array_equal(rows, expected[index][10:210])
