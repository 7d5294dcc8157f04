"""python3 -m tspcx: info and convert."""

from __future__ import annotations

import os
import subprocess
import sys

from reference import SAMPLES


def run(*arguments):
    return subprocess.run([sys.executable, "-m", "tspcx", *arguments], capture_output=True,
                          text=True)


def test_help_offers_info_and_convert():
    result = run("--help")
    assert result.returncode == 0
    assert "info" in result.stdout and "convert" in result.stdout


def test_info():
    result = run("info", os.path.join(SAMPLES, "pages.dcx"), os.path.join(SAMPLES, "truecolor.pcx"))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].endswith("pages.dcx: 3 pages")
    assert lines[1] == "  page 1: version 3, 96 x 64, 4-bit, 16 colours, 72 x 72 dpi"
    assert lines[-1] == "  page 1: version 5, 160 x 120, 24-bit, no colour table, 72 x 72 dpi"


def test_convert_and_failures(tmp_path):
    junk = tmp_path / "junk.pcx"
    junk.write_bytes(b"junk")
    out = tmp_path / "out"
    out.mkdir()
    result = run("convert", "-j", "2", "-o", str(out), os.path.join(SAMPLES, "pages.dcx"),
                 str(junk))
    assert result.returncode == 1
    assert sorted(os.listdir(out)) == ["pages-1.png", "pages-2.png", "pages-3.png"]
    assert result.stderr.splitlines() == [f"tspcx: {junk}: not a PCX or DCX file",
                                          "tspcx: 1 of 4 conversions failed"]
    result = run("info", str(junk))
    assert result.returncode == 1 and "not a PCX or DCX file" in result.stderr


def test_library_from_tspcx_library(tmp_path):
    import tspcx._binding as binding

    script = ("import tspcx, tspcx._binding as b; print(b.library().path); "
              "print(len(tspcx.open(%r)))" % os.path.join(SAMPLES, "pages.dcx"))
    env = dict(os.environ, TSPCX_LIBRARY=binding.filter_path())
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [binding.filter_path(), "3"]
    env["TSPCX_LIBRARY"] = str(tmp_path / "libtspcx.so")
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                          text=True)
    assert done.returncode != 0 and "libtspcx.so" in done.stderr


def test_every_entry_point_bound_from_the_list():
    from tspcx import _binding
    from tspcx._entry_points import ENTRY_POINTS

    lib = _binding.library()
    assert len(ENTRY_POINTS) == 19
    assert [o for _, o, _, _ in ENTRY_POINTS] == sorted(o for _, o, _, _ in ENTRY_POINTS)
    assert set(lib.entry_points) == {name for name, _, _, _ in ENTRY_POINTS}
    assert lib.TSFLrender(None, None) == 0
    assert lib.TSFLprint(None, None) == 5  # ST_NOTSUPPORTED
    assert lib.error_text() == lib.error_text() != ""
