"""pcxconv and the files around it: inputs never replaced, outputs that are
links, folders, devices, FIFOs or not the user's to write, standard input and
output, and shell pipelines. Each case runs in a folder of known files; only
the files it may write change, everything else stays byte for byte, with its
kind and permission bits."""

from __future__ import annotations

import os
import shutil
import stat
import threading

import pytest

from checks import (AS_NOBODY, USAGE, compare, encode, peer_pcx, read_bytes, read_output, read_pnm, run,
                    listing_is)

pytestmark = pytest.mark.usefixtures("netpbm", "imagemagick")


class Inputs:
    """The PCX every case converts (its bytes and the peer's reading) and the DCX."""

    def __init__(self, rgb, dcx):
        self.rgb, self.dcx = rgb, dcx
        self.data = read_bytes(rgb)
        self.peer = peer_pcx(rgb)


@pytest.fixture(scope="module")
def inputs(sources, magick_dcx, module_work):
    rgb = os.path.join(module_work, "safety-rgb.pcx")
    encode(["ppmtopcx", sources["rgb"]], rgb)
    return Inputs(rgb, magick_dcx)


def lay_out(folder, inputs):
    """The files every case starts from."""
    for name in ("a.pcx", "b.pcx", "x.img"):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(inputs.data)
    shutil.copy(inputs.dcx, os.path.join(folder, "p.dcx"))
    os.makedirs(os.path.join(folder, "sub"))
    os.makedirs(os.path.join(folder, "other"))
    shutil.copy(inputs.rgb, os.path.join(folder, "other", "a.pcx"))


def snapshot(folder):
    """Every name in the folder with its kind, bytes and permission bits."""
    state = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        info = os.lstat(path)
        if stat.S_ISLNK(info.st_mode):
            state[name] = ("link", os.readlink(path))
        elif stat.S_ISFIFO(info.st_mode):
            state[name] = ("fifo",)
        elif stat.S_ISDIR(info.st_mode):
            state[name] = ("folder",)
        else:
            state[name] = ("file", read_bytes(path), stat.S_IMODE(info.st_mode))
    return state


# What a case checks: of a written file (inputs, path), of standard output
# (inputs, bytes), of the folder after (inputs, folder).

def same_pixels(inputs, path):
    compare(inputs.peer, read_output(path), path)


def pixels_at(name):
    return lambda inputs, folder: same_pixels(inputs, os.path.join(folder, name))


def mode_is(mode):
    def check(inputs, path):
        assert stat.S_IMODE(os.stat(path).st_mode) == mode, "%s has mode %o, expected %o" % (
            path, stat.S_IMODE(os.stat(path).st_mode), mode)
        same_pixels(inputs, path)
    return check


def same_pnm(inputs, path):
    compare(inputs.peer, read_pnm(read_bytes(path)), path)


def decodes(tool):
    def check(inputs, data):
        result = run([tool], input=data)
        assert result.returncode == 0, "%s cannot read the output: %s" % (tool, result.stderr.decode())
        compare(inputs.peer, read_pnm(result.stdout), "standard output")
    return check


def still_a_device(_inputs, _folder):
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode), "/dev/null is no longer a device"


def existing(name, content=b"keep", mode=0o644):
    def setup(folder):
        os.chmod(folder, 0o777)  # anyone may write here: the cases as nobody too
        os.chmod(os.path.join(folder, "sub"), 0o777)
        path = os.path.join(folder, name)
        with open(path, "wb") as out:
            out.write(content)
        os.chmod(path, mode)
    return setup


def link(target, name):
    return lambda folder: os.symlink(target, os.path.join(folder, name))


INPUT = object()  # standard input: the PCX's bytes


class Case:
    """One command: its exit status, its exact stderr, and the folder after it.

    `changed` names the files the command may write (each checked by a
    function of its path, if one is given); every other name must stay as it
    was, byte for byte, with its kind and permission bits."""

    def __init__(self, what, args, code, stderr, changed=None, stdin=None, stdout=None, setup=None,
                 after=None, prefix=()):
        self.what, self.args, self.code, self.stderr = what, args, code, stderr
        self.changed = changed or {}
        self.stdin, self.stdout, self.setup, self.after = stdin, stdout, setup, after
        self.prefix = prefix


CASES = [
    Case("two PCX names with -f: both are inputs, neither is replaced",
         ["-f", "png", "a.pcx", "b.pcx"], 0, "", {"a.png": same_pixels, "b.png": same_pixels}),
    Case("an input named as its own output with -f",
         ["-f", "bmp", "x.img", "x.img"], 1, "pcxconv: x.img: is the input x.img; it is not replaced\n"),
    Case("an output that links to an input",
         ["-f", "bmp", "a.pcx", "link.bmp"], 1, "pcxconv: link.bmp: is the input a.pcx; it is not replaced\n",
         setup=link("a.pcx", "link.bmp")),
    Case("an output that is a hard link of an input",
         ["a.pcx", "hard.png"], 1, "pcxconv: hard.png: is the input a.pcx; it is not replaced\n",
         setup=lambda d: os.link(os.path.join(d, "a.pcx"), os.path.join(d, "hard.png"))),
    Case("the same file twice is converted once",
         ["-f", "png", "a.pcx", "a.pcx"], 0, "pcxconv: a.pcx: is the same file as a.pcx; converted once\n",
         {"a.png": same_pixels}),
    Case("two inputs that would give one output",
         ["a.pcx", "other/a.pcx", "sub/"], 1,
         "pcxconv: sub/a.png: would be written twice (from a.pcx and other/a.pcx)\n"),
    Case("two inputs whose outputs are one file under two spellings",
         ["b.pcx", "./b.PCX"], 1, "pcxconv: ./b.png: would be written twice (from b.pcx and ./b.PCX)\n",
         setup=lambda d: shutil.copy(os.path.join(d, "a.pcx"), os.path.join(d, "b.PCX"))),
    Case("--no-clobber keeps an existing output", ["-n", "a.pcx", "b.pcx"], 0,
         "pcxconv: a.png: exists; kept (--no-clobber)\n", {"b.png": same_pixels}, setup=existing("a.png")),
    Case("a replaced output keeps its permission bits", ["a.pcx"], 0, "",
         {"a.png": mode_is(0o640)}, setup=existing("a.png", mode=0o640)),
    Case("an output name that is a folder", ["-f", "png", "a.pcx", "sub/"], 1, "pcxconv: sub/a.png: is a folder\n",
         setup=lambda d: os.makedirs(os.path.join(d, "sub", "a.png"))),
    Case("a folder as input", ["sub"], 1, "pcxconv: sub: is a folder\n"),
    Case("-o makes a missing folder and its parents", ["-o", "new/deeper", "a.pcx"], 0, "",
         {"new": None}, after=pixels_at("new/deeper/a.png")),
    Case("-o names a file", ["-o", "x.img", "a.pcx"], 1, "pcxconv: x.img: is not a folder\n"),
    Case("--page N -o DIR numbers the page, so pages taken one by one do not replace each other",
         ["--page", "2", "-o", "sub", "p.dcx"], 0, "",
         after=lambda _inputs, folder: listing_is(os.path.join(folder, "sub"), ["p-2.png"])),
    Case("a DCX to standard output needs --page", ["-f", "png", "p.dcx", "-"], 1,
         "pcxconv: p.dcx: has 3 pages; give --page to write one to standard output\n"),
    Case("standard input needs an output name", ["-"], 2,
         "pcxconv: standard input has no name to name the output after; give OUTPUT (- for standard output)\n"
         + USAGE, stdin=INPUT),
    Case("an empty output name", ["a.pcx", ""], 2, "pcxconv: an empty name is no file name\n" + USAGE),
    Case("an empty input name", [""], 2, "pcxconv: an empty name is no file name\n" + USAGE),
    Case("-o with an empty name", ["-o", "", "a.pcx"], 2,
         "pcxconv: --output needs a folder, not an empty name\n" + USAGE),
    Case("-f PNG in capitals, as .PNG is", ["-f", "PNG", "a.pcx", "b.pcx"], 0, "",
         {"a.png": same_pixels, "b.png": same_pixels}),
    Case("-f bmp and a name .png contradict each other", ["-f", "bmp", "a.pcx", "x.png"], 2,
         "pcxconv: -f bmp contradicts the name 'x.png' (PNG)\n" + USAGE),
    Case("-f pnm and a name .pgm: the name's type", ["-f", "pnm", "a.pcx", "x.ppm"], 0, "",
         {"x.ppm": same_pnm}),
    Case("an output the user may not write (mode 444) is refused, as cp does",
         ["a.pcx", "ro.png"], 1, "pcxconv: ro.png: Permission denied\n",
         setup=existing("ro.png", mode=0o444), prefix=AS_NOBODY),
    Case("an output owned by another user, in a folder anyone may write, is refused",
         ["a.pcx", "theirs.png"], 1, "pcxconv: theirs.png: Permission denied\n",
         setup=existing("theirs.png", mode=0o644), prefix=AS_NOBODY),
    Case("--force replaces an output the user may not write", ["--force", "a.pcx", "ro.png"], 0, "",
         {"ro.png": mode_is(0o444)}, setup=existing("ro.png", mode=0o444), prefix=AS_NOBODY),
    Case("the others go on beside an output the user may not write", ["a.pcx", "b.pcx", "sub/"], 1,
         "pcxconv: sub/a.png: Permission denied\npcxconv: 1 of 2 conversions failed\n",
         setup=existing("sub/a.png", mode=0o444), prefix=AS_NOBODY, after=pixels_at("sub/b.png")),
    Case("an output that is a symbolic link is written through: the target changes, the link stays",
         ["a.pcx", "link.png"], 0, "", {"target.png": same_pixels},
         setup=lambda d: (existing("target.png")(d), os.symlink("target.png", os.path.join(d, "link.png")))),
    Case("a link to a link in another folder is written through to the last target",
         ["a.pcx", "link.png"], 0, "", after=pixels_at("other/t.png"),
         setup=lambda d: (existing("other/t.png")(d), os.symlink("t.png", os.path.join(d, "other", "l2.png")),
                          os.symlink("other/l2.png", os.path.join(d, "link.png")))),
    Case("a symbolic link to a missing file is not written through", ["a.pcx", "dangling.png"], 1,
         "pcxconv: dangling.png: is a symbolic link to a missing file; not written through\n",
         setup=link("missing.png", "dangling.png")),
    Case("-q silences the notes of --no-clobber", ["-q", "-n", "a.pcx", "b.pcx"], 0, "",
         {"b.png": same_pixels}, setup=existing("a.png")),
    Case("PNG to standard output", ["-f", "png", "a.pcx", "-"], 0, "", stdout=decodes("pngtopnm")),
    Case("BMP to standard output (spooled, the writer seeks)", ["-qf", "bmp", "a.pcx", "-"], 0, "",
         stdout=decodes("bmptopnm")),
    Case("standard input to standard output", ["-f", "pnm", "-", "-"], 0, "", stdin=INPUT,
         stdout=decodes("pamtopnm")),
    Case("standard input to standard output as PNG", ["-f", "png", "-", "-"], 0, "", stdin=INPUT,
         stdout=decodes("pngtopnm")),
    # What /dev/stdout is, inside the test's folder: were it renamed over,
    # the link would be gone.
    Case("an output name that links to standard output is written through; the link stays",
         ["-f", "bmp", "a.pcx", "out.bmp"], 0, "", stdout=decodes("bmptopnm"),
         setup=link("/proc/self/fd/1", "out.bmp")),
    Case("/dev/stdin from a pipe", ["-f", "bmp", "/dev/stdin", "in.bmp"], 0, "",
         {"in.bmp": same_pixels}, stdin=INPUT),
    Case("a device stays a device", ["-f", "bmp", "a.pcx", "/dev/null"], 0, "", after=still_a_device),
    Case("several inputs and a file name last", ["a.pcx", "b.pcx", "c.png"], 2,
         "pcxconv: several inputs write into a folder (-o FOLDER, or FOLDER/ last), not 'c.png'\n" + USAGE),
    # pcxconv never writes a .pcx or .dcx name, however the name is made.
    Case("--name that names an existing .PCX: refused, the file kept", ["--name", "b.PCX", "a.pcx"], 1,
         "pcxconv: b.PCX: is a .pcx or .dcx name, which pcxconv never writes\n",
         setup=lambda d: shutil.copy(os.path.join(d, "a.pcx"), os.path.join(d, "b.PCX"))),
    Case("--name that makes a .dcx name from {stem}", ["--name", "{stem}.dcx", "a.pcx", "sub/"], 1,
         "pcxconv: sub/a.dcx: is a .pcx or .dcx name, which pcxconv never writes\n"),
    Case("an output that links to a .pcx file that is no input", ["b.pcx", "out.png"], 1,
         "pcxconv: out.png: is a link to a .pcx or .dcx file, which pcxconv never writes\n",
         setup=link("other/a.pcx", "out.png")),
    # As cp: a last name that is not there is no folder to guess at.
    Case("a missing last name after two inputs", ["a.pcx", "b.pcx", "newdir"], 2,
         "pcxconv: target 'newdir' is not a folder\n" + USAGE),
    Case("a missing last name with its / is a folder to make", ["a.pcx", "b.pcx", "newdir/"], 0, "",
         {"newdir": None}, after=pixels_at("newdir/b.png")),
    Case("three names that all exist are three inputs", ["a.pcx", "b.pcx", "x.img"], 0, "",
         {"a.png": same_pixels, "b.png": same_pixels, "x.png": same_pixels}),
    Case("a symbolic link in a loop is not written through", ["a.pcx", "loop.png"], 1,
         "pcxconv: loop.png: is a loop of symbolic links; not written through\n",
         setup=link("loop.png", "loop.png")),
]


@pytest.mark.parametrize("case", CASES, ids=[case.what for case in CASES])
def test_case(case, inputs, convert, work):
    folder = os.path.join(work, "safety")
    os.makedirs(folder)
    lay_out(folder, inputs)
    if case.setup:
        case.setup(folder)
    before = snapshot(folder)
    result = convert(*case.args, stdin=inputs.data if case.stdin is INPUT else case.stdin, cwd=folder,
                     prefix=case.prefix)
    stderr = result.stderr.decode(errors="replace")
    assert (result.returncode, stderr) == (case.code, case.stderr)
    after = snapshot(folder)
    for name in sorted(set(before) | set(after)):
        if name in case.changed:
            assert name in after, "%s was not written" % name
            test = case.changed[name]
            if test is not None:
                test(inputs, os.path.join(folder, name))
        else:
            assert before.get(name) == after.get(name), "%s: %s, was %s" % (
                name, after.get(name, ("gone",))[:1], before.get(name, ("absent",))[:1])
    if case.stdout is not None:
        case.stdout(inputs, result.stdout)
    if case.after is not None:
        case.after(inputs, folder)


def test_an_output_that_is_a_fifo_is_written_in_place(inputs, convert, work):
    """The reader gets a BMP."""
    path = os.path.join(work, "out.bmp")
    os.mkfifo(path)
    got = []
    reader = threading.Thread(target=lambda: got.append(read_bytes(path)))
    reader.start()
    result = convert("-f", "bmp", inputs.rgb, path)
    reader.join(30)
    assert result.returncode == 0 and not result.stderr, result.stderr.decode()
    assert stat.S_ISFIFO(os.lstat(path).st_mode) and os.listdir(work) == ["out.bmp"], \
        "the FIFO was replaced: %s" % os.listdir(work)
    decodes("bmptopnm")(inputs, got[0])


SHELL_LINES = [('cat "$1" | "$2" -f png - - > "$3"', True), ('cat "$1" | "$2" -f pnm - - | pnmfile', False)]


@pytest.mark.parametrize("line,to_file", SHELL_LINES, ids=["-f png - - > y.png", "-f pnm - - | pnmfile"])
def test_shell_pipelines(line, to_file, inputs, pcxconv, work):
    # As typed at a shell: cat x.pcx | pcxconv -f png - - > y.png, and
    # cat x.pcx | pcxconv -f pnm - - | pnmfile.
    png = os.path.join(work, "y.png")
    result = run(["bash", "-o", "pipefail", "-c", line, "bash", inputs.rgb, pcxconv, *([png] if to_file else [])])
    assert result.returncode == 0, "%s: %r" % (line, result.stderr.decode())
    if to_file:
        compare(inputs.peer, read_output(png), line)
    else:
        assert ("PPM raw, %d by %d" % (inputs.peer.width, inputs.peer.height)) in result.stdout.decode()
