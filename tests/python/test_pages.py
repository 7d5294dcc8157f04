"""Pages through the package against pcxconv's PNG of the same page, and
against the pictures the generated pages were made from."""

from __future__ import annotations

import io
import os

import numpy as np
import pytest

import tspcx
from reference import DPI, MENDED_LAYOUTS, SAMPLE_FILES, png_pixels, reference_png
import pcxmake


def every_page(path):
    with tspcx.open(path) as image:
        return [(path, i) for i in range(len(image))]


SAMPLE_PAGES = [job for path in SAMPLE_FILES for job in every_page(path)]


def check_against_png(path, index, folder):
    with tspcx.open(path) as image:
        page = image[index]
        pixels = page.to_numpy()
        expanded = page.to_numpy(rgb=True)
        palette = page.palette
    reference, colours = png_pixels(reference_png(path, index, folder))
    if colours is not None:
        np.testing.assert_array_equal(pixels, reference)
        np.testing.assert_array_equal(palette[:len(colours)], colours)
        np.testing.assert_array_equal(expanded, colours[reference])
    else:
        assert palette is None
        np.testing.assert_array_equal(pixels, reference)
        np.testing.assert_array_equal(expanded, reference)


@pytest.mark.parametrize("path,index", SAMPLE_PAGES,
                         ids=[f"{os.path.basename(p)}-{i}" for p, i in SAMPLE_PAGES])
def test_sample_page_equals_pcxconv(path, index, tmp_path):
    check_against_png(path, index, tmp_path)


def test_generated_pages_equal_pcxconv(generated, mixed_dcx, tmp_path):
    for page in generated:
        check_against_png(page.path, 0, tmp_path)
    path, chosen = mixed_dcx
    for index in range(len(chosen)):
        check_against_png(path, index, tmp_path)


@pytest.mark.parametrize("layout", pcxmake.LAYOUTS, ids=[pcxmake.layout_name(*l) for l in pcxmake.LAYOUTS])
def test_generated_page_is_its_picture(generated, layout, request):
    if layout in MENDED_LAYOUTS:
        request.applymarker(pytest.mark.xfail(
            reason="expects the mended picture of this layout, which the filter's mend brings",
            strict=False))
    for made in (g for g in generated if g.layout == layout):
        with tspcx.open(made.path) as image:
            page = image[0]
            np.testing.assert_array_equal(page.to_numpy(), made.pixels)


def test_palette_dpi_and_header(generated):
    for made in generated:
        bits, planes, version = made.layout
        with tspcx.open(made.path) as image:
            page = image[0]
            height, width = made.picture.shape[:2]
            assert (page.width, page.height, len(image)) == (width, height, 1)
            assert page.bits == {1: 1, 2: 4, 3: 4, 4: 4, 8: 8, 24: 24, 32: 24}[bits * planes]
            assert page.dpi == DPI
            if made.palette is None:
                assert page.palette is None
            else:
                np.testing.assert_array_equal(page.palette, made.palette)
            header = page.header
            assert isinstance(header, tspcx.PcxHeader)
            assert (header.manufacturer, header.version, header.encoding) == (10, version, 1)
            assert (header.bits_per_pixel, header.planes) == (bits, planes)
            assert (header.xmin, header.ymin, header.xmax, header.ymax) == (0, 0, width - 1,
                                                                          height - 1)
            assert (header.hdpi, header.vdpi) == DPI
            assert header.bytes_per_line == made.data[66] | made.data[67] << 8
            assert header.colormap == made.data[16:64]


def test_dcx_pages_have_their_own_headers(mixed_dcx):
    path, chosen = mixed_dcx
    with tspcx.open(path) as image:
        assert len(image) == len(chosen)
        # Out of order, and each page again after another.
        for index in list(range(len(chosen)))[::-1] + [0, 5, 0]:
            page = image[index]
            bits, planes, version = chosen[index].layout
            assert (page.header.bits_per_pixel, page.header.planes, page.header.version) == (
                bits, planes, version)
            np.testing.assert_array_equal(image[index].to_numpy(rgb=True),
                                          tspcx.open(chosen[index].data)[0].to_numpy(rgb=True))
        assert image[-1].index == len(chosen) - 1
        with pytest.raises(IndexError):
            image[len(chosen)]
        assert [p.index for p in image] == list(range(len(chosen)))


@pytest.mark.parametrize("band_bytes", [1, 100, 1 << 20])
def test_bands_equal_the_whole(generated, mixed_dcx, band_bytes, monkeypatch):
    monkeypatch.setattr(tspcx._api, "BAND_BYTES", band_bytes)
    path, chosen = mixed_dcx
    with tspcx.open(path) as image:
        for page in image:
            whole = page.to_numpy()
            height = page.height
            for start, count in [(0, height), (0, 1), (height - 1, 1), (3, 7), (10, 0),
                                 (5, height - 5)]:
                np.testing.assert_array_equal(page.rows(start, count), whole[start:start + count])
            # Backwards, and interleaved with another page of the same image.
            np.testing.assert_array_equal(page.rows(2, 3), whole[2:5])
            image[0].rows(1, 2)
            np.testing.assert_array_equal(page.rows(4, 4), whole[4:8])
            with pytest.raises(IndexError):
                page.rows(height - 1, 2)


def test_file_object_path_and_bytes_agree(mixed_dcx):
    path, chosen = mixed_dcx
    with open(path, "rb") as handle:
        data = handle.read()
    sources = [path, data, bytearray(data), memoryview(data), io.BytesIO(data)]
    results = []
    for source in sources:
        with tspcx.open(source) as image:
            results.append([(p.to_numpy(), p.palette, p.header) for p in image])
    for other in results[1:]:
        for (a, pa, ha), (b, pb, hb) in zip(results[0], other):
            np.testing.assert_array_equal(a, b)
            np.testing.assert_array_equal(pa, pb)
            assert ha == hb


def test_memory_stream_reopens_a_kept_image(mixed_dcx):
    """The host layer's memory table: TSFLclose_keep and TSFLopen go through
    its open procedure, and the image goes on where it stood."""
    path, chosen = mixed_dcx
    with open(path, "rb") as handle:
        data = handle.read()
    for source in (data, path):
        with tspcx.open(source) as image:
            page = image[2]
            whole = page.to_numpy()
            top = page.rows(0, 5)
            lib = image._lib
            assert lib.TSFLclose_keep(image._handle) == 1
            assert lib.TSFLopen(image._handle) == 1
            image._file = 0  # the reopened stream is a new one
            rest = np.empty((page.height - 5, page.stride), np.uint8)
            assert lib.TSFLread_rows(image._handle, rest.ctypes.data, len(rest), page.stride, 0,
                                     None) == 1
            np.testing.assert_array_equal(np.concatenate([top, page._pixels(rest)]), whole)


def test_to_pil_equals_to_numpy(mixed_dcx):
    path, chosen = mixed_dcx
    with tspcx.open(path) as image:
        for page in image:
            picture = page.to_pil()
            assert picture.size == (page.width, page.height)
            assert picture.info["dpi"] == DPI
            np.testing.assert_array_equal(np.asarray(picture.convert("RGB")),
                                          page.to_numpy(rgb=True))
            if picture.mode == "P":
                np.testing.assert_array_equal(np.asarray(picture), page.to_numpy())


def test_verify():
    with open(SAMPLE_FILES[0], "rb") as handle:
        first = handle.read(4)
    assert tspcx.verify(first)
    assert tspcx.verify(pcxmake.make_dcx([b"x"])[:4])
    assert not tspcx.verify(b"GIF89a")
    assert not tspcx.verify(first[:3])
    assert not tspcx.verify(b"")
