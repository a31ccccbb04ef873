"""qelMOPS end to end on a subject derived from the real brain template ch2bet
(make_ch2_fixture.py: 2 mm, T1 and a FLAIR-like contrast, eight white-matter
lesions, five moved population scans with tissue fractions as labels).

Checks: the lesions are found (Dice, every lesion hit); the tissue
classification beats both the population labels' argmax and a 3-means of
the T1; the labels and the lesion segmentation agree with the independent
numpy reading (mops_reference.py); one and four threads give identical
files."""

import os
import subprocess
import sys

import numpy as np

import qeltest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mops_reference  # noqa: E402

SUFFIXES = ["-LesionProbability.nrrd", "-LesionSegmentation.nrrd", "-TissueProbability.nrrd",
            "-TissueSegmentation.nrrd"]


def three_means(values):
    c = np.percentile(values, [10, 50, 90])
    for _ in range(100):
        labels = np.argmin(np.abs(values[:, None] - c[None, :]), axis=1)
        c = np.array([values[labels == k].mean() for k in range(3)])
    return labels


def main():
    d = qeltest.workdir()
    subprocess.run([sys.executable, os.path.join(HERE, "make_ch2_fixture.py"), d], check=True)
    base = ["qelMOPS", "-i", "t1.nrrd", "-i", "flair.nrrd", "-M", "mask.nrrd", "-P", "scans.txt", "-L",
            "labels.txt", "-t", "1e-4", "-R", "1", "-I", "10"]
    qeltest.run(base + ["-o", "one", "-p", "1"])
    qeltest.run(base + ["-o", "four", "-p", "4"])
    for suffix in SUFFIXES:
        with open("one" + suffix, "rb") as a, open("four" + suffix, "rb") as b:
            assert a.read() == b.read(), suffix + " differs between 1 and 4 threads"

    read = lambda f: qeltest.read_nrrd(f)[0]  # noqa: E731
    mask = read("mask.nrrd") > 0
    truth_lesion = read("truth_lesion.nrrd") > 0
    lesion_ids = read("lesion_ids.nrrd")
    truth_tissue = read("truth_tissue.nrrd")
    lesion = read("one-LesionSegmentation.nrrd") > 0.5
    classes = read("one-TissueSegmentation.nrrd")

    dice = 2.0 * (lesion & truth_lesion).sum() / (lesion.sum() + truth_lesion.sum())
    found = [i for i in range(1, lesion_ids.max() + 1) if (lesion & (lesion_ids == i)).any()]
    outside = mask & ~truth_lesion
    agreement = (classes[outside] == truth_tissue[outside]).mean()
    labels = [read("label_%d.nrrd" % j).astype(float) for j in range(5)]
    population = np.argmax(sum(labels), axis=-1) + 1
    agreement_population = (population[outside] == truth_tissue[outside]).mean()
    kmeans = np.zeros(mask.shape)
    kmeans[mask] = three_means(read("t1.nrrd")[mask]) + 1
    agreement_kmeans = (kmeans[outside] == truth_tissue[outside]).mean()
    print("lesion Dice %.3f, %d of %d lesions found; tissue agreement %.3f (population labels %.3f, "
          "3-means %.3f)" % (dice, len(found), lesion_ids.max(), agreement, agreement_population,
                              agreement_kmeans))
    assert dice >= 0.7, dice
    assert len(found) == lesion_ids.max(), found
    # The independent reading reaches the same figure on this fixture (its
    # labels are the program's); 0.88 leaves room for another fixture seed.
    assert agreement >= 0.88, agreement
    assert agreement > agreement_population and agreement > agreement_kmeans

    subject = np.stack([read("t1.nrrd"), read("flair.nrrd")], axis=-1)
    scans = [read("scan_%d.nrrd" % j) for j in range(5)]
    ref = mops_reference.segment(subject, scans, [l.astype(np.uint8) for l in labels], read("mask.nrrd"),
                                 feature_radius=1, iterations=10)
    # A voxel whose class products sit at the edge of underflow may fall
    # either way with the order of the sums: allow one in ten thousand.
    label_differences = (classes != ref["labels"]).sum()
    lesion_differences = (lesion != (ref["lesion"] > 0.5)).sum()
    print("differences from the numpy reading: %d labels, %d lesion voxels (of %d)"
          % (label_differences, lesion_differences, lesion.sum()))
    assert label_differences <= 1e-4 * mask.sum(), label_differences
    assert lesion_differences <= 0.01 * lesion.sum() + 1, lesion_differences
    return 0


if __name__ == "__main__":
    sys.exit(main())
