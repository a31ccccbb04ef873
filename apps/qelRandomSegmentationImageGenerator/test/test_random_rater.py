"""Simulated raters: over 12,000 structure and 12,000 background voxels the
sensitivity and specificity lie within four binomial standard deviations of
p and q; p = q = 0 gives the exact inverse of the true segmentation; the
image's geometry is the unit grid; two runs differ (clock seed)."""

import sys

import numpy as np

import qeltest


def main():
    qeltest.workdir()
    ncol, nrow = 200, 120  # 12,000 voxels in each half
    truth = np.zeros((ncol, nrow, 1), bool)
    truth[ncol // 2:] = True
    for p, q in ((0.8, 0.7), (0.05, 0.95), (0.5, 0.5)):
        qeltest.run(["qelRandomSegmentationImageGenerator", ncol, nrow, 1, p, q, "rater.nrrd"])
        rater, header = qeltest.read_nrrd("rater.nrrd")
        assert rater.dtype == np.float32 and set(np.unique(rater)) <= {0.0, 1.0}
        n = truth.sum()
        for what, observed, expected in (("sensitivity", rater[truth].mean(), p),
                                         ("specificity", 1 - rater[~truth].mean(), q)):
            sd = np.sqrt(expected * (1 - expected) / n)
            assert abs(observed - expected) <= 4 * sd, (what, observed, expected, sd)

    qeltest.run(["qelRandomSegmentationImageGenerator", 7, 3, 2, 0, 0, "inverse.nrrd"])
    inverse, header = qeltest.read_nrrd("inverse.nrrd")
    # Columns 0..3 are background (x >= 3.5 is the structure).
    want = np.ones((7, 3, 2), np.float32)
    want[4:] = 0
    assert np.array_equal(inverse, want), inverse[:, 0, 0]
    qeltest.assert_close(qeltest.nrrd_vectors(header["space directions"]), np.eye(3), what="directions")
    qeltest.assert_close(qeltest.nrrd_vectors(header["space origin"])[0], np.zeros(3), what="origin")
    assert header["encoding"] == "raw", header["encoding"]

    runs = []
    for k in range(2):
        qeltest.run(["qelRandomSegmentationImageGenerator", 50, 20, 1, 0.5, 0.5, "run%d.nrrd" % k])
        runs.append(qeltest.read_nrrd("run%d.nrrd" % k)[0])
    assert not np.array_equal(runs[0], runs[1]), "two runs gave the same rater"
    return 0


if __name__ == "__main__":
    sys.exit(main())
