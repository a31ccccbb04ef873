#!/usr/bin/python3
"""Times qelTensorLog beside teem's `tend log` on a tensor image of 1M voxels
(the real fitted tensors of the test data tiled to 100x100x100) and prints
the ratio of the two wall-clock times (below 1: qelTensorLog is faster).

  bench/tensorlog_vs_tend.py [build directory, default build] [repeats, default 5]

Both run on one thread, read a raw NRRD and write a raw NRRD; teem reads
tensors with a leading confidence component, so it gets its own copy."""

import os
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testing"))
import qeltest  # noqa: E402


def best_time(command, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        subprocess.run(command, check=True)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = os.path.join(build, "bin", "qelTensorLog")

    with tempfile.TemporaryDirectory() as work:
        subprocess.run([sys.executable, os.path.join(HERE, "..", "testing", "make_testdata.py"), work],
                       check=True, stdout=subprocess.DEVNULL)
        tensors = qeltest.read_nrrd(os.path.join(work, "tensor.nrrd"))[0]
        tensors = np.tile(tensors, (10, 10, 10, 1))
        ours_in = os.path.join(work, "big.nrrd")
        teem_in = os.path.join(work, "big7.nrrd")
        qeltest.write_nrrd(ours_in, tensors, kind="3D-symmetric-matrix")
        masked = np.concatenate([np.ones(tensors.shape[:-1] + (1,), np.float32), tensors], axis=-1)
        qeltest.write_nrrd(teem_in, masked, kind="3D-masked-symmetric-matrix")
        ours_out = os.path.join(work, "log.nrrd")
        teem_out = os.path.join(work, "log7.nrrd")

        ours = best_time([program, "-i", ours_in, "-o", ours_out], repeats)
        teem = best_time(["teem-tend", "log", "-i", teem_in, "-o", teem_out], repeats)

        # The two agree where no eigenvalue needs the floor (teem has none).
        a = qeltest.read_nrrd(ours_out)[0].astype(np.float64)
        b = qeltest.read_nrrd(teem_out)[0][..., 1:].astype(np.float64)
        m = np.zeros(tensors.shape[:3] + (3, 3))
        for k, (i, j) in enumerate([(0, 0), (0, 1), (0, 2), (1, 1), (1, 2), (2, 2)]):
            m[..., i, j] = m[..., j, i] = tensors[..., k]
        regular = np.linalg.eigvalsh(m).min(axis=-1) >= 2.0 ** -23
        difference = np.abs(a - b)[regular].max()

    voxels = tensors.shape[0] * tensors.shape[1] * tensors.shape[2]
    print("tensor logarithm of %d voxels, best of %d runs" % (voxels, repeats))
    print("  qelTensorLog   %.3f s" % ours)
    print("  teem-tend log  %.3f s" % teem)
    print("  largest difference where no floor applies: %.2g" % difference)
    print("ratio qelTensorLog / teem-tend log: %.2f" % (ours / teem))
    return 0


if __name__ == "__main__":
    sys.exit(main())
