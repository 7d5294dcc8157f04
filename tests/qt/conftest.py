"""The Qt image plugin's tests in the real Qt, through PyQt under the
system's Python: TSPCX_QT_MAJOR (6, the default, or 5) picks PyQt6 or
PyQt5, and QT_PLUGIN_PATH the folder holding imageformats/ (default: the
native build's qt6/plugins or qt5/plugins). Qt reads QT_PLUGIN_PATH once, so
it is settled here, before Qt is imported."""

from __future__ import annotations

import os

import pytest

from programs import missing, native_build

MAJOR = int(os.environ.get("TSPCX_QT_MAJOR") or 6)
os.environ.setdefault("QT_PLUGIN_PATH", os.path.join(native_build(), "qt%d" % MAJOR, "plugins"))
os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")


@pytest.fixture(scope="session")
def qt(pcxconv):
    """The Qt host (qt_host.QtHost) over PyQt of TSPCX_QT_MAJOR."""
    plugin = os.path.join(os.environ["QT_PLUGIN_PATH"], "imageformats", "imageformat_tspcx.so")
    if not os.path.exists(plugin):
        missing("the Qt %d plugin is not built: no %s (set QT_PLUGIN_PATH or TSPCX_BUILD)" % (MAJOR, plugin))
    try:
        from qt_host import QtHost
        return QtHost(MAJOR, pcxconv)
    except ImportError as error:
        missing("no PyQt%d in the system's Python (Debian: python3-pyqt%d): %s" % (MAJOR, MAJOR, error))
