#!/usr/bin/python3
"""Times the E-step of qelMOPS on a subject derived from ch2bet at 1 mm
(1.7 M brain voxels, 2 modalities, 3 classes, five population scans) beside
a vectorised numpy E-step with the population Gaussians cached, and its
speed-up on all cores; prints the population model's time.

Usage: bench/mops_estep.py [build directory, default build] [passes, default 3]
                          [fixture directory, kept for later runs]

Goals: one thread no slower than numpy; speed-up at least 0.75 x cores."""

import multiprocessing
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

from qelbench import ROOT  # first: puts testing/ on the path

import qeltest  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "apps", "qelMOPS", "test"))
import mops_reference as R  # noqa: E402


def run(program, directory, threads, passes):
    p = subprocess.run([program, "-i", "t1.nrrd", "-i", "flair.nrrd", "-M", "mask.nrrd", "-P", "scans.txt",
                        "-L", "labels.txt", "-t", "1e-4", "-R", "1", "-I", str(passes), "-p", str(threads),
                        "-o", "out%d" % threads], cwd=directory, check=True, capture_output=True, text=True)
    steps = [float(s) for s in re.findall(r"Expectation Step in: (\S+) seconds", p.stdout)]
    model = float(re.search(r"Initialize Reference Population Model in: (\S+) seconds", p.stdout).group(1))
    # The first pass warms the caches; the best of the others.
    return min(steps[1:] or steps), model


def numpy_estep(d):
    """One E-step over the mask voxels, population Gaussians cached; the best
    time of three."""
    read = lambda f: qeltest.read_nrrd(os.path.join(d, f))[0]  # noqa: E731
    mask = read("mask.nrrd") > 0
    x = np.stack([read("t1.nrrd"), read("flair.nrrd")], axis=-1)[mask].astype(np.float64)
    n, k = 2, 3
    rng = np.random.default_rng(1)
    v = len(x)
    # Population model stand-ins of the right shapes (the cost does not
    # depend on the values): local means near x, covariances positive.
    w = rng.dirichlet(np.ones(k), size=v)
    means = [x + rng.normal(0, 5, x.shape) for _ in range(k)]
    covs = [np.stack([np.full(v, 100.0), rng.normal(0, 10, v), np.full(v, 80.0)], axis=-1) for _ in range(k)]
    cached = [R.gaussian_parts(c, n) for c in covs]
    pi = np.full(k, 1.0 / k)
    mu = [x.mean(axis=0) for _ in range(k)]
    cov = [np.array([150.0, 5.0, 120.0]) for _ in range(k)]
    best = np.inf
    for _ in range(3):
        start = time.perf_counter()
        products = np.empty((v, k))
        for c in range(k):
            ginv, gnorm = R.gaussian_parts(cov[c][None], n)
            g = R.gaussian(x - mu[c], ginv[0], gnorm[0])
            f = R.gaussian(x - means[c], *cached[c])
            products[:, c] = (f * g * pi[c] * w[:, c]).astype(np.float32)
        with np.errstate(divide="ignore"):
            terms = np.where(products != 0, np.abs(1.0 / np.log(np.where(products != 0, products, 1))), 0.0)
        vanished = (products == 0).all(axis=1)
        products[vanished] = w[vanished]
        z = products.sum(axis=1, keepdims=True)
        gamma = np.where(z != 0, products / np.where(z != 0, z, 1), 0.0).astype(np.float32)
        total = terms.sum()
        best = min(best, time.perf_counter() - start)
    del gamma, total
    return best, v


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    passes = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    program = os.path.abspath(os.path.join(build, "bin", "qelMOPS"))
    cores = multiprocessing.cpu_count()
    with tempfile.TemporaryDirectory(prefix="mops_bench_") as temporary:
        d = sys.argv[3] if len(sys.argv) > 3 else temporary
        if not os.path.exists(os.path.join(d, "labels.txt")):
            subprocess.run([sys.executable, os.path.join(ROOT, "apps", "qelMOPS", "test", "make_ch2_fixture.py"), d,
                            "--resolution", "1"], check=True,
                           env=dict(os.environ, PYTHONPATH=os.path.join(ROOT, "testing")))
        one, model = run(program, d, 1, passes)
        many, _ = run(program, d, cores, passes)
        ours_numpy, voxels = numpy_estep(d)
    print("ch2bet at 1 mm: %d brain voxels, N = 2, K = 3, five scans" % voxels)
    print("population model (1 thread, feature radius 1): %.2f s" % model)
    print("E-step per pass, 1 thread: %.3f s; numpy (vectorised, population Gaussians cached): %.3f s; "
          "ratio %.2f (goal <= 1)" % (one, ours_numpy, one / ours_numpy))
    print("E-step per pass, %d threads: %.3f s; speed-up %.2f (goal >= %.2f = 0.75 x cores)"
          % (cores, many, one / many, 0.75 * cores))
    return 0


if __name__ == "__main__":
    sys.exit(main())
