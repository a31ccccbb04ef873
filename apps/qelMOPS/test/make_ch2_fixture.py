"""A lesion-segmentation subject and population derived from the real brain
template ch2bet (mricron-data, 1 mm T1, skull-stripped).

  make_ch2_fixture.py <dir> [--resolution 2|1] [--seed S]

Tissue truth: a 3-means of the 1 mm T1's brain intensities (1 CSF, 2 grey,
3 white). The subject (at 2 mm by default, block means of the 1 mm volumes)
is the T1 and a FLAIR-like contrast mapped from it (CSF dark, grey above
white), with eight white-matter lesions of 3-6 mm radius (T1 lower, FLAIR
much higher), its own smooth bias and noise. Five population scans are the
lesion-free template moved by smooth displacements of 1-2 mm, each with its
own scale, bias and noise, and its tissue fractions as a 3-component label
image (0-255). Written: t1.nrrd, flair.nrrd, mask.nrrd, scan_<j>.nrrd,
label_<j>.nrrd, scans.txt, labels.txt, truth_tissue.nrrd (0-3),
truth_lesion.nrrd (0/1, one label per lesion in lesion_ids.nrrd)."""

import argparse
import os
import sys

import numpy as np
from scipy import ndimage

import qeltest

CH2BET = "/usr/share/mricron/templates/ch2bet.nii.gz"


def three_means(values):
    centres = np.percentile(values, [10, 50, 90]).astype(float)
    for _ in range(100):
        labels = np.argmin(np.abs(values[:, None] - centres[None, :]), axis=1)
        new = np.array([values[labels == c].mean() for c in range(3)])
        if np.allclose(new, centres):
            break
        centres = new
    return centres, labels


def block_mean(a, f):
    """Means of f x f x f blocks (the volume padded with zeros to a multiple of f)."""
    if f == 1:
        return a.astype(np.float64)
    pad = [(0, (-s) % f) for s in a.shape[:3]] + [(0, 0)] * (a.ndim - 3)
    a = np.pad(a.astype(np.float64), pad)
    s = a.shape
    return a.reshape(s[0] // f, f, s[1] // f, f, s[2] // f, f, *s[3:]).mean(axis=(1, 3, 5))


def smooth_field(shape, rng, amplitude, coarse=(5, 6, 5), rms=False):
    """A smooth random field of the given shape, scaled to |max| = amplitude
    (or to a root mean square of amplitude)."""
    f = rng.normal(size=coarse)
    f = ndimage.zoom(f, [s / c for s, c in zip(shape, coarse)], order=3)[:shape[0], :shape[1], :shape[2]]
    f = np.pad(f, [(0, s - fs) for s, fs in zip(shape, f.shape)], mode="edge")
    return f / (np.sqrt((f * f).mean()) if rms else np.abs(f).max()) * amplitude


def bias_field(shape, rng, strength):
    return 1.0 + smooth_field(shape, rng, strength, coarse=(3, 3, 3))


def flair_from_t1(t1, centres):
    """CSF dark, grey matter above white matter, background 0."""
    csf, grey, white = centres
    xp = [0.0, csf, grey, white, max(white * 1.3, t1.max())]
    fp = [0.0, 25.0, 120.0, 85.0, 80.0]
    return np.where(t1 > 0, np.interp(t1, xp, fp), 0.0)


def place_lesions(white, rng, count=8, radii=(3.0, 6.0)):
    """Centres and radii (mm, 1 mm grid) of lesions deep in the white matter,
    apart from each other."""
    depth = ndimage.distance_transform_edt(white)
    lesions = []
    candidates = np.argwhere(depth >= radii[1] + 2)
    rng.shuffle(candidates)
    for c in candidates:
        r = rng.uniform(*radii)
        if depth[tuple(c)] < r + 2:
            continue
        if all(np.linalg.norm(c - o) > r + ro + 8 for o, ro in lesions):
            lesions.append((c, r))
        if len(lesions) == count:
            break
    return lesions


def main():
    p = argparse.ArgumentParser()
    p.add_argument("dir")
    p.add_argument("--resolution", type=int, default=2)
    p.add_argument("--seed", type=int, default=2017)
    a = p.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    rng = np.random.default_rng(a.seed)
    f = a.resolution

    import nibabel as nib
    img = nib.load(CH2BET)
    t1 = np.asarray(img.dataobj).astype(np.float64)
    brain = t1 > 0
    centres, km = three_means(t1[brain])
    order = np.argsort(centres)
    centres = centres[order]
    tissue = np.zeros(t1.shape, np.uint8)
    tissue[brain] = np.argsort(order)[km] + 1

    # Lesions at 1 mm, in the white matter.
    lesion_ids = np.zeros(t1.shape, np.uint8)
    grid = np.indices(t1.shape, sparse=True)
    for i, (c, r) in enumerate(place_lesions(tissue == 3, rng)):
        d2 = sum((g - ci) ** 2 for g, ci in zip(grid, c))
        lesion_ids[(d2 <= r * r) & brain] = i + 1
    lesion = lesion_ids > 0

    flair = flair_from_t1(t1, centres)
    t1_subject = np.where(lesion, 0.5 * (centres[0] + centres[1]), t1)
    flair_subject = np.where(lesion, 220.0, flair)

    # The subject at the working resolution.
    fractions = np.stack([tissue == c for c in (1, 2, 3)], axis=-1)
    fr = block_mean(fractions, f)
    brain_r = block_mean(brain, f) >= 0.5
    shape = brain_r.shape
    subject = np.stack([block_mean(t1_subject, f), block_mean(flair_subject, f)], axis=-1)
    subject *= bias_field(shape, rng, 0.08)[..., None]
    subject += rng.normal(0.0, 0.02 * centres[2], subject.shape)
    subject[~brain_r] = 0.0
    subject = np.clip(subject, 0.0, None).astype(np.float32)

    truth_tissue = np.where(brain_r, fr.argmax(axis=-1) + 1, 0).astype(np.uint8)
    lesion_r = (block_mean(lesion, f) >= 0.5) & brain_r
    ids_r = np.zeros(shape, np.uint8)
    for i in range(1, lesion_ids.max() + 1):
        ids_r[(block_mean(lesion_ids == i, f) >= 0.5) & brain_r] = i

    spacing = [float(f)] * 3
    origin = [float(-img.affine[0, 3]), float(-img.affine[1, 3]), float(img.affine[2, 3])]
    kw = dict(spacing=spacing, origin=origin)
    qeltest.write_nrrd(os.path.join(a.dir, "t1.nrrd"), subject[..., 0], **kw)
    qeltest.write_nrrd(os.path.join(a.dir, "flair.nrrd"), subject[..., 1], **kw)
    qeltest.write_nrrd(os.path.join(a.dir, "mask.nrrd"), brain_r.astype(np.uint8), **kw)
    qeltest.write_nrrd(os.path.join(a.dir, "truth_tissue.nrrd"), truth_tissue, **kw)
    qeltest.write_nrrd(os.path.join(a.dir, "truth_lesion.nrrd"), lesion_r.astype(np.uint8), **kw)
    qeltest.write_nrrd(os.path.join(a.dir, "lesion_ids.nrrd"), ids_r, **kw)

    # The population: the lesion-free template at the working resolution,
    # moved, rescaled, biased and noisy; its tissue fractions moved alike.
    template = np.stack([block_mean(t1, f), block_mean(flair, f)], axis=-1)
    scans, labels = [], []
    coords = np.indices(shape).astype(np.float64)
    for j in range(5):
        # Displacements 1-2 mm long (root mean square of the vector's length):
        # each of the three components a third of the square.
        amplitude = rng.uniform(1.0, 2.0) / f  # voxels
        moved = [coords[d] + smooth_field(shape, rng, amplitude / np.sqrt(3.0), rms=True) for d in range(3)]
        warp = lambda v: ndimage.map_coordinates(v, moved, order=1, mode="nearest")  # noqa: E731
        scan = np.stack([warp(template[..., m]) for m in range(2)], axis=-1)
        frac = np.stack([warp(fr[..., c]) for c in range(3)], axis=-1)
        inside = warp(brain_r.astype(np.float64)) >= 0.5
        scan *= rng.uniform(0.8, 1.2) * bias_field(shape, rng, 0.06)[..., None]
        scan += rng.normal(0.0, 0.02 * centres[2], scan.shape)
        scan[~inside] = 0.0
        scan = np.clip(scan, 0.0, None).astype(np.float32)
        label = np.round(np.clip(frac, 0.0, 1.0) * 255.0) * inside[..., None]
        qeltest.write_nrrd(os.path.join(a.dir, "scan_%d.nrrd" % j), scan, kind="vector", encoding="gzip", **kw)
        qeltest.write_nrrd(os.path.join(a.dir, "label_%d.nrrd" % j), label.astype(np.uint8), kind="vector",
                           encoding="gzip", **kw)
        scans.append("scan_%d.nrrd" % j)
        labels.append("label_%d.nrrd" % j)
    with open(os.path.join(a.dir, "scans.txt"), "w") as fl:
        fl.write("\n".join(scans) + "\n")
    with open(os.path.join(a.dir, "labels.txt"), "w") as fl:
        fl.write("\n".join(labels) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
