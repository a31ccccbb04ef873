#!/usr/bin/python3
"""Times qelContinuousSTAPLE beside a vectorised numpy implementation of the
same iteration (pseudo-inverses per rater, one matrix product per voxel), as
whole processes in turn: five 6-component raters over the 1 mm brain mask of
ch2bet (mricron-data), 20 iterations (-t 0), on one thread and on every core
(`-p` for ours, the BLAS threads for numpy).

Both sides read the same raters (raw NRRD vector images of floats), keep the
voxels where some component is not 0 and write the reference standard as a
raw NRRD vector image of floats. After a warm-up round the runs take turns
(ours, numpy, ours, ...); printed: medians, the median of the pair ratios
ours/numpy and the peak memory of both.

Goal: time at most 1.0 x numpy's.

Usage: bench/continuous_staple.py [build directory, default build] [pairs, default 5]
       bench/continuous_staple.py --numpy <list file> <output> <iterations>   (the peer)"""

import os
import sys

import numpy as np

from qelbench import ROOT, load_line, whole_runs_in_turn

sys.path.insert(0, os.path.join(ROOT, "testing"))
import qeltest  # noqa: E402

CH2BET = "/usr/share/mricron/templates/ch2bet.nii.gz"
ITERATIONS = 20


def raters_of_ch2bet(directory):
    """Five raters of six components on ch2bet's 1 mm grid, 0 outside the
    brain; returns the list file."""
    import nibabel as nib

    os.makedirs(directory, exist_ok=True)
    brain = np.asarray(nib.load(CH2BET).dataobj).astype(np.float32)
    inside = brain > 0
    rng = np.random.RandomState(5)
    names = []
    for r in range(5):
        data = np.zeros(brain.shape + (6,), np.float32)
        for c in range(6):
            data[..., c][inside] = (brain[inside] * (0.5 + 0.1 * c) + r
                                    + rng.normal(0, 2 + 3 * r, inside.sum())).astype(np.float32)
        name = os.path.join(directory, "rater%d.nrrd" % r)
        qeltest.write_nrrd(name, data, kind="vector")
        names.append(name)
    listing = os.path.join(directory, "list.txt")
    with open(listing, "w") as f:
        f.write("\n".join(names) + "\n")
    return listing


def numpy_peer(listing, output, iterations):
    """The peer's whole run: reads the raters, iterates, writes the estimate."""
    names = [line for line in open(listing).read().splitlines() if line]
    images = [qeltest.read_nrrd(name)[0] for name in names]
    inside = np.zeros(images[0].shape[:3], bool)
    for image in images:
        inside |= (image != 0).any(axis=-1)
    D = np.array([image[inside].astype(np.float64) for image in images])
    R, N, d = D.shape
    b = np.zeros((R, d))
    S = np.array([2.0 * np.eye(d)] * R)
    for _ in range(iterations):
        inverse = np.array([np.linalg.pinv(s, hermitian=True) for s in S])
        C = np.linalg.pinv(inverse.sum(axis=0), hermitian=True)
        T = np.einsum("rjk,rnk->nj", inverse, D - b[:, None, :]) @ C.T
        residual = D - T[None]
        b = residual.mean(axis=1)
        e = residual - b[:, None, :]
        S = np.einsum("rnj,rnk->rjk", e, e) / N + C[None]
    estimate = np.zeros(images[0].shape, np.float32)
    estimate[inside] = T
    qeltest.write_nrrd(output, estimate, kind="vector")


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--numpy":
        numpy_peer(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return 0
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = os.path.join(build, "bin", "qelContinuousSTAPLE")
    data = os.path.join(build, "bench-cstaple")
    listing = raters_of_ch2bet(data)
    ours_out, peer_out = os.path.join(data, "ours.nrrd"), os.path.join(data, "numpy.nrrd")
    print("5 raters x 6 components at 1 mm, %d iterations; %d pairs after a warm-up" % (ITERATIONS, pairs))
    print(load_line())
    for threads in (1, os.cpu_count()):
        blas = dict(os.environ, OPENBLAS_NUM_THREADS=str(threads), OMP_NUM_THREADS=str(threads),
                    MKL_NUM_THREADS=str(threads))
        print("%d thread(s):" % threads)
        whole_runs_in_turn(
            [("qelContinuousSTAPLE", [program, "-l", listing, "-o", ours_out, "-t", "0", "-i", str(ITERATIONS),
                                      "-p", str(threads), "-O", os.path.join(data, "report.m")], None),
             ("numpy", [sys.executable, os.path.abspath(__file__), "--numpy", listing, peer_out, str(ITERATIONS)],
              blas)],
            pairs=pairs)
    print(load_line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
