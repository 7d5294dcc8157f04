#!/usr/bin/env python3
"""tspcxwic.dll registered in a Wine prefix of the test's own and used through
Wine's WIC by wic_tests.exe:

1. the registry (system.reg and user.reg of the prefix) is read;
2. `regsvr32 tspcxwic.dll`: the keys it added must be exactly the decoder's
   and Explorer's;
3. wic_tests.exe writes the generated pages; pcxconv.exe converts every
   sample and generated page to BMP; the suites run against them;
4. wic_tests.exe --corpus decodes every fuzz input;
5. `regsvr32 /u tspcxwic.dll`: the registry must be as it was before.

    wic_test.py --bin BUILD/bin --work DIR --prefix WINEPREFIX --repo SOURCE [--no-corpus]
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

DECODER = "{63C6F806-9A1D-4C36-88F8-3334493E68F7}"
CATEGORY = "{7ED96837-96F0-4812-B211-F13C24117ED3}"
THUMBNAILS = "{e357fccd-a995-4576-b01f-234630154e96}"
PIXEL_FORMATS = [  # 1bppIndexed, 4bppIndexed, 8bppIndexed, 24bppBGR
    "{6FDDC324-4E03-4BFE-B185-3D77768DC9%s}" % last for last in ("01", "03", "04", "0C")
]


def expected_keys():
    """Every key registering adds, as the prefix's registry files list them:
    the keys with values and the empty ones (a key that only holds subkeys
    has no entry of its own)."""
    clsid = "Software\\Classes\\CLSID\\" + DECODER
    keys = {clsid, clsid + "\\InprocServer32",
            "Software\\Classes\\CLSID\\" + CATEGORY + "\\Instance\\" + DECODER,
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap"}
    keys |= {clsid + "\\Formats\\" + f for f in PIXEL_FORMATS}
    keys |= {clsid + "\\Patterns\\%d" % i for i in range(6)}
    for ext in (".pcx", ".dcx"):
        own = "Software\\Classes\\" + ext
        system = "Software\\Classes\\SystemFileAssociations\\" + ext
        keys |= {own + "\\ShellEx\\" + THUMBNAILS, system + "\\ShellEx\\" + THUMBNAILS,
                 system + "\\ShellEx\\ContextMenuHandlers\\ShellImagePreview"}
    return {k.lower() for k in keys}


WATCHED = ("software\\classes", "software\\microsoft\\windows\\currentversion\\explorer")


class Wine:
    def __init__(self, prefix):
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.wine = shutil.which("wine") or shutil.which("wine64")
        self.prefix = prefix

    def run(self, *args, env=None, check=True, capture=False):
        full = dict(self.env, **(env or {}))
        result = subprocess.run([self.wine] + list(args), env=full, text=True,
                                stdout=subprocess.PIPE if capture else None,
                                stderr=subprocess.STDOUT if capture else None)
        if check and result.returncode != 0:
            sys.exit("failed (%d): wine %s\n%s" % (result.returncode, " ".join(args),
                                                  result.stdout or ""))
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--repo", required=True)
    parser.add_argument("--no-corpus", action="store_true")
    args = parser.parse_args()

    wine = Wine(os.path.abspath(args.prefix))
    if not os.path.exists(os.path.join(wine.prefix, "system.reg")):
        print("== a new Wine prefix in", wine.prefix)
        wine.run("wineboot", "--init")
    module = windows_path(os.path.join(args.bin, "tspcxwic.dll"))
    program = os.path.join(args.bin, "wic_tests.exe")
    # A run that stopped half way may have left the module registered.
    wine.run("regsvr32", "/s", "/u", module, check=False)
    before = wine.registry()

    print("== regsvr32 tspcxwic.dll")
    wine.run("regsvr32", "/s", module)
    registered = wine.registry()
    added = {k[1] for k in registered if k not in before}
    changed = {k[1] for k in registered if k in before and registered[k] != before[k]}
    want = expected_keys()
    if added != want:
        sys.exit("registering added other keys than expected:\n  unexpected: %s\n  missing: %s"
                 % (sorted(added - want), sorted(want - added)))
    if changed:
        sys.exit("registering changed keys it does not own: %s" % sorted(changed))
    print("   %d keys added, as expected; values changed only in %s" % (len(added), sorted(changed) or "none"))

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    layouts = os.path.join(work, "layouts")
    bmps = os.path.join(work, "bmp")
    os.makedirs(layouts)
    os.makedirs(bmps)
    wine.run(program, "--write-layouts", windows_path(layouts))
    inputs = sorted(glob.glob(os.path.join(args.repo, "samples", "*.[pd]cx"))) + \
        sorted(glob.glob(os.path.join(layouts, "*.[pd]cx")))
    pcxconv = os.path.join(args.bin, "pcxconv.exe")
    lines = []
    for path in inputs:
        stem = os.path.splitext(os.path.basename(path))[0]
        out = os.path.join(bmps, stem)
        os.makedirs(out)
        wine.run(pcxconv, "-q", "-f", "bmp", windows_path(path), windows_path(out) + "\\")
        pages = sorted(glob.glob(os.path.join(out, "*.bmp")),
                       key=lambda p: int(re.search(r"-(\d+)\.bmp$", p).group(1))
                       if re.search(r"-(\d+)\.bmp$", p) else 0)
        if not pages:
            sys.exit("pcxconv wrote no BMP for " + path)
        lines.append("|".join([windows_path(path)] + [windows_path(p) for p in pages]))
    manifest = os.path.join(work, "manifest.txt")
    with open(manifest, "w") as f:
        f.write("\n".join(lines) + "\n")

    print("== the suites, %d files against pcxconv's BMP" % len(inputs))
    status = wine.run(program, env={"TSPCX_WIC_MANIFEST": windows_path(manifest)},
                      check=False).returncode
    if not args.no_corpus:
        corpus = []
        for folder in ("fuzz/corpus", "fuzz/grown/decode", "fuzz/grown/faults", "fuzz/regressions"):
            corpus += sorted(p for p in glob.glob(os.path.join(args.repo, folder, "**", "*"),
                                                  recursive=True) if os.path.isfile(p))
        print("== the fuzz inputs through WIC")
        # In batches: a command line holds some thousands of names.
        for start in range(0, len(corpus), 400):
            batch = [windows_path(p) for p in corpus[start:start + 400]]
            result = wine.run(program, "--corpus", *batch, check=False)
            if result.returncode != 0:
                print("corpus batch from %s failed (%d)" % (corpus[start], result.returncode))
                status = status or 1

    print("== regsvr32 /u tspcxwic.dll")
    wine.run("regsvr32", "/s", "/u", module)
    after = wine.registry()
    left = sorted(k[1] for k in after if k not in before)
    gone = sorted(k[1] for k in before if k not in after)
    differ = sorted(k[1] for k in after if k in before and after[k] != before[k])
    if left or gone or differ:
        sys.exit("unregistering did not restore the registry:\n  left: %s\n  removed: %s\n"
                 "  changed: %s" % (left, gone, differ))
    print("   the registry is as it was before")
    wine.settle()
    return status


if __name__ == "__main__":
    sys.exit(main())
