"""Fixtures of pcxconv's end-to-end tests: pcxconv as a command, the
pictures the encoders start from and ImageMagick's DCX of three of them."""

from __future__ import annotations

import pytest

import checks


@pytest.fixture(scope="session")
def convert(pcxconv):
    """pcxconv with arguments: its CompletedProcess, output captured."""
    return checks.command_runner([pcxconv])


@pytest.fixture(scope="session")
def sources(session_work):
    """The pictures (PPM) the encoders start from, by name."""
    return checks.write_sources(checks.fresh(session_work, "sources"))


@pytest.fixture(scope="session")
def magick_dcx(sources, session_work, imagemagick):
    """ImageMagick's DCX: 16 colours, 256 colours, 24-bit."""
    return checks.write_magick_dcx(sources, checks.fresh(session_work, "magick-dcx"))
