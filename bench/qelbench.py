"""Helpers shared by the benchmark scripts."""

import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "testing"))

import numpy as np  # noqa: E402

import qeltest  # noqa: E402


def best_of(n, command):
    """The shortest wall-clock time of n runs of a command, in seconds."""
    times = []
    for _ in range(n):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)


def tensors_1m(data):
    """Derives the test data into the directory data and returns its real
    fitted tensors tiled to 100x100x100 voxels (xx xy xz yy yz zz last)."""
    subprocess.run([sys.executable, os.path.join(ROOT, "testing", "make_testdata.py"), data],
                   check=True, stdout=subprocess.DEVNULL)
    t, _ = qeltest.read_nrrd(os.path.join(data, "tensor.nrrd"))
    return np.tile(t, (10, 10, 10, 1))
