#!/usr/bin/env bash
# The package as cmake --install puts it: installed into an empty prefix,
# imported from there by the interpreter, which finds the installed filter,
# host layer and page converter by itself (no TSPCX_LIBRARY), outside the
# build tree.
#
#   usage: installed.sh BUILD-DIR PYTHON PYTHON-DIR SAMPLES
set -euo pipefail
build=$1 python=$2 python_dir=$3 samples=$4
work="$build/python-installed-test"
prefix="$work/prefix"
rm -rf "$work"
mkdir -p "$work/out"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
cd "$work"
export PYTHONPATH="$prefix/$python_dir"
unset TSPCX_LIBRARY
"$python" - "$prefix" "$samples" <<'PY'
import os, sys
import numpy as np
import tspcx, tspcx.pillow
from tspcx import _binding
prefix, samples = sys.argv[1], sys.argv[2]
assert tspcx.__file__.startswith(prefix), tspcx.__file__
assert _binding.library().path.startswith(prefix), _binding.library().path
with tspcx.open(os.path.join(samples, "pages.dcx")) as image:
    assert len(image) == 3 and image[1].to_numpy().shape == (64, 128)
results = tspcx.convert([os.path.join(samples, "pages.dcx")], "out", workers=2)
assert all(r.ok for r in results), results
print("installed package: imported from", os.path.dirname(tspcx.__file__))
PY
"$python" -m tspcx info "$samples/truecolor.pcx"
ls out
