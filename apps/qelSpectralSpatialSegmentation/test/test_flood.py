"""qelSpectralSpatialSegmentation against independent computations.

- Equal probabilities everywhere: the distance volume is the spacing-weighted
  city-block distance to the nearest seed (brute force over the seeds), and
  each voxel holds the nearest seed's label where that seed is unique (not at
  voxels next to two seeds, whose values the later seed overwrites).
- Real probabilities (class memberships of mricron-data's ch2bet intensities
  on a 4 mm grid, every probability made distinct so that ties in the queue
  cannot matter): the segmentation, distance and index volumes equal a direct
  simulation of the flood's rules with Python's heapq, in single precision.
- Small fixtures: two seeds in halves of opposite probabilities, voxels no
  seed reaches, two samples at one voxel, seeds off the grid."""

import heapq
import sys

import numpy as np

import mapfiles
import qeltest

FLT_MAX = np.finfo(np.float32).max
OFFSETS = [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]


def run(weights, seeds, labels, spacing=(1.0, 1.0, 1.0), status=0):
    qeltest.write_nrrd("weights.nrrd", weights.astype(np.float32), spacing=spacing, kind="vector")
    mapfiles.write_map("seeds.map", labels, np.zeros((len(labels), 0)), seeds)
    p = qeltest.run(["qelSpectralSpatialSegmentation", "seeds.map", "weights.nrrd", "seg.nrrd", "dist.nrrd",
                     "index.nrrd"], expect_status=status)
    return (p, qeltest.read_nrrd("seg.nrrd")[0], qeltest.read_nrrd("dist.nrrd")[0],
            qeltest.read_nrrd("index.nrrd")[0])


def spaced_seeds(candidates, n, rng, gap=3):
    """n voxels of candidates, pairwise at least gap apart in city-block steps."""
    chosen = []
    for v in candidates[rng.permutation(len(candidates))]:
        if all(np.abs(v - c).sum() >= gap for c in chosen):
            chosen.append(v)
            if len(chosen) == n:
                break
    return np.array(chosen)


def check_equal_probabilities(rng):
    shape, spacing = (30, 25, 20), np.array([1.0, 1.5, 2.0])
    seeds = spaced_seeds(np.argwhere(np.ones(shape, bool)), 12, rng, gap=2)
    # Two seeds sharing a neighbour: excluded below.
    seeds = np.concatenate([seeds, [seeds[0] + [2, 0, 0] if seeds[0][0] + 2 < shape[0] else seeds[0] - [2, 0, 0]]])
    labels = rng.integers(0, 3, size=len(seeds))
    p, seg, dist, index = run(np.full(shape + (3,), 0.5), seeds, labels, spacing)

    grid = np.indices(shape).reshape(3, -1).T
    d = (np.abs(grid[:, None, :] - seeds[None, :, :]) * spacing).sum(axis=2)
    nearest = d.min(axis=1)
    # Voxels next to two seeds keep the later seed's first step.
    steps = np.abs(grid[:, None, :] - seeds[None, :, :]).sum(axis=2)
    compared = (steps == 1).sum(axis=1) < 2
    # Float sums of up to ~70 steps: a few units in the last place.
    qeltest.assert_close(dist.reshape(-1)[compared], nearest[compared], rtol=1e-5,
                         what="equal probabilities: distances")
    unique = compared & ((d == nearest[:, None]).sum(axis=1) == 1)
    assert unique.sum() > 0.8 * len(grid), unique.sum()
    want = labels[d.argmin(axis=1)]
    got = seg.reshape(-1)
    assert np.array_equal(got[unique], want[unique]), "equal probabilities: labels"
    assert np.array_equal(index.reshape(-1)[unique], d.argmin(axis=1)[unique])


def simulate(weights, seeds, labels, spacing):
    """The flood's rules, step by step, in single precision."""
    shape = weights.shape[:3]
    index = np.full(shape, -1.0, np.float32)
    prob = np.full(shape, -1.0, np.float32)
    dist = np.full(shape, FLT_MAX, np.float32)
    step = [float(np.sqrt(np.float32(sum((o * s) ** 2 for o, s in zip(off, spacing))))) for off in OFFSETS]
    heap, counter = [], 0

    def push(p, d, v, s):
        nonlocal counter
        heapq.heappush(heap, (-p, d, counter, v, s))
        counter += 1

    inside = lambda v: all(0 <= v[i] < shape[i] for i in range(3))  # noqa: E731
    for s, (seed, label) in enumerate(zip(seeds, labels)):
        seed = tuple(int(x) for x in seed)
        if not inside(seed):
            continue
        push(2.0, 0.0, seed, s)
        index[seed], prob[seed], dist[seed] = s, 1.0, 0.0
        for i, off in enumerate(OFFSETS):
            n = (seed[0] + off[0], seed[1] + off[1], seed[2] + off[2])
            if inside(n) and index[n] < 0:
                prob[n] = weights[n + (label,)]
                push(float(prob[n]), step[i], n, s)
                dist[n] = step[i]
    while heap:
        _, d, _, v, s = heapq.heappop(heap)
        if index[v] >= 0:
            continue
        index[v] = s
        for i, off in enumerate(OFFSETS):
            n = (v[0] + off[0], v[1] + off[1], v[2] + off[2])
            if not inside(n) or index[n] >= 0:
                continue
            p = float(weights[n + (labels[s],)])
            nd = float(np.float32(d + step[i]))
            if p > prob[n] or (p == prob[n] and nd < dist[n]):
                prob[n], dist[n] = p, nd
                push(p, nd, n, s)
    seg = np.where(index < 0, 2.0, np.asarray(labels, np.float32)[np.maximum(index, 0).astype(int)])
    return seg.astype(np.float32), dist, index


def check_real_probabilities(rng):
    t1, _ = mapfiles.ch2bet(step=4)
    means, width = np.array([40.0, 100.0, 160.0]), 35.0
    m = np.exp(-0.5 * ((t1[..., None] - means) / width) ** 2) + 1e-3
    m /= m.sum(axis=-1, keepdims=True)
    # Every probability distinct, in the order of the memberships.
    order = np.argsort(m, axis=None, kind="stable")
    weights = np.empty(m.size, np.float32)
    weights[order] = (np.arange(m.size) + 1) / np.float32(m.size + 1)
    weights = weights.reshape(m.shape)
    assert len(np.unique(weights)) == weights.size

    seeds = spaced_seeds(np.argwhere(t1 > 0), 40, rng)
    labels = m[tuple(seeds.T)].argmax(axis=1)
    # Seeds off the grid are reported, skipped, and still counted.
    seeds = np.concatenate([seeds[:5], [[-1, 3, 3], list(t1.shape)], seeds[5:]])
    labels = np.concatenate([labels[:5], [0, 1], labels[5:]])
    spacing = (4.0, 4.0, 4.0)
    p, seg, dist, index = run(weights, seeds, labels, spacing)
    assert p.stderr == "Skipping prototype at -1 3 3\nSkipping prototype at %d %d %d\n" % t1.shape, p.stderr
    want_seg, want_dist, want_index = simulate(weights, seeds, labels, spacing)
    assert np.array_equal(index, want_index), "real probabilities: index volumes differ in %d voxels" % (
        (index != want_index).sum())
    assert np.array_equal(dist, want_dist), "real probabilities: distance volumes differ"
    assert np.array_equal(seg, want_seg), "real probabilities: segmentations differ"
    assert (seg == 2.0).sum() == 0


def check_fixtures():
    # Two seeds in halves of opposite probabilities: each half takes its own.
    shape = (10, 4, 3)
    w = np.zeros(shape + (2,))
    w[:5, ..., 0], w[5:, ..., 0], w[:5, ..., 1], w[5:, ..., 1] = 0.9, 0.1, 0.1, 0.9
    _, seg, dist, index = run(w, np.array([[1, 1, 1], [8, 2, 1]]), np.array([0, 1]))
    want = np.zeros(shape, np.float32)
    want[5:] = 1
    assert np.array_equal(seg, want), seg[:, 0, 0]
    assert index[1, 1, 1] == 0 and index[8, 2, 1] == 1 and dist[1, 1, 1] == 0 and dist[8, 2, 1] == 0

    # Every sample off the grid: nothing is reached.
    p, seg, dist, index = run(np.full((3, 3, 3, 2), 0.5), np.array([[3, 0, 0], [0, -1, 0]]), np.array([0, 1]))
    assert (seg == 2.0).all() and (dist == FLT_MAX).all() and (index == -1).all()
    assert p.stderr == "Skipping prototype at 3 0 0\nSkipping prototype at 0 -1 0\n", p.stderr

    # Two samples at one voxel: the later one's number and label. With
    # probabilities below -1 only the seed's six neighbours, queued when the
    # seeds are placed, are reached.
    w = np.full((3, 3, 3, 2), -2.0)
    _, seg, dist, index = run(w, np.array([[1, 1, 1], [1, 1, 1]]), np.array([0, 1]))
    assert index[1, 1, 1] == 1 and seg[1, 1, 1] == 1 and dist[1, 1, 1] == 0
    assert (index == -1).sum() == 20 and (seg == 2.0).sum() == 20 and (dist == FLT_MAX).sum() == 20


def main():
    qeltest.workdir()
    rng = np.random.default_rng(106)
    check_equal_probabilities(rng)
    check_real_probabilities(rng)
    check_fixtures()
    return 0


if __name__ == "__main__":
    sys.exit(main())
