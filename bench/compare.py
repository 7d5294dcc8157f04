#!/usr/bin/env python3
"""End-to-end comparison: PCX and DCX files converted by pcxconv and by the
tools a user would pick instead (ImageMagick convert, netpbm pcxtoppm,
Pillow), side by side in one run: seconds (the minimum of several runs),
peak resident size and, for PNG, the bytes written.

    bench/compare.py [--build DIR] [--runs N] [--peer-runs N] [--content realistic|synthetic]
                     [--only NAME...] [--before REV | --before-binary PCXCONV] [--no-build]
                     [--memory] [--reuse]
                     [--content python|loader|tiff]

Realistic content (the default) is made once from photographs that Debian's
mate-backgrounds package ships (installed on first use), into
DIR/compare-cache/realistic/: an 8000 x 6000 mosaic of four photographs with
sensor grain, written by the peers' own PCX writers as 24-bit and as 256
colours with and without dithering (Pillow), reduced to 16 colours (Pillow) in four
planes (netpbm's ppmtopcx); a 10-page 1-bit DCX of rendered and
scanned text pages (Pillow's PCX writer, in a DCX directory); an 8-page 1-bit
DCX of halftoned A4 pages at 300 dpi, crops of the mosaic halftoned as
scanners and fax machines do photographs (Floyd-Steinberg error diffusion)
and as newspapers print them (a clustered-dot screen at 45 degrees, about 70
lines an inch), each alone on a page and between bands of text; a 6-page
1-bit DCX of typed pages (text rendered and never scanned: at 300 dpi, at a
fax's 204 x 98 dpi, and typed small and enlarged 4 x by repeating pixels);
and a batch of a few hundred small files of every layout cut from the same
pictures. After the tables, pcxconv's seconds as a share of the fastest
peer's, and its raw output against the in-memory limit of the same file
(bench/limit_file: the filter's kernels over the file in memory).

Every large file goes to BMP (netpbm: PPM), to PNG at zlib level 6 for every
tool (ImageMagick -quality 65: level 6, adaptive filters), and to PNG at each
tool's default. The batch goes to PNG: pcxconv in one process over all files
(-j, one job per core), and one process per file; Pillow and ImageMagick
(mogrify) in one process; netpbm one process per file. pcxconv "before" is
built from REV (default: main) beside the current tree.

Every run measures every tool side by side, the only fair comparison on a
shared machine. The figures of the peers and of pcxconv "before" are also
kept in DIR/compare-cache/measured.json (by tool, input file and settings);
while working on pcxconv, --reuse takes them from there and measures only
the current pcxconv (not for published figures: the load may have changed).
--peer-runs sets their runs (default: --runs).

Run it pinned to the CPUs it may use (taskset -c ...); the first line
reports them, and pcxconv's default thread and job counts follow them.

--content python reads the large realistic files into NumPy arrays in one
process per run: the tspcx package's to_numpy() of every page against
Pillow's numpy.asarray(Image.open(...)) (every frame of a DCX), seconds
(the minimum of --runs), peak resident size, and whether the arrays agree.

--content synthetic runs the generated runs-and-noise pages of every layout
(N x N, --size) to BMP instead. --memory converts a 20000 x 20000 24-bit
page to PNG and reports pcxconv's peak resident size.

--content tiff is the fax archive: a 100-page 1-bit DCX of A4 pages at
300 dpi (20 distinct pages, sixteen text scans and one halftoned page of each
kind above, repeated in order to 100 pages, each copy stored again in the
file) converted to one multi-page TIFF in CCITT Group 4 by pcxconv,
ImageMagick (convert -compress Group4) and Pillow (save_all, group4); pcxconv
"before" wrote no TIFF. Seconds, peak resident size, TIFF bytes, and per
TIFF its page count, how many pages are Group 4 (tiffinfo) and how many
have the DCX's pixels (read back by Pillow), or their inverse.

--content loader opens the 24-bit photograph and a 1-bit A4 page (the text
DCX's first page) through the gdk-pixbuf loader, in the real gdk-pixbuf
(python3-gi's Pixbuf.new_from_file, timed inside the process), side by side
with pcxconv converting the same page to PNM (PPM, PBM): the loader adds
the expansion to 3 bytes a pixel, and should add nothing else; a 6000 x
4000 24-bit page (pcxgen's photo) as well. Then gdk-pixbuf-thumbnailer -s
128 on a 25000 x 25000 1-bit page (four A4 text scans on white) and
Pixbuf.get_file_info of the 6000 x 4000 file: seconds and peak RSS, each
with the loader now and the loader before (TSPCX_LOADER_BEFORE, else the
one of --before, built beside its pcxconv).
"""

import argparse
import glob
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SYSTEM_PYTHON = "/usr/bin/python3"  # the interpreter Debian's python3-pil belongs to
# ImageMagick's own convert, timed without any wrapper earlier on the PATH.
MAGICK = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
PHOTOS = "/usr/share/backgrounds/mate/nature"
MOSAIC = ["Wood.jpg", "LadyBird.jpg", "TwoWings.jpg", "Garden.jpg"]
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
WIDTH, HEIGHT = 8000, 6000
BATCH_FILES = 300
LEVEL = 6  # the zlib level every tool gets for the equal-settings PNG runs
# ImageMagick refuses an 8000 x 8000 image under Debian's default policy (and
# -limit cannot raise it): a policy of its own in a temporary configure path.
MAGICK_POLICY = """<policymap>
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="32GiB"/>
  <policy domain="resource" name="area" value="16GP"/>
  <policy domain="resource" name="disk" value="64GiB"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
</policymap>
"""
# Pillow, converting every page of every file named after the output folder.
PILLOW_SCRIPT = """import os, sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
kind, level, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
for path in sys.argv[4:]:
    stem = os.path.splitext(os.path.basename(path))[0]
    im = Image.open(path)
    for page in range(getattr(im, 'n_frames', 1)):
        im.seek(page)
        name = os.path.join(out, '%s-%d.%s' % (stem, page + 1, kind))
        if kind == 'png' and level >= 0:
            im.save(name, 'PNG', compress_level=level)
        elif kind == 'ppm':  # netpbm's formats: bilevel as PBM, colours as PPM
            (im if im.mode in ('1', 'L', 'RGB') else im.convert('RGB')).save(name, 'PPM')
        else:
            im.save(name, kind.upper())
"""

# The Python package's to_numpy() or Pillow's asarray over every page of a
# file, in a process of its own: the fastest of the runs and the peak size;
# with "check", whether both give the same arrays.
PYTHON_READ = """import resource, sys, time
import numpy as np
tool, path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
def with_tspcx():
    import tspcx
    with tspcx.open(path) as image:
        return [page.to_numpy() for page in image]
def with_pillow():
    from PIL import Image
    Image.MAX_IMAGE_PIXELS = None
    with Image.open(path) as im:
        arrays = []
        for frame in range(getattr(im, 'n_frames', 1)):
            im.seek(frame)
            arrays.append(np.asarray(im))
        return arrays
if tool == 'check':
    ours, theirs = with_tspcx(), with_pillow()
    print(all(np.array_equal(a, b.astype(np.uint8)) for a, b in zip(ours, theirs))
          and len(ours) == len(theirs))
    sys.exit(0)
read = with_tspcx if tool == 'tspcx' else with_pillow
best = float('inf')
for _ in range(runs):
    start = time.perf_counter()
    arrays = read()
    best = min(best, time.perf_counter() - start)
    del arrays
print(best, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
"""

# Pillow: every frame of a DCX into one TIFF in Group 4.
PILLOW_TIFF = """import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2], save_all=True, compression='group4')
"""

# How many pages of a TIFF have the pixels of the same page of a DCX, and
# how many have them inverted.
SAME_PAGES = """import sys
from PIL import Image, ImageChops, ImageSequence
tiff, dcx = Image.open(sys.argv[1]), Image.open(sys.argv[2])
same = inverted = 0
for ours, theirs in zip(ImageSequence.Iterator(tiff), ImageSequence.Iterator(dcx)):
    ours, theirs = ours.convert('1').tobytes(), theirs.convert('1')
    same += ours == theirs.tobytes()
    inverted += ours == ImageChops.invert(theirs).tobytes()
print(same, inverted)
"""

# ---------------------------------------------------------------- building


def run(cmd, **kwargs):
    return subprocess.run(cmd, check=True, **kwargs)


def build_tree(source, build_dir, targets):
    run(["cmake", "-S", source, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
         "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG", "-DTSPCX_BUILD_BENCH=ON",
         "-DTSPCX_BUILD_TESTS=OFF", "-DTSPCX_BUILD_TOOLS=ON"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build_dir, "-j", "6", "--target"] + targets, stdout=subprocess.DEVNULL)


def build_before(build_dir, rev):
    """pcxconv as of `rev`, from `git archive` into DIR/before/."""
    before = os.path.join(build_dir, "before")
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", rev], check=True,
                            capture_output=True, text=True).stdout.strip()
    stamp = os.path.join(before, "commit")
    if not (os.path.exists(stamp) and open(stamp).read() == commit):
        shutil.rmtree(before, ignore_errors=True)
        os.makedirs(os.path.join(before, "src"))
        archive = subprocess.run(["git", "-C", ROOT, "archive", commit], check=True,
                                 capture_output=True).stdout
        run(["tar", "-x", "-C", os.path.join(before, "src")], input=archive)
        build_tree(os.path.join(before, "src"), os.path.join(before, "build"), ["pcxconv", "tspcx"])
        with open(stamp, "w") as f:
            f.write(commit)
    return os.path.join(before, "build", "bin", "pcxconv"), commit[:7]


# ---------------------------------------------------------------- content


def cached(path, make):
    if not os.path.exists(path):
        print(f"making {path}", file=sys.stderr)
        make(path + ".part")
        os.replace(path + ".part", path)
    return path


def pillow(script, *args):
    run([SYSTEM_PYTHON, "-c", script] + [str(a) for a in args])


def make_photo(path):
    """Four photographs in a 2 x 2 mosaic, scaled to the page, with grain."""
    parts = [os.path.join(PHOTOS, name) for name in MOSAIC]
    run(["convert", "(", parts[0], parts[1], "+append", ")", "(", parts[2], parts[3], "+append", ")",
         "-append", "-resize", f"{WIDTH}x{HEIGHT}!", "-attenuate", "0.25", "+noise", "Gaussian",
         "-depth", "8", "ppm:" + path])


PILLOW_PCX = """import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
im = Image.open(sys.argv[1]).convert('RGB')
kind = sys.argv[3]
if kind == 'rgb':
    out = im
else:
    palette = im.quantize(256, dither=Image.Dither.NONE)
    out = palette if kind == 'palette' else im.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG)
out.save(sys.argv[2], 'PCX')
"""


SIXTEEN = """import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
Image.open(sys.argv[1]).quantize(16, dither=Image.Dither.NONE).convert('RGB').save(sys.argv[2], 'PPM')
"""


def make_sixteen(photo, path):
    """16 colours chosen by Pillow (netpbm's pnmquant takes minutes on a page
    this size), written in four planes by ppmtopcx."""
    ppm = path + ".ppm"
    pillow(SIXTEEN, photo, ppm)
    with open(path, "wb") as out:
        run(["ppmtopcx", "-planes", "4", ppm], stdout=out, stderr=subprocess.DEVNULL)
    os.remove(ppm)


# 1-bit A4 pages at 300 dpi, one PCX file each (Pillow's writer), of the kinds
# named: text scans, and photographs halftoned to 1 bit as scanners and fax
# machines do them (error diffusion, or a newspaper's screen of dots), alone
# on the page or between bands of text.
PAGES_SCRIPT = """import random, sys
import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont
Image.MAX_IMAGE_PIXELS = None
font_path, photo_path, out, kinds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
PAGE = (2480, 3508)
font = ImageFont.truetype(font_path, 34)
words = ('the of and to in is that for it as was with be by on not he this are or his from '
         'at which but have an they you were her all she there would their we him been has '
         'when who will more no if out so said what up its about into than them can only other '
         'filter image page colour header plane row run length decoder host stream table').split()
text_rng = random.Random(7)    # the text pages' words, page after page
picture_rng = random.Random(13)  # the pictures' crops and the mixed pages' layout
photo = Image.open(photo_path).convert('L') if any(k not in ('text', 'typed', 'fax', 'scaled') for k in kinds) else None

def write_lines(draw, rng, top, bottom):
    y = top
    while y < bottom:
        x = 200
        while True:
            word = rng.choice(words)
            w = draw.textlength(word + ' ', font=font)
            if x + w > 2280:
                break
            draw.text((x, y), word, font=font, fill=0)
            x += w
        y += 52 if rng.random() > 0.1 else 104

def scanned(im):
    # Blur and sensor noise, then the scanner's fixed threshold.
    im = im.filter(ImageFilter.GaussianBlur(0.9))
    noise = Image.effect_noise(im.size, 40)
    return Image.blend(im, noise, 0.25).point(lambda v: 255 if v > 150 else 0).convert('1', dither=Image.Dither.NONE)

def text_page():
    im = Image.new('L', PAGE, 255)
    write_lines(ImageDraw.Draw(im), text_rng, 220, 3300)
    return scanned(im)

def typed(im):
    # Rendered, not scanned: the font's edges to a threshold, no noise.
    return im.point(lambda v: 255 if v > 128 else 0).convert('1', dither=Image.Dither.NONE)

def typed_page():
    im = Image.new('L', PAGE, 255)
    write_lines(ImageDraw.Draw(im), text_rng, 220, 3300)
    return typed(im)

def fax_page():
    # A fax at its standard resolution (204 x 98 dpi): 1728 pixels across,
    # the rows drawn at half height.
    im = Image.new('L', PAGE, 255)
    write_lines(ImageDraw.Draw(im), text_rng, 220, 3300)
    return typed(im.resize((1728, 1143), Image.Resampling.BOX))

def scaled_page():
    # A small page (a quarter of A4's width) typed, then scaled 4 x by
    # repeating pixels, as a viewer or a fax's fine mode enlarges it.
    im = Image.new('L', PAGE, 255)
    write_lines(ImageDraw.Draw(im), text_rng, 220, 3300)
    small = typed(im.resize((PAGE[0] // 4, PAGE[1] // 4), Image.Resampling.BOX))
    return small.resize((PAGE[0] // 4 * 4, PAGE[1] // 4 * 4), Image.Resampling.NEAREST)

def picture(size):
    # A crop of the mosaic at a random scale, to `size`.
    scale = picture_rng.uniform(0.8, 1.6)
    w, h = min(int(size[0] * scale), photo.width), min(int(size[1] * scale), photo.height)
    x, y = picture_rng.randrange(0, photo.width - w + 1), picture_rng.randrange(0, photo.height - h + 1)
    return photo.crop((x, y, x + w, y + h)).resize(size, Image.Resampling.LANCZOS)

def diffused(gray):
    return gray.convert('1')  # Floyd-Steinberg, Pillow's default

def screened(gray, period=6.0):
    # A clustered-dot screen at 45 degrees (about 70 lines an inch at 300 dpi),
    # as newspapers print photographs: dots grow from the cells' centres.
    y, x = np.mgrid[0:gray.height, 0:gray.width].astype(np.float32)
    step = np.float32(2 * np.pi / period / np.sqrt(2))
    spot = (np.cos((x + y) * step) + np.cos((x - y) * step)) / 2
    threshold = (spot + 1) * 127.5
    white = np.asarray(gray, dtype=np.float32) >= threshold
    return Image.fromarray(white.astype(np.uint8) * 255).convert('1', dither=Image.Dither.NONE)

def halftone_page(halftone):
    # A photograph on the page with white margins.
    im = Image.new('1', PAGE, 255)
    im.paste(halftone(picture((2180, 3208))), (150, 150))
    return im

def mixed_page(halftone):
    # Text above and below a picture the width of the column.
    rng = random.Random(picture_rng.random())
    top = picture_rng.randrange(500, 1400)
    bottom = top + picture_rng.randrange(1000, 1600)
    im = Image.new('L', PAGE, 255)
    draw = ImageDraw.Draw(im)
    write_lines(draw, rng, 220, top - 60)
    write_lines(draw, rng, bottom + 60, 3300)
    im = scanned(im)
    im.paste(halftone(picture((2080, bottom - top))), (200, top))
    return im

makers = {'text': text_page, 'typed': typed_page, 'fax': fax_page, 'scaled': scaled_page,
          'diffused': lambda: halftone_page(diffused),
          'screened': lambda: halftone_page(screened),
          'mixed-diffused': lambda: mixed_page(diffused), 'mixed-screened': lambda: mixed_page(screened)}
for number, kind in enumerate(kinds):
    makers[kind]().save('%s/page-%03d.pcx' % (out, number))
"""
# The halftone DCX: each way of halftoning a photograph, on a page of its own
# and between bands of text, twice over (other crops of the mosaic).
HALFTONE_PAGES = ["diffused", "screened", "mixed-diffused", "mixed-screened"] * 2
# The typed DCX: text rendered and never scanned, at 300 dpi, at a fax's
# resolution, and scaled 4 x from a small page, twice over.
TYPED_PAGES = ["typed", "fax", "scaled"] * 2
# The fax archive's distinct pages, repeated to FAX_PAGES in the DCX: text
# scans with a halftoned page every fifth page.
FAX_DISTINCT = (["text"] * 4 + ["diffused"] + ["text"] * 4 + ["screened"] + ["text"] * 4 + ["mixed-diffused"] +
                ["text"] * 4 + ["mixed-screened"])
FAX_PAGES = 100


def write_dcx(path, pages):
    """PCX pages (bytes) in a DCX directory, one after the other."""
    directory = 4 + 4 * (len(pages) + 1)
    offsets = [directory + sum(len(p) for p in pages[:i]) for i in range(len(pages))]
    with open(path, "wb") as out:
        out.write(struct.pack("<I", 987654321))
        out.write(struct.pack(f"<{len(pages) + 1}I", *offsets, 0))
        for page in pages:
            out.write(page)


def make_pages_dcx(path, photo, kinds, count=None):
    """Pillow's 1-bit PCX pages of `kinds` in a DCX directory (ImageMagick's
    DCX writer makes its first page 24-bit whatever the pictures); with
    `count`, the pages repeated in order up to that many."""
    work = tempfile.mkdtemp(prefix="pages-", dir=os.path.dirname(path))
    pillow(PAGES_SCRIPT, FONT, photo, work, *kinds)
    pages = [open(p, "rb").read() for p in sorted(glob.glob(os.path.join(work, "page-*.pcx")))]
    if count is not None:
        pages = [pages[i % len(pages)] for i in range(count)]
    write_dcx(path, pages)
    shutil.rmtree(work)


BATCH_SCRIPT = """import os, random, subprocess, sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
photo, text, out, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
im = Image.open(photo).convert('RGB')
page = Image.open(text).convert('L')
rng = random.Random(11)
for i in range(count):
    w, h = rng.randrange(48, 800), rng.randrange(48, 600)
    kind = ('rgb', 'palette', 'dithered', 'sixteen', 'mono')[i % 5]
    source = page if kind == 'mono' else im
    x, y = rng.randrange(0, source.width - w), rng.randrange(0, source.height - h)
    crop = source.crop((x, y, x + w, y + h))
    name = '%s/%03d-%s.pcx' % (out, i, kind)
    if kind == 'rgb':
        crop.save(name)
    elif kind == 'palette':
        crop.quantize(256, dither=Image.Dither.NONE).save(name)
    elif kind == 'dithered':
        palette = crop.quantize(256, dither=Image.Dither.NONE)
        crop.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG).save(name)
    elif kind == 'mono':
        crop.convert('1').save(name)
    else:
        ppm = name + '.ppm'
        crop.quantize(16).convert('RGB').save(ppm)
        with open(name, 'wb') as f:
            subprocess.run(['ppmtopcx', '-planes', '4', ppm], stdout=f, stderr=subprocess.DEVNULL, check=True)
        os.remove(ppm)
"""


def make_batch(photo, text, path):
    os.makedirs(path)
    pillow(BATCH_SCRIPT, photo, text, path, BATCH_FILES)


def realistic_photo(build_dir):
    """The cache folder of the realistic content, and the mosaic in it."""
    if not os.path.isdir(PHOTOS) or not os.path.exists(FONT):
        run([os.path.join(ROOT, "scripts", "install-deps"), "mate-backgrounds", "fonts-dejavu-core"])
    cache = os.path.join(build_dir, "compare-cache", "realistic")
    os.makedirs(cache, exist_ok=True)
    return cache, cached(os.path.join(cache, "photo.ppm"), make_photo)


def realistic_content(build_dir):
    cache, photo = realistic_photo(build_dir)
    files = [
        ("photograph, 24-bit", cached(os.path.join(cache, "photo-24bit.pcx"),
                                      lambda p: pillow(PILLOW_PCX, photo, p, "rgb"))),
        ("photograph, 256 colours", cached(os.path.join(cache, "photo-256.pcx"),
                                           lambda p: pillow(PILLOW_PCX, photo, p, "palette"))),
        ("photograph, 256 colours dithered",
         cached(os.path.join(cache, "photo-256-dithered.pcx"),
                lambda p: pillow(PILLOW_PCX, photo, p, "dithered"))),
        ("photograph, 16 colours, 4 planes", cached(os.path.join(cache, "photo-16-4planes.pcx"),
                                                    lambda p: make_sixteen(photo, p))),
        ("text scans, 1-bit DCX, 10 pages", cached(os.path.join(cache, "text-1bit.dcx"),
                                                   lambda p: make_pages_dcx(p, photo, ["text"] * 10))),
        (f"halftone pages, 1-bit DCX, {len(HALFTONE_PAGES)} pages",
         cached(os.path.join(cache, "halftone-1bit.dcx"), lambda p: make_pages_dcx(p, photo, HALFTONE_PAGES))),
        (f"typed pages, 1-bit DCX, {len(TYPED_PAGES)} pages",
         cached(os.path.join(cache, "typed-1bit.dcx"), lambda p: make_pages_dcx(p, photo, TYPED_PAGES))),
    ]
    text = dict(files)["text scans, 1-bit DCX, 10 pages"]
    batch = cached(os.path.join(cache, "batch"), lambda p: make_batch(photo, text, p))
    return files, sorted(glob.glob(os.path.join(batch, "*.pcx")))


# ---------------------------------------------------------------- measuring


def measure(cmd, env=None):
    """Wall seconds and peak resident size in MB of one run, under time -v."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-v"] + cmd, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed:\n{done.stderr[-2000:]}")
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    return seconds, int(rss.group(1)) / 1024 if rss else float("nan")


def folder_bytes(folder):
    return sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))


class Measured:
    """Figures of the tools that do not change between runs, by key."""

    def __init__(self, path, reuse):
        self.path = path
        self.reuse = reuse
        self.figures = {}
        if os.path.exists(path):
            with open(path) as f:
                self.figures = json.load(f)

    def get(self, key, measure_now):
        if not self.reuse or key not in self.figures:
            self.figures[key] = list(measure_now())
            with open(self.path + ".part", "w") as f:
                json.dump(self.figures, f, indent=0)
            os.replace(self.path + ".part", self.path)
        return tuple(self.figures[key])


def input_key(paths):
    """Names, sizes and times of the inputs: a regenerated file is measured anew."""
    if isinstance(paths, str):
        paths = [paths]
    stat = [(os.path.basename(p), os.path.getsize(p), int(os.path.getmtime(p))) for p in paths]
    return repr(stat) if len(stat) < 4 else f"{len(stat)} files, {sum(s[1] for s in stat)} bytes, " \
        f"newest {max(s[2] for s in stat)}"


def best_of(runs, command, work, env=None, keep=None):
    """(seconds, peak RSS MB, bytes written) over `runs` runs into a fresh
    folder; the last run's folder is moved to `keep` if given."""
    results = []
    out = os.path.join(work, "out")
    for _ in range(runs):
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        seconds, rss = measure(command(out), env)
        results.append((seconds, rss, folder_bytes(out)))
    if keep:
        shutil.rmtree(keep, ignore_errors=True)
        os.replace(out, keep)
    shutil.rmtree(out, ignore_errors=True)
    return min(r[0] for r in results), max(r[1] for r in results), results[0][2]


def per_file(pcxconv, inputs):
    """pcxconv once per input, in one shell loop."""
    script = 'p="$1"; o="$2"; shift 2; for f; do "$p" -q -f png "$f" "$o/"; done'
    return lambda o: ["sh", "-c", script, "sh", pcxconv, o] + inputs


class Tools:
    def __init__(self, pcxconv, before, magick_env):
        self.pcxconv, self.before, self.magick_env = pcxconv, before, magick_env

    def large(self, kind, level):
        """(tool, command(input) -> command(out folder), env) for one large file;
        kind is bmp, pnm (netpbm's formats) or png, level None for each tool's
        default. netpbm writes PPM for bmp as for pnm."""
        png_level = [] if level is None else ["--png-level", str(level)]
        magick_quality = [] if level is None else ["-quality", f"{level}5"]
        pnm_level = "" if level is None else f" -compression {level}"
        fmt = kind
        tools = [
            ("pcxconv", lambda i: lambda o: [self.pcxconv, "-q", "-f", fmt] + png_level + [i, o + "/"], None),
        ]
        if self.before and kind != "pnm":  # it wrote no PNM
            tools.append(("pcxconv before", lambda i: lambda o: [self.before, "-q", "-f", fmt] + png_level +
                          [i, o + "/"], None))
        tools += [
            ("ImageMagick", lambda i: lambda o: [MAGICK, i] + (magick_quality if kind == "png" else []) +
             [os.path.join(o, "page." + fmt)], self.magick_env),
            ("netpbm", lambda i: lambda o: ["sh", "-c", 'pcxtoppm "$1" > "$2/page.ppm"' if kind != "png" else
                                            'pcxtoppm "$1" | pnmtopng' + pnm_level + ' > "$2/page.png"',
                                            "sh", i, o], None),
            ("Pillow", lambda i: lambda o: [SYSTEM_PYTHON, "-c", PILLOW_SCRIPT, "ppm" if kind == "pnm" else fmt,
                                            str(LEVEL if level is not None else -1), o, i], None),
        ]
        return tools

    def batch(self, inputs):
        """Every file to PNG at each tool's default level."""
        tools = [
            ("pcxconv -j, one process", lambda o: [self.pcxconv, "-q", "-f", "png"] + inputs + ["-o", o], None),
            ("pcxconv, a process per file", per_file(self.pcxconv, inputs), None),
        ]
        if self.before:
            tools.append(("pcxconv before, a process per file", per_file(self.before, inputs), None))
        tools += [
            ("ImageMagick mogrify, one process",
             lambda o: ["mogrify", "-path", o, "-format", "png"] + inputs, self.magick_env),
            ("netpbm, a process per file",
             lambda o: ["sh", "-c", 'o="$1"; shift; for f; do pcxtoppm "$f" | pnmtopng > "$o/$(basename "$f" .pcx).png"; done',
                        "sh", o] + inputs, None),
            ("Pillow, one process", lambda o: [SYSTEM_PYTHON, "-c", PILLOW_SCRIPT, "png", "-1", o] + inputs, None),
        ]
        return tools

    def tiff(self, dcx):
        """Every page of the DCX into one TIFF, 1-bit pages in CCITT Group 4."""
        return [
            ("pcxconv", lambda o: [self.pcxconv, "-q", dcx, os.path.join(o, "scans.tif")], None),
            ("ImageMagick", lambda o: [MAGICK, dcx, "-compress", "Group4", os.path.join(o, "scans.tif")],
             self.magick_env),
            ("Pillow", lambda o: [SYSTEM_PYTHON, "-c", PILLOW_TIFF, dcx, os.path.join(o, "scans.tif")], None),
        ]


def cpu_model():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def cpu_list():
    """The CPUs this process may run on, as taskset writes them."""
    cpus = sorted(os.sched_getaffinity(0))
    spans, start = [], cpus[0]
    for prev, cpu in zip(cpus, cpus[1:] + [None]):
        if cpu != prev + 1:
            spans.append(f"{start}-{prev}" if prev != start else f"{start}")
            start = cpu
    return ",".join(spans) + f" ({len(cpus)})"


def ratio_cell(ours, peer, goal):
    factor = peer / ours
    return f"{factor:.2f}x ({'met' if factor >= goal else 'MISSED'}, goal {goal:g}x)"


# ---------------------------------------------------------------- the runs


def current(tool):
    """The tools this tree builds: measured on every run."""
    return tool.startswith("pcxconv") and not tool.startswith("pcxconv before")


def runs_of(args, tool):
    return args.runs if current(tool) else args.peer_runs


def timed(args, tools, tool, inputs, settings, measure_now):
    if current(tool):
        return measure_now()
    label = tool + (f" {tools.before_label}" if tool.startswith("pcxconv before") else "")
    key = f"{label} | {input_key(inputs)} | {settings} | {args.peer_runs} runs"
    return tools.measured.get(key, measure_now)



def run_realistic(args, tools, work):
    files, batch = realistic_content(args.build)
    if args.only:
        files = [f for f in files if any(o in f[0] for o in args.only)]
    summary = []
    for name, path in files:
        print(f"\n{name}: {os.path.basename(path)}, {os.path.getsize(path) / 1e6:.1f} MB")
        print("| tool | to BMP (netpbm: PPM) | to PNM | PNG, level 6 | PNG bytes, level 6 | PNG, default | "
              "PNG bytes, default |")
        print("|---|---:|---:|---:|---:|---:|---:|")
        row = {}
        for settings in (("bmp", None), ("pnm", None), ("png", LEVEL), ("png", None)):
            for tool, command, env in tools.large(*settings):
                if tool == "netpbm" and path.endswith(".dcx"):
                    continue  # pcxtoppm reads no DCX
                row.setdefault(tool, {})[settings] = timed(args, tools, tool, path, settings,
                                                           lambda: best_of(runs_of(args, tool), command(path), work, env))
        for tool, cells in row.items():
            bmp, png6, pngd = cells[("bmp", None)], cells[("png", LEVEL)], cells[("png", None)]
            pnm = cells.get(("pnm", None))
            pnm_cell = f"{pnm[0]:.3f} s, {pnm[1]:.0f} MB" if pnm else "-"
            print(f"| {tool} | {bmp[0]:.3f} s, {bmp[1]:.0f} MB | {pnm_cell} | {png6[0]:.3f} s, {png6[1]:.0f} MB | "
                  f"{png6[2] / 1e6:.2f} MB | {pngd[0]:.3f} s | {pngd[2] / 1e6:.2f} MB |")
        summary.append((name, path, row))
        sys.stdout.flush()

    batch_rows = []
    if not args.only or "batch" in args.only:
        total = sum(os.path.getsize(p) for p in batch) / 1e6
        print(f"\nbatch: {len(batch)} small files, {total:.1f} MB of PCX, to PNG at each tool's default")
        print("| tool | seconds | peak RSS MB | PNG bytes |")
        print("|---|---:|---:|---:|")
        for tool, command, env in tools.batch(batch):
            seconds, rss, written = timed(args, tools, tool, batch, "batch",
                                          lambda: best_of(runs_of(args, tool), command, work, env))
            batch_rows.append((tool, seconds, rss, written))
            print(f"| {tool} | {seconds:.3f} | {rss:.0f} | {written / 1e6:.2f} MB |")
            sys.stdout.flush()

    print("\nSummary: the fastest peer's seconds over pcxconv's (before: the same for pcxconv before)."
          " To PNM: against the peers writing netpbm's formats too (Pillow, ImageMagick: PPM or PBM).")
    print("| content | to BMP: pcxconv | before | to PNM: pcxconv | PNG level 6: pcxconv | before | "
          "PNG default size / Pillow's |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name, _, row in summary:
        peers = {t: c for t, c in row.items() if not t.startswith("pcxconv")}

        def fastest(settings):
            return min(((c[settings][0], t) for t, c in peers.items()))

        bmp_peer, bmp_who = fastest(("bmp", None))
        png_peer, png_who = fastest(("png", LEVEL))
        ours, old = row["pcxconv"], row.get("pcxconv before")
        size = ours[("png", None)][2] / peers["Pillow"][("png", None)][2]
        pnm_peer, pnm_who = fastest(("pnm", None))
        cells = [ratio_cell(ours[("bmp", None)][0], bmp_peer, 2) + f" vs {bmp_who}",
                 f"{bmp_peer / old[('bmp', None)][0]:.2f}x" if old else "-",
                 ratio_cell(ours[("pnm", None)][0], pnm_peer, 2) + f" vs {pnm_who}",
                 ratio_cell(ours[("png", LEVEL)][0], png_peer, 3) + f" vs {png_who}",
                 f"{png_peer / old[('png', LEVEL)][0]:.2f}x" if old else "-",
                 f"{size:.3f} ({'met' if size <= 1.02 else 'MISSED'}, goal 1.02)"]
        print(f"| {name} | " + " | ".join(cells) + " |")
    print_time_shares(args, summary)
    if batch_rows:
        peers = [r for r in batch_rows if not r[0].startswith("pcxconv")]
        peer = min(peers, key=lambda r: r[1])
        ours = batch_rows[0]
        old = [r for r in batch_rows if r[0].startswith("pcxconv before")]
        pillow_bytes = [r[3] for r in batch_rows if r[0].startswith("Pillow")]
        size = f"{ours[3] / pillow_bytes[0]:.3f}" if pillow_bytes else "-"
        before_cell = f"{peer[1] / old[0][1]:.2f}x, a process per file" if old else "-"
        print(f"| batch of {len(batch)}, to PNG, default level | - | - | - | "
              f"{ratio_cell(ours[1], peer[1], 5)} vs {peer[0]} | {before_cell} | {size} |")
        print("\n(batch: pcxconv one process with -j against the fastest peer; before: a process per "
              "file. " + "; ".join(f"{r[0]}: {peer[1] / r[1]:.2f}x" for r in
                                                        batch_rows[1:] if r[0].startswith("pcxconv")) + ")")


def in_memory_limit(args, path):
    """Seconds of the fastest of 5 decodes of a PCX file's pixel data from
    memory by the filter's kernels (bench/limit_file), or None for a DCX."""
    limit = os.path.join(args.build, "bin", "limit_file")
    if path.endswith(".dcx") or not os.path.exists(limit):
        return None
    return float(subprocess.run([limit, path, "5"], check=True, capture_output=True, text=True).stdout)


def print_time_shares(args, summary):
    """pcxconv's seconds as a share of the fastest peer's (lower is better;
    goals: raw output 0.33, PNG 0.07), raw output against the in-memory
    limit (goal 1.2x where decoding the one stream is the bound), and the
    PNG size at the default level against Pillow's (goal 1.00)."""
    print("\npcxconv's seconds over the fastest peer's (goals: BMP and PNM 0.33, PNG level 6 0.07 for the "
          "photographs); "
          "to BMP against the in-memory limit (the filter's kernels over the file in memory, "
          "bench/limit_file); PNG default size over Pillow's (goal 1.00).")
    print("| content | to BMP | to PNM | BMP / limit | PNG level 6 | PNG size / Pillow's |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, path, row in summary:
        peers = {t: c for t, c in row.items() if not t.startswith("pcxconv")}
        ours = row["pcxconv"]

        def share(settings, goal):
            peer = min(c[settings][0] for c in peers.values())
            value = ours[settings][0] / peer
            return f"{value:.2f}" + (f" ({'met' if value <= goal else 'MISSED'})" if goal else "")

        limit = in_memory_limit(args, path)
        limit_cell = f"{ours[('bmp', None)][0] / limit:.2f}x of {limit:.3f} s" if limit else "-"
        size = ours[("png", None)][2] / peers["Pillow"][("png", None)][2]
        print(f"| {name} | {share(('bmp', None), 0.33)} | {share(('pnm', None), 0.33)} | {limit_cell} | "
              f"{share(('png', LEVEL), None if path.endswith('.dcx') else 0.07)} | {size:.4f} ({'met' if size <= 1.0 else 'MISSED'}) |")


def tiff_pages(tiff, dcx):
    """The TIFF's page count, how many are Group 4 (tiffinfo), and how many
    have the DCX's pixels or their inverse (both read by Pillow)."""
    info = subprocess.run(["tiffinfo", tiff], check=True, capture_output=True, text=True).stdout
    pages = len(re.findall(r"^TIFF Directory", info, re.M))
    group4 = len(re.findall(r"Compression Scheme: CCITT Group 4", info))
    same, inverted = subprocess.run([SYSTEM_PYTHON, "-c", SAME_PAGES, tiff, dcx], check=True,
                                    capture_output=True, text=True).stdout.split()
    return f"{pages} ({group4} Group 4, {same} same pixels" + (f", {inverted} inverted)" if inverted != "0" else ")")


def run_tiff(args, tools, work):
    """The fax archive to one multi-page TIFF by each tool."""
    cache, photo = realistic_photo(args.build)
    dcx = cached(os.path.join(cache, f"fax-1bit-{FAX_PAGES}.dcx"),
                 lambda p: make_pages_dcx(p, photo, FAX_DISTINCT, FAX_PAGES))
    print(f"\nfax archive, 1-bit DCX, {FAX_PAGES} A4 pages at 300 dpi ({len(FAX_DISTINCT)} distinct): "
          f"{os.path.basename(dcx)}, {os.path.getsize(dcx) / 1e6:.1f} MB, to one TIFF, CCITT Group 4")
    print("| tool | seconds | peak RSS MB | TIFF bytes | pages |")
    print("|---|---:|---:|---:|---:|")
    rows = {}
    for tool, command, env in tools.tiff(dcx):
        def measure_now():
            kept = os.path.join(work, "kept")
            figures = best_of(runs_of(args, tool), command, work, env, keep=kept)
            return figures + (tiff_pages(os.path.join(kept, "scans.tif"), dcx),)
        seconds, rss, written, pages = timed(args, tools, tool, dcx, "tiff", measure_now)
        rows[tool] = seconds
        print(f"| {tool} | {seconds:.3f} | {rss:.0f} | {written / 1e6:.2f} MB | {pages} |")
        sys.stdout.flush()
    print("\npcxconv against each peer (its seconds over pcxconv's): " +
          "; ".join(f"{ratio_cell(rows['pcxconv'], s, 1)} vs {t}" for t, s in rows.items() if t != "pcxconv"))


def run_memory(args, work):
    generator = os.path.join(args.build, "bin", "pcxgen")
    path = cached(os.path.join(args.build, "compare-cache", "24bit-noise-20000.pcx"),
                  lambda p: run([generator, "24bit", "noise", "20000", "20000", p]))
    pcxconv = os.path.join(args.build, "bin", "pcxconv")
    seconds, rss, written = best_of(1, lambda o: [pcxconv, "-q", "-f", "png", path, o + "/"], work)
    print(f"\n20000 x 20000 24-bit page to PNG: {seconds:.2f} s, peak RSS {rss:.1f} MB, "
          f"{written / 1e6:.0f} MB written (goal: under 64 MB {'met' if rss < 64 else 'MISSED'})")


# Opens a file through gdk-pixbuf `runs` times (Pixbuf.new_from_file, or
# only get_file_info); prints the fastest call's seconds and the size.
LOADER_SCRIPT = """import sys, time
import gi
gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf
path, runs = sys.argv[1], int(sys.argv[2])
info = len(sys.argv) > 3 and sys.argv[3] == 'info'
best = None
for _ in range(runs):
    start = time.perf_counter()
    if info:
        _format, *size = GdkPixbuf.Pixbuf.get_file_info(path)
    else:
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
        size = (pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride())
        del pixbuf
    seconds = time.perf_counter() - start
    best = seconds if best is None else min(best, seconds)
print(best, *size)
"""

# A 25000 x 25000 1-bit page, white but for four copies of an A4 text scan
# (a poster or a plan as a large-format scanner leaves it): what a file
# manager's thumbnail of a huge page costs.
HUGE_PAGE = """import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
a4 = Image.open(sys.argv[1])
page = Image.new('1', (25000, 25000), 1)
for i in range(4):
    page.paste(a4, (2000 + i * 5000, 3000 + i * 5000))
page.save(sys.argv[2], 'PCX')
"""


def first_page(dcx, path):
    """The first page of a DCX file as a PCX file of its own."""
    with open(dcx, "rb") as f:
        data = f.read()
    start, end = struct.unpack_from("<2I", data, 4)
    with open(path, "wb") as out:
        out.write(data[start:end if end else len(data)])


def loader_env(loader, work, name):
    """An environment whose gdk-pixbuf finds `loader` (its own cache)."""
    cache = os.path.join(work, name + "-loaders.cache")
    query = subprocess.run(["pkg-config", "--variable=gdk_pixbuf_query_loaders", "gdk-pixbuf-2.0"],
                           check=True, capture_output=True, text=True).stdout.strip()
    with open(cache, "wb") as out:
        out.write(subprocess.run([query, loader], check=True, capture_output=True).stdout)
    return dict(os.environ, GDK_PIXBUF_MODULE_FILE=cache)


def loaders_to_compare(args, work):
    """(name, environment) of the loader now and of the loader before: the
    module TSPCX_LOADER_BEFORE names, else, when pcxconv "before" was built,
    the loader of that revision, built beside it."""
    loaders = []
    before_build = os.path.join(args.build, "before", "build")
    if os.environ.get("TSPCX_LOADER_BEFORE"):
        loaders.append(("before", loader_env(os.environ["TSPCX_LOADER_BEFORE"], work, "before")))
    elif not args.no_before and os.path.isdir(before_build):
        run(["cmake", "--build", before_build, "-j", "6", "--target", "pixbufloader_tspcx"],
            stdout=subprocess.DEVNULL)
        loaders.append(("before", loader_env(os.path.join(before_build, "bin", "libpixbufloader-tspcx.so"),
                                             work, "before")))
    loaders.append(("now", loader_env(os.path.join(args.build, "bin", "libpixbufloader-tspcx.so"), work, "now")))
    return loaders


def in_process(path, runs, env, mode="load"):
    done = subprocess.run([SYSTEM_PYTHON, "-c", LOADER_SCRIPT, path, str(runs), mode], env=env,
                          check=True, capture_output=True, text=True).stdout.split()
    return float(done[0])


def run_loader(args, work):
    files, _ = realistic_content(args.build)
    photo = dict(files)["photograph, 24-bit"]
    text = dict(files)["text scans, 1-bit DCX, 10 pages"]
    cache = os.path.join(args.build, "compare-cache")
    a4 = cached(os.path.join(cache, "realistic", "text-a4-1bit.pcx"), lambda p: first_page(text, p))
    generator = os.path.join(args.build, "bin", "pcxgen")
    photo6000 = cached(os.path.join(cache, "24bit-photo-6000x4000.pcx"),
                       lambda p: run([generator, "24bit", "photo", "6000", "4000", p]))
    huge = cached(os.path.join(cache, "1bit-poster-25000x25000.pcx"),
                  lambda p: run([SYSTEM_PYTHON, "-c", HUGE_PAGE, a4, p]))
    loaders = loaders_to_compare(args, work)
    pcxconv = os.path.join(args.build, "bin", "pcxconv")
    print("| page | loader | pcxconv to PNM (a process) | gdk-pixbuf loader (in the process) | "
          "loader process, peak RSS | loader / pcxconv |")
    print("|---|---|---:|---:|---:|---:|")
    pages = (("photograph 8000 x 6000, 24-bit", photo), ("photograph 6000 x 4000, 24-bit", photo6000),
             ("A4 text page at 300 dpi, 1-bit", a4))
    for name, path in pages:
        for loader, env in loaders:  # pcxconv and each loader in turn, as the load varies
            pnm = best_of(args.runs, lambda o: [pcxconv, "-q", "-f", "pnm", path, o + "/"], work)
            loaded = in_process(path, args.runs, env)
            whole = measure([SYSTEM_PYTHON, "-c", LOADER_SCRIPT, path, "1"], env)
            print(f"| {name} | {loader} | {pnm[0]:.3f} s, {pnm[1]:.0f} MB | {loaded:.3f} s | "
                  f"{whole[0]:.3f} s, {whole[1]:.0f} MB | {loaded / pnm[0]:.2f} |")
            sys.stdout.flush()

    print(f"\n| what | loader | seconds | peak RSS |\n|---|---|---:|---:|")
    size_mb = os.path.getsize(photo6000) / 1e6
    for loader, env in loaders:
        thumb = os.path.join(work, "thumbnail.png")
        best = min((measure(["gdk-pixbuf-thumbnailer", "-s", "128", huge, thumb], env)
                    for _ in range(args.runs)), key=lambda r: r[0])
        print(f"| gdk-pixbuf-thumbnailer -s 128, 25000 x 25000 1-bit page "
              f"({os.path.getsize(huge) / 1e6:.1f} MB) | {loader} | {best[0]:.3f} s | {best[1]:.0f} MB |")
        info = in_process(photo6000, args.runs, env, "info")
        whole = measure([SYSTEM_PYTHON, "-c", LOADER_SCRIPT, photo6000, "1", "info"], env)
        print(f"| Pixbuf.get_file_info, {size_mb:.0f} MB PCX (in the process; its process) | {loader} | "
              f"{info:.4f} s; {whole[0]:.3f} s | {whole[1]:.0f} MB |")
        sys.stdout.flush()
    python = measure([SYSTEM_PYTHON, "-c", "import gi; gi.require_version('GdkPixbuf', '2.0'); "
                      "from gi.repository import GdkPixbuf"])
    print(f"\n(python3 with gdk-pixbuf imported and nothing loaded: {python[1]:.0f} MB)")


SYNTHETIC_LAYOUTS = [("1bit", 1), ("4planes", 4), ("8bit", 8), ("24bit", 24)]


def run_synthetic(args, tools, work):
    cache = os.path.join(args.build, "compare-cache", str(args.size))
    os.makedirs(cache, exist_ok=True)
    generator = os.path.join(args.build, "bin", "pcxgen")
    print("| file | " + " | ".join(t for t, _, _ in tools.large("bmp", None)) + " | faster than the fastest peer |")
    print("|---|" + "---:|" * (len(tools.large("bmp", None)) + 1))
    for layout, bits in SYNTHETIC_LAYOUTS:
        for content in ("runs", "noise"):
            name = f"{layout}-{content}"
            if args.only and name not in args.only:
                continue
            path = cached(os.path.join(cache, name + ".pcx"),
                          lambda p: run([generator, layout, content, str(args.size), str(args.size), p]))
            best = {tool: timed(args, tools, tool, path, "bmp",
                                lambda: best_of(runs_of(args, tool), command(path), work, env))
                    for tool, command, env in tools.large("bmp", None)}
            peer, who = min((v[0], t) for t, v in best.items() if not t.startswith("pcxconv"))
            goal = 2.0 if content == "runs" else 1.5
            print(f"| {name} | " + " | ".join(f"{s:.3f} s, {r:.0f} MB" for s, r, _ in best.values()) +
                  f" | {ratio_cell(best['pcxconv'][0], peer, goal)} vs {who} |")
            sys.stdout.flush()


def run_python(args):
    """to_numpy() against Pillow's asarray on the large realistic files."""
    files, _batch = realistic_content(args.build)
    env = dict(os.environ, PYTHONPATH=os.path.join(args.build, "python"))
    env.pop("TSPCX_LIBRARY", None)

    def read(tool, path):
        done = subprocess.run([SYSTEM_PYTHON, "-c", PYTHON_READ, tool, path, str(args.runs)],
                              env=env, check=True, capture_output=True, text=True)
        return done.stdout.split()

    print("\n| Content | tspcx to_numpy() | Pillow asarray(Image.open) | ratio | peak MB (tspcx / Pillow) | same arrays |")
    print("|---|---|---|---|---|---|")
    for name, path in files:
        if args.only and not any(part in name for part in args.only):
            continue
        ours_s, ours_mb = map(float, read("tspcx", path))
        theirs_s, theirs_mb = map(float, read("pillow", path))
        same = read("check", path)[0]
        print(f"| {name} | {ours_s:.3f} s | {theirs_s:.3f} s | {theirs_s / ours_s:.2f}x | "
              f"{ours_mb:.0f} / {theirs_mb:.0f} | {'yes' if same == 'True' else 'no'} |")
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--content", choices=["realistic", "synthetic", "loader", "python", "tiff"],
                        default="realistic")
    parser.add_argument("--size", type=int, default=8000, help="synthetic pages: N x N")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--peer-runs", type=int, help="runs of the peers and of pcxconv before")
    parser.add_argument("--reuse", action="store_true",
                        help="take the peers' figures from an earlier run")
    parser.add_argument("--only", nargs="*", help="contents to run, by a part of their name")
    parser.add_argument("--before", default="main", help="the revision whose pcxconv is 'before'")
    parser.add_argument("--before-binary", help="a pcxconv already built to be 'before' (instead of --before)")
    parser.add_argument("--no-before", action="store_true")
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--memory", action="store_true")
    args = parser.parse_args()

    args.build = os.path.abspath(args.build)
    if args.peer_runs is None:
        args.peer_runs = args.runs
    if not args.no_build:
        build_tree(ROOT, args.build, ["pcxconv", "tspcx", "pcxgen", "limit_file"] +
                   (["pixbufloader_tspcx"] if args.content == "loader" else []) +
                   (["tspcx_python"] if args.content == "python" else []))
    before = None
    label = ""
    if args.before_binary:
        before, label = os.path.abspath(args.before_binary), "built before"
    elif not args.no_before and args.content not in ("python", "tiff"):  # before wrote no TIFF
        before, label = build_before(args.build, args.before)
    os.makedirs(os.path.join(args.build, "compare-cache"), exist_ok=True)
    work = tempfile.mkdtemp(prefix="compare-", dir=os.path.join(args.build, "compare-cache"))
    magick_dir = os.path.join(work, "magick")
    os.makedirs(magick_dir)
    with open(os.path.join(magick_dir, "policy.xml"), "w") as policy:
        policy.write(MAGICK_POLICY)
    tools = Tools(os.path.join(args.build, "bin", "pcxconv"), before,
                  dict(os.environ, MAGICK_CONFIGURE_PATH=magick_dir))
    tools.before_label = label
    tools.measured = Measured(os.path.join(args.build, "compare-cache", "measured.json"), args.reuse)

    print(f"{time.strftime('%Y-%m-%d %H:%M')}, {cpu_model()}, {os.cpu_count()} cores, run on CPUs "
          f"{cpu_list()}; load average {os.getloadavg()[0]:.1f} at the start; minimum of {args.runs} runs"
          f" (peers and before: {args.peer_runs}{', reused from an earlier run' if args.reuse else ''})"
          + (f"; before = {args.before_binary or args.before} ({label})" if before else ""))
    try:
        if args.memory:
            run_memory(args, work)
        elif args.content == "synthetic":
            run_synthetic(args, tools, work)
        elif args.content == "loader":
            run_loader(args, work)
        elif args.content == "python":
            run_python(args)
        elif args.content == "tiff":
            run_tiff(args, tools, work)
        else:
            run_realistic(args, tools, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"\nload average {os.getloadavg()[0]:.1f} at the end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
