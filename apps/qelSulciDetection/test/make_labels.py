"""Writes a label image for the cortical thickness program's tests.

  make_labels.py <file> [--grey N] [--dims 2|3] [--spacing a,b[,c]]
                 [--type T] [--region-label L] [--value V]

A planar slab across the image along its last axis: two voxel layers of the
inner label 1, then N (default 5) of the region label 2, then two outside (0);
the other axes are 4 voxels wide. --region-label writes the region voxels with
another label (what the program relabels them to). --value V writes a 3x3x3
image holding V everywhere instead."""

import argparse
import math
import sys

import nrrdheader


def main():
    p = argparse.ArgumentParser()
    p.add_argument("file")
    p.add_argument("--grey", type=int, default=5)
    p.add_argument("--dims", type=int, default=3)
    p.add_argument("--spacing", default=None)
    p.add_argument("--type", default="uint8")
    p.add_argument("--region-label", type=float, default=2)
    p.add_argument("--value", type=float, default=None)
    a = p.parse_args()

    if a.value is not None:
        shape = [3, 3, 3]
        values = [a.value] * 27
    else:
        along = [1.0, 1.0] + [a.region_label] * a.grey + [0.0, 0.0]
        shape = [4] * (a.dims - 1) + [len(along)]
        # The slab axis is the last, the slowest in the file.
        across = math.prod(shape[:-1])
        values = [v for v in along for _ in range(across)]
    spacing = [float(s) for s in a.spacing.split(",")] if a.spacing else None
    if a.type in nrrdheader.TYPE_NAMES and all(nrrdheader.exact(v, a.type) for v in set(values)):
        nrrdheader.write(a.file, a.type, shape, nrrdheader.pack(a.type, values), spacing=spacing)
        return 0
    # Values that do not convert exactly: numpy's conversion decides.
    import numpy as np

    import qeltest

    labels = np.array(values).reshape(shape[::-1]).T
    qeltest.write_nrrd(a.file, labels.astype(a.type), spacing=spacing,
                       space="left-posterior-superior" if labels.ndim == 3 else None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
