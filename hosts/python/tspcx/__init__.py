"""tspcx: PCX images and DCX containers read through the PCX/DCX import filter.

    import tspcx
    with tspcx.open("scan.dcx") as image:
        for page in image:
            pixels = page.to_numpy()       # (h, w) indices, or (h, w, 3) RGB
            palette = page.palette         # (n, 3) uint8, or None

A failure raises a ``tspcx.Error`` subclass whose ``status`` is the filter's
status code as a ``tspcx.Status`` (``Status.BADFILE`` is ``ST_BADFILE``) and
whose ``filename`` and ``page`` say where, as its text does. A warning (a
256-colour page without its table, for one) is a ``tspcx.TspcxWarning``,
given with ``warnings.warn``.
``tspcx.pillow`` registers Pillow readers; ``tspcx.convert`` converts files
and pages (as pcxconv names them) on a Dask cluster or a local process pool;
``python3 -m tspcx`` offers ``info`` and ``convert``.
"""

from ._api import (BadFileError, BadHandleError, BadPointerError, Error, Image, NoMemoryError,
                   NotPcxError, NotSupportedError, OpenFailError, Page, PageError, PcxHeader,
                   Status, TspcxWarning, open, verify)
from ._convert import PageResult, convert, output_names

__all__ = [
    "BadFileError", "BadHandleError", "BadPointerError", "Error", "Image", "NoMemoryError",
    "NotPcxError", "NotSupportedError", "OpenFailError", "Page", "PageError", "PageResult",
    "PcxHeader", "Status", "TspcxWarning", "convert", "open", "output_names", "verify",
]


def filter_version() -> str:
    """The filter module's version text."""
    from . import _binding

    return _binding.library().TSFLget_ver().decode("latin-1")
