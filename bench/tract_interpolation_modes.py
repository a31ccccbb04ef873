#!/usr/bin/python3
"""Streamline steps per second per thread of qelMFMTractGenerator in each of
its five interpolation modes (--interp none, euclidean, logeuclidean,
quaternion, cquaternion), and the speed-up from one thread to all cores
(goal: at least 0.75 x cores in every mode).

The model is a two-fascicle crossing phantom of 64 x 64 x 8 voxels: bundle A
along x, bundle B at 60 degrees, each 16 voxels wide, with fractions 1 in one
bundle and 1/2 each where they cross; every voxel of either bundle seeds.
Steps are the points of the written streamlines; times are those of the
tracking alone, between the generator's lines that open and close its threads
(loading and writing, one thread's work, excluded), the median of three runs
taking turns, with the peak memory of the process. On
a shared machine the speed-up is bounded by the cores that are free: the
script also reports how many cores' worth as many busy processes get.

Usage: bench/tract_interpolation_modes.py [build directory] [seeds per voxel]
       (defaults: build, 1)"""

import os
import sys
import tempfile

import numpy as np

# qelbench first: it puts testing/ on the path.
from qelbench import ROOT, available_cores, median, qeltest, tracking_run, vtk_point_count

sys.path.insert(0, os.path.join(ROOT, "dti", "code", "test"))
from test_tract_mixture import write_crossing  # noqa: E402

MODES = ("none", "euclidean", "logeuclidean", "quaternion", "cquaternion")


def write_phantom():
    _, _, in_a, in_b = write_crossing(60.0, size=64, depth=8, half_width=8.0)
    seeds = np.broadcast_to((in_a | in_b)[..., None], in_a.shape + (8,)).astype(np.uint8)
    qeltest.write_nrrd("seeds.nrrd", seeds)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    per_voxel = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    cores = os.cpu_count()
    program = os.path.join(build, "bin", "qelMFMTractGenerator")
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        write_phantom()

        def command(mode, threads):
            return [str(c) for c in [
                program, "-i", "a.nrrd", "-i", "b.nrrd", "--fractions", "fractions.nrrd", "-r", "seeds.nrrd",
                "-l", 1, "-n", per_voxel, "-f", 0.15, "-a", 80, "--interp", mode, "--tractsimplify", 0,
                "--noprogress", "-p", threads, "-o", "tracts.vtb"]]

        print("qelMFMTractGenerator on a crossing phantom of 64x64x8 voxels, %d seeds per voxel" % per_voxel)
        print("tracking alone, median of 3 runs taking turns; %d cores" % cores)
        print("%-13s %9s %10s %15s %10s %9s %9s %9s" % ("--interp", "steps", "-p 1", "steps/s/thread",
                                                        "-p %d" % cores, "speed-up", "x cores", "peak MiB"))
        lowest = None
        capacity = []
        for mode in MODES:
            capacity.append(available_cores(cores))
            runs_one, runs_many = [], []
            for _ in range(3):
                runs_one.append(tracking_run(command(mode, 1)))
                steps = vtk_point_count("tracts.vtb")
                runs_many.append(tracking_run(command(mode, cores)))
            one = median([m.tracking for m in runs_one])
            many = median([m.tracking for m in runs_many])
            peak = max(m.peak_bytes for m in runs_one + runs_many) / 2 ** 20
            speedup = one / many
            lowest = speedup if lowest is None else min(lowest, speedup)
            print("%-13s %9d %9.2fs %15.0f %9.2fs %9.2f %9.2f %9.0f" % (mode, steps, one, steps / one, many,
                                                                        speedup, speedup / cores, peak))
    print("lowest speed-up %.2f = %.2f x cores (goal 0.75 x cores)" % (lowest, lowest / cores))
    print("%d busy processes got %.1f to %.1f cores' worth when measured (a shared machine bounds the speed-up)"
          % (cores, min(capacity), max(capacity)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
