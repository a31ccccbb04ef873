#!/usr/bin/python3
"""Times the three segmentation refinement steps on ch2bet of Debian's
mricron-data beside whole-process numpy readings of the same rules
(bench/numpy_peers.py), whole processes in turn, each side reading the same
input files and writing its result as raw NRRD:

- tissue label probabilities of one template (qelProbabilisticVotingForTissue-
  Segmentation's filter, run by qelLabelFusionFilterRunner tissue) on ch2bet
  at 1 mm (181 x 217 x 181) with 11^3 blocks, against numpy with box sums from
  scipy's uniform filter (testing/label_probability.py, every label a
  candidate); one thread and every core;
- block matching (qelModifySegmentationUsingNonDiffeomorphicMatching's filter,
  qelLabelFusionFilterRunner match) of one template on ch2bet at 2 mm with the
  default half sizes, against numpy with one box-filtered correlation per
  offset (testing/block_matching.py); one thread and every core;
- five mean-field sweeps of qelMeanFieldMRF (it runs on one thread) at 1 mm
  with four classes, against five numpy sweeps (box sums of the
  neighbourhood, one exponential per class).

After a warm-up round the runs take turns (ours, numpy, ours, ...); printed:
medians, the median of the pair ratios and the peak memory of both. Goals:
each at most 1.0 x numpy's time.

Usage: bench/tissue_refinement.py [build directory, default build] [pairs, default 5]
                                  [--single]   (one-thread figures only)"""

import os
import sys
import tempfile

from qelbench import ROOT, load_line, whole_runs_in_turn

sys.path.insert(0, os.path.join(ROOT, "testing"))
import tissue_templates  # noqa: E402

import numpy as np  # noqa: E402


def save(path, data, spacing):
    import nibabel as nib

    nib.save(nib.Nifti1Image(np.ascontiguousarray(data), np.diag([spacing] * 3 + [1.0])), path)
    return path


def load(path):
    import nibabel as nib

    return np.asarray(nib.load(path).dataobj)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    single = "--single" in sys.argv
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build"))
    pairs = int(args[1]) if len(args) > 1 else 5
    runner = os.path.join(build, "bin", "qelLabelFusionFilterRunner")
    mrf = os.path.join(build, "bin", "qelMeanFieldMRF")
    peers = [sys.executable, os.path.join(ROOT, "bench", "numpy_peers.py")]
    threads = (1,) if single else (1, os.cpu_count())
    print(load_line())
    with tempfile.TemporaryDirectory(prefix="tissue_refinement_bench") as data:
        # --- tissue label probabilities, 1 mm ---
        from gmm_templates import brain

        rng = np.random.RandomState(1)
        image = brain()
        labels = tissue_templates.tissue_labels(image)
        inputs = [save(os.path.join(data, "target1.nii"), image + rng.normal(0.0, 1.0, image.shape), 1.0),
                  save(os.path.join(data, "seg1.nii"), labels, 1.0),
                  save(os.path.join(data, "image1.nii"), 0.9 * image + 5.0 + rng.normal(0.0, 1.5, image.shape), 1.0)]
        print("tissue label probabilities of one template, 181 x 217 x 181, 11^3 blocks, 4 labels")
        for p in threads:
            print("%d thread(s):" % p)
            whole_runs_in_turn(
                [("qelLabelFusionFilterRunner tissue", [runner, "tissue", os.path.join(data, "ours.nrrd")] + inputs +
                  ["block=5,5,5", "threads=%d" % p], None),
                 ("numpy + scipy", peers + ["tissue", os.path.join(data, "numpy.nrrd")] + inputs + ["5,5,5"],
                  dict(os.environ, OPENBLAS_NUM_THREADS=str(p)))], pairs=pairs)

        # --- block matching, 2 mm ---
        tissue_templates.write(data)
        inputs = [save(os.path.join(data, n + ".nii"), load(os.path.join(data, n + ".nii.gz")), 2.0)
                  for n in ("target", "seg0", "image0")]
        print("block matching of one template, 90 x 108 x 90, blocks and search windows of 5^3")
        for p in threads:
            print("%d thread(s):" % p)
            whole_runs_in_turn(
                [("qelLabelFusionFilterRunner match", [runner, "match", os.path.join(data, "relabelled.nrrd")] +
                  inputs + ["threads=%d" % p], None),
                 ("numpy + scipy", peers + ["match", os.path.join(data, "numpy_relabelled.nrrd")] + inputs,
                  dict(os.environ, OPENBLAS_NUM_THREADS=str(p)))], pairs=pairs)

        # --- five mean-field sweeps, 1 mm, 4 classes ---
        truth = labels.astype(int)
        P = np.eye(4)[truth] + rng.uniform(0.0, 2.3, truth.shape + (4,))
        P /= P.sum(axis=-1, keepdims=True)
        import nibabel as nib

        path = os.path.join(data, "probabilities.nii")
        nib.save(nib.Nifti1Image(P, np.eye(4)), path)
        print("five mean-field sweeps, 181 x 217 x 181 x 4 classes (the program runs on one thread)")
        whole_runs_in_turn(
            [("qelMeanFieldMRF", [mrf, path, "m", "t", "1", "4", os.path.join(data, "ours_mrf.nrrd")], None),
             ("numpy + scipy", peers + ["mrf", path, "5", os.path.join(data, "numpy_mrf.nrrd")],
              dict(os.environ, OPENBLAS_NUM_THREADS="1"))], pairs=pairs)
    print(load_line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
