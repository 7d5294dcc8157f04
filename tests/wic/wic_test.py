"""A Wine prefix of its own for tspcxwic.dll: programs run in it, the keys
of its registry that registering may touch, Windows paths of Linux files,
and the keys registering adds. Used by test_wic.py and bench/wic_compare.py
(no tests of its own)."""

from __future__ import annotations

import os
import re
import shutil
import subprocess

DECODER = "{63C6F806-9A1D-4C36-88F8-3334493E68F7}"
CATEGORY = "{7ED96837-96F0-4812-B211-F13C24117ED3}"
THUMBNAILS = "{e357fccd-a995-4576-b01f-234630154e96}"
PIXEL_FORMATS = [  # 1bppIndexed, 4bppIndexed, 8bppIndexed, 24bppBGR
    "{6FDDC324-4E03-4BFE-B185-3D77768DC9%s}" % last for last in ("01", "03", "04", "0C")
]


def expected_keys():
    """Every key registering adds, as the prefix's registry files list them:
    the keys with values and the empty ones (a key that only holds subkeys
    has no entry of its own). Explorer's KindMap is there before (empty in a
    new prefix): registering changes it, and unregistering puts it back."""
    clsid = "Software\\Classes\\CLSID\\" + DECODER
    keys = {clsid, clsid + "\\InprocServer32",
            "Software\\Classes\\CLSID\\" + CATEGORY + "\\Instance\\" + DECODER}
    keys |= {clsid + "\\Formats\\" + f for f in PIXEL_FORMATS}
    keys |= {clsid + "\\Patterns\\%d" % i for i in range(6)}
    for ext in (".pcx", ".dcx"):
        own = "Software\\Classes\\" + ext
        system = "Software\\Classes\\SystemFileAssociations\\" + ext
        keys |= {own, own + "\\ShellEx\\" + THUMBNAILS, system + "\\ShellEx\\" + THUMBNAILS,
                 system + "\\ShellEx\\ContextMenuHandlers\\ShellImagePreview"}
    return {k.lower() for k in keys}


WATCHED = ("software\\classes", "software\\microsoft\\windows\\currentversion\\explorer")


class Wine:
    def __init__(self, prefix):
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.wine = shutil.which("wine") or shutil.which("wine64")
        self.prefix = prefix

    def run(self, *args, env=None, check=True, capture=False):
        result = subprocess.run([self.wine] + list(args), env=dict(self.env, **(env or {})), text=True,
                                stdout=subprocess.PIPE if capture else None,
                                stderr=subprocess.STDOUT if capture else None)
        assert not check or result.returncode == 0, "failed (%d): wine %s\n%s" % (
            result.returncode, " ".join(args), result.stdout or "")
        return result

    def settle(self):
        """Waits until the prefix's wineserver has written the registry out."""
        subprocess.run(["wineserver", "-w"], env=self.env)

    def registry(self):
        """{key: sorted value lines} of the parts of the machine and user hives
        that registering may touch (the classes and Explorer's settings; Wine
        itself rewrites device keys at every start), key times left out."""
        self.settle()
        keys = {}
        for hive in ("system.reg", "user.reg"):
            current = None
            with open(os.path.join(self.prefix, hive), encoding="utf-8", errors="replace") as f:
                for line in f:
                    line = line.rstrip("\n")
                    match = re.match(r"^\[(.*)\](?: \d+)?$", line)
                    if match:
                        name = match.group(1).replace("\\\\", "\\").lower()
                        current = (hive, name) if name.startswith(WATCHED) else None
                        if current:
                            keys[current] = []
                    elif current and line and not line.startswith("#"):
                        keys[current].append(line)
        return {k: sorted(v) for k, v in keys.items()}


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")
