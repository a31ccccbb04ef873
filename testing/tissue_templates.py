"""Templates of a real brain at 2 mm for the tissue voting and block-matching
tests and benchmarks.

The brain is the skull-stripped template ch2bet of Debian's mricron-data,
averaged over 2 x 2 x 2 voxels (90 x 108 x 90 voxels of 2 mm). The target is
that brain with Gaussian noise of standard deviation 1. The truth labels its
voxels by the brain's intensities: 0 outside the brain, then three tissue
classes 1, 2, 3 split at the 35th and 70th percentiles of the brain's
intensities. Each of four templates is the brain moved by its own
smooth random displacement field (about 1.6 mm rms per axis), with its own
gain, a smooth multiplicative bias (a ramp of +-8 % along one axis), an offset
and noise; its label map is the tissue labelling of its own moved brain.

  tissue_templates.py <directory> [--templates N]

Writes target.nii.gz, truth.nii.gz, brain.nii.gz (the 2 mm brain without
noise), seg<i>.nii.gz, image<i>.nii.gz (NIfTI, 2 mm, one grid), seglist.txt
and imlist.txt."""

import argparse
import os
import sys

import numpy as np

import gmm_templates
from gmm_templates import brain

SEED = 20261217
SPACING = 2.0
TARGET_NOISE = 1.0
# Per template: gain, offset, noise, bias axis.
TEMPLATES = ((1.0, 0.0, 1.0, 0), (0.9, 5.0, 1.25, 1), (1.1, -3.0, 1.0, 2), (0.95, 2.0, 1.5, 0))
# Displacement: white noise smoothed over SMOOTH voxels, scaled to RMS voxels per axis.
SMOOTH = 6.0
RMS = 0.8


def brain_2mm():
    """ch2bet averaged over 2 x 2 x 2 voxels."""
    image = brain()
    n = [s - s % 2 for s in image.shape]
    image = image[:n[0], :n[1], :n[2]]
    return image.reshape(n[0] // 2, 2, n[1] // 2, 2, n[2] // 2, 2).mean(axis=(1, 3, 5))


def tissue_labels(image):
    """0 outside the brain, 1 2 3 by the brain's intensity percentiles 35 and 70."""
    return gmm_templates.tissue_labels(image, sigma=0)


def displacement(shape, rng):
    from scipy import ndimage

    fields = []
    for _ in range(3):
        f = ndimage.gaussian_filter(rng.normal(0.0, 1.0, shape), SMOOTH, mode="nearest")
        fields.append(f * (RMS / np.sqrt(np.mean(f * f))))
    return fields


def moved(image, fields, order=1):
    from scipy import ndimage

    grid = np.meshgrid(*[np.arange(n, dtype=np.float64) for n in image.shape], indexing="ij")
    coordinates = [g + f for g, f in zip(grid, fields)]
    return ndimage.map_coordinates(image, coordinates, order=order, mode="nearest")


def save(path, data):
    import nibabel as nib

    affine = np.diag([SPACING, SPACING, SPACING, 1.0])
    nib.save(nib.Nifti1Image(np.ascontiguousarray(data), affine), path)


def write(directory, templates=len(TEMPLATES)):
    """Writes the fixture; returns the truth (indexed x, y, z)."""
    directory = os.path.abspath(directory)
    os.makedirs(directory, exist_ok=True)
    rng = np.random.RandomState(SEED)
    image = brain_2mm()
    truth = tissue_labels(image)
    path = lambda name: os.path.join(directory, name)
    save(path("brain.nii.gz"), image)
    save(path("target.nii.gz"), image + rng.normal(0.0, TARGET_NOISE, image.shape))
    save(path("truth.nii.gz"), truth)
    segs, images = [], []
    for i, (gain, offset, noise, axis) in enumerate(TEMPLATES[:templates]):
        brain_i = moved(image, displacement(image.shape, rng))
        ramp = np.linspace(-0.08, 0.08, image.shape[axis]).reshape([-1 if a == axis else 1 for a in range(3)])
        inside = brain_i > 0
        intensity = np.where(inside, gain * brain_i * (1.0 + ramp) + offset, 0.0)
        intensity = intensity + rng.normal(0.0, noise, image.shape)
        segs.append(path("seg%d.nii.gz" % i))
        save(segs[-1], tissue_labels(brain_i))
        images.append(path("image%d.nii.gz" % i))
        save(images[-1], intensity)
    with open(path("seglist.txt"), "w") as f:
        f.write("\n".join(segs) + "\n")
    with open(path("imlist.txt"), "w") as f:
        f.write("\n".join(images) + "\n")
    return truth


def main():
    p = argparse.ArgumentParser()
    p.add_argument("directory")
    p.add_argument("--templates", type=int, default=len(TEMPLATES))
    a = p.parse_args()
    write(a.directory, a.templates)
    return 0


if __name__ == "__main__":
    sys.exit(main())
