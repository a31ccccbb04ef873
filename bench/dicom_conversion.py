#!/usr/bin/python3
"""Times qelConvertDICOM beside dcm2niix on a mosaic diffusion series of 60
acquisitions of 128x128x48 voxels (one mosaic file each, 7x7 tiles), written
here, and prints the ratio of the two wall-clock times (below 1:
qelConvertDICOM is faster).

Usage: bench/dicom_conversion.py [build directory, default build] [runs, default 5]

Both write uncompressed volumes (dcm2niix -z n: one 4-D NIfTI file;
qelConvertDICOM: one NRRD file per acquisition and the diffusion header)."""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

from qelbench import ROOT  # first: puts testing/ on the path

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

        commands = {"ours": [program, "-d", "dicom", "-p", "ours/"],
                    "peer": ["dcm2niix", "-z", "n", "-o", "peer", "dicom"]}
        wall = {k: [] for k in commands}
        cpu = {k: [] for k in commands}
        # Runs alternate, so that a change of the machine's load hits both.
        for _ in range(runs):
            for name, command in commands.items():
                w, c = timed(command, name)
                wall[name].append(w)
                cpu[name].append(c)
        volumes = len([f for f in os.listdir("ours") if f.endswith(".nrrd")])

    print("mosaic series of 60 acquisitions of 128x128x48 voxels, best of %d alternating runs" % runs)
    print("qelConvertDICOM: %.2f s wall, %.2f s processor (%d volumes and a diffusion header)"
          % (min(wall["ours"]), min(cpu["ours"]), volumes))
    print("dcm2niix -z n:   %.2f s wall, %.2f s processor" % (min(wall["peer"]), min(cpu["peer"])))
    print("ratio ours/peer: %.2f wall, %.2f processor"
          % (min(wall["ours"]) / min(wall["peer"]), min(cpu["ours"]) / min(cpu["peer"])))
    return 0


def timed(command, output):
    """Wall and processor (user + system) time of one run into a fresh
    output directory."""
    shutil.rmtree(output, ignore_errors=True)
    os.makedirs(output)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


if __name__ == "__main__":
    sys.exit(main())
