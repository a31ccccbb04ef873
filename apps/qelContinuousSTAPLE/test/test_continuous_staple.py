"""qelContinuousSTAPLE against truth built from real data and an independent
numpy implementation of the estimation.

  test_continuous_staple.py <case>

Cases: report_file, six, placement, threads, scalar (ch2bet), tensors (dipy's
small_64D)."""

import os
import re
import sys

import numpy as np

import qeltest

PROGRAM = "qelContinuousSTAPLE"
CH2BET = "/usr/share/mricron/templates/ch2bet.nii.gz"
SMALL_64D = "/usr/lib/python3/dist-packages/dipy/data/files/small_64D"
SEED = 20261217


# --- Independent estimate -----------------------------------------------------

def numpy_em(raters, iterations, bias=0.0, variance=1.0):
    """Continuous STAPLE written from the model alone: raters (R, N, d) of the
    mask voxels; rater r = T + b_r + noise of covariance S_r. Returns (T, b,
    S, C) after `iterations` alternations of the estimate of T (weighted by the
    pseudo-inverses of S_r) and of b_r, S_r given T (plus C, the covariance of
    T)."""
    R, N, d = raters.shape
    b = np.full((R, d), bias)
    S = np.array([variance * np.eye(d)] * R)
    for _ in range(iterations):
        inverse = np.array([np.linalg.pinv(s, hermitian=True) for s in S])
        C = np.linalg.pinv(inverse.sum(axis=0), hermitian=True)
        weighted = np.einsum("rjk,rnk->nj", inverse, raters - b[:, None, :])
        T = weighted @ C.T
        residual = raters - T[None]
        b = residual.mean(axis=1)
        e = residual - b[:, None, :]
        S = np.einsum("rnj,rnk->rjk", e, e) / N + C[None]
    return T, b, S, C


# --- Program runs ---------------------------------------------------------------

def write_raters(raters, spacing=None, origin=None, directions=None):
    """Writes raters (R, x, y, z, d) as vector NRRDs and a list file."""
    names = []
    for r, data in enumerate(raters):
        name = "rater%d.nrrd" % r
        qeltest.write_nrrd(name, data.astype(np.float32), spacing=spacing, origin=origin, directions=directions,
                           kind="vector")
        names.append(name)
    with open("list.txt", "w") as f:
        f.write("\n".join(names) + "\n")


def parse_report(text):
    """(biases (R, d), covariances (R, d, d), classifSigma (d, d)) of a report."""
    head = re.match(r"covParams = zeros\((\d+),(\d+),(\d+)\);\n", text)
    R, d = int(head.group(1)), int(head.group(2))
    bias = np.array([[float(v) for v in m.split()] for m in re.findall(r"biasParams\(\d+,:\) = \[([^\]]*)\];", text)])
    cov = np.array([[float(v) for v in m.split()] for m in
                    re.findall(r"covParams\(\d+,:,:\) = \[([^\]]*)\];", text)]).reshape(R, d, d)
    sigma = np.array([float(v) for v in re.search(r"classifSigma = \[([^\]]*)\];", text).group(1).split()])
    return bias.reshape(R, d), cov, sigma.reshape(d, d)


def run(*options, output="est.nrrd"):
    """Runs the program on list.txt; returns ((estimate (x, y, z, d), header), stdout)."""
    p = qeltest.run([PROGRAM, "-l", "list.txt", "-o", output] + [str(o) for o in options])
    estimate, header = qeltest.read_nrrd(output)
    if estimate.ndim == 3:  # one component is written as a scalar image
        estimate = estimate[..., None]
    return (estimate, header), p.stdout


# --- Cases --------------------------------------------------------------------------

def report_file():
    """The report replaces an older file, says nothing on standard output and
    holds the parameters of the estimation (numpy, from the model)."""
    rng = np.random.RandomState(SEED)
    truth = rng.uniform(1, 10, size=(5, 4, 3, 2))
    raters = np.array([truth + 0.5 * r + rng.normal(0, 0.3 + r, truth.shape) for r in range(3)])
    write_raters(raters)
    with open("report.m", "w") as f:
        f.write("old content\n")
    (estimate, _), stdout = run("-O", "report.m", "-i", 4, "-v", 2)
    assert "covParams" not in stdout, stdout
    with open("report.m") as f:
        text = f.read()
    assert text.startswith("covParams = zeros(3,2,2);\n") and "old content" not in text, text
    bias, cov, sigma = parse_report(text)
    T, b, S, C = numpy_em(raters.reshape(3, -1, 2).astype(np.float32).astype(float), 4, variance=2.0)
    # The report prints 6 significant digits; the program's estimate is kept in
    # single precision between the steps.
    qeltest.assert_close(bias, b, atol=1e-4, rtol=1e-4, what="biases")
    qeltest.assert_close(cov, S, atol=1e-4, rtol=1e-4, what="covariances")
    qeltest.assert_close(sigma, C, atol=1e-5, rtol=1e-4, what="classifSigma")
    qeltest.assert_close(estimate.reshape(-1, 2), T, atol=1e-4, rtol=1e-5, what="estimate")


def six():
    """Six components: six out, a 6 x 6 report."""
    rng = np.random.RandomState(SEED)
    raters = rng.uniform(1, 2, size=(3, 3, 2, 2, 6))
    write_raters(raters)
    (estimate, header), stdout = run("-i", 2)
    assert estimate.shape == (3, 2, 2, 6), estimate.shape
    assert "covParams = zeros(3,6,6);" in stdout, stdout


def world(header, index):
    """Physical position of a voxel index from a NRRD header."""
    directions = np.array(qeltest.nrrd_vectors(header["space directions"]))
    origin = np.array(qeltest.nrrd_vectors(header["space origin"])[0])
    return origin + np.asarray(index, float) @ directions


def placement():
    """The result lies where the raters are: it covers the mask's bounding box
    and its first voxel is the box's first voxel in physical space."""
    rng = np.random.RandomState(SEED)
    shape = (9, 7, 6)
    spacing, origin = [1.5, 2.0, 2.5], [10.0, -4.0, 3.0]
    c, s = np.cos(0.3), np.sin(0.3)
    directions = [[c, s, 0.0], [-s, c, 0.0], [0.0, 0.0, 1.0]]
    raters = np.zeros((2,) + shape + (1,))
    box = (slice(2, 6), slice(1, 4), slice(3, 5))
    raters[(slice(None),) + box] = rng.uniform(1, 5, size=(2, 4, 3, 2, 1))
    raters[1, 3, 2, 3] = 0.0  # one rater all zero: not in the default mask
    write_raters(raters, spacing=spacing, origin=origin, directions=directions)
    rater_header = qeltest.read_nrrd("rater0.nrrd")[1]

    # Default mask: the voxels where no rater is all zero, written on the raters' grid.
    (estimate, header), _ = run("-i", 3, "-r", "mask.nrrd")
    mask, mask_header = qeltest.read_nrrd("mask.nrrd")
    expected = (raters != 0).any(axis=-1).all(axis=0)
    assert (mask != 0).tolist() == expected.tolist(), "default mask"
    assert mask_header["sizes"].split() == [str(n) for n in shape], mask_header["sizes"]
    qeltest.assert_close(world(mask_header, [0, 0, 0]), world(rater_header, [0, 0, 0]), atol=1e-9, what="mask origin")
    assert estimate.shape[:3] == (4, 3, 2), estimate.shape
    # The header's direction vectors carry float rounding of cos/sin.
    qeltest.assert_close(world(header, [0, 0, 0]), world(rater_header, [2, 1, 3]), atol=1e-5, what="result origin")
    qeltest.assert_close(world(header, [3, 2, 1]), world(rater_header, [5, 3, 4]), atol=1e-5, what="result end")
    assert estimate[1, 1, 0, 0] == 0.0, "a voxel outside the mask is 0"
    assert (estimate[:, :, :, 0] != 0).sum() == expected.sum()

    # A given mask whose box is smaller than the raters' block.
    small = np.zeros(shape, np.uint8)
    small[3, 2, 4] = small[4, 3, 4] = small[3, 3, 3] = 1
    qeltest.write_nrrd("small.nrrd", small, spacing=spacing, origin=origin, directions=directions)
    (estimate, header), _ = run("-i", 3, "-m", "small.nrrd", output="small_est.nrrd")
    assert estimate.shape[:3] == (2, 2, 2), estimate.shape
    qeltest.assert_close(world(header, [0, 0, 0]), world(rater_header, [3, 2, 3]), atol=1e-5, what="boxed origin")


def threads():
    """1 and N threads: the same bytes in the result and the report."""
    import nibabel as nib

    brain = np.asarray(nib.load(CH2BET).dataobj)[40:140:3, 40:180:3, 50:130:3].astype(float)
    rng = np.random.RandomState(SEED)
    raters = np.array([np.stack([brain + 3 * r, brain * 0.5 - r, np.sqrt(brain) + r], axis=-1)
                       + rng.normal(0, 2 + 3 * r, brain.shape + (3,)) for r in range(5)])
    raters[:, brain == 0] = 0.0
    write_raters(raters)
    outputs = []
    for p in (1, 3, 8):
        run("-i", 15, "-G", "-p", p, "-O", "report%d.m" % p, output="est%d.nrrd" % p)
        with open("est%d.nrrd" % p, "rb") as f, open("report%d.m" % p) as g:
            outputs.append((qeltest.read_nrrd("est%d.nrrd" % p)[0].tobytes(), g.read()))
    for p, out in zip((3, 8), outputs[1:]):
        assert out[0] == outputs[0][0], "result with %d threads differs" % p
        assert out[1] == outputs[0][1], "report with %d threads differs" % p


def on_grid(estimate, mask):
    """The estimate (over the mask's bounding box) placed on the mask's grid."""
    low = np.argwhere(mask).min(axis=0)
    full = np.zeros(mask.shape + estimate.shape[3:], estimate.dtype)
    full[tuple(slice(l, l + n) for l, n in zip(low, estimate.shape[:3]))] = estimate
    return full


def offset_error(estimate, truth):
    """RMS error after removing one constant offset (per component)."""
    diff = estimate - truth
    return np.sqrt(((diff - diff.mean(axis=0)) ** 2).sum(axis=-1).mean()), diff.mean(axis=0)


def scalar():
    """ch2bet on a 4 mm grid; five raters = truth + bias + white noise."""
    import nibabel as nib

    truth = np.asarray(nib.load(CH2BET).dataobj)[::4, ::4, ::4].astype(float)
    brain = truth > 0
    sigmas = np.array([2.0, 5.0, 8.0, 12.0, 20.0])
    biases = np.array([3.0, -4.0, 0.0, 6.0, -10.0])
    rng = np.random.RandomState(SEED)
    raters = np.array([truth + b + rng.normal(0, s, truth.shape) for b, s in zip(biases, sigmas)])
    raters[:, ~brain] = 0.0
    raters = raters.astype(np.float32)
    write_raters(raters[..., None], spacing=[4.0] * 3)
    (estimate, _), stdout = run("-i", 200, "-O", "report.m")
    with open("report.m") as f:
        bias, cov, sigma = parse_report(f.read())
    T = on_grid(estimate, brain)[..., 0][brain]
    t = truth[brain]
    D = raters[:, brain].astype(float)

    error, offset = offset_error(T[:, None], t[:, None])
    mean_error = offset_error(D.mean(axis=0)[:, None], t[:, None])[0]
    best_error = offset_error(D[0][:, None], t[:, None])[0]
    weights = 1 / sigmas ** 2
    oracle = ((D - biases[:, None]) * weights[:, None]).sum(axis=0) / weights.sum()
    oracle_error = offset_error(oracle[:, None], t[:, None])[0]
    print("error %.3f, raters' mean %.3f, best rater %.3f, precision-weighted oracle %.3f"
          % (error, mean_error, best_error, oracle_error))
    assert error < mean_error and error < best_error
    # Within 5 % of the oracle's error: the estimated weights are close to 1/sigma^2.
    assert abs(error - oracle_error) <= 0.05 * oracle_error
    # The variances: the model's S_r holds the noise (within 10 %, a few
    # thousand voxels per rater).
    variances = cov[:, 0, 0]
    print("variances / sigma^2:", variances / sigmas ** 2)
    qeltest.assert_close(variances, sigmas ** 2, rtol=0.10, what="variances")
    # Biases up to the common shift, within three standard errors sigma/sqrt(N).
    shifted = bias[:, 0] + offset[0]
    standard_errors = sigmas / np.sqrt(brain.sum())
    print("bias errors / standard error:", (shifted - biases) / standard_errors)
    assert (np.abs(shifted - biases) <= 3 * standard_errors).all(), (shifted, biases)
    # And the same iteration in numpy.
    nT, nb, nS, nC = numpy_em(D[..., None], 200, variance=2.0)
    # Single-precision estimate, six printed digits.
    qeltest.assert_close(T, nT[:, 0], atol=1e-3, rtol=1e-5, what="estimate against numpy")
    qeltest.assert_close(variances, nS[:, 0, 0], rtol=1e-4, what="variances against numpy")


def tensors():
    """dipy's small_64D fitted by dipy's tensor model (um^2/ms); four raters
    with bias vectors and full 6 x 6 noise covariances."""
    import nibabel as nib
    from dipy.core.gradients import gradient_table
    from dipy.reconst.dti import TensorModel

    data = np.asarray(nib.load(SMALL_64D + ".nii").dataobj).astype(float)
    bvals = np.load(SMALL_64D + ".bvals.npy")
    bvecs = np.load(SMALL_64D + ".gradients.npy")
    fit = TensorModel(gradient_table(bvals, bvecs)).fit(data)
    q = fit.quadratic_form * 1000.0  # mm^2/s to um^2/ms
    truth = np.stack([q[..., 0, 0], q[..., 0, 1], q[..., 0, 2], q[..., 1, 1], q[..., 1, 2], q[..., 2, 2]], axis=-1)
    inside = np.abs(truth).sum(axis=-1) > 0
    rng = np.random.RandomState(SEED)
    # Noise levels within a factor 2.5 of each other: with a thousand voxels the
    # estimate of a rater much better than the others converges to a
    # covariance far from its own (the numpy iteration finds the same).
    scales = [0.08, 0.1, 0.14, 0.2]
    biases, covariances, raters = [], [], []
    for s in scales:
        a = rng.normal(0, s, (6, 6))
        cov = a @ a.T + s * s * np.eye(6)
        bias = rng.normal(0, 0.05, 6)
        noise = rng.multivariate_normal(np.zeros(6), cov, truth.shape[:3])
        r = truth + bias + noise
        r[~inside] = 0.0
        biases.append(bias), covariances.append(cov), raters.append(r.astype(np.float32))
    write_raters(np.array(raters), spacing=[2.0] * 3)
    (estimate, _), _ = run("-i", 300, "-O", "report.m")
    with open("report.m") as f:
        bias, cov, sigma = parse_report(f.read())
    T = on_grid(estimate, inside)[inside]
    t = truth[inside]
    D = np.array(raters)[:, inside].astype(float)
    error = offset_error(T, t)[0]
    mean_error = offset_error(D.mean(axis=0), t)[0]
    best_error = offset_error(D[0], t)[0]
    print("error %.4f, raters' mean %.4f, best rater %.4f" % (error, mean_error, best_error))
    assert error < mean_error and error < best_error
    relative = [np.linalg.norm(c - e) / np.linalg.norm(e) for c, e in zip(cov, covariances)]
    print("relative Frobenius errors of the covariances:", relative)
    # Under 1000 voxels for 21 covariance entries each: 25 %.
    assert max(relative) < 0.25, relative
    nT, nb, nS, nC = numpy_em(D, 300, variance=2.0)
    # Single-precision estimate between the steps, six printed digits.
    qeltest.assert_close(cov, nS, atol=1e-5, rtol=1e-3, what="covariances against numpy")
    traces = np.trace(cov, axis1=1, axis2=2)
    assert list(np.argsort(traces)) == list(np.argsort([np.trace(c) for c in covariances])), traces


CASES = {f.__name__: f for f in (report_file, six, placement, threads, scalar, tensors)}

if __name__ == "__main__":
    qeltest.workdir()
    CASES[sys.argv[1]]()
