"""Block-matching relabelling in numpy, written from the rule's formula
(independently of the C++ filter) for the tests and benchmarks.

Arrays are indexed [x, y, z]. Reads beyond the grid take the nearest voxel
inside it (each coordinate clamped). At every voxel v of the mask, with blocks
of (2b+1)^3 voxels and search offsets s (x outer, z inner):
  the target block is flat (all values equal): result 1.0, own label;
  otherwise, for every offset whose atlas block at v + s is not flat,
    c = sum((a - ma)(t - mt)) / (n sa st)  (sa, st: standard deviations),
  and the label of the segmentation at v + s of the first largest c (result c);
  no atlas block compared: result 1.0, own label.
Voxels outside the mask's bounding box: result 0, the segmentation's label;
inside the box where the mask is 0: result 1.0, own label.

The correlations come from box sums (one box-filtered product per offset), so
they carry rounding of about 1e-13; `match` also returns, per voxel, the gap
between the best correlation and the best one of another label, which tells
where a comparison is too close for rounding to decide."""

import numpy as np


def box_sum(a, half):
    """Sums over the blocks of a padded array: out[v] = sum of a[v .. v + 2 half]."""
    from scipy.ndimage import uniform_filter1d

    out = np.asarray(a, np.float64)
    for axis, h in enumerate(half):
        size = 2 * h + 1
        c = np.cumsum(out, axis=axis)
        c = np.concatenate([np.zeros_like(np.take(c, [0], axis=axis)), c], axis=axis)
        n = out.shape[axis] - 2 * h
        out = np.take(c, np.arange(size, size + n), axis=axis) - np.take(c, np.arange(0, n), axis=axis)
    return out


def flat(a, half):
    """True where the block around the voxel (clamped reads) holds one value."""
    from scipy.ndimage import maximum_filter, minimum_filter

    size = [2 * h + 1 for h in half]
    return maximum_filter(a, size=size, mode="nearest") == minimum_filter(a, size=size, mode="nearest")


def match(target, segmentation, atlas, block=(2, 2, 2), search=(2, 2, 2), mask=None, box_sum=box_sum):
    """(result, labels, gap); box_sum(padded array, half sizes) sums its valid blocks."""
    T = np.asarray(target, np.float64)
    L = np.asarray(segmentation, np.float64)
    A = np.asarray(atlas, np.float64)
    shape = T.shape
    B = np.array(block)
    S = np.array(search)
    n = float(np.prod(2 * B + 1))
    # Centre the values for the sums of squares (the correlation does not change).
    centre = T.mean()
    Tp = np.pad(T - centre, [(b, b) for b in B], mode="edge")
    Ap = np.pad(A - centre, [(b + s, b + s) for b, s in zip(B, S)], mode="edge")
    Lp = np.pad(L, [(s, s) for s in S], mode="edge")
    mt = box_sum(Tp, B) / n
    st = np.sqrt(np.maximum(box_sum(Tp * Tp, B) / n - mt * mt, 0.0))
    target_flat = flat(T, B)
    # Atlas statistics at every position of the grid widened by S.
    ma = box_sum(Ap, B) / n
    sa = np.sqrt(np.maximum(box_sum(Ap * Ap, B) / n - ma * ma, 0.0))
    atlas_flat = flat(np.pad(A, [(s, s) for s in S], mode="edge"), B)

    best = np.full(shape, -2.0)
    label = L.copy()
    runner_up = np.full(shape, -2.0)  # best correlation of another label than the best's
    for p in range(-S[0], S[0] + 1):
        for q in range(-S[1], S[1] + 1):
            for r in range(-S[2], S[2] + 1):
                o = np.array([p, q, r]) + S
                # Atlas values at w + s for w in the padded target's domain.
                As = Ap[o[0]:o[0] + Tp.shape[0], o[1]:o[1] + Tp.shape[1], o[2]:o[2] + Tp.shape[2]]
                at = box_sum(As * Tp, B) / n
                window = tuple(slice(k, k + m) for k, m in zip(o, shape))
                cov = at - ma[window] * mt
                with np.errstate(divide="ignore", invalid="ignore"):
                    c = np.clip(cov / (sa[window] * st), -1.0, 1.0)
                valid = ~target_flat & ~atlas_flat[window]
                candidate = Lp[window]
                better = valid & (c > best)
                # The runner-up: the best correlation among other labels.
                same = candidate == label
                runner_up = np.where(valid & ~better & ~same, np.maximum(runner_up, c), runner_up)
                runner_up = np.where(better & ~same, np.maximum(runner_up, best), runner_up)
                best = np.where(better, c, best)
                label = np.where(better, candidate, label)
    none = best == -2.0
    result = np.where(none, 1.0, best)
    label = np.where(none, L, label)
    gap = np.where(none, np.inf, best - runner_up)
    if mask is not None:
        m = np.asarray(mask) != 0
        idx = np.nonzero(m)
        box = tuple(slice(i.min(), i.max() + 1) for i in idx)
        inside_box = np.zeros(shape, bool)
        inside_box[box] = True
        result = np.where(m, result, np.where(inside_box, 1.0, 0.0))
        label = np.where(m, label, L)
        gap = np.where(m, gap, np.inf)
    return result, label, gap
