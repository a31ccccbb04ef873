"""qelTrainingDataResampleImages on tiny hand-made images: truncation toward
zero, a single scalar image, a 4-D NIfTI of one value per voxel, maps
without samples or without values."""

import sys

import nibabel as nib
import numpy as np

import qeltest


def run(map_text, images):
    with open("in.map", "w") as f:
        f.write(map_text)
    p = qeltest.run(["qelTrainingDataResampleImages", "in.map", "out.map"] + images)
    with open("out.map") as f:
        return p, f.read()


def main():
    qeltest.workdir()
    # Voxel (x, y, z) of a 3x2x2 image holds a value chosen per case below.
    a = np.zeros((3, 2, 2), np.float32)
    a[1, 0, 1] = 3.99
    a[2, 1, 0] = -2.7
    a[0, 1, 1] = -0.4
    a[2, 0, 0] = 3e9    # whole part beyond 32 bits: kept, no overflow
    a[0, 0, 0] = -1e20
    qeltest.write_nrrd("a.nrrd", a)

    cases = [
        # map text, expected output (values of image a, truncated)
        ("1\n:row-0-col-1-sliceindex-1\n", "1\n3:row-0-col-1-sliceindex-1\n"),
        ("2\n9 9 9:row-1-col-2-sliceindex-0\n", "2\n-2:row-1-col-2-sliceindex-0\n"),
        ("3\n1:row-1-col-0-sliceindex-1\n", "3\n0:row-1-col-0-sliceindex-1\n"),
        ("4\n1:row-0-col-2-sliceindex-0\n5\n1:row-0-col-0-sliceindex-0\n",
         "4\n3e+09:row-0-col-2-sliceindex-0\n5\n-1e+20:row-0-col-0-sliceindex-0\n"),
        ("# only a header\n", ""),
    ]
    for map_text, expected in cases:
        p, got = run(map_text, ["a.nrrd"])
        assert got == expected, (map_text, got, expected)
        assert p.stdout.startswith("Operating on a 4D image with 1 components\n"), p.stdout
        assert p.stderr == "making 1D map file\n", p.stderr

    # Two images give two values, in argument order.
    p, got = run("7\n:row-0-col-1-sliceindex-1\n", ["a.nrrd", "a.nrrd"])
    assert got == "7\n3 3:row-0-col-1-sliceindex-1\n", got
    assert p.stderr == "making 2D map file\n", p.stderr

    # A 4-D NIfTI of one value per voxel: the volumes along its fourth axis.
    vol = np.stack([a, a + 10, -a], axis=-1)
    nib.save(nib.Nifti1Image(vol, np.eye(4)), "vol.nii")
    p, got = run("1\n:row-0-col-1-sliceindex-1\n", ["vol.nii"])
    assert got == "1\n3 13 -3:row-0-col-1-sliceindex-1\n", got
    assert p.stdout.startswith("Operating on a 4D image with 3 components\n"), p.stdout
    return 0


if __name__ == "__main__":
    sys.exit(main())
