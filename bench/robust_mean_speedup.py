#!/usr/bin/python3
"""Times the robust mean of 10 volumes of 1M voxels (100x100x100) on one
thread and on every core and prints the speed-up; the goal is at least
0.7 x the number of cores.

Usage: bench/robust_mean_speedup.py [build directory, default build] [runs, default 3]

The filter is timed alone (bench/qelRobustMeanBenchmark.cxx): reading and
writing the volumes, which run on one thread in qelDWIRobustB0, stay out."""

import os
import subprocess
import sys

from qelbench import ROOT


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    runs = sys.argv[2] if len(sys.argv) > 2 else "3"
    program = os.path.join(build, "bin", "qelRobustMeanBenchmark")
    return subprocess.run([program, str(os.cpu_count()), runs]).returncode


if __name__ == "__main__":
    sys.exit(main())
