#!/usr/bin/env python3
"""scripts/compare-fuzz-digests on digests written by hand: it passes when
every run agrees, and otherwise fails naming the first input and the first
field that differ.

usage: compare_digests_test.py SCRIPT
"""
import os
import subprocess
import sys
import tempfile

NATIVE = """= decode corpus/a.pcx
#1 TSFLverify_img result\t1
#9 TSFLinit_image handle\t#1
= faults corpus/a.pcx
#1 TSFLverify_img result\t1
= decode grown/decode/b
#1 TSFLverify_img result\t0
#13 TSFLbuildDIBhead dib block\tn=1064 00112233aabbccdd
end live blocks\t0
"""

# (case, Windows digest, exit status, the line the script must print)
CASES = [
    ("agree", NATIVE, 0,
     "fuzz digests: 3 runs (2 inputs, each through both targets) agree between the native "
     "library and tspcx.dll"),
    ("a value differs", NATIVE.replace("#1\n", "#2\n").replace("n=1064 00", "n=1064 ff"), 1,
     "fuzz digests differ in 2 of 3 runs; first: input corpus/a.pcx (target decode): "
     "field '#9 TSFLinit_image handle': native '#1', Windows '#2'"),
    ("a field is missing", NATIVE.replace("end live blocks\t0\n", ""), 1,
     "fuzz digests differ in 1 of 3 runs; first: input grown/decode/b (target decode): "
     "field 3: native end live blocks '0', Windows (none)"),
    ("a run is missing", NATIVE.replace("= faults", "= other"), 1,
     "fuzz digests differ in 2 of 3 runs; first: input corpus/a.pcx (target faults): "
     "run by the native build only"),
]


def main(script):
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        native = os.path.join(tmp, "native.txt")
        windows = os.path.join(tmp, "windows.txt")
        with open(native, "w") as out:
            out.write(NATIVE)
        for case, digest, status, line in CASES:
            with open(windows, "w") as out:
                out.write(digest)
            result = subprocess.run([sys.executable, script, "--files", native, windows],
                                    capture_output=True, text=True)
            said = (result.stdout + result.stderr).strip()
            if result.returncode != status or said != line:
                failures += 1
                print(f"{case}: exit {result.returncode}, said {said!r}\n"
                      f"  expected exit {status}, {line!r}")
    print(f"{len(CASES) - failures} of {len(CASES)} cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
