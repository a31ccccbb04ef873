#!/usr/bin/python3
"""Times the robust mean of 10 volumes of 1M voxels (100x100x100, a
brain-like pattern inside a background of zeros) on one thread and on every
core, runs taking turns, and prints the median times and speed-ups; the goal is
at least 0.75 x the number of cores.

Usage: bench/robust_mean_speedup.py [build directory, default build] [pairs, default 3]

The filter is timed alone (bench/qelRobustMeanBenchmark.cxx): reading and
writing the volumes, which run on one thread in qelDWIRobustB0, stay out. On a
shared machine the wall-clock speed-up is bounded by the cores free at the
time; the program also prints the speed-up that the split of the work allows
with a core per thread (one thread's CPU time over the longest worker's), and
the peak resident memory of the whole run."""

import os
import sys

from qelbench import ROOT, measure


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    pairs = sys.argv[2] if len(sys.argv) > 2 else "3"
    program = os.path.join(build, "bin", "qelRobustMeanBenchmark")
    result = measure([program, str(os.cpu_count()), pairs], capture=True)
    print(result.stdout, end="")
    print("peak resident memory of the benchmark process: %.0f MiB" % (result.peak_bytes / 2 ** 20))
    return result.status


if __name__ == "__main__":
    sys.exit(main())
