"""The real Qt through PyQt6 or PyQt5 for the plugin's tests: pages read
through QImageReader (a page, a clip, a scaled size, a sequential device),
the plugin's messages caught as Qt logs them, pictures as RGB bytes, and
pcxconv's PNG of a page as Qt's own PNG reader reads it."""

from __future__ import annotations

import importlib
import subprocess

CATEGORY = "tspcx.imageformats"


class QtHost:
    def __init__(self, major: int, pcxconv: str):
        self.major, self.pcxconv = major, pcxconv
        self.QtCore = importlib.import_module("PyQt%d.QtCore" % major)
        self.QtGui = importlib.import_module("PyQt%d.QtGui" % major)
        self.QImage, self.QImageReader = self.QtGui.QImage, self.QtGui.QImageReader
        self.messages = []
        self.QtCore.qInstallMessageHandler(self._on_message)

    def _on_message(self, _mode, context, text):
        if context.category == CATEGORY:
            self.messages.append(text)

    def reader(self, source, page=None, clip=None, scaled=None):
        """A QImageReader of a path or a QIODevice, at page `page` (from 0)."""
        reader = self.QImageReader(source)
        if page:
            assert reader.jumpToImage(page), "cannot jump to page %d" % page
        if clip is not None:
            reader.setClipRect(self.QtCore.QRect(*clip))
        if scaled is not None:
            reader.setScaledSize(self.QtCore.QSize(*scaled))
        return reader

    def read(self, source, page=None, clip=None, scaled=None):
        """(picture, reader, the plugin's messages meanwhile)."""
        self.messages.clear()
        reader = self.reader(source, page, clip, scaled)
        picture = reader.read()
        return picture, reader, list(self.messages)

    def reference(self, path, page=None, out="reference.png"):
        """pcxconv's PNG of the page (from 0), as Qt's PNG reader reads it."""
        command = [self.pcxconv, "-q", "-f", "png"]
        if page is not None:
            command += ["--page", str(page + 1)]
        result = subprocess.run(command + [path, out], capture_output=True)
        assert result.returncode == 0, result.stderr.decode(errors="replace")
        picture = self.QImage(out)
        assert not picture.isNull(), "Qt cannot read pcxconv's PNG " + out
        return picture

    def rgb(self, picture):
        """(width, height, RGB bytes top-down) of a picture of any format."""
        picture = picture.convertToFormat(self.QImage.Format.Format_RGB888)
        width, height, line = picture.width(), picture.height(), picture.bytesPerLine()
        bits = picture.constBits()
        bits.setsize(line * height)
        data = bytes(bits)
        return width, height, b"".join(data[y * line:y * line + 3 * width] for y in range(height))

    def format_name(self, value) -> str:
        """A QImage format's name (PyQt5 gives ints, PyQt6 enums)."""
        if isinstance(value, int):
            value = self.QImage.Format(value)
        for name in ("Format_Mono", "Format_Indexed8", "Format_RGB888", "Format_Invalid"):
            if value == getattr(self.QImage.Format, name):
                return name
        return str(value)


def same(qt, expected, actual, what):
    expected, actual = qt.rgb(expected), qt.rgb(actual)
    assert expected[:2] == actual[:2], "%s: %dx%d, expected %dx%d" % (what, *actual[:2], *expected[:2])
    if expected[2] != actual[2]:
        first = next(i for i in range(len(expected[2])) if expected[2][i] != actual[2][i]) // 3
        raise AssertionError("%s: pixel (%d, %d) differs" % (what, first % expected[0], first // expected[0]))
