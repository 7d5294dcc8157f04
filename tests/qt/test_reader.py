"""QImageReader's interface over the plugin in the real Qt: the formats and
MIME types it lists, detection by content, DCX pages (count, jumps, the
current page), the size and format from the header without decoding, clip
rectangles and scaled sizes, files read in place and other devices read
whole, damaged and huge pages
(QImageReader's error and the filter's message), and which plugin reads PCX
where kimageformats' is installed too."""

from __future__ import annotations

import os
import shutil
import subprocess

import pytest

import pcxmake
from programs import SYSTEM_PYTHON, missing
from qt_host import same

EOF_MESSAGE = "Unexpected End of PCX File reached."


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as out:
        out.write(data)
    return path


def test_formats_listed(qt):
    formats = [bytes(f).decode() for f in qt.QImageReader.supportedImageFormats()]
    mime_types = [bytes(m).decode() for m in qt.QImageReader.supportedMimeTypes()]
    assert {"pcx", "dcx"} <= set(formats)
    assert {"image/vnd.zbrush.pcx", "image/x-pcx", "image/x-dcx"} <= set(mime_types)


@pytest.mark.parametrize("sample,name", [("truecolor.pcx", "photo.bin"), ("pages.dcx", "scans"),
                                         ("mono.pcx", "mono.png")])
def test_read_by_content(sample, name, qt, samples, work):
    with open(os.path.join(samples, sample), "rb") as f:
        path = write(work, name, f.read())
    picture, reader, _ = qt.read(path)
    assert not picture.isNull(), reader.errorString()
    same(qt, qt.read(os.path.join(samples, sample))[0], picture, name)


def test_other_formats_left_alone(qt, samples, work):
    """A PNG named .pcx is Qt's PNG reader's."""
    path = os.path.join(work, "picture.pcx")
    assert qt.read(os.path.join(samples, "truecolor.pcx"))[0].save(path, "PNG")
    picture, reader, messages = qt.read(path)
    assert not picture.isNull() and messages == []
    assert bytes(qt.QImageReader.imageFormat(path)) == b"png"


def test_dcx_pages(qt, samples, work):
    path = os.path.join(samples, "pages.dcx")
    reader = qt.QImageReader(path)
    assert (reader.imageCount(), reader.currentImageNumber()) == (3, 0)
    for page in range(3):
        if page:
            assert reader.jumpToNextImage()
        assert reader.currentImageNumber() == page
        picture = reader.read()
        same(qt, qt.reference(path, page, os.path.join(work, "ref.png")), picture, "page %d" % (page + 1))
    assert not reader.jumpToNextImage() and not reader.jumpToImage(3) and not reader.jumpToImage(-1)
    assert reader.jumpToImage(1) and reader.currentImageNumber() == 1
    assert qt.QImageReader(os.path.join(samples, "mono.pcx")).imageCount() == 1


@pytest.mark.parametrize("bits,planes,version,form", [(1, 1, 5, "Format_Mono"), (8, 1, 5, "Format_Indexed8"),
                                                      (8, 3, 5, "Format_RGB888")])
def test_size_from_header_without_decoding(bits, planes, version, form, qt, work):
    """A page cut after its header: its size and format are known, its rows not."""
    page = pcxmake.random_page(3001, 2001, bits, planes, version)[:pcxmake.HEADER_SIZE]
    path = write(work, "header-only.pcx", page)
    reader = qt.QImageReader(path)
    assert reader.size() == qt.QtCore.QSize(3001, 2001)
    assert qt.format_name(reader.imageFormat()) == form
    picture, reader, messages = qt.read(path)
    assert picture.isNull() and reader.error() == qt.QImageReader.ImageReaderError.InvalidDataError
    assert messages == ["%s: %s" % (path, EOF_MESSAGE)]


CLIPS = [("mono.pcx", (3, 5, 50, 40)), ("mono.pcx", (0, 0, 121, 1)), ("trailer8.pcx", (10, 100, 150, 20)),
         ("planes4.pcx", (1, 1, 7, 98)), ("truecolor.pcx", (159, 119, 1, 1)),
         # Beyond the page, and wholly outside it: 0 there, as QImage::copy gives.
         ("truecolor.pcx", (100, 50, 500, 500)), ("mono.pcx", (500, 500, 10, 10))]


@pytest.mark.parametrize("name,clip", CLIPS, ids=["%s-%d-%d-%d-%d" % (n, *c) for n, c in CLIPS])
def test_clip_rect(name, clip, qt, samples):
    path = os.path.join(samples, name)
    whole = qt.read(path)[0]
    part, reader, _ = qt.read(path, clip=clip)
    expected = whole.copy(qt.QtCore.QRect(*clip))
    same(qt, expected, part, "%s clipped to %s" % (name, clip))
    assert part.format() == whole.format()


def test_clip_reads_no_row_below_it(qt, samples, work):
    """Rows below the clip are not read: a page cut short after its first
    rows gives those rows clipped, and fails whole."""
    page = pcxmake.random_page(40, 100, 8, 3, 5, seed=3)
    lines = pcxmake.rle_lines(page, 40 * 3)
    assert lines == 100
    cut = page[:len(page) // 3]
    path = write(work, "cut.pcx", cut)
    rows = pcxmake.rle_lines(cut, 40 * 3)
    assert qt.read(path)[0].isNull()
    part, reader, messages = qt.read(path, clip=(5, 0, 30, rows))
    assert not part.isNull() and messages == [], reader.errorString()
    full = write(work, "full.pcx", page)
    same(qt, qt.read(full, clip=(5, 0, 30, rows))[0], part, "the rows before the cut")


@pytest.mark.parametrize("name,scaled,clip", [("truecolor.pcx", (40, 30), None), ("mono.pcx", (200, 10), None),
                                              ("trailer8.pcx", (33, 17), (10, 10, 100, 60))])
def test_scaled_size(name, scaled, clip, qt, samples):
    path = os.path.join(samples, name)
    source = qt.read(path, clip=clip)[0]
    picture, _, _ = qt.read(path, clip=clip, scaled=scaled)
    transform = qt.QtCore.Qt.TransformationMode.SmoothTransformation
    aspect = qt.QtCore.Qt.AspectRatioMode.IgnoreAspectRatio
    same(qt, source.scaled(qt.QtCore.QSize(*scaled), aspect, transform), picture, "%s at %s" % (name, scaled))


def test_sequential_device(qt, samples):
    """A device without random access (a pipe's kind) is read whole first."""
    QIODevice = qt.QtCore.QIODevice

    class Pipe(QIODevice):
        def __init__(self, data):
            super().__init__()
            self.data, self.at = data, 0

        def isSequential(self):
            return True

        def readData(self, size):
            piece = self.data[self.at:self.at + min(size, 1000)]
            self.at += len(piece)
            return bytes(piece)

        def writeData(self, _data):
            return -1

        def bytesAvailable(self):
            return len(self.data) - self.at + super().bytesAvailable()

    for name in ("pages.dcx", "truecolor.pcx"):
        path = os.path.join(samples, name)
        with open(path, "rb") as f:
            pipe = Pipe(f.read())
        pipe.open(QIODevice.OpenModeFlag.ReadOnly)
        reader = qt.QImageReader(pipe)
        assert bytes(reader.format()) in (b"pcx", b"dcx")
        count = reader.imageCount()
        for page in range(count):
            assert page == 0 or reader.jumpToImage(page)
            same(qt, qt.read(path, page)[0], reader.read(), "%s page %d from a pipe" % (name, page + 1))


def test_devices(qt, samples, work):
    """A file is read in place, any other device whole: a file by name, a
    QFile at its start or past bytes before the page, and a QBuffer give
    the same pages, a 24-bit page of several bands among them, whole and
    clipped."""
    QFile, QIODevice = qt.QtCore.QFile, qt.QtCore.QIODevice
    tall = write(work, "tall.pcx", pcxmake.random_page(600, 900, 8, 3, 5, seed=4))
    prefix = b"not a page " * 7

    def qfile(path, skip=b""):
        shifted = write(work, "shifted-" + os.path.basename(path), skip + open(path, "rb").read())
        device = QFile(shifted)
        assert device.open(QIODevice.OpenModeFlag.ReadOnly)
        assert device.read(len(skip)) == skip
        return device

    def qbuffer(path):
        device = qt.QtCore.QBuffer()
        device.setData(open(path, "rb").read())
        assert device.open(QIODevice.OpenModeFlag.ReadOnly)
        return device

    devices = [("a QFile", qfile), ("a QFile past a prefix", lambda p: qfile(p, prefix)),
               ("a QBuffer", qbuffer)]
    for path, page, clip in ((tall, 0, None), (tall, 0, (0, 300, 600, 550)), (tall, 0, (5, 0, 590, 900)),
                             (os.path.join(samples, "pages.dcx"), 1, None)):
        expected = qt.read(path, page, clip)[0]
        assert not expected.isNull()
        for what, device in devices:
            source = device(path)
            picture, _, messages = qt.read(source, page, clip)
            assert messages == []
            same(qt, expected, picture, "%s page %d clip %s from %s" % (path, page + 1, clip, what))
    whole = qt.rgb(qt.read(tall)[0])
    reference = qt.rgb(qt.reference(tall, out=os.path.join(work, "tall.png")))
    assert whole == reference


def damaged_cases():
    page = pcxmake.random_page(30, 20, 8, 1, 5, seed=9)
    second = pcxmake.random_page(17, 5, 1, 1, 5, seed=2)
    dcx = pcxmake.make_dcx([second, page])
    return [
        ("truncated.pcx", page[:200], EOF_MESSAGE),
        ("no-rows.pcx", page[:pcxmake.HEADER_SIZE], EOF_MESSAGE),
        ("truncated.dcx", dcx[:len(dcx) - len(page) + 150], EOF_MESSAGE),
        # Its rows end past the first band.
        ("truncated-tall.pcx", pcxmake.random_page(600, 900, 8, 3, 5, seed=4)[:400000], EOF_MESSAGE),
    ]


@pytest.mark.parametrize("name,data,message", damaged_cases(), ids=[c[0] for c in damaged_cases()])
def test_damaged(name, data, message, qt, work):
    path = write(work, name, data)
    reader = qt.QImageReader(path)
    last = reader.imageCount() - 1
    picture, reader, messages = qt.read(path, last)
    assert picture.isNull()
    assert reader.error() == qt.QImageReader.ImageReaderError.InvalidDataError
    label = path if last == 0 else "%s: page %d" % (path, last + 1)
    assert messages == ["%s: %s" % (label, message)]


def test_huge_page_refused_before_allocating(qt, work):
    """30000 x 30000 pixels of 24 bits (2.7 GB) whose rows end after 20:
    Qt 6 refuses the picture beyond its allocation limit once the first band
    is read; Qt 5 has no limit, and the picture's memory is left untouched
    until the rows end."""
    rows = pcxmake.encode_line(bytes(3 * 30000)) * 20
    data = pcxmake.header(30000, 30000, 8, 3, 5, 30000) + rows
    path = write(work, "huge.pcx", data)
    assert qt.QImageReader(path).size() == qt.QtCore.QSize(30000, 30000)
    picture, reader, messages = qt.read(path)
    assert picture.isNull()
    expected = ("a picture of 30000 x 30000 pixels is beyond the image allocation limit "
                "(QImageReader::allocationLimit)" if qt.major == 6 else EOF_MESSAGE)
    assert messages == ["%s: %s" % (path, expected)]


KIMG_PCX = "/usr/lib/x86_64-linux-gnu/qt5/plugins/imageformats/kimg_pcx.so"
WHO_READS = """
from PyQt5.QtCore import qInstallMessageHandler
from PyQt5.QtGui import QImageReader
seen = []
qInstallMessageHandler(lambda mode, context, text: seen.append(context.category))
QImageReader(%r).read()
print("tspcx" if "tspcx.imageformats" in seen else "other")
"""


def test_which_plugin_reads_pcx_beside_kimageformats(qt, work):
    """In one plugin folder Qt asks the plugins in the order of their file
    names: ours, imageformat_tspcx.so, before kimageformats' kimg_pcx.so."""
    if qt.major != 5:
        pytest.skip("kimageformats in Debian 12 is for Qt 5 only")
    if not os.path.exists(KIMG_PCX):
        missing("no kimageformats' PCX reader (Debian: kimageformat-plugins)")
    folder = os.path.join(work, "plugins", "imageformats")
    os.makedirs(folder)
    ours = os.path.join(os.environ["QT_PLUGIN_PATH"], "imageformats", "imageformat_tspcx.so")
    for plugin in (KIMG_PCX, ours):
        shutil.copy(plugin, folder)
    cut = write(work, "cut.pcx", pcxmake.random_page(30, 20, 8, 3, 5)[:300])
    env = dict(os.environ, QT_PLUGIN_PATH=os.path.dirname(folder))
    result = subprocess.run([SYSTEM_PYTHON, "-c", WHO_READS % cut], capture_output=True, env=env, text=True)
    assert result.stdout.strip() == "tspcx", result.stderr
