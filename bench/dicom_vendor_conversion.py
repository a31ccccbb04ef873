#!/usr/bin/python3
"""Times qelConvertDICOM beside dcm2niix on a diffusion series of the vendor
whose files carry private diffusion tags: 33 volumes of 60 slices of 128x128
pixels (1980 files in one series), written here, and prints the median of the
per-pair ratios of the wall-clock times (below 1: qelConvertDICOM is faster;
goal at most 1.0) with the CPU time and peak memory of both.

Usage: bench/dicom_vendor_conversion.py [build directory, default build] [pairs, default 7]

Both sides read the same files and write uncompressed NIfTI (dcm2niix -z n:
one 4-D file; qelConvertDICOM -s .nii: one file per volume and the diffusion
header); both run on one thread (dcm2niix has no other without compression;
ITK's threads are set to one). Runs take turns, ours then the peer's,
after one warm-up run of each."""

import os
import sys
import tempfile

import numpy as np

from qelbench import ROOT, compare_in_turns, fresh_directory, load_line  # first: puts testing/ on the path

import dicom_fixture as fx  # noqa: E402


def write_series(directory, volumes=33, shape=(128, 128, 60)):
    rng = np.random.default_rng(11)
    row, col = fx.tilted("axial", 6.0)
    geometry = fx.Geometry(row, col, spacing=(1.75, 1.75, 2.0), origin=(-112.0, -100.0, -50.0))
    series = fx.new_series(SeriesDescription="DTI bench", SeriesNumber=6, SequenceName="DwiSE",
                           manufacturer=fx.VENDOR)
    base = rng.integers(0, 4000, size=shape, dtype=np.uint16)
    data = np.stack([(base >> (v % 3)).astype(np.uint16) for v in range(volumes)], axis=-1)
    bvalues = [0 if v % 11 == 0 else 1000 for v in range(volumes)]
    gradients = [rng.normal(size=3) for _ in range(volumes)]
    gradients = [g / np.linalg.norm(g) if b else np.zeros(3) for g, b in zip(gradients, bvalues)]
    fx.write_vendor_series(directory, data, geometry, series, bvalues, gradients)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    print(load_line())
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        write_series("dicom")
        program = os.path.join(build, "bin", "qelConvertDICOM")
        compare_in_turns("vendor-tag series of 33 volumes of 128x128x60 voxels (1980 files; goal: ratio at most 1.0)",
                         ["env", "ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=1", program, "-d", "dicom", "-p", "ours/", "-s",
                          ".nii"],
                         ["dcm2niix", "-z", "n", "-o", "peer", "dicom"], pairs, fresh_directory,
                         ("qelConvertDICOM", "dcm2niix -z n"))
    print(load_line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
