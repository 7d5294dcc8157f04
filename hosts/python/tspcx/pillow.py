"""Pillow readers for PCX and DCX through the filter.

``import tspcx.pillow`` registers them under the format name "TSPCX", after
Pillow's own readers, which stay the default: ``PIL.Image.open(path,
formats=["TSPCX"])`` picks the filter. ``tspcx.pillow.register(replace=True)``
makes the filter read every PCX and DCX file that ``PIL.Image.open`` meets,
under the names "PCX" and "DCX". A DCX container is one image of several
frames (``n_frames``, ``seek``, ``tell``), each with its own palette.
The frames are read from memory: the file Pillow opened is closed once the
last frame (a single-frame image's only one) is loaded, as Pillow's own
readers close a single-frame image's file.
"""

from __future__ import annotations

from PIL import Image, ImageFile, ImagePalette

from . import _api

FORMAT = "TSPCX"
# The first byte of a PCX header; a DCX container begins otherwise.
_PCX_MANUFACTURER = 10


def _accept(prefix: bytes) -> bool:
    return _api.verify(prefix[:4])


def _accept_pcx(prefix: bytes) -> bool:
    return _accept(prefix) and prefix[0] == _PCX_MANUFACTURER


def _accept_dcx(prefix: bytes) -> bool:
    return _accept(prefix) and prefix[0] != _PCX_MANUFACTURER


class TspcxImageFile(ImageFile.ImageFile):
    """A PCX image or DCX container read through the filter."""

    format = FORMAT
    format_description = "PCX/DCX through the tspcx filter"
    _close_exclusive_fp_after_loading = False

    def _open(self) -> None:
        self.fp.seek(0)
        try:
            self._tspcx = _api.Image(self.fp)  # read into memory; errors name the file
        except _api.Error as error:
            raise SyntaxError(error.message) from error
        self._frame = -1
        self._loaded = -1
        self._describe(0)

    def _set_mode(self, mode: str) -> None:
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = mode
        else:
            self.mode = mode

    def _describe(self, frame: int) -> None:
        try:
            page = self._tspcx[frame]
        except _api.Error as error:
            raise OSError(str(error)) from error
        self._frame = frame
        self._size = (page.width, page.height)
        self._set_mode({1: "1", 4: "P", 8: "P", 24: "RGB"}[page.bits])
        self.palette = None
        if page.bits in (4, 8):
            self.palette = ImagePalette.raw("RGB", page.palette.tobytes())
        self.info["dpi"] = page.dpi
        self.tile = []

    @property
    def n_frames(self) -> int:
        return len(self._tspcx)

    @property
    def is_animated(self) -> bool:
        return len(self._tspcx) > 1

    def seek(self, frame: int) -> None:
        if not self._seek_check(frame):
            return
        self._describe(frame)

    def tell(self) -> int:
        return self._frame

    def load(self):
        if self._loaded != self._frame or self.im is None:
            try:
                picture = self._tspcx[self._frame].to_pil()
            except _api.Error as error:
                raise OSError(str(error)) from error
            self.im = picture.im
            self._set_mode(picture.mode)
            self._size = picture.size
            if picture.mode == "P":
                self.palette = picture.palette
            self._loaded = self._frame
            if self._frame == len(self._tspcx) - 1:
                self._release_file()
        return Image.Image.load(self)

    def _release_file(self) -> None:
        """Closes the file Pillow opened for this image (never a caller's file
        object): the frames come from memory, so no later seek needs it."""
        if getattr(self, "_exclusive_fp", False) and self.fp is not None:
            self.fp.close()
            self.fp = None

    def close(self) -> None:
        # The filter's image holds the file's bytes, not the file; otherwise
        # it is released with this object.
        image = getattr(self, "_tspcx", None)
        if image is not None:
            image.close()
        super().close()


class _PcxFile(TspcxImageFile):
    format = "PCX"


class _DcxFile(TspcxImageFile):
    format = "DCX"


def register(replace: bool = False) -> None:
    """Registers the filter's readers with Pillow: under "TSPCX" after
    Pillow's own, or with `replace` in place of Pillow's "PCX" and "DCX"."""
    Image.init()  # Pillow's own readers first, so that they are not put back later
    if replace:
        Image.register_open(_PcxFile.format, _PcxFile, _accept_pcx)
        Image.register_open(_DcxFile.format, _DcxFile, _accept_dcx)
    elif FORMAT not in Image.OPEN:
        Image.register_open(FORMAT, TspcxImageFile, _accept)


register()
