"""The plugin's pictures in the real Qt: every sample page and a generated
page of each layout the filter reads (odd widths) and of a DCX, read through
QImageReader, equal pcxconv's PNG of the page, in the page's natural format
(1 bit Format_Mono, palettes Format_Indexed8 with a table of every index,
24 bits and four 8-bit planes Format_RGB888), with the resolution."""

from __future__ import annotations

import os

import pytest

import pcxmake
from programs import samples_folder
from qt_host import same

# (name, width, height, bits, planes, version): pcxmake's layouts, odd widths.
LAYOUTS = [(pcxmake.layout_name(bits, planes, version), 13 + 6 * i, 3 + i % 4, bits, planes, version)
           for i, (bits, planes, version) in enumerate(pcxmake.LAYOUTS)]
GENERATED_DCX = [LAYOUTS[0], LAYOUTS[6], LAYOUTS[9], LAYOUTS[10]]


def natural_format(bits, planes):
    depth = bits * planes
    return "Format_Mono" if depth == 1 else "Format_Indexed8" if depth <= 8 else "Format_RGB888"


def pages():
    """(source, page from 0 or None) of every sample and generated file."""
    found = []
    for name in sorted(os.listdir(samples_folder())):
        found += [(name, page) for page in (0, 1, 2)] if name.endswith(".dcx") else [(name, None)]
    found += [(name + ".pcx", None) for name, *_ in LAYOUTS]
    return found + [("generated.dcx", page) for page in range(len(GENERATED_DCX))]


@pytest.fixture(scope="module")
def files(samples, module_work):
    paths = {name: os.path.join(samples, name) for name in os.listdir(samples)}

    def write(name, data):
        paths[name] = os.path.join(module_work, name)
        with open(paths[name], "wb") as out:
            out.write(data)

    for number, (name, width, height, bits, planes, version) in enumerate(LAYOUTS):
        write(name + ".pcx", pcxmake.random_page(width, height, bits, planes, version, seed=number))
    dcx = [pcxmake.random_page(*layout[1:], seed=50 + i) for i, layout in enumerate(GENERATED_DCX)]
    write("generated.dcx", pcxmake.make_dcx(dcx, slots=pcxmake.DCX_SLOTS))
    return paths


@pytest.mark.parametrize("name,page", pages(), ids=[name if page is None else "%s page %d" % (name, page + 1)
                                                    for name, page in pages()])
def test_pixels(name, page, qt, files, work):
    what = name if page is None else "%s page %d" % (name, page + 1)
    picture, reader, messages = qt.read(files[name], page)
    assert not picture.isNull(), "%s: %s %s" % (what, reader.errorString(), messages)
    same(qt, qt.reference(files[name], page, os.path.join(work, "reference.png")), picture, what)
    assert reader.size() == picture.size()
    assert qt.format_name(reader.imageFormat()) == qt.format_name(picture.format())


@pytest.mark.parametrize("name,width,height,bits,planes,version", LAYOUTS, ids=[l[0] for l in LAYOUTS])
def test_natural_format(name, width, height, bits, planes, version, qt, files):
    picture, _, _ = qt.read(files[name + ".pcx"])
    assert qt.format_name(picture.format()) == natural_format(bits, planes)
    depth = bits * planes
    assert picture.colorCount() == (0 if depth > 8 else 2 if depth == 1 else 16 if depth <= 4 else 256)
    # pcxmake writes 72 dpi, which the filter's DIB gives as 2834 dots per metre.
    assert (picture.dotsPerMeterX(), picture.dotsPerMeterY()) == (2834, 2834)
