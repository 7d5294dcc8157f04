"""python3 -m tspcx: info and convert."""

from __future__ import annotations

import os
import subprocess
import sys

from conftest import SAMPLES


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
