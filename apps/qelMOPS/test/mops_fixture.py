"""Small synthetic lesion-segmentation fixtures: a subject with three tissue
classes in nested shells and one bright lesion, population scans with their
one-hot tissue labels, the two list files and a brain mask.

  mops_fixture.py <dir> [--dims 2|3] [--type float32|float64] [--modalities N]
                  [--seed S] [--no-lesion] [--damage KIND]

Writes <dir>/subject_<i>.nrrd (one per modality), mask.nrrd, scan_<j>.nrrd,
label_<j>.nrrd, scans.txt, labels.txt and truth.nrrd (tissue 1..3, lesion 4).
--damage spoils one file for the bad-input tests: label-components (label 1
with 2 classes), scan-components (scan 1 with one modality more), grid
(subject 2 one voxel shorter), mask-grid, vector-mask, zero-labels (every
label 0), short-labels (one label image fewer listed), empty-scans (an empty
scan list).
--unit-product writes a one-modality, one-class subject whose class product
is exactly 1 at the voxels of the mean intensity (subject_1.nrrd, scan_0.nrrd,
label_0.nrrd and the two lists)."""

import argparse
import os
import sys

import numpy as np

import qeltest

# Mean intensity of CSF, grey and white matter, and of the lesion, per modality.
CLASS_MEANS = np.array([
    [300.0, 650.0, 850.0, 500.0],
    [150.0, 700.0, 520.0, 1300.0],
    [250.0, 450.0, 620.0, 900.0],
    [600.0, 300.0, 200.0, 420.0],
    [100.0, 350.0, 500.0, 800.0],
    [420.0, 520.0, 700.0, 1000.0],
])


def tissue_map(shape, shift=(0, 0, 0)):
    """0 outside, 1 CSF shell, 2 grey shell, 3 white core, by the distance from
    the (shifted) centre, on an anisotropic ellipsoid."""
    grids = np.meshgrid(*[np.arange(s, dtype=float) for s in shape], indexing="ij")
    r2 = np.zeros(shape)
    for axis, (g, s) in enumerate(zip(grids, shape)):
        centre = (s - 1) / 2.0 + shift[axis]
        half = max(s / 2.0 - 0.5, 1.0)
        r2 += ((g - centre) / half) ** 2
    r = np.sqrt(r2)
    t = np.zeros(shape, np.uint8)
    t[r < 1.0] = 1
    t[r < 0.8] = 2
    t[r < 0.55] = 3
    return t


def lesion_map(shape):
    """A small blob inside the white core."""
    grids = np.meshgrid(*[np.arange(s, dtype=float) for s in shape], indexing="ij")
    centre = [(s - 1) / 2.0 + (1.0 if i == 0 else 0.0) for i, s in enumerate(shape)]
    d2 = sum((g - c) ** 2 for g, c in zip(grids, centre))
    return d2 <= 1.6 ** 2


def intensities(t, lesion, n, rng, scale=1.0, noise=25.0):
    img = np.zeros(t.shape + (n,))
    for c in (1, 2, 3):
        img[t == c] = CLASS_MEANS[:n, c - 1]
    if lesion is not None:
        img[lesion] = CLASS_MEANS[:n, 3]
    img[t > 0] += rng.normal(0.0, noise, size=(int((t > 0).sum()), n))
    return np.clip(img * scale, 0.0, None)


def write(d, dims, dtype, n, seed, with_lesion, damage=None):
    rng = np.random.default_rng(seed)
    shape = (24, 20) if dims == 2 else (16, 14, 8)
    spatial = dict(spacing=[1.0] * dims)
    space = "left-posterior-superior" if dims == 3 else None
    t = tissue_map(shape)
    lesion = lesion_map(shape) & (t == 3) if with_lesion else None
    subject = intensities(t, lesion, n, rng).astype(dtype)
    for i in range(n):
        image = subject[..., i][:-1] if damage == "grid" and i == 1 else subject[..., i]
        qeltest.write_nrrd(os.path.join(d, "subject_%d.nrrd" % (i + 1)), image, space=space, **spatial)
    mask = (t > 0).astype(np.uint8)
    if damage == "mask-grid":
        mask = mask[1:]
    if damage == "vector-mask":
        qeltest.write_nrrd(os.path.join(d, "mask.nrrd"), np.stack([mask, mask], axis=-1), kind="vector",
                           space=space, **spatial)
    else:
        qeltest.write_nrrd(os.path.join(d, "mask.nrrd"), mask, space=space, **spatial)
    truth = t.copy()
    if lesion is not None:
        truth[lesion] = 4
    qeltest.write_nrrd(os.path.join(d, "truth.nrrd"), truth, space=space, **spatial)
    scans, labels = [], []
    for j, shift in enumerate([(0, 0, 0), (0.5, 0, 0), (0, -0.5, 0), (-0.5, 0.5, 0)]):
        tj = tissue_map(shape, shift[:dims])
        scan = intensities(tj, None, n, rng, scale=0.9 + 0.1 * j).astype(dtype)
        onehot = np.stack([(tj == c) for c in (1, 2, 3)], axis=-1).astype(np.uint8) * 255
        if damage == "zero-labels":
            onehot[:] = 0
        if damage == "label-components" and j == 1:
            onehot = onehot[..., :2]
        if damage == "scan-components" and j == 1:
            scan = np.concatenate([scan, scan[..., :1]], axis=-1)
        qeltest.write_nrrd(os.path.join(d, "scan_%d.nrrd" % j), scan, kind="vector", space=space, **spatial)
        qeltest.write_nrrd(os.path.join(d, "label_%d.nrrd" % j), onehot, kind="vector", space=space, **spatial)
        scans.append("scan_%d.nrrd" % j)
        labels.append("label_%d.nrrd" % j)
    if damage == "short-labels":
        labels = labels[:-1]
    if damage == "empty-scans":
        scans = []
    with open(os.path.join(d, "scans.txt"), "w") as f:
        f.write("".join(name + "\n" for name in scans))
    with open(os.path.join(d, "labels.txt"), "w") as f:
        f.write("".join(name + "\n" for name in labels))


def unit_product(d):
    """One modality, one tissue class, one population scan equal to the
    subject: every Gaussian has the subject's variance v, so at a voxel of the
    mean intensity the class product is f g = 1 / (2 pi v) (weight and label
    mixture 1). The intensities are set one unit in the last place at a time
    until that product, the population variance held in single precision,
    rounds to exactly 1 in single precision: its term |1 / ln 1| is then
    infinite."""
    shape = (8, 8)
    centre = np.float32(3.0)
    values = np.full(64, centre, np.float32)
    # Variance 0.75 a^2 of 48 voxels at 3 -+ a and 16 at 3.
    a = np.sqrt(1.0 / (2.0 * np.pi * 0.75))
    values[:24] = np.float32(3.0 + a)
    values[24:48] = np.float32(3.0 - a)

    def product(v):
        x = v.astype(np.float64)
        variance = ((x - x.mean()) ** 2).mean()
        return np.float32(1.0 / (2.0 * np.pi * np.sqrt(variance * float(np.float32(variance)))))

    step = 0
    while product(values) != np.float32(1.0):
        if step == 48:
            raise SystemExit("no product of exactly 1 found")
        # Move one voxel of the outer values one unit outwards or inwards.
        outwards = product(values) > 1.0
        i = step
        values[i] = np.nextafter(values[i], np.float32(np.inf if (i < 24) == outwards else -np.inf))
        step += 1
    image = values.reshape(shape)
    qeltest.write_nrrd(os.path.join(d, "subject_1.nrrd"), image, space=None)
    qeltest.write_nrrd(os.path.join(d, "scan_0.nrrd"), image[..., None], kind="vector", space=None)
    qeltest.write_nrrd(os.path.join(d, "label_0.nrrd"), np.full(shape + (1,), 255, np.uint8), kind="vector",
                       space=None)
    with open(os.path.join(d, "scans.txt"), "w") as f:
        f.write("scan_0.nrrd\n")
    with open(os.path.join(d, "labels.txt"), "w") as f:
        f.write("label_0.nrrd\n")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("dir")
    p.add_argument("--dims", type=int, default=3)
    p.add_argument("--type", default="float32")
    p.add_argument("--modalities", type=int, default=2)
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--no-lesion", action="store_true")
    p.add_argument("--damage")
    p.add_argument("--unit-product", action="store_true")
    a = p.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    if a.unit_product:
        unit_product(a.dir)
        return 0
    write(a.dir, a.dims, np.dtype(a.type), a.modalities, a.seed, not a.no_lesion, a.damage)
    return 0


if __name__ == "__main__":
    sys.exit(main())
