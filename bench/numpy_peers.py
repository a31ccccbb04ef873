#!/usr/bin/python3
"""Whole-process numpy peers of the label-probability and block-matching
filters (timed beside qelLabelFusionFilterRunner) and of the mean-field sweeps
of qelMeanFieldMRF: each reads the same input files, computes with the
vectorised readings of testing/label_probability.py and
testing/block_matching.py (box sums from scipy's uniform filter) or the
sweep below, and writes its result as raw NRRD, as ours do.

  numpy_peers.py pdf <out.nrrd> <target> <labels> <intensity> <mask.nrrd> <block> <search>
  numpy_peers.py tissue <out.nrrd> <target> <labels> <intensity> <block>
  numpy_peers.py match <out.nrrd> <target> <segmentation> <atlas>
  numpy_peers.py mrf <probabilities.nii> <sweeps> <out.nrrd>

Half sizes are given as x,y,z."""

import os
import sys

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "testing"))

import block_matching  # noqa: E402
import label_probability  # noqa: E402
import qeltest  # noqa: E402


def load(path):
    if path.endswith(".nrrd"):
        return qeltest.read_nrrd(path)[0]
    import nibabel as nib

    return np.asarray(nib.load(path).dataobj)


def halves(text):
    return tuple(int(v) for v in text.split(","))


def box_uniform(a, half):
    """Sums over the 'valid' blocks of a padded array, by scipy's uniform filter."""
    from scipy.ndimage import uniform_filter

    size = [2 * h + 1 for h in half]
    inner = tuple(slice(h, n - h) for h, n in zip(half, a.shape))
    return uniform_filter(a, size=size, mode="constant")[inner] * float(np.prod(size))


def sweep(P, beta):
    """One mean-field sweep: u(c) = P(c) exp(beta sum_k ln w[c][k] N_k), N_k the
    sum of P(., k) over the 3 x 3 x 3 neighbourhood inside the image."""
    from scipy.ndimage import uniform_filter

    K = P.shape[-1]
    w = np.full((K, K), 0.05 / (K - 1))
    np.fill_diagonal(w, 0.95)
    N = np.stack([uniform_filter(P[..., k], size=3, mode="constant") * 27.0 for k in range(K)], axis=-1)
    U = P * np.exp(beta * N @ np.log(w).T)
    S = U.sum(axis=-1, keepdims=True)
    return np.where(S > 0, U / np.where(S > 0, S, 1.0), U)


def main():
    mode, out = sys.argv[1], sys.argv[2]
    if mode in ("pdf", "tissue"):
        target, labels, intensity = (load(p) for p in sys.argv[3:6])
        if mode == "pdf":
            mask, block, search = load(sys.argv[6]) > 0, halves(sys.argv[7]), halves(sys.argv[8])
        else:
            mask, block, search = None, halves(sys.argv[6]), (0, 0, 0)
        P = label_probability.label_probabilities(target, labels, intensity, mask=mask, block=block, search=search,
                                                  box_sum=label_probability.box_sum_uniform)
        qeltest.write_nrrd(out, P, kind="vector")
    elif mode == "match":
        target, segmentation, atlas = (load(p) for p in sys.argv[3:6])
        _, relabelled, _ = block_matching.match(target, segmentation, atlas, box_sum=box_uniform)
        qeltest.write_nrrd(out, np.asarray(relabelled, np.float64))
    elif mode == "mrf":
        P = np.asarray(load(sys.argv[2]), np.float64)
        for _ in range(int(sys.argv[3])):
            P = sweep(P, 1.0)
        qeltest.write_nrrd(sys.argv[4], P, kind="vector")
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
