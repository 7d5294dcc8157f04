"""pcxconv interrupted and on a terminal: Ctrl-C ends the progress line and
leaves nothing half-written; image data is not written to a terminal."""

from __future__ import annotations

import os
import pty
import select
import signal
import subprocess

import pytest

from checks import USAGE, interrupt_page, run

pytestmark = pytest.mark.usefixtures("netpbm")


def read_ready(master, seen, deadline):
    """What the terminal shows within `deadline` seconds of quiet."""
    while True:
        ready, _, _ = select.select([master], [], [], deadline)
        if not ready:
            return seen
        try:
            chunk = os.read(master, 4096)
        except OSError:
            return seen
        if not chunk:
            return seen
        seen += chunk


def test_ctrl_c_ends_the_progress_line_leaves_nothing_and_ends_with_the_signal(pcxconv, work):
    slow = interrupt_page(work)
    out = os.path.join(work, "interrupted")
    os.makedirs(out)
    master, slave = pty.openpty()  # stderr on a terminal: the bar shows
    process = subprocess.Popen([pcxconv, "-j", "2", "--png-level", "9", "-o", out, slow],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
    # The slave stays open here too: a terminal whose last writer is gone
    # is hung up, and Linux may then drop what is still on its way.
    seen = b""
    try:
        deadline = 30
        while b"pcxconv [" not in seen and deadline > 0:
            ready, _, _ = select.select([master], [], [], 0.5)
            deadline -= 0.5
            if ready:
                seen += os.read(master, 4096)
        assert b"pcxconv [" in seen, "no progress bar within 30 s: %r" % seen
        process.send_signal(signal.SIGINT)
        process.wait(30)
        seen = read_ready(master, seen, 0.5)
    finally:
        if process.poll() is None:
            process.kill()
        os.close(slave)
        os.close(master)
    assert process.returncode == -signal.SIGINT
    assert seen.endswith(b"\n"), "the progress line was not ended: %r" % seen[-80:]
    # A page finished before the interrupt stays; nothing half-written does.
    for name in os.listdir(out):
        assert not name.endswith(".part") and run(["pngtopnm", os.path.join(out, name)]).returncode == 0, \
            "left %s behind" % name


def test_standard_output_on_a_terminal_is_refused_as_gzip_does(pcxconv, samples):
    master, slave = pty.openpty()
    sample = os.path.join(samples, "truecolor.pcx")
    result = subprocess.run([pcxconv, sample, "-"], stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    os.close(master)
    expected = "pcxconv: image data is not written to a terminal; redirect standard output, or give --force\n" + USAGE
    assert (result.returncode, result.stderr.decode()) == (2, expected)
