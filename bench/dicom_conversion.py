#!/usr/bin/python3
"""Times qelConvertDICOM beside dcm2niix on a mosaic diffusion series of 60
acquisitions of 128x128x48 voxels (one mosaic file each, 7x7 tiles), written
here, and prints the ratio of the two wall-clock times (below 1:
qelConvertDICOM is faster).

Usage: bench/dicom_conversion.py [build directory, default build] [runs, default 5]

Both write uncompressed volumes (dcm2niix -z n: one 4-D NIfTI file;
qelConvertDICOM: one NRRD file per acquisition and the diffusion header)."""

import os
import sys
import tempfile

import numpy as np

from qelbench import ROOT, compare_with_peer  # first: puts testing/ on the path

import dicom_fixture as fx  # noqa: E402


def write_series(directory, frames=60, shape=(128, 128, 48)):
    rng = np.random.default_rng(7)
    row, col = fx.tilted("axial", 8.0)
    geometry = fx.Geometry(row, col, spacing=(1.8, 1.8, 2.5), origin=(-115.0, -110.0, -60.0))
    series = fx.new_series(SeriesDescription="DTI bench", SeriesNumber=3, SpacingBetweenSlices="2.5")
    base = rng.integers(0, 4000, size=shape, dtype=np.uint16)
    os.makedirs(directory)
    for k in range(frames):
        b = 0 if k % 10 == 0 else 1000
        g = rng.normal(size=3)
        g /= np.linalg.norm(g)
        volume = (base >> (k % 3)).astype(np.uint16)
        fx.write_mosaic_frame(os.path.join(directory, "IM%04d.dcm" % k), volume, geometry, series, instance=k + 1,
                              bvalue=b, gradient=g if b else None, bmatrix=fx.bmatrix_of(b, g, 0) if b else None,
                              sequence_name="ep_b1000t")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = os.path.join(build, "bin", "qelConvertDICOM")
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        write_series("dicom")

        compare_with_peer("mosaic series of 60 acquisitions of 128x128x48 voxels",
                          [program, "-d", "dicom", "-p", "ours/"], ["dcm2niix", "-z", "n", "-o", "peer", "dicom"],
                          runs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
