"""qelMeanFieldMRF against the sweep's product formula written in numpy, on
noisy class probabilities of a real brain, and the four-dimensional NIfTI
layout it reads and writes.

  test_mean_field_mrf.py <case> [fixture directory]

Cases: formula, accuracy <dir>, layout."""

import os
import subprocess
import sys

import numpy as np

import qeltest

PROGRAM = "qelMeanFieldMRF"
AFFINE = np.diag([2.0, 2.0, 2.0, 1.0])


def save(path, data, affine=AFFINE):
    import nibabel as nib

    nib.save(nib.Nifti1Image(np.ascontiguousarray(data, np.float64), affine), path)
    return path


def load(path):
    import nibabel as nib

    image = nib.load(path)
    return np.asarray(image.dataobj), image.affine


def run(inp, beta, count, out="out.nii.gz"):
    p = subprocess.run([PROGRAM, inp, "matrix.txt", "0.001", str(beta), str(count), out], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
    assert p.returncode == 0, (p.returncode, p.stdout, p.stderr)
    return load(out)[0], p.stdout, p.stderr


def interaction(K):
    w = np.full((K, K), 0.05 / (K - 1) if K > 1 else 0.0)
    np.fill_diagonal(w, 0.95)
    return w


def sweep(P, beta):
    """One sweep as the formula reads: per class c, the product starting at
    P(v, c) of w[c][k] ^ (beta P(n, k)) over k (outer) and the neighbours n of
    the 3 x 3 x 3 neighbourhood inside the image (dz, dy, dx, dx inner); then
    divided by the voxel's sum where it is above 0."""
    X, Y, Z, K = P.shape
    w = interaction(K)
    U = P.copy()
    for c in range(K):
        for k in range(K):
            for dz in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    for dx in (-1, 0, 1):
                        # The neighbour of v is v + d where that lies in the image.
                        shifted = np.ones((X, Y, Z))
                        src = tuple(slice(max(0, d), n + min(0, d)) for d, n in zip((dx, dy, dz), (X, Y, Z)))
                        dst = tuple(slice(max(0, -d), n + min(0, -d)) for d, n in zip((dx, dy, dz), (X, Y, Z)))
                        shifted[dst] = np.exp(beta * np.log(w[c, k]) * P[src + (k,)])
                        U[..., c] *= shifted
    S = U.sum(axis=-1)
    return np.where((S > 0)[..., None], U / np.where(S > 0, S, 1.0)[..., None], U)


def formula():
    rng = np.random.RandomState(19)
    cases = (
        # (what, shape, beta, count)
        ("three classes, one sweep", (6, 5, 4, 3), 0.7, 0),
        ("beta 0 only renormalises", (5, 4, 3, 4), 0.0, 0),
        ("maxIterationCount 2: three sweeps", (5, 5, 4, 2), 1.3, 2),
        ("a negative count: one sweep", (4, 3, 5, 3), 0.5, -3),
        ("one voxel wide along x", (1, 5, 4, 3), 0.9, 1),
        ("a negative strength", (4, 4, 4, 2), -0.8, 1),
    )
    for what, shape, beta, count in cases:
        P = rng.random_sample(shape) + 0.01
        if shape[-1] > 1 and beta != 0.0:
            P /= P.sum(axis=-1, keepdims=True)
        got, out, err = run(save("in.nii.gz", P), beta, count)
        expected = P
        for _ in range(max(count, 0) + 1):
            expected = sweep(expected, beta)
        # One exponential per class of a sum of 27 K terms against 27 K
        # factors: rounding of about 1e-14 relative; 1e-12 as the goal says.
        qeltest.assert_close(got, expected, rtol=1e-12, what=what)
        assert err == "", (what, err)
    # The matrix lines of three classes.
    lines = run(save("in.nii.gz", rng.random_sample((2, 2, 2, 3))), 1.0, 0)[1]
    expected = ["Automatic initialiation of the interaction matrix  with size 9"]
    for i in range(3):
        for j in range(3):
            expected.append("intmat[%d,%d] %s" % (i, j, "0.95" if i == j else "0.025"))
    assert lines.splitlines() == expected, lines
    # A voxel whose probabilities are all 0: the sum line, the voxel left at 0.
    P = rng.random_sample((4, 3, 3, 2))
    P[2, 1, 0] = 0.0
    got, out, err = run(save("in.nii.gz", P), 1.0, 1)
    assert err == "Found a sum of 0 at [2, 1, 0, 0]\n" * 2, err
    assert np.array_equal(got[2, 1, 0], [0.0, 0.0])
    expected = sweep(sweep(P, 1.0), 1.0)
    qeltest.assert_close(got, expected, rtol=1e-12, what="zero sum")


def accuracy(data):
    """Noisy class probabilities of the tissue classes: the argmax after one
    sweep agrees with the truth more often than before."""
    truth = load(os.path.join(data, "truth.nii.gz"))[0].astype(int)
    rng = np.random.RandomState(7)
    P = np.eye(4)[truth] + rng.uniform(0.0, 2.3, truth.shape + (4,))
    P /= P.sum(axis=-1, keepdims=True)
    got = run(save("noisy.nii.gz", P), 1.0, 1)[0]
    before = np.mean(np.argmax(P, axis=-1) == truth)
    after = np.mean(np.argmax(got, axis=-1) == truth)
    print("argmax accuracy: noisy %.4f, after two sweeps (beta 1, count 1) %.4f" % (before, after))
    assert after > before + 0.1, (before, after)


def layout():
    """A 4-D NIfTI image of doubles is read with index order (x, y, z,
    class) and spacing (2, 2, 2, 1), and written back identical: one-hot
    probabilities with beta 0 stay as they are."""
    rng = np.random.RandomState(3)
    labels = rng.randint(0, 3, (5, 4, 3))
    P = np.eye(3)[labels]
    affine = np.array([[2.0, 0, 0, -10], [0, 2.0, 0, 4], [0, 0, 2.0, 7], [0, 0, 0, 1]])
    save("onehot.nii.gz", P, affine)
    run("onehot.nii.gz", 0.0, 0, "copy.nii.gz")
    got, got_affine = load("copy.nii.gz")
    assert got.shape == P.shape and np.array_equal(got, P)
    assert np.array_equal(got_affine, affine), got_affine
    import nibabel as nib

    assert nib.load("copy.nii.gz").header.get_zooms() == (2.0, 2.0, 2.0, 1.0)
    assert got.dtype == np.float64


def main():
    case = sys.argv[1]
    data = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    qeltest.workdir()
    if case == "accuracy":
        accuracy(data)
    else:
        {"formula": formula, "layout": layout}[case]()
    return 0


if __name__ == "__main__":
    sys.exit(main())
