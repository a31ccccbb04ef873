#!/usr/bin/python3
"""Times the template label-probability step of qelProbabilisticGMMSTAPLE on
ch2bet at 1 mm (181 x 217 x 181; five templates shifted by one voxel,
testing/gmm_templates.py --whole), restricted to the disagreement mask of the
five templates, with the program's default settings (block half sizes 5,
search half sizes 1, threshold 4):

- one template on one thread (the filter's update alone, best of the runs)
  beside a vectorised numpy implementation with box sums from scipy's uniform
  filter on the same input (goal: no slower than numpy);
- its speed-up on every core against one thread (goal: at least 0.75 x the
  number of cores);
- the whole program's wall-clock time on one thread and on every core.

No packaged program does this fusion, so numpy is the lower bound.

Usage: bench/gmm_staple.py [build directory, default build] [runs, default 3]"""

import os
import subprocess
import sys
import tempfile
import time

from qelbench import ROOT, available_cores

sys.path.insert(0, os.path.join(ROOT, "testing"))
import gmm_templates  # noqa: E402
import label_probability  # noqa: E402

BLOCK = (5, 5, 5)
SEARCH = (1, 1, 1)


def filter_seconds(runner, data, threads, runs):
    """The shortest time of the filter's update over runs."""
    best = None
    for _ in range(runs):
        p = subprocess.run([runner, "pdf", os.path.join(data, "pdf.nrrd"), os.path.join(data, "target.nii.gz"),
                            os.path.join(data, "seg0.nii.gz"), os.path.join(data, "image0.nii.gz"),
                            "mask=" + os.path.join(data, "mask.nrrd"), "block=%d,%d,%d" % BLOCK,
                            "search=%d,%d,%d" % SEARCH, "threads=%d" % threads],
                           stdout=subprocess.PIPE, text=True, check=True)
        seconds = float(p.stdout.split()[-1])
        best = seconds if best is None else min(best, seconds)
    return best


def numpy_seconds(data, runs):
    import nibabel as nib
    import numpy as np

    load = lambda name: np.asarray(nib.load(os.path.join(data, name)).dataobj)
    target, labels, intensity = load("target.nii.gz"), load("seg0.nii.gz"), load("image0.nii.gz")
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        label_probability.label_probabilities(target, labels, intensity, block=BLOCK, search=SEARCH,
                                              box_sum=label_probability.box_sum_uniform)
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    return best


def program_seconds(program, data, threads):
    start = time.perf_counter()
    subprocess.run([program, "-T", os.path.join(data, "target.nii.gz"), "-S", os.path.join(data, "seglist.txt"),
                    "-I", os.path.join(data, "imlist.txt"), "-O", os.path.join(data, "labels.nii.gz"),
                    "-p", str(threads)], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    runner = os.path.join(build, "bin", "qelLabelFusionFilterRunner")
    program = os.path.join(build, "bin", "qelProbabilisticGMMSTAPLE")
    cores = os.cpu_count()
    with tempfile.TemporaryDirectory(prefix="gmm_staple_bench") as data:
        gmm_templates.write(data, shift=1, whole=True)
        subprocess.run([runner, "mask", os.path.join(data, "mask.nrrd")] +
                       [os.path.join(data, "seg%d.nii.gz" % i) for i in range(5)],
                       stdout=subprocess.DEVNULL, check=True)
        one = filter_seconds(runner, data, 1, runs)
        reference = numpy_seconds(data, runs)
        print("label probabilities of one template, 181 x 217 x 181, disagreement mask of five templates")
        print("  this filter, 1 thread   %8.3f s" % one)
        print("  numpy + scipy           %8.3f s   ratio numpy / this %.2f (goal >= 1)" % (reference, reference / one))
        available = available_cores(cores)
        many = filter_seconds(runner, data, cores, runs)
        print("  this filter, %d threads %8.3f s   speed-up %.2f on %d cores (goal >= %.2f; %.1f cores free now)"
              % (cores, many, one / many, cores, 0.75 * cores, available))
        print("whole program, five templates, 4 labels")
        for threads in (1, cores):
            print("  %d thread(s)             %8.3f s" % (threads, program_seconds(program, data, threads)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
