"""The Windows build's pcxconv.exe under Wine: Unicode names, PNG and TIFF
through the system's encoders, pipes, page names, read-only outputs and
Ctrl-C, against the same peers and, where it is built, the native build's
pixels."""

from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import threading

import pytest

from checks import (USAGE, command_runner, compare, fax_dcx, fresh, interrupt_page, listing_is, peer_dcx_page,
                    peer_pcx, pillow_pages, read_bytes, read_output, read_pnm, run, tiff_directories)
from programs import native_pcxconv_if_built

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
