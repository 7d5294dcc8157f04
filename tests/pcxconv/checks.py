"""What pcxconv's end-to-end tests share: pictures as netpbm writes them,
the independent peers' readings of a file (netpbm's pcxtoppm, ImageMagick,
Pillow, libtiff's tiffinfo), pcxconv's output decoded and compared pixel for
pixel, files from the encoders, and pcxconv's usage text."""

from __future__ import annotations

import os
import re
import shutil
import subprocess

import pcxmake
from programs import SYSTEM_PYTHON

BLACK, WHITE = (0, 0, 0), (255, 255, 255)
USAGE = ("usage: pcxconv [options] INPUT [OUTPUT]\n"
         "       pcxconv [options] INPUT... [-o FOLDER | FOLDER/]\n"
         "       pcxconv --info [--json] INPUT...\n"
         "Try 'pcxconv --help' for more.\n")
# Root may write anywhere: the cases about permissions run as nobody.
AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []


# ---------------------------------------------------------------- images

class Image:
    """width x height RGB pixels, rows top-down, as 3 bytes a pixel."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, bytes(data)

    def pixels(self):
        d = self.data
        return [tuple(d[i:i + 3]) for i in range(0, len(d), 3)]


def image_of(width, height, pixels):
    return Image(width, height, bytes(c for p in pixels for c in p))


def write_ppm(path, width, height, colour):
    with open(path, "wb") as out:
        out.write(b"P6 %d %d 255\n" % (width, height))
        out.write(bytes(c for y in range(height) for x in range(width) for c in colour(x, y)))


def read_pnm(data):
    """PBM, PGM or PPM (binary, maxval 255) as an Image."""
    fields, pos = [], 2
    magic = data[:2]
    wanted = 2 if magic == b"P4" else 3
    while len(fields) < wanted:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(int(data[start:pos]))
    pos += 1
    width, height = fields[0], fields[1]
    raster = data[pos:]
    if magic == b"P6":
        return Image(width, height, raster[:3 * width * height])
    if magic == b"P5":
        return image_of(width, height, [(v, v, v) for v in raster[:width * height]])
    if magic == b"P4":
        row_bytes = (width + 7) // 8
        return image_of(width, height,
                        [BLACK if raster[y * row_bytes + x // 8] & (0x80 >> (x % 8)) else WHITE
                         for y in range(height) for x in range(width)])
    raise AssertionError("unexpected netpbm output %r" % magic)


def compare(expected, actual, what):
    assert (expected.width, expected.height) == (actual.width, actual.height), \
        "%s: size %dx%d, expected %dx%d" % (what, actual.width, actual.height, expected.width, expected.height)
    if expected.data == actual.data:
        return
    i = next(i for i in range(0, len(expected.data), 3) if expected.data[i:i + 3] != actual.data[i:i + 3])
    raise AssertionError("%s: pixel (%d, %d) is %s, expected %s" % (
        what, i // 3 % expected.width, i // 3 // expected.width,
        tuple(actual.data[i:i + 3]), tuple(expected.data[i:i + 3])))


def header_colour_map(path, offset=0):
    with open(path, "rb") as f:
        f.seek(offset)
        head = f.read(128)
    return [tuple(head[16 + 3 * i:19 + 3 * i]) for i in range(16)]


def indices(image, colour_map, count):
    """The peer's colours turned back into colour-map indices."""
    lookup = {}
    for i, colour in enumerate(colour_map[:count]):
        lookup.setdefault(colour, i)
    try:
        return [lookup[p] for p in image.pixels()]
    except KeyError as e:
        raise AssertionError("peer colour %s is not in the header colour map" % (e.args[0],))


def fresh(parent, name):
    """An empty folder `name` in `parent`."""
    path = os.path.join(parent, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def listing_is(folder, names):
    assert sorted(os.listdir(folder)) == sorted(names), \
        "%s holds %s, expected %s" % (folder, sorted(os.listdir(folder)), sorted(names))


def command_runner(command, crlf=False):
    """pcxconv as a function of its arguments (`command`: how it is run),
    giving its CompletedProcess; a Windows program's messages come with CR LF."""
    def convert(*args, prefix=(), stdin=None, cwd=None, env=None):
        result = subprocess.run([*prefix, *command, *args], input=stdin, cwd=cwd, env=env, capture_output=True)
        if crlf:
            result.stderr = result.stderr.replace(b"\r\n", b"\n")
        return result
    return convert


# ------------------------------------------------------------- the peers

def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, **kwargs)


def decode(command):
    result = run(command)
    assert result.returncode == 0, "%s failed: %s" % (" ".join(command), result.stderr.decode(errors="replace"))
    return read_pnm(result.stdout)


def peer_pcx(path):
    return decode(["pcxtoppm", path])


def peer_dcx_page(path, page, work):
    out = os.path.join(work, "peer-page.ppm")
    result = run(["convert", "%s[%d]" % (path, page), "ppm:" + out])
    assert result.returncode == 0, "convert failed on %s[%d]: %s" % (path, page, result.stderr.decode())
    return read_pnm(read_bytes(out))


def read_output(path):
    return decode(["pngtopnm" if path.endswith(".png") else "bmptopnm", path])


def same_pixels_as(expected):
    return lambda path: compare(expected, read_output(path), path)


def png_layout(path):
    """(bit depth, colour type) from the PNG's header chunk."""
    head = read_bytes(path)[:26]
    return head[24], head[25]


PILLOW_PAGES = """import sys
from PIL import Image
im = Image.open(sys.argv[1])
out = sys.stdout.buffer
for page in range(getattr(im, 'n_frames', 1)):
    im.seek(page)
    rgb = im.convert('RGB')
    out.write(b'P6 %d %d 255\\n' % rgb.size + rgb.tobytes())
"""


def pillow_pages(path):
    """Every page of an image as Pillow reads it, as RGB Images."""
    result = run([SYSTEM_PYTHON, "-c", PILLOW_PAGES, path])
    assert result.returncode == 0, "Pillow cannot read %s: %s" % (path, result.stderr.decode())
    data, pages = result.stdout, []
    while data:
        image = read_pnm(data)
        pages.append(image)
        header = data.index(b"\n") + 1
        data = data[header + 3 * image.width * image.height:]
    return pages


def magick_page(path, page):
    result = run(["convert", "%s[%d]" % (path, page), "-depth", "8", "ppm:-"])
    assert result.returncode == 0, "ImageMagick cannot read %s[%d]: %s" % (path, page, result.stderr.decode())
    return read_pnm(result.stdout)


def tiff_directories(path):
    """Per directory of the TIFF, tiffinfo's fields (name: value)."""
    result = run(["tiffinfo", path])
    assert result.returncode == 0, "tiffinfo cannot read %s: %s" % (path, result.stderr.decode())
    directories = []
    for line in result.stdout.decode().splitlines():
        if line.startswith("TIFF Directory"):
            directories.append({})
        elif ":" in line and directories:
            for part in re.split(r"  +", line.strip()):
                name, _, value = part.partition(":")
                directories[-1][name.strip()] = value.strip()
    assert run(["tiffdump", path]).returncode == 0, "tiffdump cannot read %s" % path
    return directories


# ---------------------------------------------------- files from encoders

def encode(command, output):
    with open(output, "wb") as out:
        result = subprocess.run(command, stdout=out, stderr=subprocess.PIPE)
    assert result.returncode == 0, "%s failed: %s" % (" ".join(command), result.stderr.decode())


def with_version(source, version, output):
    data = bytearray(read_bytes(source))
    data[1] = version
    with open(output, "wb") as out:
        out.write(data)


def truncated(source, keep, output):
    data = read_bytes(source)
    with open(output, "wb") as out:
        out.write(data[:keep] if keep >= 0 else data[:len(data) + keep])


def write_sources(work):
    """The pictures the encoders start from, 37 x 23 unless noted."""
    sixteen = [(20 + i * 14, 250 - i * 13, (60 + i * 37) % 256) for i in range(16)]
    pictures = {
        "two": (37, 23, lambda x, y: [(200, 0, 0), (250, 250, 0)][(x * y + x // 3) % 2]),
        "four": (37, 23, lambda x, y: sixteen[(x + y) % 4]),
        "four-w40": (40, 23, lambda x, y: sixteen[(x // 3 + y) % 4]),
        "eight": (37, 23, lambda x, y: sixteen[(x + 2 * y) % 8]),
        "sixteen": (37, 23, lambda x, y: sixteen[(x + 3 * y) % 16]),
        "many": (37, 23, lambda x, y: ((x + 37 * y) % 200, 100, 255 - (x + 37 * y) % 200)),
        "rgb": (37, 23, lambda x, y: (x * 7 % 256, y * 11 % 256, x * y % 256)),
    }
    paths = {}
    for name, (w, h, colour) in pictures.items():
        paths[name] = os.path.join(work, name + ".ppm")
        write_ppm(paths[name], w, h, colour)
    paths["big"] = os.path.join(work, "big.ppm")
    write_big_ppm(paths["big"], 2100, 1400)
    return paths


def write_big_ppm(path, width, height):
    """More than one band of 24-bit rows (8 MB), every row different."""
    ramp = bytes(x * 255 // (width - 1) for x in range(width))
    with open(path, "wb") as out:
        out.write(b"P6 %d %d 255\n" % (width, height))
        row = bytearray(3 * width)
        row[2::3] = ramp
        for y in range(height):
            row[0::3] = bytes([y & 255]) * width
            row[1::3] = bytes([(y >> 8) * 40]) * width
            out.write(row)


def write_magick_dcx(sources, work):
    """ImageMagick's DCX of three pages: 16 colours, 256 colours, 24-bit."""
    path = os.path.join(work, "magick.dcx")
    result = run(["convert", "(", sources["sixteen"], "-type", "palette", ")",
                  "(", sources["many"], "-type", "palette", ")", sources["rgb"], path])
    assert result.returncode == 0, "convert failed: %s" % result.stderr.decode()
    return path


def write_dcx(path, pages):
    """A DCX container of the given pages' bytes, as its writers make it."""
    with open(path, "wb") as out:
        out.write(pcxmake.make_dcx(pages, slots=pcxmake.DCX_SLOTS))


def fax_dcx(work):
    """Twelve 1-bit pages, so that page numbers take two digits."""
    page_files = []
    for i in range(12):
        ppm = os.path.join(work, "fax-%d.ppm" % i)
        write_ppm(ppm, 40 + i, 30, lambda x, y, i=i: BLACK if (x * (i + 1) + y) % 7 < 3 else WHITE)
        pcx = os.path.join(work, "fax-%d.pcx" % i)
        encode(["ppmtopcx", ppm], pcx)
        page_files.append(read_bytes(pcx))
    fax = os.path.join(work, "fax.dcx")
    write_dcx(fax, page_files)
    return fax


def interrupt_page(work):
    """A DCX of two pages that take three seconds or more each to PNG at level
    9 on one thread: random bytes of two values, which deflate searches hard.
    The interrupt must land well before the run ends, also on a loaded machine."""
    path = os.path.join(work, "slow.dcx")
    width = height = 900
    raster = os.urandom(3 * width * height).translate(bytes(i & 1 for i in range(256)))
    page = pcxmake.header(width, height, 8, 3, 5, width) + raster
    write_dcx(path, [page, page])
    return path


# --------------------------------------------------------- converted files

def check_converted(convert, path, expected, bits, what, output_dir, stem="page"):
    """Both formats decode to `expected`; the PNG keeps the DIB's layout."""
    for extension in (".png", ".bmp"):
        out = os.path.join(output_dir, stem + extension)
        result = convert(path, out)
        assert result.returncode == 0 and not result.stderr, \
            "%s: exit %d, %s" % (what, result.returncode, result.stderr.decode())
        compare(expected, read_output(out), "%s (%s)" % (what, extension))
    layout = png_layout(os.path.join(output_dir, stem + ".png"))
    wanted = (8, 2) if bits == 24 else (bits, 3)
    assert layout == wanted, "%s: PNG bit depth and colour type %s, expected %s" % (what, layout, wanted)
