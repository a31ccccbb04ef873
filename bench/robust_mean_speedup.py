#!/usr/bin/python3
"""Times the robust mean of 10 volumes of 1M voxels (100x100x100, a
brain-like pattern inside a background of zeros) on one thread and on every
core, runs taking turns (bench/qelRobustMeanBenchmark.cxx), and prints the
median times, the speed-up, the machine's ceiling measured just before
(qelParallelCeiling: the speed-up of arithmetic filling a core's units) and
the ratio of the two, and the CPU time of every core's run over one thread's.

Goals: speed-up at least 0.8 x the ceiling; CPU time on every core at most
1.1 x one thread's (the benchmark also prints what the machine itself adds to
the CPU time of register arithmetic spread over as many threads); identical
results.

Usage: bench/robust_mean_speedup.py [build directory, default build] [pairs, default 3]

The filter is timed alone: reading and writing the volumes, which run on one
thread in qelDWIRobustB0, stay out. The peak resident memory of the whole run
is printed last."""

import os
import re
import subprocess
import sys

from qelbench import ROOT, load_line, measure


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    pairs = sys.argv[2] if len(sys.argv) > 2 else "3"
    threads = os.cpu_count()
    print(load_line())
    ceiling_out = subprocess.run([os.path.join(build, "bin", "qelParallelCeiling"), str(threads), "64"],
                                 stdout=subprocess.PIPE, text=True, check=True).stdout
    ceiling = float(re.search(r"arithmetic filling a core's units .*speed-up ([0-9.]+)", ceiling_out).group(1))
    result = measure([os.path.join(build, "bin", "qelRobustMeanBenchmark"), str(threads), pairs], capture=True)
    print(result.stdout, end="")
    speedup = float(re.search(r"wall-clock speed-up on \d+ threads: ([0-9.]+)", result.stdout).group(1))
    print("ceiling on %d threads (measured just before): %.2f; speed-up / ceiling %.2f (goal at least 0.8)"
          % (threads, ceiling, speedup / ceiling))
    print("peak resident memory of the benchmark process: %.0f MiB" % (result.peak_bytes / 2 ** 20))
    print(load_line())
    return result.status


if __name__ == "__main__":
    sys.exit(main())
