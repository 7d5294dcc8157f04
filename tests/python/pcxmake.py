"""A small PCX and DCX writer for the tests: pages of every layout from a
picture of colour indices (or RGB), run-length encoded line by line, so that
each test knows the picture a page must decode to."""

from __future__ import annotations

import struct
from typing import List, Optional, Sequence

import numpy as np

DCX_IDENTIFIER = 987654321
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
    colormap = (colormap + bytes(48))[:48]
    fields = struct.pack("<4B6h", 10, version, 1, bits, xmin, ymin, xmin + width - 1,
                         ymin + height - 1, dpi[0], dpi[1])
    tail = struct.pack("<2B4h", 0, planes, bytes_per_line, 1, 0, 0)
    return (fields + colormap + tail).ljust(128, b"\0")


def pack_plane(values: np.ndarray, bits: int, bytes_per_line: int) -> np.ndarray:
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


def make_pcx(picture: np.ndarray, bits: int, planes: int, version: int,
             palette: Optional[np.ndarray] = None, trailer: bool = True, dpi=(72, 72)) -> bytes:
    """A PCX page of `picture`: (h, w) indices, or (h, w, 3|4) channels for 8-bit
    pages of 3 or 4 planes. `palette` ((n, 3) uint8) goes to the Colormap
    (16 entries at most) and, for a version-5 8-bit page, to the trailer."""
    h, w = picture.shape[:2]
    bytes_per_line = (w * bits + 7) // 8
    bytes_per_line += bytes_per_line % 2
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


def make_dcx(pages: Sequence[bytes]) -> bytes:
    offsets: List[int] = []
    position = 4 + 4 * (len(pages) + 1)
    for page in pages:
        offsets.append(position)
        position += len(page)
    return struct.pack(f"<I{len(pages) + 1}I", DCX_IDENTIFIER, *offsets, 0) + b"".join(pages)


def sample_picture(width: int, height: int, bits: int, planes: int, seed: int = 0) -> np.ndarray:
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


def sample_palette(count: int, seed: int = 1) -> np.ndarray:
    rng = np.random.default_rng(seed)
    return rng.integers(0, 256, (count, 3), dtype=np.uint8)


# The fixed 16-colour table of versions 3 and 4.
FIXED_16 = np.array([(0, 0, 0), (84, 84, 255), (84, 255, 84), (84, 255, 255), (255, 84, 84),
                     (255, 84, 255), (255, 255, 84), (255, 255, 255), (84, 84, 84), (0, 0, 168),
                     (0, 168, 0), (0, 168, 168), (168, 0, 0), (168, 0, 168), (168, 168, 0),
                     (168, 168, 168)], np.uint8)


def expected_palette(bits: int, planes: int, version: int, palette: np.ndarray) -> Optional[np.ndarray]:
    """The colour table the page must get, or None for 24-bit."""
    depth = bits * planes
    if depth >= 24:
        return None
    if depth == 1:
        return np.array([(0, 0, 0), (255, 255, 255)], np.uint8)
    size = 16 if depth < 8 else 256
    table = np.zeros((size, 3), np.uint8)
    if version in (3, 4):
        table[:16] = FIXED_16
    elif depth == 8 and version == 5:
        table[:len(palette)] = palette[:256]
    else:
        count = min(16, 1 << depth)
        table[:count] = palette[:count]
    return table


def expected_pixels(picture: np.ndarray, bits: int, planes: int) -> np.ndarray:
    """What to_numpy() must give: indices, or RGB for 8-bit planes."""
    if bits == 8 and planes > 1:
        return picture[:, :, :3]
    return picture
