#!/usr/bin/python3
"""Times qelTrainingDataResampleImages on a map of 1 M samples (three values
each, about 55 MB) and three 256^3 float images (raw NRRD) beside the same
resampling in numpy (the images read with the tests' NRRD reader, the map
parsed and written in vectorised Python), whole processes taken in turn after
a warm-up, both on one thread pinned to the same core. Prints the median of
the pair ratios, the peak memory of both, the samples per second, and checks
that both write the same map byte for byte.
Goals: the whole run in under 4 s; no slower than numpy.

Usage: bench/trainingdata_resample.py [build directory, default build] [pairs, default 5]"""

import filecmp
import os
import shutil
import sys
import tempfile

import numpy as np

from qelbench import ROOT, load_line, median, whole_runs_in_turn  # first: puts testing/ on the path

import qeltest  # noqa: E402

SAMPLES = 1000000
SIZE = 256

# The map has no header, blank or comment lines: label line, values line.
PEER = r'''
import re
import sys

import numpy as np

import qeltest

in_map, out_map, names = sys.argv[1], sys.argv[2], sys.argv[3:]
images = [qeltest.read_nrrd(name)[0] for name in names]
with open(in_map) as f:
    text = f.read()
lines = text.split("\n")
labels = lines[0:-1:2]
index = np.array(re.findall(r":row-(-?\d+)-col-(-?\d+)-sliceindex-(-?\d+)", text), np.int64)
y, x, z = index[:, 0], index[:, 1], index[:, 2]
shape = images[0].shape
if ((x < 0) | (x >= shape[0]) | (y < 0) | (y >= shape[1]) | (z < 0) | (z >= shape[2])).any():
    sys.exit("a sample lies outside the images")
values = np.stack([np.trunc(image[x, y, z]) + np.float32(0) for image in images], axis=1)
columns = [["%g" % v for v in values[:, k].tolist()] for k in range(len(images))]
suffix = [":row-%d-col-%d-sliceindex-%d" % t for t in zip(y.tolist(), x.tolist(), z.tolist())]
with open(out_map, "w") as f:
    f.write("".join("%s\n%s%s\n" % (label, " ".join(v), s) for label, s, *v in zip(labels, suffix, *columns)))
'''


def write_map(path, rng):
    index = rng.integers(0, SIZE, size=(SAMPLES, 3))
    labels = rng.integers(0, 4, size=SAMPLES)
    values = rng.uniform(0, 1000, size=(SAMPLES, 3))
    with open(path, "w") as f:
        for label, v, (x, y, z) in zip(labels, values, index):
            f.write("%d\n%.6g %.6g %.6g:row-%d-col-%d-sliceindex-%d\n" % (label, v[0], v[1], v[2], y, x, z))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = os.path.join(build, "bin", "qelTrainingDataResampleImages")
    pin = ["taskset", "-c", str(min(os.sched_getaffinity(0)))] if shutil.which("taskset") else []
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "testing"), ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS="1",
               OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    print(load_line())
    rng = np.random.default_rng(1)
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        write_map("in.map", rng)
        images = []
        for k in range(3):
            images.append("image%d.nrrd" % k)
            qeltest.write_nrrd(images[-1], rng.uniform(-500, 500, size=(SIZE,) * 3).astype(np.float32))
        with open("peer.py", "w") as f:
            f.write(PEER)
        megabytes = os.path.getsize("in.map") / 1e6
        print("%d samples (map of %.0f MB), three %d^3 float images, one thread on one core, %d pairs after a warm-up"
              % (SAMPLES, megabytes, SIZE, pairs))
        runs = whole_runs_in_turn([
            ("qelTrainingDataResampleImages", pin + ["sh", "-c", 'exec "$@" > /dev/null 2>&1', "sh", program, "in.map",
                                                     "ours.map"] + images, env),
            ("numpy", pin + [sys.executable, "peer.py", "in.map", "peer.map"] + images, env),
        ], pairs=pairs)
        same = filecmp.cmp("ours.map", "peer.map", shallow=False)
        out_megabytes = os.path.getsize("ours.map") / 1e6

    seconds = median([r.wall for r in runs["qelTrainingDataResampleImages"]])
    print("whole run, median: %.2f s (goal: under 4 s); %.0f samples per second" % (seconds, SAMPLES / seconds))
    print("goal: wall-time ratio at most 1.0")
    print("output map: %.0f MB, %s the peer's" % (out_megabytes, "the same as" if same else "DIFFERENT from"))
    print(load_line())
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
