"""pcxconv on many files at once: side by side (-j) byte for byte as one by
one, and the good files and pages written beside a bad one."""

from __future__ import annotations

import os

import pytest

from checks import compare, encode, fresh, peer_pcx, read_bytes, read_output, write_dcx

pytestmark = pytest.mark.usefixtures("netpbm")


@pytest.fixture(scope="module")
def batch(sources, module_work):
    """(the encoders' pages' bytes, 240 input files made of them)."""
    bases = []
    for name, options in (("eight", []), ("sixteen", []), ("many", []), ("rgb", []),
                          ("sixteen", ["-packed"]), ("many", ["-8bit"])):
        path = os.path.join(module_work, "batch-%d.pcx" % len(bases))
        encode(["ppmtopcx", *options, sources[name]], path)
        bases.append(read_bytes(path))
    inputs = fresh(module_work, "batch-in")
    names = []
    for i in range(240):
        name = os.path.join(inputs, "f%03d.pcx" % i)
        with open(name, "wb") as out:
            out.write(bases[i % len(bases)])
        names.append(name)
    return bases, names


def test_240_files_with_j8_into_a_folder_as_with_j1_and_one_by_one(batch, convert, work):
    bases, names = batch
    one, many = fresh(work, "batch-one"), fresh(work, "batch-many")
    for folder, jobs in ((one, "1"), (many, "8")):
        result = convert("-q", "-j", jobs, "-o", folder + "/", *names)
        assert result.returncode == 0 and not result.stderr, "-j %s: %r" % (jobs, result.stderr.decode())
    wanted = sorted("f%03d.png" % i for i in range(240))
    assert sorted(os.listdir(many)) == wanted and sorted(os.listdir(one)) == wanted
    # Each file on its own, one run each, is what the batch must equal.
    single = fresh(work, "batch-single")
    for i, name in enumerate(names):
        result = convert("-q", name, os.path.join(single, "f%03d.png" % i))
        assert result.returncode == 0 and not result.stderr, "%s alone: %r" % (name, result.stderr.decode())
    for name in wanted:
        alone = read_bytes(os.path.join(single, name))
        for folder, jobs in ((one, "1"), (many, "8")):
            assert read_bytes(os.path.join(folder, name)) == alone, \
                "%s differs between -j %s and a run of its own" % (name, jobs)
    for i in range(len(bases)):
        compare(peer_pcx(names[i]), read_output(os.path.join(many, "f%03d.png" % i)), names[i])


def test_a_batch_with_one_bad_file_among_good_ones(batch, convert, work):
    _, names = batch
    bad = os.path.join(work, "bad.pcx")
    with open(bad, "w") as f:
        f.write("not an image\n")
    out = fresh(work, "batch-bad")
    result = convert("-j", "4", names[0], bad, names[1], out + "/")
    assert (result.returncode, result.stderr.decode()) == (
        1, "pcxconv: %s: not a PCX or DCX file\npcxconv: 1 of 3 conversions failed\n" % bad)
    assert sorted(os.listdir(out)) == ["f000.png", "f001.png"]


def test_a_dcx_with_a_bad_middle_page_the_others_are_written(batch, messages, convert, work):
    bases, names = batch
    middle = bytearray(bases[1])
    middle[0] = 0  # Manufacturer
    dcx = os.path.join(work, "middle.dcx")
    write_dcx(dcx, [bases[0], bytes(middle), bases[3]])
    out = fresh(work, "batch-dcx")
    result = convert("-j", "3", dcx, os.path.join(out, "m.bmp"))
    assert (result.returncode, result.stderr.decode()) == (
        1, "pcxconv: %s: page 2: %s\npcxconv: 1 of 3 conversions failed\n" % (dcx, messages["ERR_HEADER"]))
    assert sorted(os.listdir(out)) == ["m-1.bmp", "m-3.bmp"]
    compare(peer_pcx(names[0]), read_output(os.path.join(out, "m-1.bmp")), "page 1")
    compare(peer_pcx(names[3]), read_output(os.path.join(out, "m-3.bmp")), "page 3")
