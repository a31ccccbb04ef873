#!/usr/bin/python3
"""Times qelTrainingDataResampleImages on a map of 1 M samples (three values
each, about 55 MB) and three 256^3 float images (raw NRRD), pinned to one
core, and prints the wall-clock time and the samples per second.
Goal: the whole run in under 4 s.

Usage: bench/trainingdata_resample.py [build directory, default build] [runs, default 3]"""

import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

from qelbench import ROOT, best_of  # first: puts testing/ on the path

import qeltest  # noqa: E402

SAMPLES = 1000000
SIZE = 256


def write_map(path, rng):
    index = rng.integers(0, SIZE, size=(SAMPLES, 3))
    labels = rng.integers(0, 4, size=SAMPLES)
    values = rng.uniform(0, 1000, size=(SAMPLES, 3))
    with open(path, "w") as f:
        for label, v, (x, y, z) in zip(labels, values, index):
            f.write("%d\n%.6g %.6g %.6g:row-%d-col-%d-sliceindex-%d\n" % (label, v[0], v[1], v[2], y, x, z))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    program = os.path.join(build, "bin", "qelTrainingDataResampleImages")
    pin = ["taskset", "-c", str(min(os.sched_getaffinity(0)))] if shutil.which("taskset") else []
    rng = np.random.default_rng(1)
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        write_map("in.map", rng)
        images = []
        for k in range(3):
            images.append("image%d.nrrd" % k)
            qeltest.write_nrrd(images[-1], rng.uniform(-500, 500, size=(SIZE,) * 3).astype(np.float32))
        megabytes = os.path.getsize("in.map") / 1e6
        seconds = best_of(runs, pin + [program, "in.map", "out.map"] + images)
        out_megabytes = os.path.getsize("out.map") / 1e6

    print("qelTrainingDataResampleImages: %d samples (map of %.0f MB), three %d^3 float images, one core"
          % (SAMPLES, megabytes, SIZE))
    print("whole run, best of %d: %.2f s (goal: under 4 s)" % (runs, seconds))
    print("samples per second: %.0f" % (SAMPLES / seconds))
    print("output map: %.0f MB" % out_megabytes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
