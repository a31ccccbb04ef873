#!/usr/bin/python3
"""Times the three segmentation refinement steps on ch2bet of Debian's
mricron-data, each on one thread beside a vectorised numpy reading of the
same rule, and the two threaded filters on every core:

- tissue label probabilities of one template (qelProbabilisticVotingForTissue-
  Segmentation's filter) on ch2bet at 1 mm (181 x 217 x 181) with 11^3 blocks,
  the filter's update alone, against numpy with box sums from scipy's uniform
  filter (testing/label_probability.py, every label a candidate);
- block matching (qelModifySegmentationUsingNonDiffeomorphicMatching's filter)
  of one template on ch2bet at 2 mm with the default half sizes, the filter's
  update alone, against numpy with one box-filtered correlation per offset
  (testing/block_matching.py, scipy's uniform filter);
- one mean-field sweep of qelMeanFieldMRF at 1 mm with four classes (a
  quarter of the difference between runs of five sweeps and of one), against numpy (box sums
  of the neighbourhood, one exponential per class).

Goals: each no slower than numpy on one thread; the two filters' speed-up on
every core at least 0.75 x the number of cores.

Usage: bench/tissue_refinement.py [build directory, default build] [runs, default 3]
                                  [--single]   (one-thread figures only)"""

import os
import subprocess
import sys
import tempfile
import time

from qelbench import ROOT, available_cores

sys.path.insert(0, os.path.join(ROOT, "testing"))
import block_matching  # noqa: E402
import label_probability  # noqa: E402
import tissue_templates  # noqa: E402

import numpy as np  # noqa: E402


def save(path, data, spacing):
    import nibabel as nib

    nib.save(nib.Nifti1Image(np.ascontiguousarray(data), np.diag([spacing] * 3 + [1.0])), path)
    return path


def load(path):
    import nibabel as nib

    return np.asarray(nib.load(path).dataobj)


def runner_seconds(runner, mode, files, settings, threads, runs):
    """The shortest time of the filter's update over runs."""
    best = None
    for _ in range(runs):
        p = subprocess.run([runner, mode] + files + settings + ["threads=%d" % threads], stdout=subprocess.PIPE,
                           text=True, check=True)
        seconds = float(p.stdout.split()[-1])
        best = seconds if best is None else min(best, seconds)
    return best


def best_of(runs, f):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        f()
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    return best


def box_uniform(a, half):
    """Sums over the 'valid' blocks of a padded array, by scipy's uniform filter."""
    from scipy.ndimage import uniform_filter

    size = [2 * h + 1 for h in half]
    inner = tuple(slice(h, n - h) for h, n in zip(half, a.shape))
    return uniform_filter(a, size=size, mode="constant")[inner] * float(np.prod(size))


def numpy_sweep(P, beta):
    """One mean-field sweep: u(c) = P(c) exp(beta sum_k ln w[c][k] N_k), N_k the
    sum of P(., k) over the 3 x 3 x 3 neighbourhood inside the image."""
    from scipy.ndimage import uniform_filter

    K = P.shape[-1]
    w = np.full((K, K), 0.05 / (K - 1))
    np.fill_diagonal(w, 0.95)
    N = np.stack([uniform_filter(P[..., k], size=3, mode="constant") * 27.0 for k in range(K)], axis=-1)
    U = P * np.exp(beta * N @ np.log(w).T)
    S = U.sum(axis=-1, keepdims=True)
    return np.where(S > 0, U / np.where(S > 0, S, 1.0), U)


def mrf_seconds(program, path, count, runs):
    return best_of(runs, lambda: subprocess.run([program, path, "m", "t", "1", str(count), path + ".out.nrrd"],
                                                stdout=subprocess.DEVNULL, check=True))


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    single = "--single" in sys.argv
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build"))
    runs = int(args[1]) if len(args) > 1 else 3
    runner = os.path.join(build, "bin", "qelLabelFusionFilterRunner")
    mrf = os.path.join(build, "bin", "qelMeanFieldMRF")
    cores = os.cpu_count()
    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    with tempfile.TemporaryDirectory(prefix="tissue_refinement_bench") as data:
        # --- tissue label probabilities, 1 mm ---
        from gmm_templates import brain

        rng = np.random.RandomState(1)
        image = brain()
        labels = tissue_templates.tissue_labels(image)
        target = image + rng.normal(0.0, 1.0, image.shape)
        intensity = 0.9 * image + 5.0 + rng.normal(0.0, 1.5, image.shape)
        files = [os.path.join(data, "pdf.nrrd"), save(os.path.join(data, "target1.nii"), target, 1.0),
                 save(os.path.join(data, "seg1.nii"), labels, 1.0),
                 save(os.path.join(data, "image1.nii"), intensity, 1.0)]
        settings = ["block=5,5,5"]
        one = runner_seconds(runner, "tissue", files, settings, 1, runs)
        reference = best_of(1, lambda: label_probability.label_probabilities(
            target, labels, intensity, block=(5, 5, 5), search=(0, 0, 0), box_sum=label_probability.box_sum_uniform))
        print("tissue label probabilities of one template, 181 x 217 x 181, 11^3 blocks, 4 labels")
        print("  this filter, 1 thread   %8.3f s" % one)
        print("  numpy + scipy           %8.3f s   ratio numpy / this %.2f (goal >= 1)" % (reference, reference / one))
        if not single:
            free = available_cores(cores)
            many = runner_seconds(runner, "tissue", files, settings, cores, runs)
            print("  this filter, %d threads %8.3f s   speed-up %.2f on %d cores (goal >= %.2f; %.1f cores free)"
                  % (cores, many, one / many, cores, 0.75 * cores, free))

        # --- block matching, 2 mm ---
        tissue_templates.write(data)
        names = [os.path.join(data, n) for n in ("target.nii.gz", "seg0.nii.gz", "image0.nii.gz")]
        loaded = [load(n) for n in names]
        files = [os.path.join(data, "relabelled.nrrd")] + [save(n.replace(".nii.gz", ".nii"), a, 2.0)
                                                          for n, a in zip(names, loaded)]
        one = runner_seconds(runner, "match", files, [], 1, runs)
        reference = best_of(1, lambda: block_matching.match(*loaded, box_sum=box_uniform))
        print("block matching of one template, 90 x 108 x 90, blocks and search windows of 5^3")
        print("  this filter, 1 thread   %8.3f s" % one)
        print("  numpy + scipy           %8.3f s   ratio numpy / this %.2f (goal >= 1)" % (reference, reference / one))
        if not single:
            free = available_cores(cores)
            many = runner_seconds(runner, "match", files, [], cores, runs)
            print("  this filter, %d threads %8.3f s   speed-up %.2f on %d cores (goal >= %.2f; %.1f cores free)"
                  % (cores, many, one / many, cores, 0.75 * cores, free))

        # --- one mean-field sweep, 1 mm, 4 classes ---
        truth = labels.astype(int)
        P = np.eye(4)[truth] + rng.uniform(0.0, 2.3, truth.shape + (4,))
        P /= P.sum(axis=-1, keepdims=True)
        import nibabel as nib

        path = os.path.join(data, "probabilities.nii")
        nib.save(nib.Nifti1Image(P, np.eye(4)), path)
        # Five sweeps against one: reading and writing 230 MB cancel out.
        sweep = (mrf_seconds(mrf, path, 4, runs) - mrf_seconds(mrf, path, 0, runs)) / 4.0
        reference = best_of(1, lambda: numpy_sweep(P, 1.0))
        print("one mean-field sweep, 181 x 217 x 181 x 4 classes (the program runs on one thread)")
        print("  this program            %8.3f s" % sweep)
        print("  numpy + scipy           %8.3f s   ratio numpy / this %.2f (goal >= 1)" % (reference, reference / sweep))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    return 0


if __name__ == "__main__":
    sys.exit(main())
