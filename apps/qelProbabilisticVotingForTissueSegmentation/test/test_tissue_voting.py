"""qelProbabilisticVotingForTissueSegmentation on templates of a real brain
(testing/tissue_templates.py): accuracy against cmtk's majority vote, the
tissue label probabilities and the vote against numpy, and thread counts.

  test_tissue_voting.py <case> <fixture directory>

Cases: accuracy, oracle, threads."""

import os
import sys

import numpy as np

import label_probability
import qeltest

PROGRAM = "qelProbabilisticVotingForTissueSegmentation"
RUNNER = "qelLabelFusionFilterRunner"
TEMPLATES = 4


def load(path):
    import nibabel as nib

    return np.asarray(nib.load(path).dataobj)


def names(data, kind):
    return [os.path.join(data, "%s%d.nii.gz" % (kind, i)) for i in range(TEMPLATES)]


def run(data, out, *options):
    qeltest.run([PROGRAM, "-T", os.path.join(data, "target.nii.gz"), "-S", os.path.join(data, "seglist.txt"),
                 "-I", os.path.join(data, "imlist.txt"), "-O", out] + list(options))
    return load(out)


def majority_lower(maps, labels):
    """The most frequent label at each voxel, ties to the lower label."""
    counts = np.stack([(maps == l).sum(axis=0) for l in range(labels)], axis=-1)
    return np.argmax(counts, axis=-1)


def accuracy(data):
    truth = load(os.path.join(data, "truth.nii.gz"))
    brain = truth > 0
    voted = run(data, "voted.nii.gz", "-p", "4")
    assert voted.dtype == np.float64, voted.dtype
    maps = names(data, "seg")
    qeltest.run(["cmtk", "imagemath", "--in"] + maps + ["--vote", "--out", "vote.nii.gz"])
    segs = np.stack([load(m) for m in maps])
    score = lambda labels: float(np.mean(labels[brain] == truth[brain]))
    ours, cmtk, majority = score(voted), score(load("vote.nii.gz")), score(majority_lower(segs, 4))
    print("accuracy in the brain: voting %.4f, cmtk vote %.4f, majority (ties to the lower label) %.4f, "
          "templates %s" % (ours, cmtk, majority, " ".join("%.4f" % score(s) for s in segs)))
    assert ours >= 0.88, ours
    assert ours > cmtk + 0.05 and ours > majority + 0.03, (ours, cmtk, majority)


def ill_conditioned(labels, intensity, block=(5, 5, 5)):
    """True where a label of two voxels or more in the block has a sum of
    squared deviations below 1 (one voxel gives a variance of 0, at the floor
    in both readings)."""
    box = label_probability.box_sum_exact
    steep = np.zeros(labels.shape, bool)
    for l in range(int(labels.max()) + 1):
        inside = labels == l
        n = box(inside, block)
        s = box(np.where(inside, intensity, 0.0), block)
        q = box(np.where(inside, intensity * intensity, 0.0), block)
        with np.errstate(divide="ignore", invalid="ignore"):
            steep |= (n > 1.5) & ((q - s * s / np.maximum(n, 1)) < 1.0)
    return steep


def oracle(data):
    target = load(os.path.join(data, "target.nii.gz"))
    total = 0.0
    for i, (seg, image) in enumerate(zip(names(data, "seg"), names(data, "image"))):
        # The program's default blocks; the search settings must not matter.
        qeltest.run([RUNNER, "tissue", "pdf.nrrd", os.path.join(data, "target.nii.gz"), seg, image, "block=5,5,5",
                     "search=%d,1,2" % (i + 1), "threshold=%g" % (4.0 - i)])
        got = qeltest.read_nrrd("pdf.nrrd")[0]
        expected = label_probability.label_probabilities(target, load(seg), load(image), block=(5, 5, 5),
                                                         search=(0, 0, 0))
        # Box sums over 1331 voxels taken in another order than the filter's,
        # intensities up to about 150: rounding reaches the probabilities at
        # about 1e-12; 1e-9 leaves room and still catches any change of the
        # rule. Except where a label's few voxels in the block have nearly
        # equal intensities (sum of squared deviations below 1): their variance
        # is then a small difference of large box sums of squares, whose
        # rounding (about 1e-8 at these intensities) shows at about 1e-7.
        steep = ill_conditioned(load(seg), load(image))
        assert steep.mean() < 0.02, steep.mean()  # about 1 % here
        qeltest.assert_close(got, expected, atol=1e-9, what="template %d" % i, mask=~steep)
        qeltest.assert_close(got, expected, atol=1e-5, what="template %d, where ill-conditioned" % i)
        total = total + expected
    # The vote: the largest summed probability, where no rounding can decide it.
    voted = run(data, "voted.nii.gz", "-p", "2")
    ordered = np.sort(total, axis=-1)
    decided = ordered[..., -1] - ordered[..., -2] > 1e-8
    assert decided.mean() > 0.99, decided.mean()
    expected = np.argmax(total, axis=-1)
    wrong = np.count_nonzero(voted[decided] != expected[decided])
    assert wrong == 0, "%d voxels voted otherwise than numpy" % wrong


def threads(data):
    one = run(data, "one.nii.gz", "-p", "1", "-x", "3", "-y", "3", "-z", "2")
    for p in ("3", "8"):
        many = run(data, "many.nii.gz", "-p", p, "-x", "3", "-y", "3", "-z", "2")
        differing = int(np.count_nonzero(many != one))
        assert differing == 0, "%d labels differ between 1 and %s threads" % (differing, p)


def main():
    case, data = sys.argv[1], os.path.abspath(sys.argv[2])
    qeltest.workdir()
    {"accuracy": accuracy, "oracle": oracle, "threads": threads}[case](data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
