"""Misregistered templates of a real brain for the mixture-model STAPLE tests
and benchmarks.

The target is a crop of the skull-stripped template ch2bet of Debian's
mricron-data at 1 mm (intensities 0 to 133), with Gaussian noise of standard
deviation 2. The truth labels its voxels by the
smoothed intensities of ch2bet: 0 outside the brain, then three tissue classes
1, 2, 3 split at the 35th and 70th percentiles of the brain's smoothed
intensities. Each of five templates is the same crop taken `shift` voxels off
along its own axis and direction (a misregistration): its label map is the
truth there and its image ch2bet there, with its own gain (0.85 to 1.15) and
noise (standard deviation 1.5 to 2.25).

  gmm_templates.py <directory> [--shift 1|2] [--crop X,Y,Z] [--whole]

Writes target.nii.gz, truth.nii.gz, seg<i>.nii.gz, image<i>.nii.gz (NIfTI, 1 mm,
one grid), seglist.txt and imlist.txt; --whole uses the whole grid
(181 x 217 x 181, edges padded by the shift) instead of a crop."""

import argparse
import os
import sys

import numpy as np

CH2BET = "/usr/share/mricron/templates/ch2bet.nii.gz"
SEED = 20240611
# One axis and direction per template.
DIRECTIONS = ((1, 0, 0), (0, 1, 0), (0, 0, 1), (-1, 0, 0), (0, -1, 0))
GAINS = (1.0, 0.9, 1.15, 1.05, 0.85)
TARGET_NOISE = 2.0
TEMPLATE_NOISE = (1.5, 2.0, 1.75, 2.25, 1.5)


def brain():
    import nibabel as nib

    return np.asarray(nib.load(CH2BET).dataobj).astype(np.float64)


def tissue_labels(image, sigma=1.0):
    """0 outside the brain, 1 2 3 by the percentiles 35 and 70 of the brain's
    intensities smoothed with a Gaussian of sigma voxels (none for 0)."""
    from scipy import ndimage

    smooth = ndimage.gaussian_filter(image, sigma) if sigma > 0 else image
    inside = image > 0
    low, high = np.percentile(smooth[inside], [35, 70])
    labels = np.zeros(image.shape, np.uint8)
    labels[inside] = 1
    labels[inside & (smooth >= low)] = 2
    labels[inside & (smooth >= high)] = 3
    return labels


def write(directory, shift=1, crop=(100, 100, 40), whole=False):
    """Writes the fixture; returns the truth (indexed x, y, z)."""
    import nibabel as nib

    directory = os.path.abspath(directory)
    os.makedirs(directory, exist_ok=True)
    image = brain()
    labels = tissue_labels(image)
    rng = np.random.RandomState(SEED)
    if whole:
        pad = shift
        image = np.pad(image, pad, mode="edge")
        labels = np.pad(labels, pad, mode="edge")
        start = np.array([pad] * 3)
        size = np.array(image.shape) - 2 * pad
    else:
        size = np.array(crop)
        start = (np.array(image.shape) - size) // 2

    def cut(a, offset):
        s = start + np.asarray(offset)
        return a[s[0]:s[0] + size[0], s[1]:s[1] + size[1], s[2]:s[2] + size[2]]

    target = cut(image, (0, 0, 0)) + rng.normal(0.0, TARGET_NOISE, size)
    truth = cut(labels, (0, 0, 0))
    save = lambda name, data: nib.save(nib.Nifti1Image(np.ascontiguousarray(data), np.eye(4)),
                                       os.path.join(directory, name))
    save("target.nii.gz", target)
    save("truth.nii.gz", truth)
    segs, images = [], []
    for i, (direction, gain, noise) in enumerate(zip(DIRECTIONS, GAINS, TEMPLATE_NOISE)):
        offset = shift * np.array(direction)
        segs.append(os.path.join(directory, "seg%d.nii.gz" % i))
        save(segs[-1], cut(labels, offset))
        images.append(os.path.join(directory, "image%d.nii.gz" % i))
        save(images[-1], gain * cut(image, offset) + rng.normal(0.0, noise, size))
    with open(os.path.join(directory, "seglist.txt"), "w") as f:
        f.write("\n".join(segs) + "\n")
    with open(os.path.join(directory, "imlist.txt"), "w") as f:
        f.write("\n".join(images) + "\n")
    return truth


def main():
    p = argparse.ArgumentParser()
    p.add_argument("directory")
    p.add_argument("--shift", type=int, default=1)
    p.add_argument("--crop", default="100,100,40")
    p.add_argument("--whole", action="store_true")
    a = p.parse_args()
    write(a.directory, a.shift, tuple(int(s) for s in a.crop.split(",")), a.whole)
    return 0


if __name__ == "__main__":
    sys.exit(main())
