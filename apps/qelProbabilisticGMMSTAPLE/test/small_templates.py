"""Writes a small set of templates for the mixture-model STAPLE program tests,
in the current directory.

  small_templates.py [--templates N] [--first-without-top] [--shape X,Y,Z]

Truth on a 12 x 12 x 8 grid: label x // 3 (0 .. 3); target intensity 20 per
label plus noise. Template k's label map is the truth except in the corner
x, y < 3, z < 2, where templates k > 0 carry label 1 in place of 0; its image
is the target's intensities with its own noise. --first-without-top gives
template 0 label 2 where the truth has 3 (its highest label is then 2).

Writes target.nrrd, seg<k>.nrrd, im<k>.nrrd, seglist.txt, imlist.txt."""

import argparse
import sys

import numpy as np

import qeltest

SEED = 1234


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--templates", type=int, default=3)
    p.add_argument("--first-without-top", action="store_true")
    p.add_argument("--shape", default="12,12,8")
    a = p.parse_args()
    shape = tuple(int(s) for s in a.shape.split(","))
    rng = np.random.RandomState(SEED)
    truth = (np.arange(shape[0]) // 3)[:, None, None] * np.ones(shape, np.int64)
    qeltest.write_nrrd("target.nrrd", 20.0 * truth + rng.normal(0.0, 1.0, shape))
    for k in range(a.templates):
        labels = truth.copy()
        if k > 0:
            labels[:3, :3, :2] = 1
        elif a.first_without_top:
            labels[labels == 3] = 2
        qeltest.write_nrrd("seg%d.nrrd" % k, labels.astype(np.uint16))
        qeltest.write_nrrd("im%d.nrrd" % k, 20.0 * truth + rng.normal(0.0, 1.0, shape))
    for name, prefix in (("seglist.txt", "seg"), ("imlist.txt", "im")):
        with open(name, "w") as f:
            f.write("".join("%s%d.nrrd\n" % (prefix, k) for k in range(a.templates)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
