"""tspcxwic.dll registered and unregistered with regsvr32 in Wine prefixes of
the test's own: registering gives .pcx and .dcx Explorer's values, keeps
every value it replaces and unregistering puts it back, deletes only what it
added and leaves keys it did not create (KindMap among them); without
tspcx.dll beside it registering fails and names it; the module's version
resource names its maker as LICENSE does.

TSPCX_WINDOWS_BIN names the Windows build's bin folder (default:
build/windows/bin). A missing wine or build skips the tests (fails them under
ctest, TSPCX_TEST_STRICT=1).
"""

from __future__ import annotations

import os
import re
import shutil
import struct
import subprocess
import tempfile

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DECODER = "{63C6F806-9A1D-4C36-88F8-3334493E68F7}"
THUMBNAILS = "{e357fccd-a995-4576-b01f-234630154e96}"
WIC_THUMBNAILS = "{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}"
IMAGE_PREVIEW = "{FFE2A43C-56B9-4bf5-9A79-CC6D4285608A}"
# The parts of the registry registering may touch (the classes of the machine
# and of the user, Explorer's settings and their 32-bit view).
EXPLORER = "Microsoft\\Windows\\CurrentVersion\\Explorer"
WATCHED = ("HKEY_LOCAL_MACHINE\\Software\\Classes", "HKEY_CURRENT_USER\\Software\\Classes",
           "HKEY_LOCAL_MACHINE\\Software\\" + EXPLORER,
           "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\" + EXPLORER)
WATCHED_LOWER = tuple(root.lower() for root in WATCHED)
KIND_MAP = "HKEY_LOCAL_MACHINE\\Software\\" + EXPLORER + "\\KindMap"


def unavailable(reason: str):
    if os.environ.get("TSPCX_TEST_STRICT") == "1":
        pytest.fail(reason + " (TSPCX_TEST_STRICT=1)", pytrace=False)
    pytest.skip(reason)


@pytest.fixture(scope="module")
def bin_folder() -> str:
    folder = os.path.abspath(os.environ.get("TSPCX_WINDOWS_BIN") or
                             os.path.join(REPO, "build", "windows", "bin"))
    for name in ("tspcxwic.dll", "tspcx.dll"):
        if not os.path.exists(os.path.join(folder, name)):
            unavailable("the Windows build is not there: no %s in %s (set TSPCX_WINDOWS_BIN)"
                        % (name, folder))
    return folder


def windows_path(path: str) -> str:
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Prefix:
    """A Wine prefix and the commands run in it."""

    def __init__(self, path: str):
        self.path = path
        self.env = dict(os.environ, WINEPREFIX=path, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.wine = shutil.which("wine") or shutil.which("wine64")

    def run(self, *args: str) -> subprocess.CompletedProcess:
        return subprocess.run([self.wine, *args], env=self.env, text=True, errors="replace",
                              capture_output=True)

    def check(self, *args: str) -> subprocess.CompletedProcess:
        result = self.run(*args)
        assert result.returncode == 0, "wine %s: %d\n%s%s" % (
            " ".join(args), result.returncode, result.stdout, result.stderr)
        return result

    def end(self):
        """Ends the prefix's server, which writes the registry out."""
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=self.env)

    def load(self, reg_text: str):
        """Imports keys and values written as a .reg file."""
        path = os.path.join(self.path, "setup.reg")
        with open(path, "w", encoding="utf-16") as f:
            f.write("Windows Registry Editor Version 5.00\n\n" + reg_text)
        self.check("reg", "import", windows_path(path))

    def registry(self) -> dict:
        """{key: sorted value lines} of the watched parts, from the hives the
        server writes out when it is ended (key times left out)."""
        self.end()
        keys = {}
        hives = (("system.reg", "HKEY_LOCAL_MACHINE\\"), ("user.reg", "HKEY_CURRENT_USER\\"))
        for hive, root in hives:
            current = None
            with open(os.path.join(self.path, hive), encoding="utf-8", errors="replace") as f:
                for line in f.read().replace("\\\n  ", "").splitlines():
                    match = re.match(r"^\[(.*)\](?: \d+)?$", line)
                    if match:
                        name = (root + match.group(1).replace("\\\\", "\\")).lower()
                        current = name if name.startswith(WATCHED_LOWER) else None
                        if current:
                            keys[current] = []
                    elif current and line and not line.startswith("#"):
                        keys[current].append(line)
        return {key: sorted(lines) for key, lines in keys.items()}


@pytest.fixture(scope="module")
def booted_prefix():
    """A new prefix, booted once; each test works in a copy of it."""
    if not (shutil.which("wine") or shutil.which("wine64")) or not shutil.which("wineserver"):
        unavailable("no wine to run the Windows build (Debian: wine)")
    folder = tempfile.mkdtemp(prefix="tspcx-registration-")
    prefix = Prefix(os.path.join(folder, "booted"))
    prefix.check("wineboot", "--init")
    prefix.end()
    yield prefix.path
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def prefix(booted_prefix):
    folder = tempfile.mkdtemp(prefix="copy-", dir=os.path.dirname(booted_prefix))
    copy = Prefix(os.path.join(folder, "prefix"))
    shutil.copytree(booted_prefix, copy.path, symlinks=True)
    yield copy
    copy.end()
    shutil.rmtree(folder, ignore_errors=True)


def value(registry: dict, key: str, name: str):
    """A string value (name "" is the default) as a program reads it through
    HKEY_CLASSES_ROOT (the user's classes, else the machine's) or HKLM."""
    if key.startswith("HKCR\\"):
        places = ["HKEY_CURRENT_USER\\Software\\Classes\\" + key[5:],
                  "HKEY_LOCAL_MACHINE\\Software\\Classes\\" + key[5:]]
    else:
        places = [key]
    start = '@=' if name == "" else '"%s"=' % name
    for place in places:
        for line in registry.get(place.lower(), []):
            if line.startswith(start):
                return line[len(start):].strip('"').replace("\\\\", "\\")
    return None


def shell_values(extension: str, content_type: str) -> list:
    """(key, value name, data) that registering gives an extension."""
    system = "HKCR\\SystemFileAssociations\\" + extension
    return [("HKCR\\" + extension, "Content Type", content_type),
            ("HKCR\\" + extension, "PerceivedType", "image"),
            (KIND_MAP, extension, "picture"),
            ("HKCR\\%s\\ShellEx\\%s" % (extension, THUMBNAILS), "", WIC_THUMBNAILS),
            ("%s\\ShellEx\\%s" % (system, THUMBNAILS), "", WIC_THUMBNAILS),
            (system + "\\ShellEx\\ContextMenuHandlers\\ShellImagePreview", "", IMAGE_PREVIEW)]


REGISTERED = shell_values(".pcx", "image/vnd.zbrush.pcx") + shell_values(".dcx", "image/x-dcx")

# What a machine may hold before, as a .reg file: what Wine makes (KindMap
# there and empty, as Windows has it); no KindMap; another program's
# thumbnail handler and content type for .pcx, another kind for .dcx, and a
# value that is already the decoder's.
OTHERS = """[%s]
".dcx"="document"
".bmp"="picture"

[HKEY_CLASSES_ROOT\\.pcx]
"Content Type"="image/pcx"

[HKEY_CLASSES_ROOT\\.pcx\\ShellEx\\%s]
@="{0F9B6B0E-5E52-4D6A-9B3C-2F3B4C5D6E7F}"

[HKEY_CLASSES_ROOT\\.dcx]
"PerceivedType"="image"
""" % (KIND_MAP, THUMBNAILS)
BEFORE = {
    "a new prefix": "",
    "no KindMap": "[-%s]\n" % KIND_MAP,
    "other programs' values": OTHERS,
}


@pytest.mark.parametrize("times", [1, 2], ids=["registered once", "registered twice"])
@pytest.mark.parametrize("before", list(BEFORE), ids=list(BEFORE))
def test_unregistering_leaves_the_registry_as_found(prefix, bin_folder, before, times):
    if BEFORE[before]:
        prefix.load(BEFORE[before])
    found = prefix.registry()
    assert (KIND_MAP.lower() in found) == (before != "no KindMap")
    module = windows_path(os.path.join(bin_folder, "tspcxwic.dll"))
    for _ in range(times):
        prefix.check("regsvr32", "/s", module)
    registered = prefix.registry()
    for key, name, data in REGISTERED:
        assert value(registered, key, name) == data, (key, name)
    assert value(registered, "HKCR\\CLSID\\" + DECODER + "\\InprocServer32", "") == module

    prefix.check("regsvr32", "/s", "/u", module)
    after = prefix.registry()
    assert {k: v for k, v in after.items() if found.get(k) != v} == {}, "changed or left"
    assert sorted(set(found) - set(after)) == [], "removed"


def test_registering_without_the_filter_fails_and_names_it(prefix, bin_folder, tmp_path):
    alone = tmp_path / "alone"
    alone.mkdir()
    shutil.copy(os.path.join(bin_folder, "tspcxwic.dll"), alone)
    found = prefix.registry()
    result = prefix.run("regsvr32", windows_path(str(alone / "tspcxwic.dll")))
    assert result.returncode != 0
    filter_path = windows_path(str(alone / "tspcx.dll"))
    assert ("tspcxwic.dll not registered: it needs tspcx.dll in its folder (%s: cannot load the "
            "filter (Windows error 126))" % filter_path) in result.stderr.splitlines()
    assert prefix.registry() == found


def version_strings(path: str) -> dict:
    """The StringFileInfo values of a module's version resource (the block
    VS_VERSION_INFO: nodes of length, value length, type, key, value and
    children, each on a 4-byte boundary)."""
    with open(path, "rb") as f:
        data = f.read()
    start = data.find("VS_VERSION_INFO\0".encode("utf-16-le")) - 6
    assert start >= 0, "no version resource in " + path

    def node(offset):
        length, value_length, kind = struct.unpack_from("<HHH", data, offset)
        key_end = offset + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[offset + 6:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        text = data[value_start:value_start + value_size].decode("utf-16-le", "replace")
        children = []
        child = (value_start + value_size + 3) & ~3
        while child < offset + length:
            children.append(node(child))
            child = (child + struct.unpack_from("<H", data, child)[0] + 3) & ~3
        return key, text.rstrip("\0"), children

    strings = {}
    for block, _, tables in node(start)[2]:
        if block == "StringFileInfo":
            for _, _, entries in tables:
                strings.update((name, text) for name, text, _ in entries)
    return strings


def test_version_resource_names_the_maker_as_license_does(bin_folder):
    with open(os.path.join(REPO, "LICENSE"), encoding="utf-8") as f:
        notice = re.search(r"^Copyright \(c\) \d{4} (.+)$", f.read(), re.M)
    strings = version_strings(os.path.join(bin_folder, "tspcxwic.dll"))
    assert strings["CompanyName"] == notice.group(1)
    assert strings["LegalCopyright"] == notice.group(0)
    assert strings["ProductName"] == "Tessimar imaging toolkit"
    assert strings["OriginalFilename"] == "tspcxwic.dll"
