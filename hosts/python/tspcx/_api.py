"""Images and pages read through the filter, as NumPy arrays and Pillow images."""

from __future__ import annotations

import builtins
import ctypes
import enum
import mmap
import os
import struct
import threading
import warnings
from typing import BinaryIO, Iterator, NamedTuple, Optional, Tuple, Union

import numpy as np

from . import _binding, _statuses

# The most bytes one band of rows takes: one filter call per band.
BAND_BYTES = 4 << 20
# A whole page is decoded in parts of this many DIB bytes on several
# threads, each part by an image of its own, once it has this many parts.
PART_BYTES = 1 << 20
PARALLEL_PARTS = 3
# The most threads that decode one page's parts. The filter decodes a part
# about 1.3 times slower than the image's own stream skips it, so a few keep
# pace with the skipping; more only take CPUs from it on a busy machine.
PAGE_THREADS = min(4, os.cpu_count() or 1)
# A header's worth of first bytes: what TSFLverify_img needs, and more.
PROBE_BYTES = 128

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, BinaryIO]


Status = enum.IntEnum("Status", [(name[len("ST_"):], value)
                                 for name, value in vars(_statuses).items()
                                 if name.startswith("ST_")], module="tspcx")
Status.__doc__ = """The filter's status codes: member BADFILE is tsfl.h's ST_BADFILE (3)."""


def _as_status(status: Optional[int]) -> Optional[int]:
    """A known status code as its Status member; None or an unknown one as given."""
    try:
        return None if status is None else Status(status)
    except ValueError:
        return status


def _located(message: str, filename: Optional[str], page: Optional[int], pages: int) -> str:
    """The message after where it happened, as the host layer's page labels
    put it: the file, and the page (from 1) of an image of several pages."""
    where = [os.fsdecode(filename)] if filename else []
    if page is not None and pages > 1:
        where.append(f"page {page + 1}")
    return ": ".join(where + [message])


class Error(Exception):
    """A failure of the filter (``status`` is its status code, a Status when
    tsfl.h names it, and ``message`` its message text) or a refusal of the
    package (``status`` is None). ``filename`` is the file's path (None for
    bytes and for file objects without a name) and ``page`` the page's index
    (from 0, as Page.index; None when no page is concerned). As with OSError,
    the text puts them before the message: ``scan.dcx: page 3: Unexpected
    End of PCX File reached.``, naming the page, from 1, when the image has
    several (`pages`)."""

    def __init__(self, message: str, status: Optional[int] = None,
                 filename: Optional[str] = None, page: Optional[int] = None, pages: int = 0):
        super().__init__(_located(message, filename, page, pages))
        self.message = message
        self.status = _as_status(status)
        self.filename = filename
        self.page = page


class NotPcxError(Error):
    """The first bytes are neither PCX nor DCX (the filter's verify says so)."""


class BadFileError(Error):
    """ST_BADFILE: a bad header, a short read, the data ended too soon."""


class OpenFailError(Error):
    """ST_OPENFAIL: the file could not be reopened."""


class NotSupportedError(Error):
    """ST_NOTSUPPORTED."""


class NoMemoryError(Error):
    """ST_NOMEM: the filter could not allocate memory."""


class BadHandleError(Error):
    """ST_BADHANDLE: the image is not open (closed already)."""


class BadPointerError(Error):
    """ST_BADPTR."""


class PageError(Error):
    """A page every host refuses for its header: it describes no image (no
    width or no height; such a page is refused as it is asked for), or its
    BytesPerLine cannot hold a scan line (refused as it is decoded)."""


class TspcxWarning(UserWarning):
    """What every host warns of, given with ``warnings.warn``: a 256-colour
    page without its table (its colours are the header's), or a DCX whose
    directory does not end within the 1024 entries the filter reads. The
    text names the file and page as an Error's does."""


class _PageRuling(ctypes.Structure):
    """TSPCX_PAGE_RULING of host_c.h: the host layer's rules on a page."""

    _fields_ = [("refusal", ctypes.c_int32), ("status", ctypes.c_uint32),
                ("dpi", ctypes.c_int32 * 2), ("message", ctypes.c_char * 256),
                ("warning", ctypes.c_char * 256)]


# host_c.h's refusals: TSPCX_PAGE_NO_IMAGE, _SHORT_LINES, _SHORT_DATA.
_NO_IMAGE, _SHORT_LINES, _SHORT_DATA = 1, 2, 3
# host_c.h's rules on pages and files, by name: result and argument types.
_RULES = {
    "tspcx_host_rule_page": (ctypes.c_int32, [ctypes.c_size_t, ctypes.c_void_p, ctypes.c_void_p,
                                              ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p]),
    "tspcx_host_unrecognised_text": (None, [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_char_p,
                                            ctypes.c_uint32]),
    "tspcx_host_open_failure_text": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_uint32,
                                                      ctypes.c_uint64, ctypes.c_char_p,
                                                      ctypes.c_uint32]),
    "tspcx_host_page_failure_text": (ctypes.c_int32, [ctypes.c_size_t, ctypes.c_char_p,
                                                      ctypes.c_uint32]),
    "tspcx_host_directory_warning": (ctypes.c_int32, [ctypes.c_int32, ctypes.c_char_p,
                                                      ctypes.c_uint32]),
    "tspcx_host_row_index_new": (ctypes.c_void_p, [ctypes.c_size_t, ctypes.c_char_p,
                                                   ctypes.c_void_p, ctypes.c_uint64,
                                                   ctypes.c_uint32]),
    "tspcx_host_row_index_free": (None, [ctypes.c_void_p]),
    "tspcx_host_row_index_note": (None, [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint32]),
    "tspcx_host_row_index_resume": (ctypes.c_size_t, [ctypes.c_void_p, ctypes.c_uint32,
                                                      ctypes.POINTER(ctypes.c_uint32)]),
    "tspcx_host_reader_procs": (ctypes.c_void_p, []),
    "tspcx_host_row_index_decode_parts": (ctypes.c_int32, [
        ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_size_t,
        ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p,
        ctypes.c_uint64]),
    "tspcx_host_read_pixels": (ctypes.c_uint32, [ctypes.c_void_p, ctypes.c_void_p,
                                                 ctypes.c_uint32, ctypes.c_uint32,
                                                 ctypes.c_void_p, ctypes.c_uint32,
                                                 ctypes.c_void_p, ctypes.c_uint64]),
}


def _rules(lib: _binding.Library):
    """The host layer with its rules bound (each binding made once)."""
    host = lib.host
    if not getattr(host, "_tspcx_rules", False):
        for name, (result, arguments) in _RULES.items():
            function = getattr(host, name)
            function.restype, function.argtypes = result, arguments
        host._tspcx_rules = True
    return host


def _rule_text(function, *arguments) -> Optional[str]:
    """The text one of the host layer's rules writes; None when it has none."""
    text = ctypes.create_string_buffer(256)
    found = function(*arguments, text, len(text))
    return text.value.decode("utf-8") if found is None or found else None


def _warn(message: str, filename: Optional[str], page: Optional[int], pages: int) -> None:
    warnings.warn(_located(message, filename, page, pages), TspcxWarning, stacklevel=3)


_BY_STATUS = {Status.BADFILE: BadFileError, Status.OPENFAIL: OpenFailError,
              Status.NOTSUPPORTED: NotSupportedError, Status.NOMEM: NoMemoryError,
              Status.BADHANDLE: BadHandleError, Status.BADPTR: BadPointerError}


def _filter_error(lib: _binding.Library, status: int, filename: Optional[str] = None,
                  page: Optional[int] = None, pages: int = 0,
                  explained: Optional[str] = None) -> Error:
    """The filter's failure: its last message, or what the host layer says
    it met (`explained`)."""
    message = explained or lib.error_text() or "the filter reported a failure without a message"
    return _BY_STATUS.get(status, Error)(message, status, filename, page, pages)


class PcxHeader(NamedTuple):
    """The 128-byte PCX header of a page, as the filter read it."""

    manufacturer: int
    version: int
    encoding: int
    bits_per_pixel: int
    xmin: int
    ymin: int
    xmax: int
    ymax: int
    hdpi: int
    vdpi: int
    colormap: bytes  # 16 triples red, green, blue
    reserved: int
    planes: int
    bytes_per_line: int
    palette_info: int
    hscreen_size: int
    vscreen_size: int

    @classmethod
    def from_bytes(cls, data: bytes) -> "PcxHeader":
        return cls(*struct.unpack("<4B6h48s2B4h54x", data))


def verify(first_bytes: bytes) -> bool:
    """True when the first bytes of a file (at least 4) are PCX or DCX."""
    data = bytes(first_bytes[:4])
    if len(data) < 4:
        return False
    return _binding.library().TSFLverify_img(data) == 1


class Page:
    """One page of an image: its DIB as the filter describes it."""

    def __init__(self, image: "Image", index: int, width: int, height: int, bits: int,
                 colours: Optional[np.ndarray], header: Optional[PcxHeader],
                 dpi: Tuple[int, int] = (0, 0), refusal: Optional[Error] = None,
                 warning: str = ""):
        self.image = image
        self.index = index
        self.width = width
        self.height = height
        self.bits = bits  #: DIB depth: 1, 4, 8 or 24
        self._colours = colours
        self.header = header  #: the PCX header's fields (a PcxHeader)
        self._dpi = dpi
        self._refusal = refusal  # why the page is not decoded, or None
        self._warning = warning  # the host layer's, given when the page is first asked for

    def __repr__(self) -> str:
        return f"<tspcx.Page {self.index} {self.width}x{self.height} {self.bits}-bit>"

    @property
    def palette(self) -> Optional[np.ndarray]:
        """The colour table as an ``(n, 3)`` uint8 array of red, green, blue;
        None for 24-bit pages."""
        return None if self._colours is None else self._colours.copy()

    @property
    def dpi(self) -> Tuple[int, int]:
        """The horizontal and vertical resolution in whole dots per inch, as
        the header gives them; 0 for none (0 or below in the header)."""
        return self._dpi

    def _decodable(self) -> None:
        """Raises the refusal of a page every host refuses to decode, before
        anything is allocated for its rows."""
        if self._refusal is not None:
            raise self._refusal

    @property
    def stride(self) -> int:
        """Bytes per DIB row (a multiple of 4)."""
        return (self.width * self.bits + 31) // 32 * 4

    @property
    def shape(self) -> Tuple[int, ...]:
        return (self.height, self.width, 3) if self.bits == 24 else (self.height, self.width)

    def to_numpy(self, rgb: bool = False) -> np.ndarray:
        """The page top-down: ``(h, w)`` uint8 colour indices for palette pages,
        ``(h, w, 3)`` RGB for 24-bit ones; ``rgb=True`` expands a palette."""
        return self.rows(0, self.height, rgb=rgb)

    def rows(self, start: int, count: int, rgb: bool = False) -> np.ndarray:
        """Rows ``start`` to ``start + count - 1`` (from the top), as to_numpy."""
        self._decodable()
        if start < 0 or count < 0 or start + count > self.height:
            raise IndexError(f"rows {start} to {start + count - 1} are out of range: the page "
                             f"has {self.height} rows (0 to {self.height - 1})")
        expand = rgb and self._colours is not None
        channels = 3 if (self.bits == 24 or expand) else 0
        shape = (count, self.width, channels) if channels else (count, self.width)
        # Never zero-filled: every byte is written. (A header that promises
        # more rows than the data holds is refused before: _decodable.)
        out = np.empty(shape, np.uint8)
        if count > 0:
            self.image._read_into(self, start, out, expand)
        return out

    def _colour_table(self) -> np.ndarray:
        """The colours as the host layer's 256 triples, black past the table."""
        table = np.zeros((256, 3), np.uint8)
        table[:len(self._colours)] = self._colours
        return table

    def _convert_band(self, target: np.ndarray, band: np.ndarray, expand: bool) -> None:
        """Band `band` of DIB rows (bottom-up) into `target`, top-down."""
        if self.bits == 24:
            # Blue, green, red to red, green, blue: a plane at a time is
            # several times faster than one copy with a reversed axis.
            rows = len(band)
            bgr = band[::-1, :3 * self.width].reshape(rows, self.width, 3)
            for channel in range(3):
                target[:, :, channel] = bgr[:, :, 2 - channel]
        elif expand:
            target[...] = self._colours[self._pixels(band)]
        else:
            target[...] = self._pixels(band)

    def _pixels(self, band: np.ndarray) -> np.ndarray:
        """Top-down pixels of a band of DIB rows (``(rows, stride)``, bottom-up)."""
        rows = band[::-1]
        w = self.width
        if self.bits == 24:
            return rows[:, :3 * w].reshape(len(rows), w, 3)[:, :, ::-1]
        if self.bits == 8:
            return rows[:, :w]
        if self.bits == 1:
            return np.unpackbits(rows[:, :(w + 7) // 8], axis=1)[:, :w]
        packed = rows[:, :(w + 1) // 2]
        pixels = np.empty((len(rows), 2 * packed.shape[1]), np.uint8)
        pixels[:, 0::2] = packed >> 4
        pixels[:, 1::2] = packed & 15
        return pixels[:, :w]

    def dib_rows(self) -> np.ndarray:
        """The whole page as the filter delivers it: ``(h, stride)`` DIB rows,
        bottom-up (row 0 is the picture's last line)."""
        self._decodable()
        dib = np.empty((self.height, self.stride), np.uint8)
        for first, band in self.image._bands(self, 0, self.height):
            end = self.height - first
            dib[end - len(band):end] = band
        return dib

    def to_pil(self):
        """The page as a Pillow image: mode "1" (1-bit), "P" (4- and 8-bit,
        with the palette) or "RGB" (24-bit), with its dpi."""
        from PIL import Image as PILImage

        dib = self.dib_rows()
        size = (self.width, self.height)
        raw = {1: "1", 4: "P;4", 8: "P", 24: "BGR"}[self.bits]
        mode = {1: "1", 4: "P", 8: "P", 24: "RGB"}[self.bits]
        picture = PILImage.frombuffer(mode, size, dib, "raw", raw, self.stride, -1)
        if mode == "P":
            palette = np.zeros((256, 3), np.uint8)
            palette[:len(self._colours)] = self._colours
            picture.putpalette(palette.tobytes())
        picture.info["dpi"] = self.dpi
        return picture


class Image:
    """An open PCX image or DCX container. ``len(image)`` pages; ``image[i]``
    and iteration give Page objects. Close it, or use it as a context
    manager. One image's calls are made one at a time (a lock sees to it);
    different images may be decoded on different threads at once."""

    def __init__(self, source: Source):
        self._lib = _binding.library()
        self._lock = threading.RLock()
        self._handle: Optional[int] = None
        self._file = 0
        self._current = -1
        self.name = "<bytes>"
        self.filename: Optional[str] = None  # what errors name: a path, a file's name
        self._page_count = 0  # known once page 0 is described
        self._pages: dict = {}
        self._next_row: Optional[int] = None  # the current page's next row, when positioned
        self._row_index = None  # the host layer's row index of page _row_index_page
        self._row_index_page = -1
        self._cached: Optional[Tuple[int, int, np.ndarray]] = None  # (page, first row, DIB band)

        if isinstance(source, (str, os.PathLike)):
            path = os.fspath(source)
            self.name = self.filename = path
            with builtins.open(path, "rb") as probe:
                first = probe.read(PROBE_BYTES)
                size = os.fstat(probe.fileno()).st_size
            self._check_first(first)
            self._source = ctypes.create_string_buffer(os.fsencode(path))
            stream = self._lib.host.tspcx_host_open_file(self._source)
            if not stream:
                raise OSError(f"{path}: cannot be opened")
            procs = self._lib.file_procs
            source_address = ctypes.addressof(self._source)
        else:
            if hasattr(source, "read"):
                self.name = getattr(source, "name", "<file>")
                if isinstance(getattr(source, "name", None), str):
                    self.filename = source.name
                source = source.read()
            data = bytes(source)
            first, size = data[:PROBE_BYTES], len(data)
            self._check_first(first)
            self._bytes = data  # kept alive as long as the image
            address = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value or 0
            self._source = _binding.MEMORY_SOURCE(address, len(data))
            stream = self._lib.host.tspcx_host_open_memory(address, len(data))
            if not stream:
                raise self._refusal(Error, "the data is too large for the filter (4 GiB at most)")
            procs = self._lib.memory_procs
            source_address = ctypes.addressof(self._source)

        handle = ctypes.c_void_p()
        status = self._lib.TSFLinit_image(source_address, ctypes.byref(handle), stream, 0, 0,
                                          procs)
        if status != _binding.ST_OK:
            if status == Status.BADPTR:  # the stream is still ours
                self._lib.host.tspcx_host_close(stream)
            explained = None
            if status == Status.BADFILE:
                explained = _rule_text(_rules(self._lib).tspcx_host_open_failure_text, first,
                                       len(first), size)
            raise self._failure(status, explained=explained)
        self._handle = handle.value
        self._file = stream  # the image's now; read only for its last header
        try:
            first_page = self._describe(0)
        except BaseException:
            self.close()
            raise
        self._page_count = first_page[1]
        if self._page_count <= 0:
            self.close()
            raise self._refusal(Error, "the filter reports no pages")
        self._pages[0] = first_page[0]
        warning = _rule_text(_rules(self._lib).tspcx_host_directory_warning, self._page_count)
        if warning:
            _warn(warning, self.filename, None, self._page_count)

    def _check_first(self, first: bytes) -> None:
        if not verify(first):
            what = _rule_text(_rules(self._lib).tspcx_host_unrecognised_text, first, len(first))
            raise self._refusal(NotPcxError, what)

    def _failure(self, status: int, page: Optional[int] = None,
                 explained: Optional[str] = None) -> Error:
        """The filter's failure (its last message, or the host layer's
        `explained`), naming the file and `page`."""
        return _filter_error(self._lib, status, self.filename, page, self._page_count, explained)

    def _refusal(self, kind: type, message: str, page: Optional[int] = None,
                 status: Optional[int] = None) -> Error:
        """The package's own error `kind`, naming the file and `page`."""
        return kind(message, status, self.filename, page, self._page_count)

    # -- pages ---------------------------------------------------------------

    def __len__(self) -> int:
        return self._page_count

    def __getitem__(self, index: int) -> Page:
        if not isinstance(index, int):
            raise TypeError("page indices are integers")
        asked = index
        if index < 0:
            index += self._page_count
        if not 0 <= index < self._page_count:
            count = self._page_count
            indices = ("1 page (index 0)" if count == 1 else
                       f"{count} pages (indices 0 to {count - 1})")
            raise IndexError(f"page index {asked} is out of range: the image has {indices}")
        with self._lock:
            if index not in self._pages:
                self._pages[index] = self._select(index)[0]
            page = self._pages[index]
            warning, page._warning = page._warning, ""
        if warning:
            _warn(warning, self.filename, index, self._page_count)
        # A page that describes no image is never handed out: no host reports
        # a size below 1.
        if page.width <= 0 or page.height <= 0:
            raise page._refusal
        return page

    def __iter__(self) -> Iterator[Page]:
        for index in range(self._page_count):
            yield self[index]

    def _require_open(self, page: Optional[int] = None) -> None:
        if self._handle is None:
            raise self._refusal(BadHandleError, "the image is closed", page, Status.BADHANDLE)

    def _select(self, index: int):
        """Makes page `index` current and describes it."""
        self._require_open(index)
        status = self._lib.TSFLset_page(self._handle, index)
        if status != _binding.ST_OK:
            self._current = -1
            explained = None
            if status == Status.BADFILE:
                explained = _rule_text(_rules(self._lib).tspcx_host_page_failure_text, self._file)
            raise self._failure(status, index, explained)
        return self._describe(index)

    def _describe(self, index: int):
        desc = _binding.IMAGEDESC()
        status = self._lib.TSFLbuildDIBhead(self._handle, ctypes.byref(desc))
        if status != _binding.ST_OK:
            self._current = -1
            raise self._failure(status, index)
        try:
            # The host layer's rules first: they settle the colour table too.
            ruling = _PageRuling()
            ruled = _rules(self._lib).tspcx_host_rule_page(
                self._file, self._handle, ctypes.cast(self._lib.TSFLset_row, ctypes.c_void_p),
                desc.dibHeader, 0, ctypes.byref(ruling))
            refusal = self._page_refusal(ruling, index, desc.pageCount) if ruled else None
            info = ctypes.string_at(desc.dibHeader, 40)
            (width, height, _planes, bits, _compression, _size, _xppm, _yppm,
             colours) = struct.unpack("<iiHHIIiiI", info[4:36])
            known = {1: 2, 4: 16, 8: 256, 24: 0}
            if known.get(bits) != colours:
                raise self._refusal(Error, f"the filter describes an unexpected bitmap "
                                           f"({bits} bits, {colours} colours)", index)
            table = None
            if colours:
                quads = np.frombuffer(ctypes.string_at(desc.dibHeader + 40, 4 * colours),
                                      np.uint8).reshape(colours, 4)
                table = np.ascontiguousarray(quads[:, 2::-1])
        finally:
            self._lib.free_dib_header(desc.dibHeader)
        header_bytes = (ctypes.c_uint8 * 128)()
        position = ctypes.c_uint64()
        header = None
        if self._lib.host.tspcx_host_last_header(self._file, header_bytes, ctypes.byref(position)):
            header = PcxHeader.from_bytes(bytes(header_bytes))
        self._current = index
        self._next_row = None  # describing a page moves the stream
        page = Page(self, index, width, height, bits, table, header, tuple(ruling.dpi), refusal,
                    ruling.warning.decode("utf-8") if ruled else "")
        return page, desc.pageCount

    def _page_refusal(self, ruling: _PageRuling, index: int, pages: int) -> Optional[Error]:
        """Why the host layer refuses page `index`, or None: its header (a
        PageError), or the rows the data cannot hold (the filter's failure,
        its message the thread's last)."""
        if ruling.refusal == _SHORT_DATA:
            return _filter_error(self._lib, ruling.status, self.filename, index, pages)
        if ruling.refusal in (_NO_IMAGE, _SHORT_LINES):
            return PageError(ruling.message.decode("utf-8"), None, self.filename, index, pages)
        return None

    def _bands(self, page: Page, start: int, count: int):
        """Yields (first row, band) over rows start..start+count-1 of `page`,
        each band ``(rows, stride)`` DIB rows bottom-up, one filter call each,
        read into one buffer in turn."""
        stride = page.stride
        per_band = max(1, min(count, BAND_BYTES // stride))
        band = np.empty((per_band, stride), np.uint8)
        first = start
        while first < start + count:
            rows = min(per_band, start + count - first)
            with self._lock:
                index = self._position(page, first)
                part = band[:rows]
                # The filter leaves bytes a short row does not fill as they were.
                part.fill(0)
                status = self._lib.TSFLread_rows(self._handle, part.ctypes.data, rows,
                                                 page.stride, 0, None)
                self._read_done(page, status, first + rows, index)
            yield first, part
            first += rows

    def _position(self, page: Page, first: int):
        """Makes `page` current and its next row `first` (with the lock
        held); its row index."""
        self._require_open(page.index)
        if self._current != page.index:
            self._select(page.index)
        index = self._index_of(page)
        if self._next_row is None and first > 0 and index:
            # From the page's start: reaching the row notes checkpoints.
            status = self._lib.TSFLset_row(self._handle, 0)
            if status != _binding.ST_OK:
                raise self._failure(status, page.index)
            self._next_row = 0
        if self._next_row is not None and self._next_row < first:
            # Rows skipped a band at a time (the filter goes on from where
            # it stands), so that the row index notes where each band starts.
            while self._next_row < first:
                row = min(self._next_row + self._band_rows(page), first)
                status = self._lib.TSFLset_row(self._handle, row)
                if status != _binding.ST_OK:
                    self._next_row = None
                    raise self._failure(status, page.index)
                self._next_row = row
                self._lib.host.tspcx_host_row_index_note(index, self._file, row)
        elif self._next_row != first:
            status = self._lib.TSFLset_row(self._handle, first)
            if status != _binding.ST_OK:
                raise self._failure(status, page.index)
        return index

    def _read_done(self, page: Page, status: int, next_row: int, index) -> None:
        """After a read of the current page's rows up to `next_row`: its
        failure raised, or where the next row starts noted."""
        if status != _binding.ST_OK:
            self._current = -1  # position again on the next call
            self._next_row = None
            raise self._failure(status, page.index)
        self._next_row = next_row
        self._lib.host.tspcx_host_row_index_note(index, self._file, next_row)

    def _read_into(self, page: Page, start: int, out: np.ndarray, expand: bool) -> None:
        """Rows start..start+len(out)-1 of `page` into `out` as Page.rows
        gives them: from the row index when they lie behind (see
        _row_bands), a whole page on several threads (_read_apart), else
        read on from the image straight into `out`, a band a filter call."""
        count = len(out)
        if self._indexed(page, start, count):
            for first, band in self._row_bands(page, start, count):
                page._convert_band(out[first - start:first - start + len(band)], band, expand)
            return
        colours = page._colour_table() if expand else None
        if start == 0 and count == page.height and self._read_apart(page, out, colours):
            return
        per_band = self._band_rows(page)
        for first in range(start, start + count, per_band):
            rows = min(per_band, start + count - first)
            with self._lock:
                index = self._position(page, first)
                status = self._read_pixels(self._handle, page, rows, out[first - start:], colours)
                self._read_done(page, status, first + rows, index)

    def _read_pixels(self, handle, page: Page, rows: int, target: np.ndarray,
                     colours: Optional[np.ndarray]) -> int:
        """The next `rows` rows of `handle`'s current page, top-down into
        `target` (the host layer converts them); the filter's status."""
        return _rules(self._lib).tspcx_host_read_pixels(
            handle, ctypes.cast(self._lib.TSFLread_rows, ctypes.c_void_p), page.bits, page.width,
            None if colours is None else colours.ctypes.data, rows, target.ctypes.data,
            target.strides[0])

    def _page_bytes(self):
        """The image's bytes in memory: (address, size, keeper), the keeper
        (an array over a map of the file, for a path) to close after use."""
        if not isinstance(self._source, ctypes.Array):
            return self._source.data, self._source.size, None
        with builtins.open(self._source.value, "rb") as file:
            size = os.fstat(file.fileno()).st_size
            if size == 0:
                return None
            mapped = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
        view = np.frombuffer(mapped, np.uint8)
        return view.ctypes.data, size, (view, mapped)

    def _read_apart(self, page: Page, out: np.ndarray, colours: Optional[np.ndarray]) -> bool:
        """The whole of `page` into `out` in parts decoded at once on several
        threads (the host layer's, in one call without the interpreter
        lock), each by an image of its own over the bytes in memory (a file
        mapped, read in place) from where its first row starts, found by
        skipping rows on the image's own stream. False when the page is too
        small for it or anything fails: then nothing is said, and the caller
        reads the page on from the image (which fails as it must)."""
        per_part = max(1, PART_BYTES // max(1, page.stride))
        parts = -(-page.height // per_part)
        threads = min(PAGE_THREADS, parts)
        if parts < PARALLEL_PARTS or threads < 2:
            return False
        host = _rules(self._lib)
        with self._lock:
            self._require_open(page.index)
            if self._current != page.index:
                self._select(page.index)
            try:
                memory = self._page_bytes()
            except (OSError, ValueError):
                return False
            if memory is None:
                return False
            address, size, keeper = memory
            index = host.tspcx_host_row_index_new(self._file, None, address, size, per_part)
            kept = self._index_of(page)  # the page's own index notes the parts' starts too
            self._next_row = None  # the image's position moves
            try:
                done = index and host.tspcx_host_row_index_decode_parts(
                    index, kept, os.fsencode(self._lib.path), self._handle, self._file,
                    page.bits, page.width, None if colours is None else colours.ctypes.data,
                    threads, out.ctypes.data, out.strides[0])
                if done:
                    self._next_row = page.height - 1 - (page.height - 1) % per_part
                return bool(done)
            finally:
                host.tspcx_host_row_index_free(index)
                if keeper is not None:
                    mapped = keeper[1]
                    memory = keeper = None
                    try:
                        mapped.close()
                    except BufferError:  # still viewed: closed when collected
                        pass

    def _index_of(self, page: Page):
        """The row index of `page`, the current page (made when it is first
        read: the stream's last header is the page's)."""
        if self._row_index_page != page.index:
            host = _rules(self._lib)
            host.tspcx_host_row_index_free(self._row_index)
            self._row_index, self._row_index_page = None, -1
            if isinstance(self._source, ctypes.Array):  # a path
                made = host.tspcx_host_row_index_new(self._file, self._source.value, None, 0,
                                                     self._band_rows(page))
            else:
                made = host.tspcx_host_row_index_new(self._file, None, self._source.data,
                                                     self._source.size, self._band_rows(page))
            if made:
                self._row_index, self._row_index_page = made, page.index
        return self._row_index

    @staticmethod
    def _band_rows(page: Page) -> int:
        return max(1, BAND_BYTES // max(1, page.stride))

    def _indexed(self, page: Page, start: int, count: int) -> bool:
        """Whether rows start..start+count-1 come from the row index: they
        lie behind the current page's position (or in the band last
        restarted), no more than two bands; else they are read on from the
        image (from the page's start too, which a restart would not
        shorten)."""
        with self._lock:
            behind = (self._current == page.index and self._next_row is not None
                      and 0 < start < self._next_row)
            cached = self._cached is not None and self._cached[0] == page.index and \
                self._cached[1] <= start < self._cached[1] + len(self._cached[2])
            return (behind or cached) and count <= 2 * self._band_rows(page) and \
                self._row_index_page == page.index

    def _row_bands(self, page: Page, start: int, count: int):
        """The bands of rows start..start+count-1 from the row index,
        decoding at most a band for each."""
        row, end = start, start + count
        while row < end:
            with self._lock:
                self._require_open(page.index)
                first, band = self._cached_band(page, row)
                upto = min(end, first + len(band))
                # The band is bottom-up: row r is at len(band) - 1 - (r - first).
                part = band[len(band) - (upto - first):len(band) - (row - first)]
            yield row, part
            row = upto

    def _cached_band(self, page: Page, row: int) -> Tuple[int, np.ndarray]:
        """The band of DIB rows (bottom-up) holding `row`: the one kept from
        the last call, or one decoded from the row index's checkpoint before
        it through an image of its own, which notes the checkpoints it
        passes."""
        if self._cached is not None and self._cached[0] == page.index:
            _, first, band = self._cached
            if first <= row < first + len(band):
                return first, band
        if self._row_index_page != page.index:  # another page was read since
            if self._current != page.index:
                self._select(page.index)
            if not self._index_of(page):
                raise self._refusal(NoMemoryError, "no memory for the page's row index",
                                    page.index, Status.NOMEM)
        host = _rules(self._lib)
        first = ctypes.c_uint32()
        stream = host.tspcx_host_row_index_resume(self._row_index, row, ctypes.byref(first))
        if not stream:
            raise self._refusal(NoMemoryError, "no memory to restart the page", page.index,
                                Status.NOMEM)
        handle = ctypes.c_void_p()
        status = self._lib.TSFLinit_image(0, ctypes.byref(handle), stream, 0, 0,
                                          host.tspcx_host_reader_procs())
        if status != _binding.ST_OK:
            if status == Status.BADPTR:
                host.tspcx_host_close(stream)
            raise self._failure(status, page.index)
        try:
            desc = _binding.IMAGEDESC()
            status = self._lib.TSFLbuildDIBhead(handle, ctypes.byref(desc))
            self._lib.free_dib_header(desc.dibHeader)
            if status == _binding.ST_OK:
                status = self._lib.TSFLset_row(handle, 0)
            if status != _binding.ST_OK:
                raise self._failure(status, page.index)
            per_band = self._band_rows(page)
            at = first.value
            while True:
                rows = min(per_band, page.height - at)
                band = np.zeros((rows, page.stride), np.uint8)
                status = self._lib.TSFLread_rows(handle, band.ctypes.data, rows, page.stride, 0,
                                                 None)
                if status != _binding.ST_OK:
                    raise self._failure(status, page.index)
                host.tspcx_host_row_index_note(self._row_index, stream, at + rows)
                if row < at + rows:
                    self._cached = (page.index, at, band)
                    return at, band
                at += rows
        finally:
            self._lib.TSFLclose_image(handle)

    # -- lifetime ------------------------------------------------------------

    def close(self) -> None:
        with self._lock:
            if self._handle is not None:
                self._lib.TSFLclose_image(self._handle)
                self._handle = None
                self._file = 0
                _rules(self._lib).tspcx_host_row_index_free(self._row_index)
                self._row_index, self._row_index_page, self._cached = None, -1, None

    def __enter__(self) -> "Image":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        return f"<tspcx.Image {self.name!r} {self._page_count} page(s)>"


def open(source: Source) -> Image:  # noqa: A001 - the package's verb
    """Opens a PCX or DCX image from a path, a binary file object (read into
    memory) or bytes."""
    return Image(source)
