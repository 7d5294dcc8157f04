"""Standard input and FIFOs, which pcxconv copies to a temporary file for
the filter: their first bytes are looked at first, and a stream that is not
PCX or DCX is refused there, without waiting for its end and without a
copy."""

from __future__ import annotations

import os
import subprocess
import threading

import pytest

from checks import fresh

JUNK = b"not an image\n" * 1000


def refused_without_its_end(process, feed, tmp):
    """`feed` writes JUNK to the stream and leaves it open: pcxconv must end
    on its own, with nothing copied."""
    feeding = threading.Thread(target=feed, daemon=True)
    feeding.start()
    try:
        process.wait(timeout=30)  # not communicate(), which would end standard input
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        pytest.fail("pcxconv read on to the stream's end before looking at its first bytes")
    assert os.listdir(tmp) == [], "left %s in the temporary folder" % os.listdir(tmp)
    return process.returncode, process.stderr.read().decode()


def test_standard_input_that_is_not_pcx(pcxconv, work):
    tmp = fresh(work, "tmp")
    process = subprocess.Popen([pcxconv, "-", os.path.join(work, "x.png")], stdin=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=dict(os.environ, TMPDIR=tmp))

    def feed():
        process.stdin.write(JUNK)
        process.stdin.flush()

    assert refused_without_its_end(process, feed, tmp) == (1, "pcxconv: -: not a PCX or DCX file\n")
    process.stdin.close()


def test_a_fifo_that_is_not_pcx(pcxconv, work):
    tmp = fresh(work, "tmp")
    fifo = os.path.join(work, "in.pcx")
    os.mkfifo(fifo)
    process = subprocess.Popen([pcxconv, fifo, os.path.join(work, "x.png")], stderr=subprocess.PIPE,
                               env=dict(os.environ, TMPDIR=tmp))
    writer = []

    def feed():
        writer.append(open(fifo, "wb", buffering=0))  # meets pcxconv's open
        writer[0].write(JUNK)

    assert refused_without_its_end(process, feed, tmp) == (1, "pcxconv: %s: not a PCX or DCX file\n" % fifo)
    if writer:
        writer[0].close()
