"""The Python tests' one PCX and DCX writer: headers, run-length scan lines,
pages of every layout from a picture of colour indices (or RGB), pages of
pseudo-random lines, DCX containers, and the count of whole lines a cut
page still holds, so that each test knows what a page must decode to."""

from __future__ import annotations

import random
import struct
from typing import List, Optional, Sequence

try:  # the pages made from pictures need numpy; the byte-level writers do not
    import numpy as np
except ImportError:  # pragma: no cover
    np = None

HEADER_SIZE = 128
DCX_IDENTIFIER = 987654321
DCX_SLOTS = 1024  # the directory's entries in a DCX as its writers make it
# (bits per pixel, planes, version): every layout the filter reads.
LAYOUTS = [(1, 1, 5), (1, 2, 5), (1, 3, 4), (1, 4, 3), (1, 4, 5), (2, 1, 5), (4, 1, 5),
           (8, 1, 5), (8, 1, 0), (8, 3, 5), (8, 4, 5)]


def layout_name(bits: int, planes: int, version: int) -> str:
    return f"{bits}bit-{planes}planes-v{version}"


def encode_line(line: bytes) -> bytes:
    """One scan line (all planes) as packets; runs never leave the line."""
    out = bytearray()
    i, n = 0, len(line)
    while i < n:
        value = line[i]
        run = 1
        while i + run < n and run < 63 and line[i + run] == value:
            run += 1
        if run > 1 or value >= 0xC0:
            out += bytes((0xC0 | run, value))
        else:
            out.append(value)
        i += run
    return bytes(out)


def header(width: int, height: int, bits: int, planes: int, version: int, bytes_per_line: int,
           colormap: bytes = b"", dpi=(72, 72), xmin: int = 0, ymin: int = 0) -> bytes:
    """A 128-byte page header. Each 16-bit field keeps its low 16 bits, so that
    a hostile file's values (BytesPerLine 32768, bounds below -32768) can be
    written as such a file holds them."""
    colormap = (colormap + bytes(48))[:48]
    words = [value & 0xFFFF for value in (xmin, ymin, xmin + width - 1, ymin + height - 1,
                                          dpi[0], dpi[1])]
    fields = struct.pack("<4B6H", 10, version, 1, bits, *words)
    tail = struct.pack("<2B4H", 0, planes, bytes_per_line & 0xFFFF, 1, 0, 0)
    return (fields + colormap + tail).ljust(HEADER_SIZE, b"\0")


def even_line_bytes(width: int, bits: int) -> int:
    """BytesPerLine as encoders write it: whole bytes, rounded up to even."""
    line = (width * bits + 7) // 8
    return line + line % 2


def pack_plane(values, bits: int, bytes_per_line: int):
    """(h, w) values of `bits` bits each into (h, bytes_per_line) bytes, MSB first."""
    h, w = values.shape
    per_byte = 8 // bits
    padded = np.zeros((h, bytes_per_line * per_byte), np.uint8)
    padded[:, :w] = values
    groups = padded.reshape(h, bytes_per_line, per_byte).astype(np.uint16)
    packed = np.zeros((h, bytes_per_line), np.uint16)
    for k in range(per_byte):
        packed |= groups[:, :, k] << (8 - bits * (k + 1))
    return packed.astype(np.uint8)


def make_pcx(picture, bits: int, planes: int, version: int, palette=None, trailer: bool = True,
             dpi=(72, 72)) -> bytes:
    """A PCX page of `picture`: (h, w) indices, or (h, w, 3|4) channels for 8-bit
    pages of 3 or 4 planes. `palette` ((n, 3) uint8) goes to the Colormap
    (16 entries at most) and, for a version-5 8-bit page, to the trailer."""
    h, w = picture.shape[:2]
    bytes_per_line = even_line_bytes(w, bits)
    if bits == 8 and planes > 1:
        plane_values = [picture[:, :, p] for p in range(planes)]
    elif planes > 1:
        plane_values = [(picture >> p) & 1 for p in range(planes)]
    else:
        plane_values = [picture]
    lines = np.concatenate([pack_plane(v, bits, bytes_per_line) for v in plane_values], axis=1)
    colormap = b"" if palette is None else palette[:16].astype(np.uint8).tobytes()
    data = bytearray(header(w, h, bits, planes, version, bytes_per_line, colormap, dpi))
    for row in lines:
        data += encode_line(row.tobytes())
    if bits == 8 and planes == 1 and version == 5 and trailer:
        full = np.zeros((256, 3), np.uint8)
        if palette is not None:
            full[:len(palette)] = palette[:256]
        data += b"\x0c" + full.tobytes()
    return bytes(data)


def random_page(width: int, height: int, bits: int, planes: int, version: int = 5, seed: int = 1,
                colormap: Optional[bytes] = None, trailer: bool = True,
                bytes_per_line: Optional[int] = None) -> bytes:
    """A page of pseudo-random scan lines with runs in them (the same bytes
    for the same arguments), with a random Colormap unless one is given and,
    for a version-5 8-bit page, a random 256-colour trailer."""
    rng = random.Random(seed)
    if bytes_per_line is None:
        bytes_per_line = even_line_bytes(width, bits)
    if colormap is None:
        colormap = bytes(rng.randrange(256) for _ in range(48))
    data = bytearray(header(width, height, bits, planes, version, bytes_per_line, colormap))
    for _ in range(height):
        line = bytearray()
        while len(line) < bytes_per_line * planes:
            if rng.random() < 0.3:
                line += bytes([rng.randrange(256)]) * rng.randrange(2, 90)
            else:
                line += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 12)))
        data += encode_line(bytes(line[:bytes_per_line * planes]))
    if trailer and bits == 8 and planes == 1 and version == 5:
        data += b"\x0c" + bytes(rng.randrange(256) for _ in range(768))
    return bytes(data)


def make_dcx(pages: Sequence[bytes], slots: Optional[int] = None) -> bytes:
    """A DCX container of the pages' bytes: the identifier, then the pages'
    offsets closed by a 0, the directory padded to `slots` entries (None: no
    padding, the directory ends with its 0)."""
    count = len(pages) + 1 if slots is None else slots
    position = 4 + 4 * count
    offsets: List[int] = []
    for page in pages:
        offsets.append(position)
        position += len(page)
    offsets += [0] * (count - len(offsets))
    return struct.pack(f"<I{count}I", DCX_IDENTIFIER, *offsets) + b"".join(pages)


def rle_lines(data: bytes, line_bytes: int, start: int = HEADER_SIZE) -> int:
    """How many whole scan lines of `line_bytes` the run-length data from
    `start` holds (a packet's part beyond its line is dropped)."""
    pos, lines = start, 0
    while True:
        count = 0
        while count < line_bytes:
            if pos >= len(data):
                return lines
            byte = data[pos]
            if byte >= 0xC0:
                if pos + 1 >= len(data):
                    return lines
                count += byte & 0x3F
                pos += 2
            else:
                count += 1
                pos += 1
        lines += 1


def sample_picture(width: int, height: int, bits: int, planes: int, seed: int = 0):
    """Runs and noise: bands of one value beside random pixels."""
    rng = np.random.default_rng(seed)
    depth = bits * planes
    if bits == 8 and planes > 1:
        picture = rng.integers(0, 256, (height, width, planes), dtype=np.uint8)
        picture[: height // 2, : width // 2] = 200
        return picture
    top = (1 << min(depth, 8)) - 1
    picture = rng.integers(0, top + 1, (height, width), dtype=np.uint16).astype(np.uint8)
    picture[: height // 3] = np.arange(width, dtype=np.uint16) // 7 % (top + 1)
    return picture


def sample_palette(count: int, seed: int = 1):
    rng = np.random.default_rng(seed)
    return rng.integers(0, 256, (count, 3), dtype=np.uint8)


# The fixed 16-colour table of versions 3 and 4.
FIXED_16 = [(0, 0, 0), (84, 84, 255), (84, 255, 84), (84, 255, 255), (255, 84, 84),
            (255, 84, 255), (255, 255, 84), (255, 255, 255), (84, 84, 84), (0, 0, 168),
            (0, 168, 0), (0, 168, 168), (168, 0, 0), (168, 0, 168), (168, 168, 0),
            (168, 168, 168)]


def expected_palette(bits: int, planes: int, version: int, palette):
    """The colour table the page must get, or None for 24-bit."""
    depth = bits * planes
    if depth >= 24:
        return None
    if depth == 1:
        return np.array([(0, 0, 0), (255, 255, 255)], np.uint8)
    size = 16 if depth < 8 else 256
    table = np.zeros((size, 3), np.uint8)
    if version in (3, 4):
        table[:16] = np.array(FIXED_16, np.uint8)
    elif depth == 8 and version == 5:
        table[:len(palette)] = palette[:256]
    else:
        count = min(16, 1 << depth)
        table[:count] = palette[:count]
    return table


def expected_pixels(picture, bits: int, planes: int):
    """What to_numpy() must give: indices, or RGB for 8-bit planes."""
    if bits == 8 and planes > 1:
        return picture[:, :, :3]
    return picture
