"""Raters of known quality for the label-fusion tests and benchmarks.

The true segmentation comes from the skull-stripped template ch2bet of Debian's
mricron-data, sampled every `step` voxels (step 2: 2 mm): class 0 outside the
brain, class 1 below the median brain intensity, class 2 at or above it. Five
raters copy it with known faults: boundary shifts of one voxel along an axis
(rater 1 along x, rater 3 along y, rater 4 along z) and then random flips to
another class, uniformly over the whole grid, of 2, 5, 10, 20 and 30 % of the
voxels (fixed seed).

Written as label maps (NIfTI, unsigned 8-bit) and as one-hot class probability
images (NRRD vector images of doubles), with list files naming them, and an
all-ones computation mask on their grid (ones.nrrd).

  label_raters.py <directory> [--step N] [--classes 2|3]

With --classes 2 the classes are background and brain."""

import argparse
import os
import sys

import numpy as np

import qeltest

CH2BET = "/usr/share/mricron/templates/ch2bet.nii.gz"
FLIP_RATES = (0.02, 0.05, 0.10, 0.20, 0.30)
SHIFTS = ((0, 0), (0, 1), (0, 0), (1, -1), (2, 1))  # (axis, voxels) per rater
SEED = 20240514


def truth(step=2, classes=3):
    """The true label map (x, y, z) and the voxel spacing in mm."""
    import nibabel as nib

    image = nib.load(CH2BET)
    data = np.asarray(image.dataobj)[::step, ::step, ::step]
    spacing = [float(z) * step for z in image.header.get_zooms()[:3]]
    labels = np.zeros(data.shape, np.uint8)
    brain = data > 0
    if classes == 2:
        labels[brain] = 1
    else:
        median = np.median(data[brain])
        labels[brain & (data < median)] = 1
        labels[brain & (data >= median)] = 2
    return labels, spacing


def raters(labels, classes):
    """The five raters' label maps, in order of falling quality."""
    rng = np.random.RandomState(SEED)
    out = []
    for rate, (axis, shift) in zip(FLIP_RATES, SHIFTS):
        r = np.roll(labels, shift, axis=axis) if shift else labels.copy()
        flip = rng.random_sample(r.shape) < rate
        offset = rng.randint(1, classes, size=r.shape).astype(np.uint8)
        r[flip] = (r[flip] + offset[flip]) % classes
        out.append(r)
    return out


def one_hot(labels, classes):
    return (labels[..., None] == np.arange(classes)).astype(np.float64)


def write_label_map(path, labels, spacing):
    import nibabel as nib

    nib.save(nib.Nifti1Image(labels, np.diag(list(spacing) + [1.0])), path)


def write(directory, step=2, classes=3):
    """Writes truth.nii.gz, rater<i>.nii.gz, rater<i>.nrrd, ones.nrrd,
    labels.txt (the label maps) and list.txt (the probability images) into
    directory; returns the truth and the raters' label maps."""
    directory = os.path.abspath(directory)
    os.makedirs(directory, exist_ok=True)
    labels, spacing = truth(step, classes)
    maps = raters(labels, classes)
    write_label_map(os.path.join(directory, "truth.nii.gz"), labels, spacing)
    names, probabilities = [], []
    for i, r in enumerate(maps):
        names.append(os.path.join(directory, "rater%d.nii.gz" % i))
        write_label_map(names[-1], r, spacing)
        probabilities.append(os.path.join(directory, "rater%d.nrrd" % i))
        qeltest.write_nrrd(probabilities[-1], one_hot(r, classes), spacing=spacing, kind="vector")
    qeltest.write_nrrd(os.path.join(directory, "ones.nrrd"), np.ones(labels.shape, np.uint8), spacing=spacing)
    with open(os.path.join(directory, "labels.txt"), "w") as f:
        f.write("\n".join(names) + "\n")
    with open(os.path.join(directory, "list.txt"), "w") as f:
        f.write("\n".join(probabilities) + "\n")
    return labels, maps


def main():
    p = argparse.ArgumentParser()
    p.add_argument("directory")
    p.add_argument("--step", type=int, default=2)
    p.add_argument("--classes", type=int, default=3, choices=(2, 3))
    a = p.parse_args()
    write(a.directory, a.step, a.classes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
