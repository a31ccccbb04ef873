"""Header changes on a real template (mricron-data's ch2bet on a 3 mm grid):
with a rotated, anisotropic and smaller reference, nibabel reads the
reference's affine and the input's voxels from the NIfTI output; without a
reference, teem reads identity directions, unit spacing and a zero origin
from the NRRD output; switches left off keep the input's property."""

import os
import subprocess
import sys

import nibabel as nib
import numpy as np

import qeltest


def rotation(axis, degrees):
    c, s = np.cos(np.radians(degrees)), np.sin(np.radians(degrees))
    i, j = [k for k in range(3) if k != axis]
    r = np.eye(3)
    r[i, i], r[i, j], r[j, i], r[j, j] = c, -s, s, c
    return r


def main():
    qeltest.workdir()
    source = qeltest.test_data(os.path.join("templates", "ch2bet.nii"))
    img = nib.load(source)
    voxels = np.asarray(img.dataobj)

    # A reference smaller than the input on every axis, rotated about two
    # axes, with three different spacings and an origin far away.
    affine = np.eye(4)
    affine[:3, :3] = rotation(2, 20) @ rotation(0, 10) @ np.diag([1.2, 0.8, 2.5])
    affine[:3, 3] = [10.0, -20.0, 5.0]
    nib.save(nib.Nifti1Image(np.zeros((9, 8, 7), np.int16), affine), "reference.nii")

    p = qeltest.run(["qelChangeImageInformation", "-i", source, "-r", "reference.nii", "-o", "all.nii.gz",
                     "-s", "-d", "-x"])
    assert p.stdout.startswith("Using reference image reference.nii\nSet input file name to be "), p.stdout
    out = nib.load("all.nii.gz")
    # NIfTI keeps the affine in single precision.
    qeltest.assert_close(out.affine, affine, atol=1e-4, what="affine from the reference")
    got = np.asarray(out.dataobj)
    assert got.dtype == voxels.dtype and np.array_equal(got, voxels), "the voxels changed"

    # Only the origin: spacing and direction stay the input's.
    qeltest.run(["qelChangeImageInformation", "-i", source, "-r", "reference.nii", "-o", "origin.nii", "-x"])
    expected = img.affine.copy()
    expected[:3, 3] = affine[:3, 3]
    qeltest.assert_close(nib.load("origin.nii").affine, expected, atol=1e-4, what="origin only")

    # Without a reference: the defaults, read back by teem.
    qeltest.run(["qelChangeImageInformation", "-i", "all.nii.gz", "-o", "defaults.nrrd", "-s", "-d", "-x"])
    header = subprocess.run(["teem-unu", "head", "defaults.nrrd"], capture_output=True, text=True,
                            check=True).stdout
    fields = dict(line.split(": ", 1) for line in header.splitlines() if ": " in line)
    qeltest.assert_close(qeltest.nrrd_vectors(fields["space directions"]), np.eye(3), atol=0,
                         what="space directions")
    qeltest.assert_close(qeltest.nrrd_vectors(fields["space origin"])[0], np.zeros(3), atol=0,
                         what="space origin")
    assert fields["encoding"] == "gzip", fields["encoding"]
    data, _ = qeltest.read_nrrd("defaults.nrrd")
    assert np.array_equal(data, voxels), "the voxels changed"
    return 0


if __name__ == "__main__":
    sys.exit(main())
