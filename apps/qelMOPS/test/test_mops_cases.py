"""qelMOPS against an independent numpy reading (mops_reference.py) on small
synthetic subjects: 2-D and 3-D, float and double, 1 to 3 modalities, with
and without mask, trimming, modality and tissue constraints. Every case also
runs on one and on three threads, which must give identical files.

  test_mops_cases.py [defaults]

With "defaults", the help's command with its defaults alone, on the smallest
input."""

import os
import sys

import numpy as np

import qeltest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mops_fixture  # noqa: E402
import mops_reference  # noqa: E402

# name, dims, type, modalities, extra options, reference settings
CASES = [
    ("3d_float_2", 3, "float32", 2, ["-M", "mask.nrrd", "-R", "1"], dict(feature_radius=1)),
    ("2d_float_1", 2, "float32", 1, ["-M", "mask.nrrd", "-R", "1"], dict(feature_radius=1)),
    ("3d_double_3_trimmed", 3, "float64", 3, ["-M", "mask.nrrd", "-R", "1", "-k", "0.8"],
     dict(feature_radius=1, trimming=0.8)),
    ("2d_double_3_constrained", 2, "float64", 3,
     ["-M", "mask.nrrd", "-R", "1", "-m", "1", "-c", "2 3", "-l", "0.5"],
     dict(feature_radius=1, modality=0, tissue=(1, 2), lesion_threshold=np.float32(0.5))),
    ("3d_float_2_nomask", 3, "float32", 2, ["-R", "1", "-S", "1", "-b", "7", "-n", "iterative"],
     dict(feature_radius=1, label_radius=1, mask=None)),
]

# -m 1 takes the first modality for the lesion stage, not the last (the
# default): at a lesion threshold of 0.4 the candidates hold non-lesion
# voxels that the two modalities split differently, so the reference with the
# last modality gives other lesions (checked below).
FIRST_MODALITY_CASE = ("3d_float_2_first_modality", 3, "float32", 2,
                       ["-M", "mask.nrrd", "-R", "1", "-m", "1", "-l", "0.4"],
                       dict(feature_radius=1, modality=0, lesion_threshold=np.float32(0.4)))

SUFFIXES = ["-LesionProbability.nrrd", "-LesionSegmentation.nrrd", "-TissueProbability.nrrd",
            "-TissueSegmentation.nrrd"]


def run_case(name, dims, dtype, n, options, settings, other_than_last_modality=False):
    d = os.path.join(os.getcwd(), name)
    os.makedirs(os.path.join(d, "out"))
    mops_fixture.write(d, dims, np.dtype(dtype), n, 7, True)
    inputs = sum((["-i", "subject_%d.nrrd" % (i + 1)] for i in range(n)), [])
    base = ["qelMOPS"] + inputs + ["-P", "scans.txt", "-L", "labels.txt", "-t", "1e-4", "-I", "6"] + options
    one = qeltest.run(base + ["-o", "out/one", "-p", "1"], cwd=d)
    qeltest.run(base + ["-o", "out/three", "-p", "3"], cwd=d)
    assert ("\tTrimming Proportion: 80%\n" in one.stdout) == ("-k" in options), name
    for suffix in SUFFIXES:
        with open(os.path.join(d, "out", "one" + suffix), "rb") as f:
            a = f.read()
        with open(os.path.join(d, "out", "three" + suffix), "rb") as f:
            b = f.read()
        assert a == b, "%s: %s differs between 1 and 3 threads" % (name, suffix)

    read = lambda f: qeltest.read_nrrd(os.path.join(d, f))  # noqa: E731
    outputs = {}
    for suffix in SUFFIXES:
        data, header = read("out/one" + suffix)
        assert header["encoding"] == "gzip", (name, suffix, header["encoding"])
        assert header["type"] == {"float32": "float", "float64": "double"}[dtype], (name, suffix, header["type"])
        outputs[suffix] = data

    subject = np.stack([read("subject_%d.nrrd" % (i + 1))[0] for i in range(n)], axis=-1)
    scans = [read("scan_%d.nrrd" % j)[0] for j in range(4)]
    labels = [read("label_%d.nrrd" % j)[0] for j in range(4)]
    if len(scans[0].shape) == dims:  # one modality: the scans are scalar
        scans = [s[..., None] for s in scans]
    kw = dict(mask=read("mask.nrrd")[0], iterations=6, dtype=np.dtype(dtype).type)
    kw.update(settings)
    ref = mops_reference.segment(subject, scans, labels, **kw)

    classes = outputs["-TissueSegmentation.nrrd"]
    assert (classes == ref["labels"]).all(), "%s: %d labels differ" % (name, (classes != ref["labels"]).sum())
    # Posteriors are stored in T; float keeps 7 digits, double round-off of
    # a different summation order.
    tol = 2e-5 if dtype == "float32" else 1e-9
    gamma = outputs["-TissueProbability.nrrd"].reshape(ref["gamma"].shape)
    qeltest.assert_close(gamma, ref["gamma"], atol=tol, what=name + " posteriors")
    probability = outputs["-LesionProbability.nrrd"].reshape(ref["probability"].shape)
    # The lesion probability divides by the largest summed term |1 / ln g|,
    # which comes from a product g near 1, where the logarithm magnifies
    # round-off by 1 / (1 - g).
    qeltest.assert_close(probability, ref["probability"], atol=1e-4 if dtype == "float32" else 1e-5,
                         what=name + " lesion probability")
    lesion = outputs["-LesionSegmentation.nrrd"]
    assert (lesion == ref["lesion"]).all(), "%s: %d lesion labels differ" % (name, (lesion != ref["lesion"]).sum())
    if other_than_last_modality:
        last = mops_reference.segment(subject, scans, labels, **dict(kw, modality=None))
        assert (last["lesion"] != lesion).any(), "%s: the last modality gives the same lesions" % name
    print("%s: %d lesion voxels, %d passes" % (name, lesion.sum(), ref["passes"]))


def defaults():
    """The help's command with no option beyond the required ones and the two
    population lists, on the smallest input the program takes: one modality
    of a 2-D float subject, no mask. The four images equal the reference's
    run with the same defaults (100 iterations at most, radii 0, no trimming,
    lesion threshold 0.82, the last modality), the tissue posteriors sum to 1
    wherever the population holds tissue, and the lesion probabilities lie in
    [0, 1]."""
    d = os.getcwd()
    mops_fixture.write(d, 2, np.dtype("float32"), 1, 7, True)
    qeltest.run(["qelMOPS", "-i", "subject_1.nrrd", "-t", "0.0001", "-o", "out", "-P", "scans.txt", "-L", "labels.txt"])
    read = lambda f: qeltest.read_nrrd(os.path.join(d, f))[0]  # noqa: E731
    outputs = {suffix: read("out" + suffix) for suffix in SUFFIXES}
    scans = [read("scan_%d.nrrd" % j) for j in range(4)]
    scans = [s[..., None] if s.ndim == 2 else s for s in scans]
    labels = [read("label_%d.nrrd" % j) for j in range(4)]
    ref = mops_reference.segment(read("subject_1.nrrd")[..., None], scans, labels, dtype=np.float32)
    gamma = outputs["-TissueProbability.nrrd"].reshape(ref["gamma"].shape)
    # Where the population holds some tissue the posteriors sum to 1; stored
    # in float: 7 digits.
    tissue = ref["gamma"].sum(axis=-1) > 0
    assert tissue.mean() > 0.5, tissue.mean()
    qeltest.assert_close(gamma.sum(axis=-1)[tissue], np.ones(tissue.sum()), atol=1e-5, what="posterior sums")
    qeltest.assert_close(gamma, ref["gamma"], atol=2e-5, what="posteriors")
    assert (outputs["-TissueSegmentation.nrrd"] == ref["labels"]).all(), "tissue labels differ"
    probability = outputs["-LesionProbability.nrrd"].reshape(ref["probability"].shape)
    assert probability.min() >= 0.0 and probability.max() <= 1.0, (probability.min(), probability.max())
    # As in the cases above: float round-off magnified near a product of 1.
    qeltest.assert_close(probability, ref["probability"], atol=1e-4, what="lesion probability")
    lesion = outputs["-LesionSegmentation.nrrd"]
    assert (lesion == ref["lesion"]).all(), "%d lesion labels differ" % (lesion != ref["lesion"]).sum()
    print("defaults: %d lesion voxels, %d passes" % (lesion.sum(), ref["passes"]))


def main():
    qeltest.workdir()
    if sys.argv[1:] == ["defaults"]:
        defaults()
        return 0
    for case in CASES:
        run_case(*case)
    run_case(*FIRST_MODALITY_CASE, other_than_last_modality=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
