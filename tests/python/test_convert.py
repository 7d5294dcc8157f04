"""tspcx.convert on a real dask.distributed LocalCluster (two worker
processes) and on the local process pool: every page written as pcxconv
writes it, under pcxconv's names, and every failure reported per page."""

from __future__ import annotations

import filecmp
import os
import re
import struct

import pytest

import tspcx
from reference import pcxconv
import pcxmake


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    """A few hundred small files of every layout, DCX containers of 3 and 12
    pages, a file that is not PCX and a DCX with a page that cannot be read."""
    folder = tmp_path_factory.mktemp("archive")
    paths = []
    for index in range(240):
        layout = pcxmake.LAYOUTS[index % len(pcxmake.LAYOUTS)]
        bits, planes, version = layout
        width, height = 17 + index % 23, 5 + index % 11
        picture = pcxmake.sample_picture(width, height, bits, planes, index)
        data = pcxmake.make_pcx(picture, bits, planes, version, pcxmake.sample_palette(256, index))
        path = folder / f"{pcxmake.layout_name(*layout)}-n{index:03d}.pcx"
        path.write_bytes(data)
        paths.append(str(path))
    for pages in (3, 12):
        datas = [pcxmake.make_pcx(pcxmake.sample_picture(30, 20, 1, 1, p), 1, 1, 5)
                 for p in range(pages)]
        path = folder / f"fax{pages}.dcx"
        path.write_bytes(pcxmake.make_dcx(datas))
        paths.append(str(path))
    bad = folder / "broken.pcx"
    bad.write_bytes(b"this is no picture")
    cut = folder / "cut.dcx"
    good = pcxmake.make_pcx(pcxmake.sample_picture(30, 20, 8, 1, 0), 8, 1, 5)
    cut.write_bytes(pcxmake.make_dcx([good, good[:200]]))
    return paths, str(bad), str(cut)


def unpadded(name: str) -> str:
    return re.sub(r"-0+(\d+)\.", r"-\1.", name)


def check_against_pcxconv(results, paths, ours, tmp_path, format="png"):
    theirs = tmp_path / "pcxconv"
    theirs.mkdir()
    pcxconv("-f", format, "-o", str(theirs), *paths, check=False)  # the cut page fails
    written = sorted(os.listdir(ours))
    expected = sorted(os.listdir(theirs))
    # pcxconv names DCX pages NAME-N, N padded to the page count's width
    # once its naming has that rule; the package follows the padded rule.
    padded = "fax12-01.png" in expected or "fax12-01.bmp" in expected
    if padded:
        assert written == expected
    else:
        assert sorted(map(unpadded, written)) == expected
    for name in written:
        assert filecmp.cmp(os.path.join(ours, name),
                           os.path.join(theirs, name if padded else unpadded(name)),
                           shallow=False), name
    ok = [r for r in results if r.ok]
    assert sorted(os.path.basename(r.output) for r in ok) == written


def check_failures(results, bad, cut):
    failed = [r for r in results if not r.ok]
    assert [(r.source, r.page, r.pages) for r in failed] == [(bad, 0, 0), (cut, 1, 2)]
    assert failed[0].error == f"{bad}: not a PCX or DCX file"
    assert failed[1].error.startswith(f"{cut}: page 2: ")
    assert [r for r in results if r.source == cut][0].ok


def test_dask_local_cluster(archive, tmp_path):
    import distributed  # Debian: python3-distributed, installed by scripts/install-deps
    paths, bad, cut = archive
    inputs = paths[:120] + [bad] + paths[120:] + [cut]
    out = tmp_path / "tspcx"
    out.mkdir()
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        results = tspcx.convert(inputs, str(out), client=client)
    pages = 240 + 3 + 12 + 1 + 2
    assert len(results) == pages
    # In the order of the files and their pages.
    assert [r.source for r in results][:120] == paths[:120]
    assert [r.page for r in results if r.source == paths[-1]] == list(range(12))
    check_failures(results, bad, cut)
    check_against_pcxconv(results, [p for p in inputs if p != bad], str(out), tmp_path)


def test_local_pool(archive, tmp_path):
    paths, bad, cut = archive
    inputs = paths[::9] + [paths[-1], bad, cut]
    out = tmp_path / "tspcx"
    out.mkdir()
    results = tspcx.convert(inputs, str(out), format="bmp", workers=3)
    check_failures(results, bad, cut)
    check_against_pcxconv(results, [p for p in inputs if p != bad], str(out), tmp_path, "bmp")


def test_output_names_are_pcxconvs(archive, tmp_path):
    paths, bad, cut = archive
    dcx = paths[-1]  # 12 pages
    theirs = tmp_path / "pcxconv"
    theirs.mkdir()
    pcxconv("-o", str(theirs), dcx, paths[0])
    names = sorted(os.path.basename(n) for n in
                   tspcx.output_names(dcx, 12, str(tmp_path)) +
                   tspcx.output_names(paths[0], 1, str(tmp_path)))
    expected = sorted(os.listdir(theirs))
    if "fax12-01.png" not in expected:
        pytest.skip("this pcxconv does not pad page numbers yet: " + " ".join(expected[:3]))
    assert names == expected


def test_twice_the_same_output(archive, tmp_path):
    paths, bad, cut = archive
    other = tmp_path / "other"
    other.mkdir()
    twin = other / os.path.basename(paths[0])
    twin.write_bytes(open(paths[0], "rb").read())
    out = tmp_path / "out"
    out.mkdir()
    results = tspcx.convert([paths[0], str(twin)], str(out), workers=1)
    assert results[0].ok and not results[1].ok
    assert "would be written twice" in results[1].error


def test_bad_arguments(tmp_path):
    with pytest.raises(ValueError):
        tspcx.convert([], str(tmp_path), format="gif")
    with pytest.raises(NotADirectoryError):
        tspcx.convert([], str(tmp_path / "missing"))
    assert tspcx.convert([], str(tmp_path)) == []


@pytest.mark.parametrize("format, runner", [("tiff", "pool"), ("pdf", "pool"), ("pdf", "dask")])
def test_whole_file_formats(archive, tmp_path, monkeypatch, format, runner):
    """TIFF and PDF: one file an input, every page in it, the bytes pcxconv
    writes (the PDF's date from SOURCE_DATE_EPOCH on both sides); a page that
    fails fails its file, for each of its pages."""
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    paths, bad, cut = archive
    inputs = [paths[0], paths[7], paths[-2], paths[-1], bad, cut]
    out = tmp_path / "tspcx"
    out.mkdir()
    if runner == "dask":
        import distributed
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            results = tspcx.convert(inputs, str(out), format=format, client=client)
    else:
        results = tspcx.convert(inputs, str(out), format=format, workers=2)
    assert [(r.source, r.page) for r in results] == \
        [(paths[0], 0), (paths[7], 0)] + [(paths[-2], p) for p in range(3)] + \
        [(paths[-1], p) for p in range(12)] + [(bad, 0), (cut, 0), (cut, 1)]
    failed = [r for r in results if not r.ok]
    assert [(r.source, r.page) for r in failed] == [(bad, 0), (cut, 0), (cut, 1)]
    assert failed[0].error == f"{bad}: not a PCX or DCX file"
    assert failed[1].error == failed[2].error and failed[1].error.startswith(f"{cut}: page 2: ")
    extension = "tif" if format == "tiff" else format
    assert {r.output for r in results if r.source == paths[-1]} == {str(out / f"fax12.{extension}")}
    theirs = tmp_path / "pcxconv"
    theirs.mkdir()
    pcxconv("-f", format, "-o", str(theirs), *inputs[:4])
    assert sorted(os.listdir(out)) == sorted(os.listdir(theirs))
    for name in os.listdir(out):
        assert filecmp.cmp(out / name, theirs / name, shallow=False), name


@pytest.mark.parametrize("format", ["pdf", "tiff"])
def test_a_page_named_twice(tmp_path, monkeypatch, format):
    """A DCX whose directory names a page twice: the package writes it once
    and shows it again, as pcxconv does, so the bytes are pcxconv's."""
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    stored = [pcxmake.make_pcx(pcxmake.sample_picture(40, 30, 8, 3, seed), 8, 3, 5)
              for seed in range(2)]
    order = [0, 1, 0]
    first = 4 + 4 * (len(order) + 1)
    offsets = [first, first + len(stored[0])]
    source = tmp_path / "shared.dcx"
    source.write_bytes(struct.pack(f"<{len(order) + 2}I", pcxmake.DCX_IDENTIFIER,
                                   *[offsets[i] for i in order], 0) + b"".join(stored))
    ours, theirs = tmp_path / "tspcx", tmp_path / "pcxconv"
    ours.mkdir()
    theirs.mkdir()
    results = tspcx.convert([str(source)], str(ours), format=format)
    assert [r.ok for r in results] == [True] * 3, [r.error for r in results]
    pcxconv("-f", format, "-o", str(theirs), str(source))
    name = "shared.tif" if format == "tiff" else "shared.pdf"
    assert os.listdir(ours) == [name]
    assert filecmp.cmp(ours / name, theirs / name, shallow=False)
