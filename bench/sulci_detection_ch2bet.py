#!/usr/bin/python3
"""Times a whole run of qelSulciDetection on one core on a cortical ribbon
made from the mricron-data brain template ch2bet at 1 mm: the inner label 1
where the T1 value is above 96, the region 2 where it is above 68 and up to
96 (825 k voxels), the rest outside. Arguments 1 0 2 1 1 0 0 12: one initial
layer, sulci excluded, 11 iterations, 24 calls of the two sweeping solvers.

Usage: bench/sulci_detection_ch2bet.py [build directory, default build] [runs, default 1]

Prints the wall-clock and processor times (goal: 30 s at most; on a shared
machine the processor time is the steadier figure), the numbers of solved voxels
and of sweeps, and the figure a sweep over the whole grid would have to beat
on the same run: the number of voxel visits it makes. The solvers sweep a list
of the solved voxels and give, bit for bit, what sweeps over the whole grid
in raster order give (the test SweepsMatchTheWholeGrid shows it)."""

import os
import re
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np

from qelbench import ROOT  # first: puts testing/ on the path

import qeltest  # noqa: E402

TEMPLATE = "/usr/share/mricron/templates/ch2bet.nii.gz"


def ribbon():
    import nibabel as nib

    t1 = np.asarray(nib.load(TEMPLATE).dataobj)
    labels = np.zeros(t1.shape, np.uint8)
    labels[(t1 > 68) & (t1 <= 96)] = 2
    labels[t1 > 96] = 1
    return labels


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    program = os.path.join(build, "bin", "qelSulciDetection")
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        labels = ribbon()
        qeltest.write_nrrd("ribbon.nrrd", labels, spacing=[1.0, 1.0, 1.0])
        command = [program, "ribbon.nrrd", "1", "0", "2", "1", "1", "0", "0", "12",
                   "seg.nrrd", "lap.nrrd", "tan.nrrd", "thick.nrrd", "disp.nrrd"]
        core = min(os.sched_getaffinity(0))
        times = []
        cpu = []
        for _ in range(runs):
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            p = subprocess.run(command, stdout=subprocess.PIPE, text=True, check=True,
                               preexec_fn=lambda: os.sched_setaffinity(0, {core}))
            times.append(time.perf_counter() - start)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        log = p.stdout
        laplace = [int(n) for n in re.findall(r"Completed Gauss-Seidel Solution in (\d+) iterations", log)]
        lengths = [int(n) for n in re.findall(r"Completed Yezzi-Prince Computations in (\d+) iterations", log)]
        # The voxels each call solved for: the cortical labels of the
        # segmentation written before it (the final pass: of the output).
        solved = []
        for name in sorted((f for f in os.listdir(".") if re.fullmatch(r"NewSeg\d+\.nrrd", f)),
                           key=lambda f: int(f[6:-5]))[1:] + ["seg.nrrd"]:
            seg = qeltest.read_nrrd(name)[0]
            solved.append(int(np.count_nonzero((seg == 3) | (seg == 4))))
        iterations = len(re.findall(r"^ Starting Iteration", log, re.MULTILINE))
        visits = sum((a + b) * n for a, b, n in zip(laplace, lengths, solved))

    print("ribbon of %d region voxels in %s voxels, %d iterations" % (np.count_nonzero(labels == 2),
                                                                       "x".join(map(str, labels.shape)), iterations))
    print("solver calls: %d, sweeps: %d (Laplace %d, lengths %d)" % (len(laplace) + len(lengths),
                                                                   sum(laplace) + sum(lengths), sum(laplace),
                                                                   sum(lengths)))
    print("solved voxels per call: %d to %d" % (min(solved), max(solved)))
    print("whole-grid sweeps would visit %.1f G voxels, the solved voxels are %.1f G of them"
          % (sum(laplace + lengths) * labels.size / 1e9, visits / 1e9))
    print("qelSulciDetection on one core, best of %d: %.1f s wall, %.1f s processor time (goal 30 s)"
          % (runs, min(times), min(cpu)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
