"""qelDWIRobustB0 on real diffusion series (dipy's small_101D and small_64D as
NRRD diffusion headers, see make_testdata.py).

The robust mean is worked out again here with scipy: T = 1.48 x the median
absolute deviation from the mean (upper middle value), then the minimum of
sum ln(1 + d^2 / 2T^2) reached from the mean. The new series is read back by
teem's unu and its gradients compared with dipy's reading of the bvecs and
bvals files."""

import os
import sys

import nibabel as nib
import numpy as np
from dipy.io import read_bvals_bvecs
from scipy.optimize import minimize

import qeltest


def robust_mean(samples):
    mean = samples.mean()
    if np.all(samples == samples[0]):
        return samples[0], mean
    deviations = np.sort(np.abs(mean - samples))
    t = 1.48 * deviations[len(samples) // 2]
    if t == 0:
        return mean, mean

    def cost(x):
        return np.log(1 + 0.5 * (x[0] - samples) ** 2 / t ** 2).sum()

    def gradient(x):
        d = x[0] - samples
        return np.array([(2 * d / (2 * t ** 2 + d ** 2)).sum()])

    found = minimize(cost, [mean], jac=gradient, method="BFGS", options={"gtol": 1e-10})
    return found.x[0], mean


def check_outlier_resistant_mean():
    src = qeltest.DIPY_DATA
    bvals, bvecs = read_bvals_bvecs(os.path.join(src, "small_101D.bval"), os.path.join(src, "small_101D.bvec"))
    data = np.asarray(nib.load(os.path.join(src, "small_101D.nii.gz")).dataobj).astype(np.float64)
    low = bvals < 400
    assert low.sum() == 4, "b-values 15, 310, 310 and 330 lie below 400"

    series = qeltest.test_data("dwi101.nhdr")
    common = ["qelDWIRobustB0", "-i", series, "--b0threshold", "400"]
    qeltest.run(common + ["-p", "1", "-o", "b0_one.nrrd"])
    qeltest.run(common + ["-p", "3", "-o", "b0.nhdr", "-m", "mean.nrrd", "-d", "diff.nrrd", "--newraw", "new.nhdr"])

    ours = qeltest.read_nrrd("b0.nrrd")[0]
    assert ours.dtype == np.uint16, "the input's sample type is kept"
    assert np.array_equal(ours, qeltest.read_nrrd("b0_one.nrrd")[0]), "1 and 3 threads differ"

    robust = np.empty(data.shape[:3])
    mean = np.empty(data.shape[:3])
    for index in np.ndindex(*data.shape[:3]):
        robust[index], mean[index] = robust_mean(data[index][low])
    # Integer samples: a truncated value may land one below or above.
    qeltest.assert_close(ours, np.trunc(robust), atol=1, what="robust mean")
    assert np.array_equal(qeltest.read_nrrd("mean.nrrd")[0], np.trunc(mean)), "plain mean"
    qeltest.assert_close(qeltest.read_nrrd("diff.nrrd")[0], np.trunc(np.abs(robust - mean)), atol=1,
                         what="difference")
    assert (robust != mean).mean() > 0.9, "the robust mean should differ from the mean nearly everywhere"

    # The new series: the robust volume, then every other volume in order.
    qeltest.run(["teem-unu", "save", "-f", "nrrd", "-e", "raw", "-i", "new.nhdr", "-o", "new_all.nrrd"])
    new = qeltest.read_nrrd("new_all.nrrd")[0]
    assert new.shape == data.shape[:3] + (1 + (~low).sum(),), new.shape
    assert np.array_equal(new[..., 0], ours)
    assert np.array_equal(new[..., 1:], data[..., ~low])
    with open("new.nhdr") as f:
        header = f.read().splitlines()
    assert "encoding: raw" in header, "the new series is not compressed"
    gradients = np.array([[float(x) for x in line.split(":=")[1].split()]
                          for line in header if line.startswith("DWMRI_gradient_")])
    weighted = bvals[~low]
    directions = bvecs[~low] / np.linalg.norm(bvecs[~low], axis=1, keepdims=True)
    expected = np.vstack([np.zeros(3), directions * np.sqrt(weighted / weighted.max())[:, None]])
    # Six significant digits in the header.
    qeltest.assert_close(gradients, expected, atol=2e-6, what="new gradients")
    nominal = float([line for line in header if line.startswith("DWMRI_b-value:=")][0].split(":=")[1])
    qeltest.assert_close(nominal, weighted.max(), rtol=1e-6, what="nominal b-value")


def check_equal_b0_volumes():
    qeltest.run(["qelDWIRobustB0", "-i", qeltest.test_data("dwi_equal_b0.nhdr"), "-o", "equal.nrrd",
                 "-m", "equal_mean.nrrd", "-d", "equal_diff.nrrd", "-p", "2"])
    b0 = np.asarray(nib.load(os.path.join(qeltest.DIPY_DATA, "small_64D.nii")).dataobj)[..., 0]
    assert np.array_equal(qeltest.read_nrrd("equal.nrrd")[0], b0), "equal b=0 volumes give themselves"
    assert np.array_equal(qeltest.read_nrrd("equal_mean.nrrd")[0], b0)
    assert not qeltest.read_nrrd("equal_diff.nrrd")[0].any()


def main():
    qeltest.workdir()
    check_outlier_resistant_mean()
    check_equal_b0_volumes()
    return 0


if __name__ == "__main__":
    sys.exit(main())
