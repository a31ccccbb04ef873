#!/usr/bin/python3
"""The multi-thread speed-ups of the label-fusion, lesion and tissue filters
on the inputs of their own benchmarks, one thread against every core, for one
or more build directories side by side (say a build of an earlier revision
and the current one), each judged against the machine's own ceiling measured
in the same run just before the case (qelParallelCeiling: the speed-up of
arithmetic that fills a core's units):

- probabilistic STAPLE (bench/probabilistic_staple.py's raters: eight byte
  raters at 1 mm, 20 iterations, -t 0): reference-standard step, performance
  step, both;
- continuous STAPLE (bench/continuous_staple.py's raters, 20 iterations):
  reference-standard step, parameter step, both;
- the template label-probability filter of qelProbabilisticGMMSTAPLE
  (bench/gmm_staple.py's input: one template at 1 mm, disagreement mask of five);
- the lesion E-step of qelMOPS (bench/mops_estep.py's subject at 1 mm);
- the tissue label-probability filter (11^3 blocks, 1 mm) and the block
  matching filter (2 mm) (bench/tissue_refinement.py's inputs).

Goals: every step that takes at least 50 ms on one thread reaches at least
0.8 x the ceiling on every core; no step is slower on every core than on one.
The STAPLE steps are timed per iteration (the sum over the run's 20
iterations, divided by 20).
Each figure is the best of `runs` runs; runs of the builds and thread counts
take turns, so that a change in the machine's load falls on all of them.

Usage:
  bench/fusion_speedups.py prepare <data directory>
  bench/fusion_speedups.py measure <data directory> <build>... [--runs=N]
                          [--threads=N] [--only=name,name] [--no-ceiling]

`prepare` writes the inputs (a few minutes; run it before measuring). Names
for --only: probabilistic, continuous, gmm, mops, tissue, match."""

import os
import re
import subprocess
import sys
import time

from qelbench import ROOT, available_cores

sys.path.insert(0, os.path.join(ROOT, "testing"))
sys.path.insert(0, os.path.join(ROOT, "bench"))

import numpy as np  # noqa: E402

NAMES = ("probabilistic", "continuous", "gmm", "mops", "tissue", "match")
# The iterations of the STAPLE runs: their steps are timed per iteration.
ITERATIONS = 20
# Steps shorter than this on one thread need only not be slower on more.
SMALL_STEP_SECONDS = 0.05
GOAL_OF_CEILING = 0.8


def save_nifti(path, data, spacing):
    import nibabel as nib

    nib.save(nib.Nifti1Image(np.ascontiguousarray(data), np.diag([spacing] * 3 + [1.0])), path)
    return path


def prepare(data):
    os.makedirs(data, exist_ok=True)
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "testing"))

    import probabilistic_staple

    probabilistic_staple.write_raters(os.path.join(data, "staple"))

    import continuous_staple

    continuous_staple.raters_of_ch2bet(os.path.join(data, "cstaple"))

    import gmm_templates

    gmm = os.path.join(data, "gmm")
    os.makedirs(gmm, exist_ok=True)
    gmm_templates.write(gmm, shift=1, whole=True)

    mops = os.path.join(data, "mops")
    if not os.path.exists(os.path.join(mops, "labels.txt")):
        subprocess.run([sys.executable, os.path.join(ROOT, "apps", "qelMOPS", "test", "make_ch2_fixture.py"), mops,
                        "--resolution", "1"], check=True, env=env)

    # bench/tissue_refinement.py's inputs.
    import tissue_templates
    from gmm_templates import brain

    tissue = os.path.join(data, "tissue")
    os.makedirs(tissue, exist_ok=True)
    rng = np.random.RandomState(1)
    image = brain()
    labels = tissue_templates.tissue_labels(image)
    save_nifti(os.path.join(tissue, "target1.nii"), image + rng.normal(0.0, 1.0, image.shape), 1.0)
    save_nifti(os.path.join(tissue, "seg1.nii"), labels, 1.0)
    save_nifti(os.path.join(tissue, "image1.nii"), 0.9 * image + 5.0 + rng.normal(0.0, 1.5, image.shape), 1.0)
    tissue_templates.write(tissue)
    import nibabel as nib

    for name in ("target", "seg0", "image0"):
        a = np.asarray(nib.load(os.path.join(tissue, name + ".nii.gz")).dataobj)
        save_nifti(os.path.join(tissue, name + ".nii"), a, 2.0)
    print("inputs written to", data)


def run(command, cwd=None):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True,
                          cwd=cwd).stdout


def sums(output, pattern):
    return sum(float(s) for s in re.findall(pattern, output))


class Case:
    """One program's figures: `measure(bin, threads)` returns a dict of step
    name to seconds (summed over the run's iterations)."""

    def __init__(self, name, measure):
        self.name, self.measure = name, measure


def ceiling(bin, threads):
    """The speed-up of arithmetic filling a core's units on `threads` threads
    against one, measured now."""
    out = run([os.path.join(bin, "qelParallelCeiling"), str(threads), "64"])
    return float(re.search(r"arithmetic filling a core's units .*speed-up ([0-9.]+)", out).group(1))


def cases(data):
    def probabilistic(bin, threads):
        d = os.path.join(data, "staple")
        out = run([os.path.join(bin, "qelProbabilisticSTAPLE"), "-l", os.path.join(d, "list.txt"), "-t", "0", "-i",
                   str(ITERATIONS), "-p", str(threads), "-O", os.path.join(d, "out%d.nrrd" % threads)])
        ref = sums(out, r"Reference standard estimated in ([0-9.e+-]+)\.\.\.") / ITERATIONS
        perf = sums(out, r"Performance parameters estimated in ([0-9.e+-]+)\.\.\.") / ITERATIONS
        return {"reference standard": ref, "performance": perf, "iteration (both)": ref + perf}

    def continuous(bin, threads):
        d = os.path.join(data, "cstaple")
        out = run([os.path.join(bin, "qelContinuousSTAPLE"), "-l", os.path.join(d, "list.txt"), "-o",
                   os.path.join(d, "est%d.nrrd" % threads), "-t", "0", "-i", str(ITERATIONS), "-p", str(threads), "-O",
                   os.path.join(d, "report%d.m" % threads)])
        ref = sums(out, r"Reference standard estimated\.\.\. ([0-9.e+-]+)") / ITERATIONS
        perf = sums(out, r"Performance parameters estimated\.\.\. ([0-9.e+-]+)") / ITERATIONS
        return {"reference standard": ref, "parameters": perf, "iteration (both)": ref + perf}

    def runner(mode, files, settings):
        def measure(bin, threads):
            out = run([os.path.join(bin, "qelLabelFusionFilterRunner"), mode] + files + settings +
                      ["threads=%d" % threads])
            return {"filter update": float(out.split()[-1])}

        return measure

    g = os.path.join(data, "gmm")
    gmm = runner("pdf", [os.path.join(g, "pdf.nrrd"), os.path.join(g, "target.nii.gz"), os.path.join(g, "seg0.nii.gz"),
                         os.path.join(g, "image0.nii.gz")],
                 ["mask=" + os.path.join(g, "mask.nrrd"), "block=5,5,5", "search=1,1,1"])

    def mops(bin, threads):
        d = os.path.join(data, "mops")
        p = subprocess.run([os.path.join(bin, "qelMOPS"), "-i", "t1.nrrd", "-i", "flair.nrrd", "-M", "mask.nrrd", "-P",
                            "scans.txt", "-L", "labels.txt", "-t", "1e-4", "-R", "1", "-I", "3", "-p", str(threads),
                            "-o", "out%d" % threads], cwd=d, check=True, capture_output=True, text=True)
        steps = [float(s) for s in re.findall(r"Expectation Step in: (\S+) seconds", p.stdout)]
        # The first pass warms the caches.
        return {"E-step": min(steps[1:] or steps)}

    t = os.path.join(data, "tissue")
    tissue = runner("tissue", [os.path.join(t, "pdf.nrrd"), os.path.join(t, "target1.nii"), os.path.join(t, "seg1.nii"),
                               os.path.join(t, "image1.nii")], ["block=5,5,5"])
    match = runner("match", [os.path.join(t, "relabelled.nrrd"), os.path.join(t, "target.nii"),
                             os.path.join(t, "seg0.nii"), os.path.join(t, "image0.nii")], [])
    return [Case("probabilistic", probabilistic), Case("continuous", continuous), Case("gmm", gmm),
            Case("mops", mops), Case("tissue", tissue), Case("match", match)]


def measure(data, builds, runs, threads, only, with_ceiling):
    cores = os.cpu_count()
    threads = threads or cores
    print("%s; %d runs each, best taken; 1 thread against %d" % (time.strftime("%H:%M:%S UTC", time.gmtime()), runs,
                                                                 threads))
    print("load average before: %.2f %.2f %.2f; about %.1f of %d cores free" % (os.getloadavg() +
                                                                              (available_cores(cores), cores)))
    g = os.path.join(data, "gmm")
    if not os.path.exists(os.path.join(g, "mask.nrrd")):
        run([os.path.join(builds[0], "bin", "qelLabelFusionFilterRunner"), "mask", os.path.join(g, "mask.nrrd")] +
            [os.path.join(g, "seg%d.nii.gz" % i) for i in range(5)])
    verdicts = []
    for case in cases(data):
        if only and case.name not in only:
            continue
        limit = ceiling(os.path.join(builds[0], "bin"), threads) if with_ceiling else float(threads)
        best = {}
        for _ in range(runs):
            for b in builds:
                for p in (1, threads):
                    figures = case.measure(os.path.join(b, "bin"), p)
                    for step, seconds in figures.items():
                        key = (b, p, step)
                        best[key] = min(best.get(key, seconds), seconds)
        print("%s (ceiling on %d threads, measured before it: %.2f; load %.2f)" % (case.name, threads, limit,
                                                                                   os.getloadavg()[0]))
        steps = [s for (b, p, s) in best if b == builds[0] and p == 1]
        for step in steps:
            for b in builds:
                one, many = best[(b, 1, step)], best[(b, threads, step)]
                speedup = one / many if many > 0 else float("nan")
                if one >= SMALL_STEP_SECONDS:
                    met = speedup >= GOAL_OF_CEILING * limit
                    goal = "goal >= %.1f x ceiling: %s" % (GOAL_OF_CEILING, "met" if met else "NOT met")
                else:
                    met = speedup >= 1.0
                    goal = "under %.0f ms: not slower on more threads: %s" % (1000 * SMALL_STEP_SECONDS,
                                                                               "met" if met else "NOT met")
                if b == builds[-1]:
                    verdicts.append(met)
                print("  %-20s %-30s 1 thread %8.4f s  %d threads %8.4f s  speed-up %5.2f  / ceiling %4.2f  %s"
                      % (step, os.path.relpath(b, ROOT) if b.startswith(ROOT) else b, one, threads, many, speedup,
                         speedup / limit, goal))
        sys.stdout.flush()
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    print("goals met: %d of %d steps (last build)" % (sum(verdicts), len(verdicts)))


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    options = {}
    for a in sys.argv[1:]:
        if a.startswith("--"):
            key, _, value = a[2:].partition("=")
            options[key] = value
    if len(args) < 2 or args[0] not in ("prepare", "measure"):
        print(__doc__)
        return 2
    data = os.path.abspath(args[1])
    if args[0] == "prepare":
        prepare(data)
        return 0
    builds = [os.path.abspath(b) for b in args[2:]] or [os.path.join(ROOT, "build")]
    only = set(options["only"].split(",")) if options.get("only") else set()
    unknown = only - set(NAMES)
    if unknown:
        print("unknown names:", ", ".join(sorted(unknown)))
        return 2
    measure(data, builds, int(options.get("runs") or 3), int(options.get("threads") or 0), only,
            "no-ceiling" not in options)
    return 0


if __name__ == "__main__":
    sys.exit(main())
