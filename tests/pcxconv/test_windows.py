"""The Windows build's pcxconv.exe under Wine: Unicode names, PNG and TIFF
through the system's encoders, pipes, page names, read-only outputs and
Ctrl-C, against the same peers and, where it is built, the native build's
pixels; wildcards, which Windows shells leave to it, NUL as standard output,
its version resource and manifest, -V without the filter, and the install
tree that is the Windows archive."""

from __future__ import annotations

import json
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import threading
import xml.etree.ElementTree as ElementTree

import pytest

from checks import (USAGE, command_runner, compare, fax_dcx, fresh, interrupt_page, listing_is, peer_dcx_page,
                    peer_pcx, pillow_pages, read_bytes, read_output, read_pnm, run, tiff_directories)
from programs import REPO, missing, native_pcxconv_if_built

sys.path.insert(0, os.path.join(REPO, "tests", "wic"))
from test_registration import version_strings  # noqa: E402  (the one reader of version resources)

pytestmark = pytest.mark.usefixtures("netpbm", "imagemagick")


@pytest.fixture(scope="module")
def wine_pcxconv(windows_bin, wine_run):
    """pcxconv.exe as a command under Wine."""
    return [wine_run, os.path.join(windows_bin, "pcxconv.exe")]


@pytest.fixture(scope="module")
def convert(wine_pcxconv):
    """pcxconv.exe with arguments; its messages go to a text stream, with CR LF line ends."""
    return command_runner(wine_pcxconv, crlf=True)


@pytest.fixture(scope="module")
def native():
    """The native build's pcxconv, when there is one, to compare pixels with."""
    return native_pcxconv_if_built()


@pytest.fixture(scope="module")
def unicode_input(samples, module_work):
    """A non-ASCII copy of samples/truecolor.pcx and the peer's reading of it."""
    name = os.path.join(module_work, "größe-日本.pcx")
    shutil.copy(os.path.join(samples, "truecolor.pcx"), name)
    return name, peer_pcx(name)


@pytest.mark.parametrize("extension", [".png", ".bmp", ".ppm"])
def test_a_non_ascii_input_and_output_name(extension, unicode_input, convert, work):
    name, peer = unicode_input
    target = os.path.join(work, "ausgabe-ü" + extension)
    result = convert(name, target)
    assert result.returncode == 0 and not result.stderr, result.stderr.decode()
    compare(peer, read_output(target) if extension != ".ppm" else read_pnm(read_bytes(target)), target)


def test_a_dcx_pages_side_by_side_into_a_non_ascii_folder(samples, convert, work):
    folder = os.path.join(work, "ordner-ü")
    os.makedirs(folder)
    dcx = os.path.join(samples, "pages.dcx")
    result = convert("-j", "3", "-o", folder, dcx)
    assert result.returncode == 0 and not result.stderr, result.stderr.decode()
    assert sorted(os.listdir(folder)) == ["pages-1.png", "pages-2.png", "pages-3.png"]
    # Pages 1 (version 3, the fixed colour table) and 3 (1 bit, black and
    # white) take colours the peer does not: they are checked against the
    # same page written on its own as BMP.
    for page in (1, 3):
        single = os.path.join(work, "page%d.bmp" % page)
        convert("--page", str(page), dcx, single)
        compare(read_output(single), read_output(os.path.join(folder, "pages-%d.png" % page)), "page %d" % page)
    compare(peer_dcx_page(dcx, 1, work), read_output(os.path.join(folder, "pages-2.png")), "page 2")


def test_standard_input_to_standard_output(unicode_input, convert):
    name, peer = unicode_input
    result = convert("-f", "png", "-", "-", stdin=read_bytes(name))
    assert result.returncode == 0 and not result.stderr, result.stderr.decode()
    compare(peer, read_pnm(run(["pngtopnm"], input=result.stdout).stdout), "standard output")


@pytest.mark.parametrize("sample", ["mono.pcx", "planes4.pcx", "trailer8.pcx", "truecolor.pcx", "pages.dcx"])
def test_png_pixels_of_the_samples_against_the_peer_and_the_native_build(sample, samples, native, convert,
                                                                         work):
    path = os.path.join(samples, sample)
    target = os.path.join(work, sample + ".png")
    page = "2" if sample.endswith(".dcx") else "1"
    result = convert("--page", page, path, target)
    assert result.returncode == 0, result.stderr.decode()
    if sample.endswith(".dcx"):
        compare(peer_dcx_page(path, 1, work), read_output(target), target)
    else:
        compare(peer_pcx(path), read_output(target), target)
    if native:
        theirs = os.path.join(work, sample + ".native.png")
        assert run([native, "--page", page, path, theirs]).returncode == 0, "the native build failed"
        compare(read_output(theirs), read_output(target), target + " against the native build")


def test_a_missing_non_ascii_name_is_named_in_the_message(convert, work):
    missing = os.path.join(work, "fehlt-ß.pcx")
    result = convert(missing, os.path.join(work, "x.png"))
    assert (result.returncode, result.stderr.decode()) == (
        1, "pcxconv: %s: cannot open: No such file or directory\n" % missing)


def test_a_dcx_to_one_tiff_through_the_systems_encoder_pages_as_their_pngs(samples, native, wine_pcxconv,
                                                                          convert, work, tiff_tools, pillow):
    # Wine's encoder writes every page uncompressed and its colour maps
    # as 256 x the colour: Pillow, which reads a map's high bytes, sees
    # the page's colours exactly.
    dcx = os.path.join(samples, "pages.dcx")
    target = os.path.join(work, "seiten-ü.tif")
    result = convert(dcx, target)
    assert result.returncode == 0 and not result.stderr, result.stderr.decode()
    assert len(tiff_directories(target)) == 3
    read = pillow_pages(target)
    for page in range(3):
        png = os.path.join(work, "seite-%d.png" % page)
        writer = [native] if native else wine_pcxconv
        assert run([*writer, "--page", str(page + 1), dcx, png]).returncode == 0, "no PNG of page %d" % (page + 1)
        compare(pillow_pages(png)[0], read[page], "page %d" % (page + 1))


PAGE_NAMES = [([], ["fax-%02d.png" % p for p in range(1, 13)]),
              (["--pages", "2,11-", "--name", "{stem}_{page:03}.{ext}"], ["fax_002.png", "fax_011.png", "fax_012.png"])]


@pytest.mark.parametrize("args,names", PAGE_NAMES, ids=["padded page names", "--pages and --name"])
def test_page_names_into_a_folder_made_with_its_parent(args, names, convert, work):
    fax = fax_dcx(work)
    folder = os.path.join(work, "neu-ü", "tiefer")
    result = convert(*args, "-o", folder, fax)
    assert result.returncode == 0 and not result.stderr, result.stderr.decode()
    listing_is(folder, names)


def test_info_json(unicode_input, convert):
    name, _ = unicode_input
    result = convert("--info", "--json", name)
    got = json.loads(result.stdout.decode())
    assert result.returncode == 0 and len(got) == 1 and got[0]["file"] == name and got[0]["dib"] == 24, \
        result.stdout.decode()


def test_a_read_only_output_is_refused_force_replaces_it(unicode_input, convert, work):
    name, peer = unicode_input
    target = os.path.join(work, "schreibgeschützt.png")
    with open(target, "wb") as f:
        f.write(b"keep")
    os.chmod(target, 0o444)
    result = convert(name, target)
    assert (result.returncode, result.stderr.decode()) == (1, "pcxconv: %s: Permission denied\n" % target)
    assert read_bytes(target) == b"keep"
    result = convert("--force", name, target)
    assert result.returncode == 0, "--force: %r" % result.stderr.decode()
    compare(peer, read_output(target), target)


USAGE_ERRORS = [(["{name}", ""], "an empty name is no file name"),
                (["-f", "bmp", "{name}", "{out}/x.png"], "-f bmp contradicts the name '{out}/x.png' (PNG)")]


@pytest.mark.parametrize("args,message", USAGE_ERRORS, ids=["an empty name", "a contradicting -f"])
def test_usage_errors(args, message, unicode_input, convert, work):
    names = dict(name=unicode_input[0], out=work)
    result = convert(*[a.format(**names) for a in args])
    assert (result.returncode, result.stderr.decode()) == (2, "pcxconv: %s\n%s" % (message.format(**names), USAGE))


def test_ctrl_c_ends_with_status_130_and_leaves_no_temporary_file(wine_pcxconv, work):
    # Wine turns SIGINT into the console's Ctrl-C event.
    slow = interrupt_page(work)
    folder = fresh(work, "windows-interrupted")
    process = subprocess.Popen([*wine_pcxconv, "-j", "2", "--png-level", "9", "-o", folder, slow],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    for _ in range(300):
        if any(n.endswith(".part") for n in os.listdir(folder)) or process.poll() is not None:
            break
        threading.Event().wait(0.1)
    process.send_signal(signal.SIGINT)
    process.communicate(timeout=60)
    assert process.returncode == 130
    assert [n for n in os.listdir(folder) if n.endswith(".part")] == []


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


@pytest.fixture(scope="module")
def patterns_folder(samples, module_work):
    """a.pcx and B.PCX, beside names *.pcx must not take: c.pcxx (which
    FindFirstFile's own matching takes through its 8.3 name), notes.txt, a
    folder d.pcx and a hidden file .e.pcx (Wine hides a name with a leading
    dot)."""
    folder = os.path.join(module_work, "muster")
    os.makedirs(os.path.join(folder, "d.pcx"))
    for sample, name in (("mono.pcx", "a.pcx"), ("planes4.pcx", "B.PCX"), ("truecolor.pcx", "c.pcxx"),
                         ("mono.pcx", "notes.txt"), ("mono.pcx", ".e.pcx")):
        shutil.copy(os.path.join(samples, sample), os.path.join(folder, name))
    return folder


# cmd.exe and PowerShell pass a wildcard as typed: pcxconv.exe expands it,
# case ignored, in order of name, the folder part kept as typed.
WILDCARDS = [(".", ["--info", "*.pcx"], ["a.pcx", "B.PCX"]),
             ("..", ["--info", "muster\\?.pcx"], ["muster\\a.pcx", "muster\\B.PCX"]),
             ("..", ["--info", "muster/*.PCX", "muster/c.*"], ["muster/a.pcx", "muster/B.PCX", "muster/c.pcxx"])]


@pytest.mark.parametrize("where,args,names", WILDCARDS, ids=["*", "? and a backslash", "two patterns"])
def test_wildcards_are_expanded_as_a_posix_shell_would(where, args, names, patterns_folder, convert):
    result = convert(*args, cwd=os.path.join(patterns_folder, where))
    assert result.returncode == 0, result.stderr.decode()
    assert [line.split(": ")[0] for line in result.stdout.decode().splitlines()] == names


def test_a_wildcard_converts_as_the_readme_shows_and_one_that_matches_nothing_is_named(patterns_folder,
                                                                                     convert, work):
    result = convert("-o", work, "*.pcx", cwd=patterns_folder)
    assert result.returncode == 0 and not result.stderr, result.stderr.decode()
    listing_is(work, ["B.png", "a.png"])
    result = convert("--info", "*.dcx", cwd=patterns_folder)
    assert (result.returncode, result.stderr.decode()) == (1, "pcxconv: *.dcx: cannot open: No such file or "
                                                              "directory\n")


NOT_A_TERMINAL = "pcxconv: image data is not written to a terminal; redirect standard output, or give --force\n"


@pytest.mark.parametrize("how", ["cmd.exe's > NUL", "/dev/null", "a console"])
def test_standard_output_on_nul_is_written_on_a_console_refused(how, windows_bin, wine_run, samples):
    exe, sample = os.path.join(windows_bin, "pcxconv.exe"), os.path.join(samples, "mono.pcx")
    master, slave = pty.openpty()
    try:
        if how == "cmd.exe's > NUL":
            command = "%s -f png %s - > NUL" % (windows_path(exe), windows_path(sample))
            assert " " not in windows_path(exe) + windows_path(sample), "cmd.exe would need quotes"
            result = subprocess.run([wine_run, "cmd", "/c", command], capture_output=True)
        else:
            stdout = subprocess.DEVNULL if how == "/dev/null" else slave
            result = subprocess.run([wine_run, exe, "-f", "png", sample, "-"], stdout=stdout,
                                    stderr=subprocess.PIPE)
    finally:
        os.close(slave)
        os.close(master)
    stderr = result.stderr.decode().replace("\r\n", "\n")
    if how == "a console":
        assert (result.returncode, stderr) == (2, NOT_A_TERMINAL + USAGE)
    else:
        assert (result.returncode, stderr) == (0, "")


def license_notice():
    with open(os.path.join(REPO, "LICENSE"), encoding="utf-8") as f:
        return re.search(r"^Copyright \(c\) \d{4} (.+)$", f.read(), re.M)


def manifest_settings(path):
    """The elements of the application manifest built into `path`, by local
    name: their text, or their attributes where they have no text."""
    with open(path, "rb") as f:
        data = f.read()
    start, end = data.find(b"<assembly "), data.find(b"</assembly>")
    assert 0 <= start < end, "no manifest in " + path
    root = ElementTree.fromstring(data[start:end + len(b"</assembly>")])
    return {element.tag.split("}")[-1]: (element.text or "").strip() or element.attrib for element in root.iter()}


def test_pcxconv_exe_names_its_maker_and_version_and_asks_for_utf8_and_long_paths(windows_bin, convert):
    exe = os.path.join(windows_bin, "pcxconv.exe")
    version = convert("-V").stdout.decode().split()[1]
    notice = license_notice()
    strings = version_strings(exe)
    assert {name: strings.get(name) for name in ("CompanyName", "LegalCopyright", "ProductName", "FileDescription",
                                                  "FileVersion", "OriginalFilename")} == {
        "CompanyName": notice.group(1), "LegalCopyright": notice.group(0), "ProductName": "Tessimar imaging toolkit",
        "FileDescription": "PCX and DCX converter (pcxconv)", "FileVersion": version,
        "OriginalFilename": "pcxconv.exe"}
    settings = manifest_settings(exe)
    assert settings["activeCodePage"] == "UTF-8" and settings["longPathAware"] == "true"
    assert settings["assemblyIdentity"]["version"] == version
    assert settings["requestedExecutionLevel"]["level"] == "asInvoker"


@pytest.mark.parametrize("filter_given", [False, True], ids=["tspcx.dll missing", "not a module"])
def test_version_without_the_filter_prints_pcxconvs_own_and_says_what_is_wrong(filter_given, windows_bin,
                                                                               wine_run, convert, work):
    own = convert("-V").stdout.decode().splitlines()[0]
    alone = os.path.join(work, "pcxconv.exe")
    shutil.copy(os.path.join(windows_bin, "pcxconv.exe"), alone)
    not_a_module = os.path.join(REPO, "README.md")
    result = run([wine_run, alone, *(["--filter", not_a_module] if filter_given else []), "-V"])
    expected = ("pcxconv: the PCX filter (README.md) cannot be loaded: %s: cannot load the filter (Windows error 193)"
                % not_a_module if filter_given else
                "pcxconv: the PCX filter (tspcx.dll) is missing: %s" % windows_path(os.path.join(work, "tspcx.dll")))
    assert (result.returncode, result.stdout.decode(), result.stderr.decode()) == (1, own + "\r\n", expected + "\r\n")


def test_the_install_tree_is_the_windows_archive(windows_bin, work):
    # scripts/package zips this tree: a README.txt at its top naming what is
    # there, pcxconv's manual as text and no share/man, documents in CR LF.
    build = os.path.dirname(windows_bin)
    if not os.path.exists(os.path.join(build, "cmake_install.cmake")):
        missing("no install script in %s, the folder above TSPCX_WINDOWS_BIN" % build)
    kit = os.path.join(work, "kit")
    result = run(["cmake", "--install", build, "--prefix", kit])
    assert result.returncode == 0, result.stderr.decode()
    files = {os.path.relpath(os.path.join(top, name), kit) for top, _, names in os.walk(kit) for name in names}
    assert not [name for name in files if name.startswith("share/man")]
    documents = ["README.txt", "bin/INSTALL-WIC.txt", "share/doc/tspcx/LICENSE", "share/doc/tspcx/README.md",
                 "share/doc/tspcx/docs/windows.md", "share/doc/tspcx/docs/pcxconv.txt",
                 "share/doc/tspcx/examples/host.c"]
    for name in documents:
        data = read_bytes(os.path.join(kit, name))
        assert data.count(b"\n") > 0 and data.count(b"\n") == data.count(b"\r\n"), name + " is not in CR LF"
    readme = read_bytes(os.path.join(kit, "README.txt")).decode()
    named = re.findall(r"\b((?:bin|include|lib|share)\\[\w\\.-]*)", readme)
    assert "share\\doc\\tspcx\\docs\\windows.md" in named and "regsvr32" in readme
    for name in named:
        assert os.path.exists(os.path.join(kit, name.replace("\\", "/"))), "README.txt names a missing " + name


def test_outputs_that_differ_only_in_case_are_one_file(samples, convert, work):
    # Windows compares names in any case, beyond ASCII too: Äpfel.png and
    # äpfel.png are one file, so two inputs that would write them are refused.
    for folder, name in (("eins", "Äpfel.pcx"), ("zwei", "äpfel.pcx")):
        os.makedirs(os.path.join(work, folder))
        shutil.copy(os.path.join(samples, "mono.pcx"), os.path.join(work, folder, name))
    result = convert("-o", "aus", "eins/Äpfel.pcx", "zwei/äpfel.pcx", cwd=work)
    assert (result.returncode, result.stderr.decode()) == (
        1, "pcxconv: aus/äpfel.png: would be written twice (from eins/Äpfel.pcx and zwei/äpfel.pcx)\n")
    assert not os.path.exists(os.path.join(work, "aus"))


def test_help_says_where_the_filter_is_loaded_from(convert):
    text = " ".join(convert("--help").stdout.decode().split())
    assert "--filter PATH the filter module to load (default: tspcx.dll beside pcxconv.exe)" in text


def test_a_tree_with_non_ascii_folders_mirrored_planned_then_converted(samples, convert, work):
    # -r finds the files by content (a DCX named .bin, not a text file named
    # .pcx) through the wide-character listing, in name order (UTF-8's);
    # --dry-run writes nothing, -v names what the run writes.
    tree = os.path.join(work, "bäume")
    os.makedirs(os.path.join(tree, "größe", "日本"))
    shutil.copy(os.path.join(samples, "mono.pcx"), os.path.join(tree, "größe", "scan.pcx"))
    shutil.copy(os.path.join(samples, "pages.dcx"), os.path.join(tree, "größe", "日本", "archiv.bin"))
    with open(os.path.join(tree, "notiz.pcx"), "wb") as f:
        f.write(b"text")
    planned = convert("-r", "--dry-run", "-f", "tif", "--pages", "3-,1", "bäume", "-o", "aus", cwd=work)
    assert (planned.returncode, planned.stderr.decode()) == (0, "")
    assert planned.stdout.decode().replace("\r\n", "\n") == (
        "bäume/größe/scan.pcx -> aus/größe/scan.tif\n"
        "bäume/größe/日本/archiv.bin pages 3, 1 of 3 -> aus/größe/日本/archiv.tif\n")
    assert not os.path.exists(os.path.join(work, "aus"))
    result = convert("-r", "-v", "-j", "1", "-f", "tif", "--pages", "3-,1", "--dpi", "204x196", "bäume", "-o", "aus",
                     cwd=work)
    assert (result.returncode, result.stderr.decode()) == (
        0, "pcxconv: wrote aus/größe/scan.tif\npcxconv: wrote aus/größe/日本/archiv.tif\n")
    directories = tiff_directories(os.path.join(work, "aus", "größe", "日本", "archiv.tif"))
    assert [d["Bits/Sample"] for d in directories] == ["1", "4"]
    assert {d["Resolution"] for d in directories} == {"204, 196 pixels/inch"}
