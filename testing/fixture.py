"""Writes a small fixture image for a program test.

  fixture.py <file> [--type T] [--shape X,Y,Z] [--components N --kind K]
             [--value V | --ramp] [--gzip]

The extension picks NRRD (.nrrd), NIfTI (.nii, .nii.gz) or PNG (.png, a
two-dimensional image of 8- or 16-bit values). --ramp fills the
voxels with 0, 1, 2, ... in file order; otherwise every value is V (default 1)."""

import argparse
import sys

import numpy as np

import qeltest


def main():
    p = argparse.ArgumentParser()
    p.add_argument("file")
    p.add_argument("--type", default="float32")
    p.add_argument("--shape", default="3,3,3")
    p.add_argument("--components", type=int, default=0)
    p.add_argument("--kind", default="vector")
    p.add_argument("--value", type=float, default=1.0)
    p.add_argument("--ramp", action="store_true")
    p.add_argument("--gzip", action="store_true")
    a = p.parse_args()

    shape = [int(s) for s in a.shape.split(",")]
    if a.components:
        shape.append(a.components)
    dtype = np.dtype(a.type)
    if a.ramp:
        data = np.arange(np.prod(shape)).reshape(shape[::-1]).T.astype(dtype)
    else:
        data = np.full(shape, a.value, dtype=dtype)

    if a.file.endswith(".png"):
        import skimage.io
        skimage.io.imsave(a.file, data.T, check_contrast=False)
    elif a.file.endswith((".nii", ".nii.gz")):
        import nibabel as nib
        nib.save(nib.Nifti1Image(data, np.eye(4)), a.file)
    else:
        qeltest.write_nrrd(a.file, data, kind=a.kind if a.components else None,
                           encoding="gzip" if a.gzip else "raw",
                           space="left-posterior-superior" if len(shape) - bool(a.components) == 3 else None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
