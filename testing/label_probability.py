"""Template label probabilities in numpy, written from the rule's formula
(independently of the C++ filter) for the label-fusion tests and benchmarks.

Arrays are indexed [x, y, z]. At every voxel:
  candidates: the labels of the search window (clamped to the grid) at squared
    physical distance d2 <= threshold, weighted W_l = sum of exp(-d2 / var) over
    their window voxels; every label with W = 1 when a search half size is 0;
  block sums (block clamped to the grid): M, sum T, T^2, R, R^2, and per label
    n_l, sum R, R^2 over its block voxels;
  m_T = sum T / M, v_T = sum T^2 / M - m_T^2 (floor 1e-12), the same for R;
  mu_l = (s_l / n_l - m_R) / sqrt(v_R), nu_l = (q_l / n_l - (s_l / n_l)^2) / v_R
    (floor 1e-12); z = (T - m_T) / sqrt(v_T);
  p_l = W_l exp(-(z - mu_l)^2 / (2 nu_l)) / sqrt(2 pi nu_l) where n_l > 0, else 0;
  divided by their sum where it is above 0.
Voxels outside the mask get the template's label, one-hot."""

import numpy as np

FLOOR = 1e-12
TWO_PI = 6.283185307179586


def box_sum_exact(a, half):
    """Sums over the clamped block by cumulative sums along each axis (exact
    for integer-valued data below 2^53)."""
    out = np.asarray(a, np.float64)
    for axis, h in enumerate(half):
        n = out.shape[axis]
        c = np.concatenate([np.zeros_like(np.take(out, [0], axis=axis)), np.cumsum(out, axis=axis)], axis=axis)
        i = np.arange(n)
        hi = np.minimum(n, i + h + 1)
        lo = np.maximum(0, i - h)
        out = np.take(c, hi, axis=axis) - np.take(c, lo, axis=axis)
    return out


def box_sum_uniform(a, half):
    """Sums over the clamped block with scipy's uniform filter (zeros outside
    the grid, the window mean times its size)."""
    from scipy.ndimage import uniform_filter

    size = [2 * h + 1 for h in half]
    return uniform_filter(np.asarray(a, np.float64), size=size, mode="constant", cval=0.0) * float(np.prod(size))


def window_weights(labels, nb_labels, search, threshold, var, spacing):
    """W[l] for every label (0 where l is not a candidate), and whether any
    label is a candidate at each voxel."""
    shape = labels.shape
    if min(search) == 0:
        return np.ones((nb_labels,) + shape), np.ones(shape, bool)
    W = np.zeros((nb_labels,) + shape)
    present = np.zeros(shape, bool)
    for dz in range(-search[2], search[2] + 1):
        for dy in range(-search[1], search[1] + 1):
            for dx in range(-search[0], search[0] + 1):
                d2 = (spacing[0] * dx) ** 2 + (spacing[1] * dy) ** 2 + (spacing[2] * dz) ** 2
                if d2 > threshold:
                    continue
                w = np.exp(-d2 / var)
                # voxel v takes the label at v + d when that lies in the grid
                dst = tuple(slice(max(0, -d), n - max(0, d)) for d, n in zip((dx, dy, dz), shape))
                src = tuple(slice(max(0, d), n - max(0, -d)) for d, n in zip((dx, dy, dz), shape))
                shifted = labels[src]
                present[dst] = True
                for l in range(nb_labels):
                    W[l][dst] += np.where(shifted == l, w, 0.0)
    return W, present


def label_probabilities(target, labels, intensity, mask=None, block=(2, 2, 2), search=(2, 2, 2), threshold=4.0,
                        var=1.0, spacing=(1.0, 1.0, 1.0), box_sum=box_sum_exact):
    """The probability image, indexed [x, y, z, label]."""
    T = np.asarray(target, np.float64)
    R = np.asarray(intensity, np.float64)
    lab = np.asarray(labels).astype(np.int64)
    L = int(lab.max()) + 1
    W, any_candidate = window_weights(lab, L, search, threshold, var, spacing)

    M = box_sum(np.ones(T.shape), block)
    mT = box_sum(T, block) / M
    vT = np.maximum(box_sum(T * T, block) / M - mT * mT, FLOOR)
    mR = box_sum(R, block) / M
    vR = np.maximum(box_sum(R * R, block) / M - mR * mR, FLOOR)
    z = (T - mT) / np.sqrt(vT)

    P = np.zeros(T.shape + (L,))
    with np.errstate(divide="ignore", invalid="ignore"):
        for l in range(L):
            inside = lab == l
            n = box_sum(inside, block)
            s = box_sum(np.where(inside, R, 0.0), block)
            q = box_sum(np.where(inside, R * R, 0.0), block)
            m = s / n
            mu = (m - mR) / np.sqrt(vR)
            nu = np.maximum((q / n - m * m) / vR, FLOOR)
            g = np.exp(-((z - mu) ** 2) / (2.0 * nu)) / np.sqrt(TWO_PI * nu)
            P[..., l] = np.where(n > 0, W[l] * g, 0.0)
    P[~any_candidate] = 0.0
    S = P.sum(axis=-1)
    P = np.where((S > 0)[..., None], P / np.where(S > 0, S, 1.0)[..., None], P)
    if mask is not None:
        outside = np.asarray(mask) == 0
        one_hot = (lab[..., None] == np.arange(L)).astype(np.float64)
        P[outside] = one_hot[outside]
    return P
