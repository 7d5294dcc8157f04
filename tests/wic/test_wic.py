"""tspcxwic.dll registered in a Wine prefix of its own and used through
Wine's WIC by wic_tests.exe (a GoogleTest program), in this order:

1. `regsvr32 tspcxwic.dll`: the keys it adds to the prefix's registry
   (system.reg and user.reg) must be exactly the decoder's and Explorer's;
2. wic_tests.exe writes the generated pages; pcxconv.exe converts every
   sample and generated page to BMP; the suites run against them;
3. wic_tests.exe --corpus decodes every fuzz input;
4. `regsvr32 /u tspcxwic.dll`: the registry must be as it was before.

The prefix is made once (TSPCX_WINE_PREFIX, default wine-wic beside the
Windows build's bin folder); `-k "not fuzz"` leaves the fuzz inputs out.
"""

from __future__ import annotations

import glob
import os
import re

import pytest

from programs import REPO
from wic_test import Wine, expected_keys, windows_path


class Registration:
    """The module registered, with the registry before and after."""

    def __init__(self, wine, module):
        self.wine, self.module = wine, module
        # A run that stopped half way may have left the module registered.
        wine.run("regsvr32", "/s", "/u", module, check=False)
        self.before = wine.registry()
        wine.run("regsvr32", "/s", module)
        self.registered = wine.registry()
        self.unregistered = False

    def unregister(self):
        self.unregistered = True
        self.wine.run("regsvr32", "/s", "/u", self.module)


@pytest.fixture(scope="module")
def wine(windows_bin):
    prefix = os.path.abspath(os.environ.get("TSPCX_WINE_PREFIX") or os.path.join(windows_bin, "..", "wine-wic"))
    made = Wine(prefix)
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        made.run("wineboot", "--init")
    return made


@pytest.fixture(scope="module")
def registration(wine, windows_bin):
    registered = Registration(wine, windows_path(os.path.join(windows_bin, "tspcxwic.dll")))
    yield registered
    if not registered.unregistered:  # the last test did not run
        wine.run("regsvr32", "/s", "/u", registered.module, check=False)
    wine.settle()


def test_registering_adds_exactly_the_decoders_and_explorers_keys(registration):
    before, registered = registration.before, registration.registered
    added = {k[1] for k in registered if k not in before}
    changed = {k[1] for k in registered if k in before and registered[k] != before[k]}
    want = expected_keys()
    assert added == want, "unexpected: %s, missing: %s" % (sorted(added - want), sorted(want - added))
    kind_map = "software\\microsoft\\windows\\currentversion\\explorer\\kindmap"
    assert changed == {kind_map}, "registering changed keys it does not own: %s" % sorted(changed)


def test_suites_against_pcxconvs_bmp(registration, wine, windows_bin, samples, module_work):
    program = os.path.join(windows_bin, "wic_tests.exe")
    layouts = os.path.join(module_work, "layouts")
    bmps = os.path.join(module_work, "bmp")
    os.makedirs(layouts)
    os.makedirs(bmps)
    wine.run(program, "--write-layouts", windows_path(layouts))
    inputs = sorted(glob.glob(os.path.join(samples, "*.[pd]cx"))) + sorted(glob.glob(os.path.join(layouts, "*.[pd]cx")))
    lines = []
    for path in inputs:
        out = os.path.join(bmps, os.path.splitext(os.path.basename(path))[0])
        os.makedirs(out)
        wine.run(os.path.join(windows_bin, "pcxconv.exe"), "-q", "-f", "bmp", windows_path(path),
                 windows_path(out) + "\\")
        pages = sorted(glob.glob(os.path.join(out, "*.bmp")),
                       key=lambda p: int(re.search(r"-(\d+)\.bmp$", p).group(1))
                       if re.search(r"-(\d+)\.bmp$", p) else 0)
        assert pages, "pcxconv wrote no BMP for " + path
        lines.append("|".join([windows_path(path)] + [windows_path(p) for p in pages]))
    manifest = os.path.join(module_work, "manifest.txt")
    with open(manifest, "w") as f:
        f.write("\n".join(lines) + "\n")
    result = wine.run(program, env={"TSPCX_WIC_MANIFEST": windows_path(manifest)}, check=False)
    assert result.returncode == 0, "wic_tests.exe on %d files against pcxconv's BMP" % len(inputs)


def fuzz_inputs():
    found = []
    for folder in ("fuzz/corpus", "fuzz/grown/decode", "fuzz/grown/faults", "fuzz/regressions"):
        found += sorted(p for p in glob.glob(os.path.join(REPO, folder, "**", "*"), recursive=True)
                        if os.path.isfile(p))
    return found


# In batches: a command line holds some thousands of names.
BATCH = 400
FUZZ = fuzz_inputs()
BATCHES = [FUZZ[start:start + BATCH] for start in range(0, len(FUZZ), BATCH)]


@pytest.mark.parametrize("batch", BATCHES, ids=["fuzz inputs %d-%d" % (n * BATCH + 1, n * BATCH + len(b))
                                                for n, b in enumerate(BATCHES)])
def test_fuzz_inputs_through_wic(batch, registration, wine, windows_bin):
    result = wine.run(os.path.join(windows_bin, "wic_tests.exe"), "--corpus", *map(windows_path, batch),
                      check=False)
    assert result.returncode == 0, "the batch from %s" % batch[0]


def test_unregistering_restores_the_registry(registration, wine):
    registration.unregister()
    before, after = registration.before, wine.registry()
    assert sorted(k[1] for k in after if k not in before) == [], "left"
    assert sorted(k[1] for k in before if k not in after) == [], "removed"
    assert sorted(k[1] for k in after if k in before and after[k] != before[k]) == [], "changed"
