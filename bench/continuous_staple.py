#!/usr/bin/python3
"""Times qelContinuousSTAPLE on five 6-component raters over a 1 mm brain mask
(ch2bet of mricron-data), beside a vectorised numpy implementation of the same
iteration (pseudo-inverses per rater, one matrix product per voxel), and
prints the time per iteration on one thread (goal: no slower than numpy).
Then prints the speed-up of the reference-standard step on every core against
one (goal: at least 0.75 x the number of cores) and that of the parameter step
(bounded by the 5 raters).

Usage: bench/continuous_staple.py [build directory, default build] [runs, default 3]

The program's time per iteration is the sum of its own step timings over 20
iterations (-t 0), divided by 20; numpy's the best of `runs` timings of 20
iterations over the mask voxels already in memory."""

import os
import re
import subprocess
import sys
import time

import numpy as np

from qelbench import ROOT, available_cores

sys.path.insert(0, os.path.join(ROOT, "testing"))
import qeltest  # noqa: E402

CH2BET = "/usr/share/mricron/templates/ch2bet.nii.gz"
ITERATIONS = 20


def raters_of_ch2bet(directory):
    """Five raters of six components on ch2bet's 1 mm grid, 0 outside the
    brain; returns the mask voxels' vectors (R, N, 6) and the list file."""
    import nibabel as nib

    os.makedirs(directory, exist_ok=True)
    brain = np.asarray(nib.load(CH2BET).dataobj).astype(np.float32)
    inside = brain > 0
    rng = np.random.RandomState(5)
    names, vectors = [], []
    for r in range(5):
        data = np.zeros(brain.shape + (6,), np.float32)
        for c in range(6):
            data[..., c][inside] = (brain[inside] * (0.5 + 0.1 * c) + r
                                    + rng.normal(0, 2 + 3 * r, inside.sum())).astype(np.float32)
        name = os.path.join(directory, "rater%d.nrrd" % r)
        qeltest.write_nrrd(name, data, kind="vector")
        names.append(name)
        vectors.append(data[inside].astype(np.float64))
    listing = os.path.join(directory, "list.txt")
    with open(listing, "w") as f:
        f.write("\n".join(names) + "\n")
    return np.array(vectors), listing


def numpy_iterations(D, iterations):
    """The same iteration in numpy; returns seconds."""
    R, N, d = D.shape
    b = np.zeros((R, d))
    S = np.array([2.0 * np.eye(d)] * R)
    start = time.perf_counter()
    for _ in range(iterations):
        inverse = np.array([np.linalg.pinv(s, hermitian=True) for s in S])
        C = np.linalg.pinv(inverse.sum(axis=0), hermitian=True)
        T = np.einsum("rjk,rnk->nj", inverse, D - b[:, None, :]) @ C.T
        residual = D - T[None]
        b = residual.mean(axis=1)
        e = residual - b[:, None, :]
        S = np.einsum("rnj,rnk->rjk", e, e) / N + C[None]
    return time.perf_counter() - start


def step_seconds(output, step):
    return sum(float(s) for s in re.findall(step + r" estimated\.\.\. ([0-9.e+-]+)", output))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    program = os.path.join(build, "bin", "qelContinuousSTAPLE")
    data = os.path.join(build, "bench-cstaple")
    D, listing = raters_of_ch2bet(data)
    print("5 raters x 6 components, %d mask voxels at 1 mm; best of %d runs" % (D.shape[1], runs))

    def ours(threads):
        best = None
        for _ in range(runs):
            out = subprocess.run([program, "-l", listing, "-o", os.path.join(data, "est.nrrd"), "-t", "0",
                                  "-i", str(ITERATIONS), "-p", str(threads), "-O", os.path.join(data, "report.m")],
                                 stdout=subprocess.PIPE, text=True, check=True).stdout
            steps = (step_seconds(out, "Reference standard"), step_seconds(out, "Performance parameters"))
            best = steps if best is None or sum(steps) < sum(best) else best
        return best

    # numpy's BLAS may use every core: held to one for the one-thread comparison.
    one = ours(1)
    numpy_seconds = min(numpy_iterations(D, ITERATIONS) for _ in range(runs))
    print("qelContinuousSTAPLE -p 1: one iteration %.4f s (reference standard %.4f s, parameters %.4f s)"
          % (sum(one) / ITERATIONS, one[0] / ITERATIONS, one[1] / ITERATIONS))
    print("numpy:                    one iteration %.4f s" % (numpy_seconds / ITERATIONS))
    print("  ratio numpy / ours: %.2f (goal >= 1)" % (numpy_seconds / sum(one)))

    cores = os.cpu_count()
    many = ours(cores)
    print("speed-up on %d cores (about %.1f free now): reference-standard step %.2f (goal >= %.2f), "
          "parameter step %.2f (at most 5 raters)" % (cores, available_cores(cores), one[0] / many[0],
                                                      0.75 * cores, one[1] / many[1]))
    return 0


if __name__ == "__main__":
    # One BLAS thread for numpy, so that it compares with the program's one thread.
    for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
        if os.environ.get(variable) != "1":
            os.environ[variable] = "1"
            os.execv(sys.executable, [sys.executable] + sys.argv)
    sys.exit(main())
