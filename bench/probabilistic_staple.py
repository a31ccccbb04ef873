#!/usr/bin/python3
"""Times qelProbabilisticSTAPLE on five raters of three classes at 2 mm from
ch2bet (testing/label_raters.py), 20 iterations with -t 0, beside
cmtk imagemath --mstaple 20 and the image toolkit's multi-label STAPLE filter,
and prints the ratios (goal: no slower). Then prints the speed-up of the
reference-standard step on every core against one (goal: at least 0.75 x the
number of cores) and that of the performance step (bounded by the 5 raters).

Usage: bench/probabilistic_staple.py [build directory, default build] [runs, default 3]

Whole runs include reading the raters: five vector images of doubles for this
program, five byte label maps for cmtk. The cost of one iteration is taken from
the difference between runs of 20 and of 1 iteration (user time), and for the
toolkit's filter from its own time over its iterations."""

import os
import re
import subprocess
import sys

from qelbench import ROOT, available_cores

sys.path.insert(0, os.path.join(ROOT, "testing"))
import label_raters  # noqa: E402


def timed(command, runs):
    """The shortest (wall, user) seconds of runs of a command, and the
    standard output of the last run."""
    best = None
    out = ""
    for _ in range(runs):
        start = os.times()
        p = subprocess.run(command, stdout=subprocess.PIPE, text=True, check=True)
        end = os.times()
        wall = end.elapsed - start.elapsed
        user = end.children_user - start.children_user
        best = (wall, user) if best is None or wall < best[0] else best
        out = p.stdout
    return best, out


def step_seconds(output, step):
    return sum(float(s) for s in re.findall(step + r" estimated in ([0-9.e+-]+)\.\.\.", output))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    program = os.path.join(build, "bin", "qelProbabilisticSTAPLE")
    oracles = os.path.join(build, "bin", "qelLabelFusionOracles")
    data = os.path.join(build, "bench-staple")
    label_raters.write(data, step=2, classes=3)
    maps = [line for line in open(os.path.join(data, "labels.txt")).read().splitlines() if line]
    listing = os.path.join(data, "list.txt")
    out = os.path.join(data, "out.nrrd")

    def ours(iterations, threads=1):
        return timed([program, "-l", listing, "-t", "0", "-i", str(iterations), "-p", str(threads), "-O", out], runs)

    def cmtk(iterations):
        return timed(["cmtk", "imagemath", "--in"] + maps + ["--mstaple", str(iterations), "--out",
                                                            os.path.join(data, "cmtk.nii.gz")], runs)

    print("5 raters x 3 classes, %s voxels at 2 mm; best of %d runs" % (
        "x".join(str(n) for n in label_raters.truth(2)[0].shape), runs))
    (ours20, out20), (ours1, _) = ours(20), ours(1)
    (cmtk20, _), (cmtk1, _) = cmtk(20), cmtk(1)
    ours_iteration = (ours20[1] - ours1[1]) / 19
    cmtk_iteration = (cmtk20[1] - cmtk1[1]) / 19
    steps = (step_seconds(out20, "Reference standard") + step_seconds(out20, "Performance parameters")) / 20
    print("qelProbabilisticSTAPLE -p 1, 20 iterations: %.2f s wall, %.2f s user; one iteration %.4f s "
          "(its own steps: %.4f s)" % (ours20[0], ours20[1], ours_iteration, steps))
    print("cmtk imagemath --mstaple 20:               %.2f s wall, %.2f s user; one iteration %.4f s"
          % (cmtk20[0], cmtk20[1], cmtk_iteration))
    print("  ratio cmtk / ours: whole run %.2f (wall), one iteration %.2f (goal >= 1)"
          % (cmtk20[0] / ours20[0], cmtk_iteration / ours_iteration))

    (itk, itk_out) = timed([oracles, "multilabel", os.path.join(data, "itk.nrrd")] + maps, runs)
    itk_seconds = float(re.search(r"seconds ([0-9.e+-]+)", itk_out).group(1))
    itk_iterations = int(re.search(r"iterations (\d+)", itk_out).group(1))
    itk_iteration = itk_seconds / itk_iterations
    print("toolkit's multi-label STAPLE: %d iterations in %.2f s, one iteration %.4f s"
          % (itk_iterations, itk_seconds, itk_iteration))
    print("  ratio toolkit / ours, one iteration: %.2f (goal >= 1)" % (itk_iteration / steps))

    cores = os.cpu_count()
    (_, one), (_, many) = ours(20, 1), ours(20, cores)
    reference = step_seconds(one, "Reference standard") / step_seconds(many, "Reference standard")
    performance = step_seconds(one, "Performance parameters") / step_seconds(many, "Performance parameters")
    print("speed-up on %d cores (about %.1f free now): reference-standard step %.2f (goal >= %.2f), "
          "performance step %.2f (at most 5 raters)" % (cores, available_cores(cores), reference, 0.75 * cores,
                                                         performance))
    # The reference-standard step also sums the co-occurrences the performance
    # step then only adds up row by row: the whole iteration is the fair figure.
    both = lambda out: step_seconds(out, "Reference standard") + step_seconds(out, "Performance parameters")
    print("speed-up of a whole iteration (both steps) on %d cores: %.2f; one iteration %.4f s on 1 thread, "
          "%.4f s on %d" % (cores, both(one) / both(many), both(one) / 20, both(many) / 20, cores))
    return 0


if __name__ == "__main__":
    sys.exit(main())
