"""Fixtures of pcxconv's end-to-end tests: pcxconv as a command, the
pictures the encoders start from, ImageMagick's DCX of three of them, and
the stand-in for another process that races pcxconv for an output's name."""

from __future__ import annotations

import os

import pytest

import checks
from programs import built, native_build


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


@pytest.fixture(scope="session")
def place_race():
    """The preloadable stand-in of place_race.cpp (PCXCONV_PLACE_RACE)."""
    return built("PCXCONV_PLACE_RACE", os.path.join(native_build(), "bin", "pcxconv_place_race.so"),
                 "the stand-in for a racing process")
