"""An independent numpy reading of the lesion segmentation, for expected
values of the program tests.

Arrays have the space axes first (x, y[, z]), as qeltest.read_nrrd returns
them, and components last; raster order is x fastest (Fortran order). All
model arithmetic is in float64. It computes the population model, the EM
subject model and the lesion graph cut, with these rules:

- every class's mean and covariance are divided by the class's own weight
  (label weights in the box, label-mixture total, posterior total), and the
  M-step starts from 0; class weights are class totals over the total label
  mixture; a class without weight keeps its previous mean and covariance;
- in the E-step, the label mixture replaces the products only when all of
  them vanish;
- the convergence test uses the change of the whole summed terms;
- without a two-class model in the lesion stage (a class without weight, or
  both likelihoods 0 at a voxel) the lesion probability is kept.
"""

import numpy as np

SQRT_2PI = np.sqrt(2.0 * np.pi)
FLOOR = 1e-12


def packed_pairs(n):
    return [(i, j) for i in range(n) for j in range(i, n)]


def unpack(packed, n):
    """(..., P) -> (..., n, n)."""
    full = np.zeros(packed.shape[:-1] + (n, n))
    for e, (i, j) in enumerate(packed_pairs(n)):
        full[..., i, j] = packed[..., e]
        full[..., j, i] = packed[..., e]
    return full


def pack(full, n):
    return np.stack([full[..., i, j] for i, j in packed_pairs(n)], axis=-1)


# ---------------------------------------------------------------- matching

def _itk_histogram(values, lo, hi, true_min, true_max, levels):
    """Counts of the values in [lo, hi] over `levels` equal bins between lo and
    hi; the first bin's lower edge and the last bin's upper edge are then
    moved to the image's true minimum and maximum."""
    width = (hi - lo) / levels
    edges_min = lo + width * np.arange(levels)
    edges_max = lo + width * np.arange(1, levels + 1)
    edges_min[0] = true_min
    edges_max[-1] = true_max
    inside = values[(values >= lo) & (values <= hi)]
    index = np.searchsorted(edges_min, inside, side="right") - 1
    index = np.clip(index, 0, levels - 1)
    counts = np.bincount(index, minlength=levels).astype(float)
    return counts, edges_min, edges_max


def _quantile(counts, edges_min, edges_max, p):
    total = counts.sum()
    size = len(counts)
    if p < 0.5:
        cumulated, p_n, n = 0.0, 0.0, 0
        while True:
            f_n = counts[n]
            cumulated += f_n
            p_prev, p_n = p_n, cumulated / total
            n += 1
            if not (n < size and p_n < p):
                break
        return edges_min[n - 1] + ((p - p_prev) / (f_n / total)) * (edges_max[n - 1] - edges_min[n - 1])
    cumulated, p_n, n, m = 0.0, 1.0, size - 1, 0
    while True:
        f_n = counts[n]
        cumulated += f_n
        p_prev, p_n = p_n, 1.0 - cumulated / total
        n -= 1
        m += 1
        if not (m < size and p_n > p):
            break
    return edges_max[n + 1] - ((p_prev - p) / (f_n / total)) * (edges_max[n + 1] - edges_min[n + 1])


def histogram_match(source, reference, levels=100, points=15):
    """Piecewise-linear quantile matching of source onto reference, each
    histogram built over the voxels at or above the image's mean."""
    dtype = source.dtype
    s = source.astype(np.float64).ravel()
    r = reference.astype(np.float64).ravel()
    smin, smax, smean = s.min(), s.max(), float(dtype.type(s.mean()))
    rmin, rmax, rmean = r.min(), r.max(), float(dtype.type(r.mean()))
    sh = _itk_histogram(s, smean, smax, smin, smax, levels)
    rh = _itk_histogram(r, rmean, rmax, rmin, rmax, levels)
    table = np.zeros((2, points + 2))
    table[:, 0] = smean, rmean
    table[:, -1] = smax, rmax
    for j in range(1, points + 1):
        table[0, j] = _quantile(*sh, j / (points + 1.0))
        table[1, j] = _quantile(*rh, j / (points + 1.0))
    gradients = np.zeros(points + 1)
    for j in range(points + 1):
        den = table[0, j + 1] - table[0, j]
        gradients[j] = (table[1, j + 1] - table[1, j]) / den if abs(den) > 1e-300 else 0.0
    den = table[0, 0] - smin
    lower = (table[1, 0] - rmin) / den if den != 0 else 0.0
    den = table[0, -1] - smax
    upper = (table[1, -1] - rmax) / den if den != 0 else 0.0
    # The first table point above the value (the table need not be sorted).
    above = s[:, None] < table[0][None, :]
    j = np.where(above.any(axis=1), above.argmax(axis=1), points + 2)
    out = np.empty_like(s)
    first = j == 0
    last = j == points + 2
    mid = ~first & ~last
    out[first] = rmin + (s[first] - smin) * lower
    out[last] = rmax + (s[last] - smax) * upper
    jm = j[mid] - 1
    out[mid] = table[1, jm] + (s[mid] - table[0, jm]) * gradients[jm]
    return out.reshape(source.shape).astype(dtype)


# ---------------------------------------------------------- population model

def box_sum(a, r, spatial):
    """Sum over the axis-aligned box of half side r around each voxel, the
    box clipped at the image border, over the first `spatial` axes."""
    if r == 0:
        return a.copy()
    out = a.astype(np.float64)
    for axis in range(spatial):
        c = np.cumsum(out, axis=axis)
        n = out.shape[axis]
        hi = np.minimum(np.arange(n) + r, n - 1)
        lo = np.arange(n) - r - 1
        upper = np.take(c, hi, axis=axis)
        lower = np.where((lo >= 0).reshape([-1 if d == axis else 1 for d in range(out.ndim)]),
                         np.take(c, np.maximum(lo, 0), axis=axis), 0.0)
        out = upper - lower
    return out


def population_model(subject, scans, labels, mask, feature_radius, label_radius):
    """Label mixture (..., K), class means (K, ..., N) and packed covariances
    (K, ..., P) of the histogram-matched scans around every mask voxel."""
    spatial = subject.ndim - 1
    n = subject.shape[-1]
    k = labels[0].shape[-1]
    matched = []
    for scan in scans:
        m = np.empty_like(scan)
        for i in range(n):
            m[..., i] = histogram_match(scan[..., i], subject[..., i])
        matched.append(m.astype(np.float64))
    inside = (mask != 0)[..., None]
    lab = [l.astype(np.float64) * inside for l in labels]
    label_total = sum(lab)  # (..., K)
    s = box_sum(label_total, label_radius, spatial)
    total = s.sum(axis=-1, keepdims=True)
    mixture = np.where(total > 0, s / np.where(total > 0, total, 1), 0.0) * inside
    weight = box_sum(label_total, feature_radius, spatial)  # (..., K)
    means, covariances = [], []
    pairs = packed_pairs(n)
    for c in range(k):
        s1 = sum(box_sum(l[..., c:c + 1] * m, feature_radius, spatial) for l, m in zip(lab, matched))
        w = weight[..., c:c + 1]
        safe = np.where(w > 0, w, 1)
        mu = np.where(w > 0, s1 / safe, 0.0)
        s2 = np.stack([sum(box_sum(l[..., c] * m[..., i] * m[..., j], feature_radius, spatial)
                           for l, m in zip(lab, matched)) for i, j in pairs], axis=-1)
        cov = np.stack([s2[..., e] / safe[..., 0] - mu[..., i] * mu[..., j]
                        for e, (i, j) in enumerate(pairs)], axis=-1)
        cov = np.where(w > 0, cov, 0.0)
        means.append(mu * inside)
        covariances.append(cov * inside)
    return mixture, np.stack(means), np.stack(covariances), matched


# ----------------------------------------------------------------- Gaussians

def gaussian_parts(packed, n):
    """Inverses (..., n, n) and normalisers (...) of packed covariances, with
    covariances of determinant below 1e-12, or with a negative eigenvalue,
    replaced by 1e-4 I."""
    full = unpack(packed, n)
    det = np.linalg.det(full)
    small = det < FLOOR
    if (~small).any():
        small[~small] = np.linalg.eigvalsh(full[~small]).min(axis=-1) < 0
    inv = np.empty_like(full)
    if (~small).any():
        inv[~small] = np.linalg.pinv(full[~small], rcond=0)
    inv[small] = np.eye(n) * 1e4
    det = np.where(small, 1e-4 ** n, det)
    norm = 1.0 / (np.sqrt(det) * SQRT_2PI ** n)
    return inv, norm


def gaussian(d, inv, norm):
    q = np.einsum("...i,...ij,...j->...", d, inv, d)
    return norm * np.exp(-0.5 * q)


# ---------------------------------------------------------------- subject EM

def weighted_model(x, weights, total, previous=None):
    """Class weights (class totals / total), means and packed covariances by
    each class's own weight; x (V, N), weights (V, K)."""
    n = x.shape[1]
    k = weights.shape[1]
    pairs = packed_pairs(n)
    if previous is None:
        pi, mu, cov = np.zeros(k), np.zeros((k, n)), np.zeros((k, len(pairs)))
    else:
        pi, mu, cov = (a.copy() for a in previous)
    if total == 0:
        return pi, mu, cov
    for c in range(k):
        wc = weights[:, c]
        sc = wc.sum()
        pi[c] = sc / total
        if sc == 0:
            continue
        mu[c] = (wc[:, None] * x).sum(axis=0) / sc
        d = x - mu[c]
        cov[c] = [(wc * d[:, i] * d[:, j]).sum() / sc for i, j in pairs]
    return pi, mu, cov


def segment(subject, scans, labels, mask=None, feature_radius=0, label_radius=0, iterations=100,
            threshold=1e-4, trimming=None, lesion_threshold=np.float32(0.82), modality=None,
            tissue=(), dtype=np.float32):
    """The whole segmentation. Returns a dict with the posteriors, the terms,
    the labels (1..K, 0 outside), the lesion probability and segmentation,
    the model and figures of the run."""
    subject = np.asarray(subject)
    spatial = subject.ndim - 1
    n = subject.shape[-1]
    if mask is None:
        mask = np.ones(subject.shape[:-1], np.uint8)
    inside = mask != 0
    mixture, pmeans, pcovs, _ = population_model(subject, scans, labels, mask, feature_radius, label_radius)
    # The model images hold the image's component type.
    mixture, pmeans, pcovs = (a.astype(dtype).astype(np.float64) for a in (mixture, pmeans, pcovs))
    k = mixture.shape[-1]
    xs = subject[inside].astype(np.float64)
    ws = mixture[inside]
    pm = pmeans[:, inside]  # (K, V, N)
    pinv, pnorm = zip(*(gaussian_parts(pcovs[c][inside], n) for c in range(k)))

    model = weighted_model(xs, ws, ws.sum())
    previous_sum = current_sum = 0.0
    trim = np.ones(len(xs), bool)
    count = 0
    passes = 0
    while True:
        passes += 1
        pi, mu, cov = model
        products = np.zeros((len(xs), k))
        for c in range(k):
            ginv, gnorm = gaussian_parts(cov[c][None], n)
            g = gaussian(xs - mu[c], ginv[0], gnorm[0])
            f = gaussian(xs - pm[c], pinv[c], pnorm[c])
            products[:, c] = f * g * pi[c] * ws[:, c]
        products = products.astype(dtype).astype(np.float64)
        with np.errstate(divide="ignore"):
            terms = np.where(products != 0, np.abs(1.0 / np.log(np.where(products != 0, products, 1))), 0.0)
        vanished = (products == 0).all(axis=1)
        products[vanished] = ws[vanished]
        z = products.sum(axis=1, keepdims=True)
        gamma = np.where((products != 0) & (z != 0), products / np.where(z != 0, z, 1), 0.0)
        previous_sum, current_sum = current_sum, terms.sum()
        if 1 < count < iterations and not (abs(current_sum - previous_sum) > np.log(threshold)):
            break
        if trimming is not None:
            s = terms.sum(axis=1)
            scored = np.sort(s[s != 0])
            if len(scored):
                cut = scored[int(len(scored) * trimming)]
                trim = s > cut
        use = trim if trimming is not None else np.ones(len(xs), bool)
        model = weighted_model(xs[use], gamma[use], ws[use].sum(), previous=model)
        count += 1
        if not count < iterations:
            break

    s = terms.sum(axis=1)
    smax = s.max()
    if not np.isfinite(smax) or smax == 0:
        raise ValueError("lesion probability undefined")
    best = np.zeros(len(xs), int)
    bestv = np.zeros(len(xs))
    for c in range(k):
        better = gamma[:, c] > bestv
        best[better] = c + 1
        bestv[better] = gamma[better, c]
    probability = 1.0 - s / smax
    if tissue:
        tissue_sum = gamma[:, list(tissue)].sum(axis=1)
        probability[~(tissue_sum > float(dtype(0.9)))] = 0.0

    shape = subject.shape[:-1]
    full_gamma = np.zeros(shape + (k,))
    full_gamma[inside] = gamma
    full_terms = np.zeros(shape + (k,))
    full_terms[inside] = terms
    labels_img = np.zeros(shape)
    labels_img[inside] = best
    p_img = np.zeros(shape)
    p_img[inside] = probability
    p_img = p_img.astype(dtype).astype(np.float64)
    cut = graph_cut(subject.astype(np.float64), inside, full_gamma, p_img, float(lesion_threshold),
                    n - 1 if modality is None else modality, list(tissue), float(dtype(0.9)), dtype, spatial)
    return dict(gamma=full_gamma, terms=full_terms, labels=labels_img, probability=cut["probability"],
                lesion=cut["lesion"], model=model, passes=passes, threshold=cut["threshold"])


# ----------------------------------------------------------------- graph cut

def otsu_midpoint(values, bins=128):
    """One Otsu threshold over the values, 128 bins between the minimum and
    the maximum widened by 1/100 of a bin; the middle of the last bin of the
    lower class."""
    lo, hi = values.min(), values.max()
    hi = hi + (hi - lo) / bins / 100.0
    width = (hi - lo) / bins
    index = np.clip(((values - lo) / width).astype(int), 0, bins - 1)
    counts = np.bincount(index, minlength=bins).astype(float)
    centres = lo + width * (np.arange(bins) + 0.5)
    total = counts.sum()
    best, best_j = -np.inf, 0
    for j in range(bins - 1):
        w0 = counts[:j + 1].sum()
        w1 = total - w0
        m0 = (counts[:j + 1] * centres[:j + 1]).sum() / w0 if w0 > 0 else 0.0
        m1 = (counts[j + 1:] * centres[j + 1:]).sum() / w1 if w1 > 0 else 0.0
        v = (w0 * m0 * m0 + w1 * m1 * m1) / total
        if v > best:
            best, best_j = v, j
    return centres[best_j]


def cut_graph(source, sink, pairs):
    """Minimum cut of a graph with terminal capacities (inf allowed) and
    undirected edge pairs {(v, u): capacity}; a node is on the source side
    unless it can still reach the sink in the residual graph."""
    import networkx as nx
    g = nx.DiGraph()
    g.add_node("s")
    g.add_node("t")
    for v in range(len(source)):
        g.add_node(v)
        if source[v] > 0:
            g.add_edge("s", v, **({} if np.isinf(source[v]) else {"capacity": float(source[v])}))
        if sink[v] > 0:
            g.add_edge(v, "t", **({} if np.isinf(sink[v]) else {"capacity": float(sink[v])}))
    for (v, u), w in pairs.items():
        for a, b in ((v, u), (u, v)):
            if g.has_edge(a, b):
                g[a][b]["capacity"] += w
            else:
                g.add_edge(a, b, capacity=w)
    residual = nx.algorithms.flow.preflow_push(g, "s", "t")
    reaches_sink = {"t"}
    stack = ["t"]
    while stack:
        b = stack.pop()
        for a in residual.predecessors(b):
            e = residual[a][b]
            if a not in reaches_sink and e["flow"] < e["capacity"]:
                reaches_sink.add(a)
                stack.append(a)
    return np.array([v not in reaches_sink for v in range(len(source))])


def graph_cut(x, inside, gamma, p, threshold, modality, tissue, tissue_threshold, dtype, spatial):
    shape = p.shape
    flat = lambda a: a.reshape((-1,) + a.shape[spatial:], order="F")  # noqa: E731
    xf, pf = flat(x), flat(p).copy()
    candidates = pf >= threshold
    nodes = np.full(pf.shape, -1)
    nodes[candidates] = np.arange(candidates.sum())
    result = dict(probability=p, lesion=np.zeros(shape), threshold=None)
    if not candidates.any():
        return result
    otsu_input = np.where(flat(inside) & candidates, xf[:, modality], 0.0).astype(dtype).astype(np.float64)
    t = otsu_midpoint(otsu_input)
    result["threshold"] = t
    xm = xf[:, modality]
    lesion_side = ~(t > xm)
    cand = np.flatnonzero(candidates)
    w = np.where(lesion_side[cand], pf[cand], 1.0 - pf[cand])
    side = lesion_side[cand].astype(int)
    defined = all(w[side == c].sum() != 0 for c in (0, 1))
    likelihoods = np.zeros((len(cand), 2))
    if defined:
        n = x.shape[-1]
        for c in (0, 1):
            sel = side == c
            sc = w[sel].sum()
            mu = (w[sel, None] * xf[cand[sel]]).sum(axis=0) / sc
            d = xf[cand[sel]] - mu
            cov = np.array([(w[sel] * d[:, i] * d[:, j]).sum() / sc for i, j in packed_pairs(n)])
            inv, norm = gaussian_parts(cov[None], n)
            likelihoods[:, c] = gaussian(xf[cand] - mu, inv[0], norm[0])
    s = likelihoods.sum(axis=1)
    rewrite = defined & (s != 0)
    a = np.where(rewrite, (pf[cand] * likelihoods[:, 1] / np.where(s != 0, s, 1)), pf[cand]).astype(np.float32)
    b = np.where(rewrite, (1.0 - a.astype(np.float64)) * likelihoods[:, 0] / np.where(s != 0, s, 1),
                 1.0 - pf[cand]).astype(np.float32)
    at = np.where(a.astype(np.float64) < threshold, np.float32(0), a)
    with np.errstate(divide="ignore"):
        source = (-0.1 * np.log(b).astype(np.float64)).astype(dtype).astype(np.float64)
        sink = (-0.1 * np.log(at).astype(np.float64)).astype(dtype).astype(np.float64)
    source[np.isinf(source) & np.isinf(sink)] = 0.0
    # The rewritten probabilities, in raster order as the edges read them.
    pf[cand[rewrite]] = a[rewrite].astype(dtype)
    sizes = shape
    strides = np.cumprod((1,) + sizes[:-1])
    pairs = {}
    offsets = [(i, j, kk) for i in (-1, 0, 1) for j in (-1, 0, 1) for kk in (-1, 0, 1)]
    rewritten_so_far = pf.copy()
    original = flat(p)
    for idx, v in enumerate(cand):
        index = [(v // strides[d]) % sizes[d] for d in range(spatial)]
        av = dtype(pf[v])
        for o in offsets:
            nb = sum(min(max(index[d] + o[d], 0), sizes[d] - 1) * strides[d] for d in range(spatial))
            u = nodes[nb]
            if u < 0 or u == idx:
                continue
            # neighbours before v in raster order hold their rewritten value
            q = rewritten_so_far[nb] if nb < v else original[nb]
            wq = float(np.exp(dtype(av - dtype(q))))
            key = (min(idx, u), max(idx, u))
            pairs[key] = pairs.get(key, 0.0) + wq
    lesion_nodes = cut_graph(source, sink, pairs)
    lesion = np.zeros(pf.shape, bool)
    lesion[cand] = lesion_nodes
    if tissue:
        gf = flat(gamma)
        ok = ~(gf[:, tissue].sum(axis=1) < tissue_threshold)
        lesion &= ok
    result["probability"] = pf.reshape(shape, order="F")
    result["lesion"] = lesion.reshape(shape, order="F").astype(float)
    return result
