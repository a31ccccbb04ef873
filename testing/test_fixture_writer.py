"""fixture.py writes the NRRD fixtures whose values convert exactly without
numpy: each must hold the same bytes as numpy and qeltest.write_nrrd give
(the path the script takes for every other file)."""

import gzip
import os
import sys

import fixture
import qeltest

CASES = [
    ["--shape", "4,4,4"],
    ["--type", "float64", "--components", "3", "--shape", "4,4,4", "--value", "0.3"],
    ["--type", "float32", "--value", "0.1"],
    ["--type", "float32", "--value", "nan", "--shape", "2,2,2"],
    ["--type", "float64", "--value", "-0", "--shape", "2,3"],
    ["--type", "uint8", "--ramp", "--shape", "4,3,2"],
    ["--type", "int16", "--ramp", "--shape", "4,3,2", "--components", "2", "--gzip"],
    ["--components", "6", "--kind", "3D-symmetric-matrix", "--ramp", "--shape", "3,2,2"],
    ["--type", "int32", "--values", "1,-2,3,4,5,6", "--shape", "1,2", "--components", "3"],
    ["--type", "float64", "--values", "1.5,-2,3e-9,4,5,6", "--shape", "3,2"],
    ["--type", "uint16", "--values", "0,65535,7,8", "--shape", "2,2"],
    ["--type", "int64", "--value", "-3", "--shape", "2,2,2"],
    ["--type", "uint64", "--ramp", "--shape", "2,2,2"],
    ["--type", "int8", "--value", "-128", "--shape", "2,2,2,2"],
    ["--type", "uint32", "--components", "4", "--kind", "list", "--value", "4294967295", "--shape", "2,2,2"],
    # Values numpy must convert (rounding, wrapping, overflow): the script
    # leaves them to numpy, and the bytes agree all the same.
    ["--type", "uint8", "--value", "0.5"],
    ["--type", "uint8", "--ramp", "--shape", "20,20"],
    ["--type", "float32", "--value", "1e300"],
]


def content(path):
    with open(path, "rb") as f:
        data = f.read()
    head, _, body = data.partition(b"\n\n")
    if b"encoding: gzip" in head:
        body = gzip.decompress(body)  # the gzip header holds the time
    return head, body


def arguments(path, case):
    sys.argv = ["fixture.py", path] + case
    return fixture.parse()


def main():
    qeltest.workdir()
    failures = []
    for i, case in enumerate(CASES):
        fast, reference = "fast%d.nrrd" % i, "numpy%d.nrrd" % i
        if not fixture.write_without_numpy(arguments(fast, case)):
            fixture.write_with_numpy(arguments(fast, case))
        fixture.write_with_numpy(arguments(reference, case))
        if content(fast) != content(reference):
            failures.append(" ".join(case))
    # The numpy-free path is taken where it should be.
    for case, expected in ((CASES[1], True), (CASES[5], True), (CASES[15], False), (CASES[17], False)):
        if os.path.exists("taken.nrrd"):
            os.remove("taken.nrrd")
        if fixture.write_without_numpy(arguments("taken.nrrd", case)) != expected:
            failures.append("path for " + " ".join(case))
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
