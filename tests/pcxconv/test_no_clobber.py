"""--no-clobber against another process that writes an output's name just
before pcxconv puts its finished file there (place_race.cpp, preloaded), on
file systems with hard links and renames that refuse to replace, with only
the rename (FAT), and with neither: the other process's file is never
replaced, and nothing temporary stays behind."""

from __future__ import annotations

import os

import pytest

from checks import compare, encode, peer_pcx, read_bytes, read_output

pytestmark = pytest.mark.usefixtures("netpbm")

KEPT = "pcxconv: out.png: exists; kept (--no-clobber)\n"
# (case, what the file system lacks, stderr): where the system puts a file in
# place only if the name is free, the other file wins and is kept; where it
# cannot, pcxconv claims the name first and the other process never finds it
# free.
FILE_SYSTEMS = [
    ("links and renames that refuse to replace", {}, KEPT),
    ("no hard links", {"PLACE_RACE_NO_LINKS": "1"}, KEPT),
    ("neither", {"PLACE_RACE_NO_LINKS": "1", "PLACE_RACE_NO_NOREPLACE": "1"}, ""),
]


@pytest.mark.parametrize("what,lacks,stderr", FILE_SYSTEMS, ids=[case[0] for case in FILE_SYSTEMS])
def test_an_output_written_meanwhile_is_kept(what, lacks, stderr, place_race, sources, convert, work):
    pcx = os.path.join(work, "a.pcx")
    encode(["ppmtopcx", sources["rgb"]], pcx)
    log = os.path.join(work, "theirs.log")
    env = dict(os.environ, LD_PRELOAD=place_race, PLACE_RACE_LOG=log, **lacks)
    result = convert("-n", "a.pcx", "out.png", cwd=work, env=env)
    assert (result.returncode, result.stderr.decode()) == (0, stderr)
    theirs = read_bytes(log).decode().split() if os.path.exists(log) else []
    for name in theirs:
        assert read_bytes(os.path.join(work, name)) == b"theirs", "%s: the other process's file was replaced" % name
    if not theirs:
        compare(peer_pcx(pcx), read_output(os.path.join(work, "out.png")), what)
    assert sorted(os.listdir(work)) == sorted(["a.pcx", "out.png"] + (["theirs.log"] if theirs else []))
