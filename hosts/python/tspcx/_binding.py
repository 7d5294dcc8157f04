"""The filter and the host layer loaded through ctypes.

The filter's entry points are bound from the module's one list of names,
ordinals and signatures (``_entry_points``, generated from ``tsfl.h`` at build
time): by name natively, by ordinal on Windows, with argument and result types
read from the same list. The stream procedures the filter calls are the host
layer's (``host_c.h``): buffered in native code, so ``getc`` never runs in
Python. Every call releases the interpreter lock while the filter works.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import Dict, Optional

from ._entry_points import ENTRY_POINTS
from ._statuses import ST_OK  # noqa: F401 - the status the callers compare with
from . import _paths

if sys.platform == "win32":
    FILTER_NAME, HOST_NAME, CONVERT_NAME = "tspcx.dll", "tspcxhost.dll", "tspcxconvert.dll"
else:
    FILTER_NAME, HOST_NAME = "libtspcx.so.1", "libtspcxhost.so"
    CONVERT_NAME = "libtspcxconvert.so"


class IOPROCS(ctypes.Structure):
    """The host's stream procedure table; only its address is handed around."""

    _fields_ = [("procs", ctypes.c_void_p * 6)]


class STATUSINFO(ctypes.Structure):
    _fields_ = [
        ("callback", ctypes.c_void_p),
        ("threshold", ctypes.c_uint32),
        ("totalBytes", ctypes.c_uint32),
        ("doneBytes", ctypes.c_uint32),
        ("sinceReport", ctypes.c_uint32),
        ("tag", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("context", ctypes.c_size_t),
    ]


class IMAGEDESC(ctypes.Structure):
    _fields_ = [
        ("hostHead", ctypes.c_uint8 * 8),
        ("dibHeader", ctypes.c_void_p),
        ("reserved", ctypes.c_uint32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("hostMiddle", ctypes.c_uint8 * 100),
        ("pageCount", ctypes.c_int32),
        ("hostTail", ctypes.c_uint8 * 4),
    ]


class MEMORY_SOURCE(ctypes.Structure):
    """TSPCX_MEMORY_SOURCE of host_c.h: the bytes a memory stream stands over."""

    _fields_ = [("data", ctypes.c_void_p), ("size", ctypes.c_uint64)]


assert ctypes.sizeof(IOPROCS) == 48 and ctypes.sizeof(STATUSINFO) == 40
assert ctypes.sizeof(IMAGEDESC) == 136 and IMAGEDESC.pageCount.offset == 128

# The C types of the entry-point list, as ctypes spells them; every pointer
# but a text is an address.
_C_TYPES = {
    "uint32_t": ctypes.c_uint32,
    "int32_t": ctypes.c_int32,
    "uintptr_t": ctypes.c_size_t,
    "TSFLIMAGE": ctypes.c_void_p,
    "TSFLFILE": ctypes.c_size_t,
}


def _c_type(declaration: str, named: bool = True):
    """The ctypes type of ``uint32_t rows`` (or of a bare type)."""
    text = " ".join(declaration.replace("*", " * ").split())
    if text == "void":
        return None
    if "*" in text:
        base = text[: text.rindex("*") + 1]
        return ctypes.c_char_p if base == "const char *" else ctypes.c_void_p
    return _C_TYPES[text.rsplit(" ", 1)[0] if named else text]


def _signature(result: str, parameters: str):
    inner = parameters.strip()[1:-1].strip()
    arguments = [] if inner in ("", "void") else [_c_type(p) for p in inner.split(",")]
    return _c_type(result, named=False), arguments


def _candidate_dirs() -> list:
    """Folders that may hold the libraries, in the order they are tried."""
    here = os.path.dirname(os.path.abspath(__file__))
    dirs = [here]
    chosen = os.environ.get("TSPCX_LIBRARY")
    if chosen:
        dirs.insert(0, os.path.dirname(os.path.abspath(chosen)))
    if _paths.LIBRARY_DIR:
        dirs.append(_paths.LIBRARY_DIR)
    return dirs


def filter_path() -> str:
    """The filter module used: TSPCX_LIBRARY, else the one beside the
    package, else the one ``cmake --install`` (or the build) put beside the
    host layer."""
    chosen = os.environ.get("TSPCX_LIBRARY")
    if chosen:
        return os.path.abspath(chosen)
    for folder in _candidate_dirs():
        path = os.path.join(folder, FILTER_NAME)
        if os.path.exists(path):
            return path
    raise OSError(f"tspcx: cannot find {FILTER_NAME} (set TSPCX_LIBRARY to its path)")


def _companion(name: str) -> str:
    for folder in [os.path.dirname(filter_path())] + _candidate_dirs():
        path = os.path.join(folder, name)
        if os.path.exists(path):
            return path
    raise OSError(f"tspcx: cannot find {name} beside {filter_path()}")


class Library:
    """The bound filter (entry points by their tsfl.h names), the host
    layer's stream functions and the global-memory functions that release
    the DIB header blocks."""

    def __init__(self) -> None:
        self.path = filter_path()
        self.filter = ctypes.CDLL(self.path)
        self.entry_points: Dict[str, object] = {}
        for name, ordinal, result, parameters in ENTRY_POINTS:
            function = self.filter[ordinal] if sys.platform == "win32" else getattr(self.filter, name)
            function.restype, function.argtypes = _signature(result, parameters)
            self.entry_points[name] = function
            setattr(self, name, function)

        if sys.platform == "win32":
            memory = ctypes.WinDLL("kernel32")
        else:
            memory = self.filter  # the module's own global-memory layer
        self.GlobalHandle = memory.GlobalHandle
        self.GlobalHandle.restype, self.GlobalHandle.argtypes = ctypes.c_void_p, [ctypes.c_void_p]
        self.GlobalUnlock = memory.GlobalUnlock
        self.GlobalUnlock.restype, self.GlobalUnlock.argtypes = ctypes.c_int, [ctypes.c_void_p]
        self.GlobalFree = memory.GlobalFree
        self.GlobalFree.restype, self.GlobalFree.argtypes = ctypes.c_void_p, [ctypes.c_void_p]

        host = ctypes.CDLL(_companion(HOST_NAME))
        self.host = host
        host.tspcx_host_open_file.restype = ctypes.c_size_t
        host.tspcx_host_open_file.argtypes = [ctypes.c_char_p]
        host.tspcx_host_open_memory.restype = ctypes.c_size_t
        host.tspcx_host_open_memory.argtypes = [ctypes.c_void_p, ctypes.c_uint64]
        host.tspcx_host_file_procs.restype = ctypes.c_void_p
        host.tspcx_host_file_procs.argtypes = []
        host.tspcx_host_memory_procs.restype = ctypes.c_void_p
        host.tspcx_host_memory_procs.argtypes = []
        host.tspcx_host_close.restype = None
        host.tspcx_host_close.argtypes = [ctypes.c_size_t]
        host.tspcx_host_last_header.restype = ctypes.c_int32
        host.tspcx_host_last_header.argtypes = [
            ctypes.c_size_t,
            ctypes.c_void_p,
            ctypes.POINTER(ctypes.c_uint64),
        ]
        self.file_procs = host.tspcx_host_file_procs()
        self.memory_procs = host.tspcx_host_memory_procs()
        self._converter: Optional[ctypes.CDLL] = None

    def error_text(self) -> str:
        """The calling thread's last filter error."""
        text = ctypes.create_string_buffer(512)
        self.TSFLerror_string(text, len(text))
        return text.value.decode("latin-1")

    def free_dib_header(self, address: int) -> None:
        if address:
            handle = self.GlobalHandle(address)
            if handle:
                self.GlobalUnlock(handle)
                self.GlobalFree(handle)

    def _converter_library(self) -> ctypes.CDLL:
        """The page converter (pcxconv's conversion and naming)."""
        if self._converter is None:
            library = ctypes.CDLL(_companion(CONVERT_NAME))
            naming = library.tspcx_output_name
            naming.restype = ctypes.c_int32
            naming.argtypes = [
                ctypes.c_char_p,
                ctypes.c_int32,
                ctypes.c_int32,
                ctypes.c_char_p,
                ctypes.c_void_p,
                ctypes.c_uint32,
            ]
            function = library.tspcx_convert_page
            function.restype = ctypes.c_int32
            function.argtypes = [
                ctypes.c_char_p,
                ctypes.c_char_p,
                ctypes.c_int32,
                ctypes.c_int32,
                ctypes.c_char_p,
                ctypes.c_char_p,
                ctypes.c_void_p,
                ctypes.c_uint32,
            ]
            whole = library.tspcx_convert_file
            whole.restype = ctypes.c_int32
            whole.argtypes = [
                ctypes.c_char_p,
                ctypes.c_char_p,
                ctypes.c_int32,
                ctypes.c_char_p,
                ctypes.c_char_p,
                ctypes.c_void_p,
                ctypes.c_uint32,
            ]
            self._converter = library
        return self._converter

    def converter(self):
        """tspcx_convert_page of the page converter."""
        return self._converter_library().tspcx_convert_page

    def file_converter(self):
        """tspcx_convert_file: every page into one TIFF or PDF."""
        return self._converter_library().tspcx_convert_file

    def output_name(self, path: str, pages: int, page: int, format: str) -> str:
        """The name pcxconv gives page `page` (from 0) of `path`, without its folder."""
        encoded = os.fsencode(path)
        name = ctypes.create_string_buffer(len(encoded) + 64)
        if self._converter_library().tspcx_output_name(encoded, pages, page, format.encode(), name,
                                                        len(name)) != 1:
            raise ValueError(f"no output name for format {format!r}")
        return os.fsdecode(name.value)


_library: Optional[Library] = None
_library_lock = threading.Lock()


def library() -> Library:
    """The process's one binding, made on first use."""
    global _library
    with _library_lock:
        if _library is None:
            _library = Library()
        return _library
