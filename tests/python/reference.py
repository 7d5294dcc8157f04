"""What the package's tests compare with: pcxconv (PCXCONV) as the reference
every page is checked against, its PNG read back by Pillow, the samples, and
the facts the generated pages are made with."""

from __future__ import annotations

import os
import subprocess

import numpy as np

from programs import REPO, built, native_build, samples_folder

ROOT = REPO
SAMPLES = samples_folder()
SAMPLE_FILES = sorted(os.path.join(SAMPLES, name) for name in os.listdir(SAMPLES)
                      if name.endswith((".pcx", ".dcx")))
# The layouts the filter's mends change (2-bit single-plane pages, four 8-bit
# planes): the pictures the tests expect are the mended ones.
MENDED_LAYOUTS = {(2, 1, 5), (8, 4, 5)}
DPI = (150, 300)


def pcxconv_path() -> str:
    return built("PCXCONV", os.path.join(native_build(), "bin", "pcxconv"), "pcxconv")


def pcxconv(*arguments, check=True) -> subprocess.CompletedProcess:
    return subprocess.run([pcxconv_path(), "-q", *arguments], capture_output=True, text=True,
                          check=check)


def reference_png(path: str, page: int, folder) -> str:
    """pcxconv's PNG of page `page` (from 0) of `path`."""
    output = os.path.join(str(folder), f"{os.path.basename(path)}-{page}.png")
    pcxconv("--page", str(page + 1), path, output)
    return output


def png_pixels(path: str):
    """A PNG as (indices or RGB, palette (n, 3) or None)."""
    from PIL import Image

    with Image.open(path) as picture:
        picture.load()
        if picture.mode == "P":
            colours = np.array(picture.getpalette(), np.uint8).reshape(-1, 3)
            return np.asarray(picture), colours
        return np.asarray(picture.convert("RGB")), None
