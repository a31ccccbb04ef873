#!/usr/bin/python3
"""Times qelTensorLog beside teem's `tend log` on a tensor image of 1M voxels
(the real fitted tensors of the test data, each voxel turned and scaled on its
own: see qelbench.tensors_1m) and prints the median of the per-pair ratios of
the wall-clock times (below 1: qelTensorLog is faster; goal at most 1.0), the
CPU times and peak memory of both, and the largest relative difference of
qelTensorLog's logarithms to those of the iterative eigen-solver (numpy's, in
double precision, with the same floor at 2^-23).

Usage: bench/tensorlog_vs_tend.py [build directory, default build] [pairs, default 7]
                                  [percentage of NaN voxels, default 0]

Both run on one thread, read a raw NRRD and write a raw NRRD; teem reads
tensors with a leading confidence component, so it gets its own copy. Runs
take turns. With a NaN percentage, that share of the voxels (chosen at random)
holds NaN in all six components."""

import os
import sys
import tempfile

import numpy as np

from qelbench import ROOT, load_line, median_ratio, qeltest, summary, take_turns, tensors_1m

PAIRS = [(0, 0), (0, 1), (0, 2), (1, 1), (1, 2), (2, 2)]
FLOOR_EIGENVALUE = 2.0 ** -23


def matrices(t):
    m = np.zeros(t.shape[:-1] + (3, 3))
    for k, (i, j) in enumerate(PAIRS):
        m[..., i, j] = m[..., j, i] = t[..., k]
    return m


def log_reference(t):
    """The matrix logarithm of every tensor through numpy's iterative
    symmetric eigen-solver (LAPACK), in double precision."""
    w, v = np.linalg.eigh(matrices(t.astype(np.float64)))
    lw = np.where(w < FLOOR_EIGENVALUE, np.log(FLOOR_EIGENVALUE), np.log(np.maximum(w, FLOOR_EIGENVALUE)))
    m = np.einsum("...ik,...k,...jk->...ij", v, lw, v)
    return np.stack([m[..., i, j] for i, j in PAIRS], axis=-1)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    nan_percent = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
    print(load_line())
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        tensors = tensors_1m("data")
        if nan_percent > 0:
            rng = np.random.RandomState(2)
            tensors[rng.uniform(0, 100, tensors.shape[:3]) < nan_percent] = np.nan
        qeltest.write_nrrd("tensor.nrrd", tensors, kind="3D-symmetric-matrix")
        masked = np.concatenate([np.ones(tensors.shape[:-1] + (1,), np.float32), tensors], axis=-1)
        qeltest.write_nrrd("tensor7.nrrd", masked, kind="3D-masked-symmetric-matrix")

        runs = take_turns({"ours": [os.path.join(build, "bin", "qelTensorLog"), "-i", "tensor.nrrd", "-o", "log.nrrd"],
                           "peer": ["teem-tend", "log", "-i", "tensor7.nrrd", "-o", "log7.nrrd"]}, pairs)

        ours = qeltest.read_nrrd("log.nrrd")[0].astype(np.float64)
        peer = qeltest.read_nrrd("log7.nrrd")[0][..., 1:].astype(np.float64)
        finite = np.isfinite(tensors).all(axis=-1)
        reference = log_reference(np.where(finite[..., None], tensors, 0.0))

        def relative(a, b):
            # Frobenius norms, off-diagonal components counted twice.
            weights = np.array([1, 2, 2, 1, 2, 1.0])
            return np.sqrt((((a - b) ** 2) * weights).sum(-1) / np.maximum((b ** 2 * weights).sum(-1), 1e-300))

        to_reference = relative(ours, reference)[finite]
        # The two agree where no eigenvalue needs the floor (teem has none).
        regular = finite & (np.linalg.eigvalsh(matrices(np.where(finite[..., None], tensors, 1.0))).min(axis=-1)
                            >= FLOOR_EIGENVALUE)
        to_peer = np.abs(ours - peer)[regular].max() if regular.any() else 0.0
        nan_kept = np.isnan(ours[~finite]).all()

    print("tensor logarithm of %d voxels (%.0f%% NaN), %d pairs of runs taking turns (medians)"
          % (tensors[..., 0].size, nan_percent, pairs))
    print(summary("qelTensorLog", runs["ours"]))
    print(summary("teem-tend log", runs["peer"]))
    print("largest relative difference to the iterative solver (single-precision output): %.2e"
          % (to_reference.max() if to_reference.size else 0.0))
    print("largest difference to tend log where no floor applies: %.1e" % to_peer)
    if nan_percent > 0:
        print("NaN voxels give NaN logarithms: %s" % ("yes" if nan_kept else "NO"))
    print("ratio ours/peer, median of the pairs: wall %.2f, CPU %.2f (goal at most 1.0)"
          % (median_ratio(runs["ours"], runs["peer"]), median_ratio(runs["ours"], runs["peer"], "cpu")))
    print(load_line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
