"""qelProbabilisticGMMSTAPLE on misregistered templates of a real brain
(testing/gmm_templates.py) against cmtk's majority vote and multi-label
STAPLE, and on small hand-made templates (small_templates.py).

  test_gmm_staple.py <case> [fixture directory]

Cases: accuracy <dir>, threads <dir>, agreement_beyond_box,
label_above_first, one_template."""

import os
import subprocess
import sys

import numpy as np

import qeltest

PROGRAM = "qelProbabilisticGMMSTAPLE"
HERE = os.path.dirname(os.path.abspath(__file__))


def load(path):
    import nibabel as nib

    return np.asarray(nib.load(path).dataobj)


def run(data, out, *options):
    qeltest.run([PROGRAM, "-T", os.path.join(data, "target.nii.gz"), "-S", os.path.join(data, "seglist.txt"),
                 "-I", os.path.join(data, "imlist.txt"), "-O", out] + list(options))
    return load(out)


def accuracy(data):
    labels = run(data, "fused.nii.gz", "-p", "4")
    with open(os.path.join(data, "seglist.txt")) as f:
        maps = f.read().split()
    qeltest.run(["cmtk", "imagemath", "--in"] + maps + ["--vote", "--out", "vote.nii.gz"])
    qeltest.run(["cmtk", "imagemath", "--in"] + maps + ["--mstaple", "50", "--out", "mstaple.nii.gz"])
    truth = load(os.path.join(data, "truth.nii.gz"))
    fused = np.mean(labels == truth)
    vote = np.mean(load("vote.nii.gz") == truth)
    mstaple = np.mean(load("mstaple.nii.gz") == truth)
    templates = [np.mean(load(m) == truth) for m in maps]
    print("accuracy: fused %.4f, majority vote %.4f, multi-label STAPLE %.4f, templates %s"
          % (fused, vote, mstaple, " ".join("%.4f" % t for t in templates)))
    assert fused > vote, (fused, vote)
    assert fused > mstaple, (fused, mstaple)


def threads(data):
    one = run(data, "one.nii.gz", "-p", "1", "-x", "3", "-y", "3", "-z", "2")
    for p in ("3", "8"):
        many = run(data, "many.nii.gz", "-p", p, "-x", "3", "-y", "3", "-z", "2")
        differing = int(np.count_nonzero(many != one))
        assert differing == 0, "%d labels differ between 1 and %s threads" % (differing, p)


def small(*options):
    """Runs the program on small_templates.py's templates; returns (labels,
    truth, template label maps)."""
    qeltest.run([sys.executable, os.path.join(HERE, "small_templates.py")] + list(options))
    qeltest.run([PROGRAM, "-T", "target.nrrd", "-S", "seglist.txt", "-I", "imlist.txt", "-O", "out.nrrd",
                 "-x", "2", "-y", "2", "-z", "2"])
    maps = []
    with open("seglist.txt") as f:
        maps = [qeltest.read_nrrd(name)[0] for name in f.read().split()]
    truth = (np.arange(12) // 3)[:, None, None] * np.ones((12, 12, 8), np.int64)
    return qeltest.read_nrrd("out.nrrd")[0], truth, maps


def agreement_beyond_box():
    # The templates differ in one corner only: everywhere else, labels 0 to 3
    # alike, the output is their label.
    labels, truth, maps = small()
    agree = np.all([m == maps[0] for m in maps], axis=0)
    assert agree.sum() == agree.size - 18 and not agree[:3, :3, :2].any()
    assert np.array_equal(labels[agree], truth[agree]), np.count_nonzero(labels[agree] != truth[agree])


def label_above_first():
    # Template 0's highest label is 2; the two others carry 3 where the truth
    # does, and the intensities there fit label 3 in those templates.
    labels, truth, maps = small("--first-without-top")
    assert maps[0].max() == 2
    top = truth == 3
    assert np.array_equal(labels[top], truth[top]), np.unique(labels[top], return_counts=True)


def one_template():
    # One template: no voxel is estimated (nothing disagrees) and the output
    # is the template's own labels.
    labels, truth, maps = small("--templates", "1")
    assert np.array_equal(labels, maps[0])


def main():
    case = sys.argv[1]
    data = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    qeltest.workdir()
    cases = {"accuracy": accuracy, "threads": threads, "agreement_beyond_box": agreement_beyond_box,
             "label_above_first": label_above_first, "one_template": one_template}
    cases[case](*([data] if data else []))
    return 0


if __name__ == "__main__":
    sys.exit(main())
