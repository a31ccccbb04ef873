#!/usr/bin/python3
"""Times qelConvertDICOM beside dcm2niix on two series written here and prints,
for each, the median of the per-pair ratios of the wall-clock times (below 1:
qelConvertDICOM is faster) with the CPU time and peak memory of both:

  mosaic  a diffusion series of 60 acquisitions of 128x128x48 voxels, one
          mosaic file of 7x7 tiles each (goal: at most 1.0)
  plain   a plain series of 300 files of 256x256 pixels, one file per slice
          (goal: at most 1.0 in time; memory reported)

Usage: bench/dicom_conversion.py [build directory, default build] [pairs, default 7]

Both sides read the same files and write uncompressed NIfTI (dcm2niix -z n:
one 3-D or 4-D file; qelConvertDICOM -s .nii: one file per volume, and the
diffusion header of the mosaic series); both run on one thread (dcm2niix has
no other without compression; ITK's threads are set to one). Runs
take turns, ours then the peer's, after one warm-up run of each."""

import os
import sys
import tempfile

import numpy as np

from qelbench import ROOT, compare_in_turns, fresh_directory, load_line  # first: puts testing/ on the path

import dicom_fixture as fx  # noqa: E402


def write_mosaic_series(directory, frames=60, shape=(128, 128, 48)):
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


def write_plain_series(directory, files=300, shape=(256, 256)):
    """One volume of `files` slices, the files named out of slice order."""
    rng = np.random.default_rng(5)
    row, col = fx.tilted("axial", 5.0)
    geometry = fx.Geometry(row, col, spacing=(0.9, 0.9, 1.0), origin=(-115.0, -115.0, -150.0))
    series = fx.new_series(SeriesDescription="T1 bench", SequenceName="tfl3d1", SeriesNumber=2)
    volume = rng.integers(0, 4000, size=tuple(shape) + (files,), dtype=np.uint16)
    order = rng.permutation(files)
    fx.write_plain_series(directory, volume, geometry, series, prefix="IM", file_order=order)


def compare(what, directory, program, pairs):
    compare_in_turns(what, ["env", "ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=1", program, "-d", directory, "-p", "ours/",
                            "-s", ".nii"],
                     ["dcm2niix", "-z", "n", "-o", "peer", directory], pairs, fresh_directory,
                     ("qelConvertDICOM", "dcm2niix -z n"))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    program = os.path.join(build, "bin", "qelConvertDICOM")
    print(load_line())
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        write_mosaic_series("mosaic")
        write_plain_series("plain")
        compare("mosaic series of 60 acquisitions of 128x128x48 voxels (goal: ratio at most 1.0)", "mosaic", program,
                pairs)
        compare("plain series of 300 files of 256x256 pixels (goal: ratio at most 1.0)", "plain", program, pairs)
    print(load_line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
