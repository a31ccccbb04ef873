"""Writes a label image for the cortical thickness program's tests.

  make_labels.py <file> [--grey N] [--dims 2|3] [--spacing a,b[,c]]
                 [--type T] [--region-label L] [--value V]

A planar slab across the image along its last axis: two voxel layers of the
inner label 1, then N (default 5) of the region label 2, then two outside (0);
the other axes are 4 voxels wide. --region-label writes the region voxels with
another label (what the program relabels them to). --value V writes a 3x3x3
image holding V everywhere instead."""

import argparse
import sys

import numpy as np

import qeltest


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
        labels = np.full((3, 3, 3), a.value)
    else:
        along = np.concatenate([np.full(2, 1.0), np.full(a.grey, a.region_label), np.zeros(2)])
        labels = np.broadcast_to(along, (4,) * (a.dims - 1) + along.shape).copy()
    spacing = [float(s) for s in a.spacing.split(",")] if a.spacing else None
    qeltest.write_nrrd(a.file, labels.astype(a.type), spacing=spacing,
                       space="left-posterior-superior" if labels.ndim == 3 else None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
