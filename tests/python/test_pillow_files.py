"""The Pillow plugin and the files Pillow opens for it: a single-frame image's
file is closed by load(), as Pillow's own readers close theirs; a DCX keeps
its file until its last frame is loaded (the frames are read from memory, so
seeking back still works); a file object of the caller's is never closed;
the errors of load() name the file."""

from __future__ import annotations

import os

import numpy as np
import pytest
from PIL import Image

import tspcx
import tspcx.pillow
import pcxmake


def write_image(tmp_path, name, pages):
    datas = [pcxmake.make_pcx(pcxmake.sample_picture(23, 11, 8, 1, seed), 8, 1, 5,
                              pcxmake.sample_palette(256, seed)) for seed in range(pages)]
    path = tmp_path / name
    path.write_bytes(datas[0] if pages == 1 else pcxmake.make_dcx(datas))
    return str(path)


def open_files(path):
    """The descriptors of this process open on `path` (others come and go
    with the test runner, the garbage collector and the thread pool)."""
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += os.readlink(os.path.join("/proc/self/fd", fd)) == path
        except OSError:  # closed meanwhile, or the listing's own
            pass
    return count


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="counts /proc/self/fd")
def test_loaded_images_hold_no_files(tmp_path):
    path = os.path.realpath(write_image(tmp_path, "one.pcx", 1))
    pictures = [Image.open(path, formats=[tspcx.pillow.FORMAT]) for _ in range(50)]
    assert open_files(path) == 50
    for picture in pictures:
        picture.load()
    assert open_files(path) == 0
    for picture in pictures:
        picture.close()


# (case, pages, frames loaded in turn, is Pillow's file still open after each)
LOADS = [
    ("single frame", 1, [0], [False]),
    ("DCX in order", 3, [0, 1, 2], [True, True, False]),
    ("DCX last, then back", 3, [2, 0, 1], [False, False, False]),
]


@pytest.mark.parametrize("case,pages,frames,still_open", LOADS, ids=[c[0] for c in LOADS])
def test_file_kept_while_frames_remain(case, pages, frames, still_open, tmp_path):
    path = write_image(tmp_path, "image.dcx" if pages > 1 else "image.pcx", pages)
    with tspcx.open(path) as image:
        expected = [page.to_numpy(rgb=True) for page in image]
    with Image.open(path, formats=[tspcx.pillow.FORMAT]) as picture:
        file = picture.fp
        for frame, kept in zip(frames, still_open):
            picture.seek(frame)
            picture.load()
            np.testing.assert_array_equal(np.asarray(picture.convert("RGB")), expected[frame])
            assert (not file.closed, picture.fp is not None) == (kept, kept), f"frame {frame}"
    assert file.closed


def test_callers_file_object_stays_open(tmp_path):
    path = write_image(tmp_path, "one.pcx", 1)
    with open(path, "rb") as handle:
        picture = Image.open(handle, formats=[tspcx.pillow.FORMAT])
        picture.load()
        assert not handle.closed and picture.fp is handle


def test_load_errors_name_the_file(tmp_path):
    path = tmp_path / "cut.dcx"
    whole = pcxmake.make_pcx(pcxmake.sample_picture(40, 30, 8, 1), 8, 1, 5,
                             pcxmake.sample_palette(256))
    path.write_bytes(pcxmake.make_dcx([whole, whole[:300]]))
    with Image.open(str(path), formats=[tspcx.pillow.FORMAT]) as picture:
        picture.seek(1)
        with pytest.raises(OSError) as raised:
            picture.load()
    assert str(raised.value) == f"{path}: page 2: Unexpected End of PCX File reached."
