#!/usr/bin/python3
"""Times qelTensorLog beside teem's `tend log` on a tensor image of 1M voxels
(the real fitted tensors of the test data tiled to 100x100x100) and prints
the ratio of the two wall-clock times (below 1: qelTensorLog is faster).

Usage: bench/tensorlog_vs_tend.py [build directory, default build] [runs, default 5]

Both run on one thread, read a raw NRRD and write a raw NRRD; teem reads
tensors with a leading confidence component, so it gets its own copy."""

import os
import sys
import tempfile

import numpy as np

from qelbench import ROOT, best_of, tensors_1m  # first: puts testing/ on the path

import qeltest  # noqa: E402


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        tensors = tensors_1m("data")
        qeltest.write_nrrd("tensor.nrrd", tensors, kind="3D-symmetric-matrix")
        masked = np.concatenate([np.ones(tensors.shape[:-1] + (1,), np.float32), tensors], axis=-1)
        qeltest.write_nrrd("tensor7.nrrd", masked, kind="3D-masked-symmetric-matrix")

        t_ours = best_of(runs, [os.path.join(build, "bin", "qelTensorLog"), "-i", "tensor.nrrd", "-o", "log.nrrd"])
        t_peer = best_of(runs, ["teem-tend", "log", "-i", "tensor7.nrrd", "-o", "log7.nrrd"])

        # The two agree where no eigenvalue needs the floor (teem has none).
        ours = qeltest.read_nrrd("log.nrrd")[0].astype(np.float64)
        peer = qeltest.read_nrrd("log7.nrrd")[0][..., 1:].astype(np.float64)
        m = np.zeros(tensors.shape[:3] + (3, 3))
        for k, (i, j) in enumerate([(0, 0), (0, 1), (0, 2), (1, 1), (1, 2), (2, 2)]):
            m[..., i, j] = m[..., j, i] = tensors[..., k]
        regular = np.linalg.eigvalsh(m).min(axis=-1) >= 2.0 ** -23
        difference = np.abs(ours - peer)[regular].max()

    print("tensor logarithm of %d voxels, best of %d runs" % (tensors[..., 0].size, runs))
    print("qelTensorLog:  %.2f s" % t_ours)
    print("teem-tend log: %.2f s" % t_peer)
    print("largest difference where no floor applies: %.1e" % difference)
    print("ratio ours/peer: %.2f" % (t_ours / t_peer))
    return 0


if __name__ == "__main__":
    sys.exit(main())
