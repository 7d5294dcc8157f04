"""The samples: what scripts/make-samples writes, and converted as the peer
reads them."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

from checks import check_converted, peer_pcx, read_bytes


def test_samples_are_what_make_samples_writes(samples, repo, work):
    result = subprocess.run([sys.executable, os.path.join(repo, "scripts", "make-samples"), work],
                            capture_output=True)
    assert result.returncode == 0, result.stderr.decode()
    for name in sorted(os.listdir(work)):
        assert read_bytes(os.path.join(work, name)) == read_bytes(os.path.join(samples, name)), \
            "samples/%s differs from what scripts/make-samples writes" % name


SAMPLES = [("mono.pcx", 1), ("planes4.pcx", 4), ("trailer8.pcx", 8), ("truecolor.pcx", 24)]


@pytest.mark.parametrize("name,bits", SAMPLES, ids=["samples/" + name for name, _ in SAMPLES])
def test_sample(name, bits, samples, convert, work, netpbm):
    path = os.path.join(samples, name)
    check_converted(convert, path, peer_pcx(path), bits, path, work)
