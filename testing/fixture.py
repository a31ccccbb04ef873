"""Writes a small fixture image for a program test.

  fixture.py <file> [--type T] [--shape X,Y,Z] [--components N --kind K]
             [--value V | --ramp | --values V0,V1,...] [--gzip]

The extension picks NRRD (.nrrd), NIfTI (.nii, .nii.gz) or PNG (.png, a
two-dimensional image of 8- or 16-bit values). --ramp fills the voxels with
0, 1, 2, ... in file order, --values with the numbers given, in file order;
otherwise every value is V (default 1).

Program tests run this script hundreds of times: a NRRD file whose values
convert to its type exactly is written with the standard library alone
(importing numpy would cost more than the rest of the run); everything else
goes through numpy and the test helpers."""

import argparse
import math
import sys

import nrrdheader


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("file")
    p.add_argument("--type", default="float32")
    p.add_argument("--shape", default="3,3,3")
    p.add_argument("--components", type=int, default=0)
    p.add_argument("--kind", default="vector")
    p.add_argument("--value", type=float, default=1.0)
    p.add_argument("--ramp", action="store_true")
    p.add_argument("--values", default=None)
    p.add_argument("--gzip", action="store_true")
    return p.parse_args()


def logical_values(a, count):
    """The values in numpy's column-major order over (x, y, z[, component]),
    or None when numpy must decide (a list of the wrong length)."""
    if a.ramp:
        return range(count)
    if a.values is not None:
        values = [float(v) for v in a.values.split(",")]
        return values if len(values) == count else None
    return None


def write_without_numpy(a):
    """Writes a NRRD fixture with the standard library; False where numpy is
    needed."""
    if a.type not in nrrdheader.TYPE_NAMES or a.file.endswith((".png", ".nii", ".nii.gz")):
        return False
    shape = [int(s) for s in a.shape.split(",")]
    voxels = math.prod(shape)
    count = voxels * (a.components or 1)
    if a.ramp or a.values is not None:
        values = logical_values(a, count)
        if values is None:
            return False
        # A ramp's largest value decides for all of them.
        if not all(nrrdheader.exact(float(v), a.type) for v in (values[-1:] if a.ramp else values)):
            return False
        if a.components:
            # The component axis is stored first: component c of voxel n is
            # logical value n + voxels * c.
            values = [values[n + voxels * c] for n in range(voxels) for c in range(a.components)]
        raw = nrrdheader.pack(a.type, [float(v) for v in values])
    else:
        if not nrrdheader.exact(a.value, a.type):
            return False
        raw = nrrdheader.pack(a.type, [a.value]) * count
    nrrdheader.write(a.file, a.type, shape, raw, a.components, a.kind, "gzip" if a.gzip else "raw")
    return True


def write_with_numpy(a):
    import numpy as np

    import qeltest

    shape = [int(s) for s in a.shape.split(",")]
    if a.components:
        shape.append(a.components)
    dtype = np.dtype(a.type)
    if a.ramp:
        data = np.arange(np.prod(shape)).reshape(shape[::-1]).T.astype(dtype)
    elif a.values is not None:
        values = np.array([float(v) for v in a.values.split(",")])
        data = values.reshape(shape[::-1]).T.astype(dtype)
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


def main():
    a = parse()
    if not write_without_numpy(a):
        write_with_numpy(a)
    return 0


if __name__ == "__main__":
    sys.exit(main())
