"""The logarithm of a tensor image fitted from a real diffusion series, against
numpy's symmetric eigen-decomposition; teem's tend exp of the result gives the
tensors back."""

import sys

import numpy as np

import qeltest

EPS = 2.0 ** -23
FLOOR = -15.942385152878742  # ln 2^-23
UPPER = [(0, 0), (0, 1), (0, 2), (1, 1), (1, 2), (2, 2)]


def to_matrices(t):
    m = np.zeros(t.shape[:-1] + (3, 3))
    for k, (i, j) in enumerate(UPPER):
        m[..., i, j] = m[..., j, i] = t[..., k]
    return m


def from_eigen(values, vectors):
    m = np.einsum("...ik,...k,...jk->...ij", vectors, values, vectors)
    return np.stack([m[..., i, j] for i, j in UPPER], axis=-1)


def main():
    qeltest.workdir()
    tensor_nrrd = qeltest.test_data("tensor.nrrd")
    qeltest.run(["qelTensorLog", "-i", tensor_nrrd, "-o", "log.nrrd"])

    tensors, header = qeltest.read_nrrd(tensor_nrrd)
    tensors = tensors.astype(np.float64)
    log, log_header = qeltest.read_nrrd("log.nrrd")
    assert log.dtype == np.float32 and log.shape == tensors.shape

    w, v = np.linalg.eigh(to_matrices(tensors))
    expected = from_eigen(np.where(w < EPS, FLOOR, np.log(np.maximum(w, EPS))), v)
    # Logarithms reach 16 in magnitude; stored in single precision, half an
    # ulp there is 1e-6.
    qeltest.assert_close(log, expected, atol=2e-6, what="tensor logarithm")

    assert (w < 0).any(), "noise in the fit should give some negative eigenvalues"

    # teem's exponential of our logarithm: the tensors with their eigenvalues
    # raised to at least 2^-23. teem reads tensors with a leading confidence.
    masked = np.concatenate([np.ones(log.shape[:-1] + (1,), np.float32), log], axis=-1)
    qeltest.write_nrrd("log7.nrrd", masked, kind="3D-masked-symmetric-matrix")
    qeltest.run(["teem-tend", "exp", "-i", "log7.nrrd", "-o", "back7.nrrd"])
    back = qeltest.read_nrrd("back7.nrrd")[0][..., 1:]
    scale = np.abs(tensors).max()
    # Single precision through the stored logarithm and teem's output.
    qeltest.assert_close(back, from_eigen(np.maximum(w, EPS), v), atol=1e-5 * scale,
                         what="exp(log(D))")

    for field in ("space directions", "space origin", "measurement frame"):
        qeltest.assert_close(qeltest.nrrd_vectors(log_header[field]),
                             qeltest.nrrd_vectors(header[field]), atol=1e-12, what=field)
    assert log_header["encoding"] == "raw"

    # Background voxels of a masked fit hold the zero tensor: the floor on the
    # diagonal, rounded to single precision, and exact zeros elsewhere.
    qeltest.write_nrrd("background.nrrd", np.zeros((2, 2, 2, 6), np.float32),
                       kind="3D-symmetric-matrix")
    qeltest.run(["qelTensorLog", "-i", "background.nrrd", "-o", "background_log.nrrd"])
    log = qeltest.read_nrrd("background_log.nrrd")[0]
    assert (log[..., [0, 3, 5]] == np.float32(FLOOR)).all() and (log[..., [1, 2, 4]] == 0).all(), log
    return 0


if __name__ == "__main__":
    sys.exit(main())
