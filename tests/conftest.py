"""What every Python test shares: the built programs, the samples, the
independent peers and a work folder. Under the system's Python (Debian's
python3-pytest, python3-gi, python3-numpy), `/usr/bin/python3 -m pytest
tests` runs every Python test, `... -m pytest tests/pcxconv -k tiff` a few.

The programs come from these variables, else from the repository's usual
build folders:

  TSPCX_BUILD           a native build folder (default: build/native), whose
                        bin/pcxconv, bin/libpixbufloader-tspcx.so and python/
                        (the tspcx package) are used
  PCXCONV               the native pcxconv (default: TSPCX_BUILD/bin/pcxconv)
  TSPCX_PIXBUF_LOADER   the gdk-pixbuf loader module
                        (default: TSPCX_BUILD/bin/libpixbufloader-tspcx.so)
  TSPCX_PIXBUF_QUERY_LOADERS  gdk-pixbuf-query-loaders (default: the system's)
  TSPCX_WINDOWS_BIN     the Windows build's bin folder (default:
                        build/windows/bin), its programs run through
                        scripts/wine-run
  TSPCX_WINE_PREFIX     the Wine prefix the WIC decoder is registered in
                        (default: wine-wic beside TSPCX_WINDOWS_BIN)
  PYTHONPATH            may name a build's python/ folder (the tspcx package;
                        else TSPCX_BUILD's is used)
  TSPCX_SAMPLES         the sample files (default: samples)
  TSPCX_TEST_STRICT     1: a missing program or peer fails the test instead
                        of skipping it (ctest sets it, with the programs)

A test whose program or peer (netpbm, ImageMagick, libtiff's tools, Pillow
in /usr/bin/python3) is missing is skipped, and says which.
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import tempfile

import pytest

# tests/support holds the shared Python modules: pcxmake (the one PCX and DCX
# writer) and programs (where the programs and peers are).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from programs import PEERS, REPO, SYSTEM_PYTHON, built, missing, native_build, samples_folder  # noqa: E402


@pytest.fixture(scope="session")
def repo() -> str:
    return REPO


@pytest.fixture(scope="session")
def samples() -> str:
    return samples_folder()


@pytest.fixture(scope="session")
def pcxconv() -> str:
    """The native pcxconv."""
    return built("PCXCONV", os.path.join(native_build(), "bin", "pcxconv"), "pcxconv")


@pytest.fixture(scope="session")
def windows_bin() -> str:
    """The Windows build's bin folder (pcxconv.exe, tspcxwic.dll, wic_tests.exe)."""
    folder = built("TSPCX_WINDOWS_BIN", os.path.join(REPO, "build", "windows", "bin"),
                   "the Windows build")
    if shutil.which("wine") is None and shutil.which("wine64") is None:
        missing("no wine to run the Windows build (Debian: wine)")
    return folder


@pytest.fixture(scope="session")
def wine_run() -> str:
    return os.path.join(REPO, "scripts", "wine-run")


@pytest.fixture(scope="session")
def pixbuf_loader() -> str:
    return built("TSPCX_PIXBUF_LOADER", os.path.join(native_build(), "bin", "libpixbufloader-tspcx.so"),
                 "the gdk-pixbuf loader")


@pytest.fixture(scope="session")
def query_loaders() -> str:
    found = os.environ.get("TSPCX_PIXBUF_QUERY_LOADERS") or shutil.which("gdk-pixbuf-query-loaders") or \
        "/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders"
    if not os.path.exists(found):
        missing("no gdk-pixbuf-query-loaders (Debian: libgdk-pixbuf2.0-bin)")
    return found


def peer_fixture(name):
    tools, package = PEERS[name]

    @pytest.fixture(scope="session", name=name)
    def peer():
        absent = [tool for tool in tools if shutil.which(tool) is None]
        if absent:
            missing("missing peer tools: %s (%s)" % (", ".join(absent), package))
    return peer


netpbm = peer_fixture("netpbm")
imagemagick = peer_fixture("imagemagick")
tiff_tools = peer_fixture("tiff_tools")


@pytest.fixture(scope="session")
def pillow():
    """Pillow in the system's Python, run as a black box."""
    if subprocess.run([SYSTEM_PYTHON, "-c", "import PIL"], capture_output=True).returncode != 0:
        missing("no Pillow in %s (Debian: python3-pil)" % SYSTEM_PYTHON)


@pytest.fixture(scope="session")
def messages(repo):
    """The filter's message texts by ID name, from the module's one list."""
    pattern = re.compile(r'^TSFL_MESSAGE\((\w+), "(.*)"\)$')
    with open(os.path.join(repo, "res", "messages.inc")) as listing:
        return {m.group(1): m.group(2) for m in map(pattern.match, listing) if m}


def open_folder(prefix: str, parent=None) -> str:
    """A new folder anyone may enter: some cases run as nobody."""
    path = tempfile.mkdtemp(prefix=prefix, dir=parent)
    os.chmod(path, 0o755)
    return path


def remove_folder(path: str):
    for root, dirs, _ in os.walk(path):
        for d in dirs:
            os.chmod(os.path.join(root, d), 0o755)
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="session")
def session_work():
    """A work folder for the whole run, for files many tests read."""
    path = open_folder("tspcx-tests-")
    yield path
    remove_folder(path)


@pytest.fixture(scope="module")
def module_work(session_work, request):
    """A work folder for one test module's files, which its tests share."""
    return open_folder(request.module.__name__ + "-", session_work)


@pytest.fixture
def work(session_work, request):
    """A fresh work folder of the test's own (under the session's, which
    anyone may enter)."""
    name = re.sub(r"[^\w-]+", "-", request.node.name)[:60]
    return open_folder(name + "-", session_work)
