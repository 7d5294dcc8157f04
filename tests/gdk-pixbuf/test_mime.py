"""The package's MIME types: GIO tells a DCX and a PCX by content with
tspcx.xml and not without it, and gdk-pixbuf then picks the loader by
content alone."""

from __future__ import annotations

import os
import re

import pytest

import pcxmake
from pixbuf_host import build_mime, rgb_of, run, same


def content_type(env, path):
    out = run(["gio", "info", "-a", "standard::content-type", path], env=env).decode()
    match = re.search(r"standard::content-type: (\S+)", out)
    return match.group(1) if match else None


@pytest.fixture(scope="module")
def unnamed(host, samples):
    """The files by name: the sample DCX under three names, two PCX pages
    without an extension."""
    with open(os.path.join(samples, "pages.dcx"), "rb") as f:
        dcx = f.read()
    contents = {"pages.dcx": dcx, "pages": dcx, "pages.bin": dcx, "page4": pcxmake.random_page(19, 7, 1, 3, 4),
                "page3": pcxmake.random_page(19, 7, 1, 4, 3)}
    return {name: host.write(name, data) for name, data in contents.items()}


CASES = [("a DCX named .dcx", "pages.dcx", "image/x-dcx"),
         ("a DCX without an extension", "pages", "image/x-dcx"),
         ("a DCX named .bin", "pages.bin", "image/x-dcx"),
         ("a version-4 PCX without an extension", "page4", "image/vnd.zbrush.pcx"),
         ("a version-3 PCX without an extension", "page3", "image/vnd.zbrush.pcx")]


@pytest.mark.parametrize("what,name,expected", CASES, ids=[case[0] for case in CASES])
def test_content_type(what, name, expected, host, unnamed):
    assert content_type(host.env, unnamed[name]) == expected


def test_without_tspcx_xml_neither_is_recognised_by_content(host, unnamed):
    bare = os.path.join(host.work, "bare")
    build_mime(bare, host.desktop, with_package=False)
    env = dict(host.env, XDG_DATA_DIRS=bare)
    for name in ("pages", "page4"):
        found = content_type(env, unnamed[name])
        assert found not in ("image/x-dcx", "image/vnd.zbrush.pcx"), "%s is %s even without tspcx.xml" % (name, found)


def test_a_dcx_named_bin_opens_through_the_loader(host, unnamed, samples):
    # By content alone, gdk-pixbuf then picks the loader.
    pixbuf = host.load_file(unnamed["pages.bin"])
    same(host.reference(os.path.join(samples, "pages.dcx"), 1), rgb_of(pixbuf), "pages.bin")
