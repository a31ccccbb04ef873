"""qelProbabilisticSTAPLE on five raters of known quality drawn from ch2bet
(testing/label_raters.py), against ITK's STAPLE filters
(qelLabelFusionOracles) and cmtk's imagemath.

  test_staple_raters.py <case> [fixture directory]

Cases: itk_binary, itk_cmtk_multilabel, defaults, numeric_modes, threads,
log_shift (no fixture)."""

import os
import subprocess
import sys

import numpy as np

import qeltest

PROGRAM = "qelProbabilisticSTAPLE"


def label_map(path):
    import nibabel as nib

    return np.asarray(nib.load(path).dataobj)


def lines(path):
    with open(path) as f:
        return [line for line in f.read().splitlines() if line]


def run_staple(data, *options, prefix="out"):
    """Runs the program on the fixture's list; returns (posterior,
    parameters, labels) as arrays (parameters indexed [rater, k, c])."""
    posterior, parameters, labels = prefix + "_posterior.nrrd", prefix + "_parameters.nrrd", prefix + "_labels.nrrd"
    qeltest.run([PROGRAM, "-l", os.path.join(data, "list.txt"), "-o", posterior, "-s", parameters,
                 "-O", labels] + list(options))
    return (qeltest.read_nrrd(posterior)[0], qeltest.read_nrrd(parameters)[0], qeltest.read_nrrd(labels)[0])


def global_prior_options(data):
    """The settings under which the filter is the classic STAPLE: every voxel
    computed, the global prior alone (-c 1), maximum likelihood, run until an
    iteration changes nothing."""
    return ["-m", os.path.join(data, "ones.nrrd"), "-c", "1", "-t", "0", "-i", "100000"]


def itk_binary(data):
    posterior, parameters, _ = run_staple(data, *global_prior_options(data))
    p = qeltest.run(["qelLabelFusionOracles", "staple", "itk.nrrd"] + lines(os.path.join(data, "labels.txt")))
    reference = qeltest.read_nrrd("itk.nrrd")[0]
    values = {}
    for line in p.stdout.splitlines():
        words = line.split()
        if words[0] in ("sensitivity", "specificity"):
            values[words[0], int(words[1])] = float(words[2])
    # ITK's filter stops once no sensitivity or specificity moves by
    # more than 1e-5 in an iteration (its fixed criterion); this filter runs
    # to the fixed point. ITK's remaining distance to it stays below
    # 1e-6 on these raters.
    qeltest.assert_close(posterior[..., 1], reference, atol=1e-6, what="class-1 posterior")
    for r in range(5):
        qeltest.assert_close(parameters[r, 1, 1], values["sensitivity", r], atol=1e-6, what="sensitivity %d" % r)
        qeltest.assert_close(parameters[r, 0, 0], values["specificity", r], atol=1e-6, what="specificity %d" % r)


def itk_cmtk_multilabel(data):
    _, _, labels = run_staple(data, *global_prior_options(data))
    maps = lines(os.path.join(data, "labels.txt"))
    qeltest.run(["qelLabelFusionOracles", "multilabel", "itk.nrrd"] + maps)
    qeltest.run(["cmtk", "imagemath", "--in"] + maps + ["--mstaple", "50", "--out", "cmtk.nii.gz"])
    for name, reference in (("itk", qeltest.read_nrrd("itk.nrrd")[0]), ("cmtk", label_map("cmtk.nii.gz"))):
        differing = int(np.count_nonzero(labels != reference))
        if differing:
            raise AssertionError("%d labels differ from %s's" % (differing, name))


def defaults(data):
    _, parameters, labels = run_staple(data)
    maps = lines(os.path.join(data, "labels.txt"))
    qeltest.run(["cmtk", "imagemath", "--in"] + maps + ["--mstaple", "50", "--out", "cmtk.nii.gz"])
    qeltest.run(["cmtk", "imagemath", "--in"] + maps + ["--vote", "--out", "vote.nii.gz"])
    truth = label_map(os.path.join(data, "truth.nii.gz"))
    agreement = np.mean(labels == label_map("cmtk.nii.gz"))
    accuracy = np.mean(labels == truth)
    raters = [np.mean(label_map(m) == truth) for m in maps]
    vote = np.mean(label_map("vote.nii.gz") == truth)
    print("agreement with cmtk %.4f, accuracy %.4f, best rater %.4f, vote %.4f" % (agreement, accuracy,
                                                                                   max(raters), vote))
    # The spatial prior (the raters' mean) and the default mask make this
    # differ from the global-prior STAPLE at a few boundary voxels.
    assert agreement >= 0.995, agreement
    assert accuracy > max(raters), (accuracy, raters)
    assert accuracy > vote, (accuracy, vote)
    # The estimated parameters rank the raters as their true accuracies do.
    estimated = [np.trace(parameters[r]) for r in range(len(maps))]
    assert np.argsort(estimated).tolist() == np.argsort(raters).tolist(), (estimated, raters)


def numeric_modes(data):
    results = [run_staple(data, "-t", "0", "-i", "20", "-u", mode, prefix="mode" + mode) for mode in "012"]
    for mode, (posterior, parameters, _) in zip("12", results[1:]):
        # Products, logarithms and exponent arithmetic round differently; 20
        # iterations carry the differences no further than 1e-12.
        qeltest.assert_close(posterior, results[0][0], atol=1e-12, what="posterior of mode " + mode)
        qeltest.assert_close(parameters, results[0][1], atol=1e-12, what="parameters of mode " + mode)


def threads(data):
    # The full MAP with the prior updated does not meet the stopping
    # criterion on these raters: each iteration runs the same code on the
    # same split of the voxels among the threads, so 20 iterations show a
    # result that depends on the thread count as the default 100 would,
    # compared bit for bit.
    one = run_staple(data, "-p", "1", "-F", "-U", "-i", "20", prefix="one")
    for count in ("3", str(max(os.cpu_count() or 8, 8))):
        many = run_staple(data, "-p", count, "-F", "-U", "-i", "20", prefix="many" + count)
        for what, a, b in zip(("posterior", "parameters", "labels"), one, many):
            if a.tobytes() != b.tobytes():
                raise AssertionError("%s on %s threads differ from one thread" % (what, count))


def log_shift():
    """Mode 1 shifts a voxel's log-weights by their largest, so that its most
    probable class weighs 1 however small the raters' products are: 20 raters
    scaled by 1e-300, whose products reach 1e-6000 (beyond even the extended
    range, where exp(1 + log-weight) is 0), give the posterior and parameters
    of the same raters unscaled. The scale cancels: the performance columns
    and each voxel's weights are normalised, and with the global prior alone
    (-c 1) the prior is the raters' normalised mean."""
    rng = np.random.RandomState(41)
    raters = rng.uniform(0.05, 1.0, (20, 4, 3, 2, 3))
    for name, scale in (("plain", 1.0), ("scaled", 1e-300)):
        with open(name + ".txt", "w") as f:
            for r, rater in enumerate(raters):
                qeltest.write_nrrd("%s%d.nrrd" % (name, r), rater * scale, kind="vector")
                f.write("%s%d.nrrd\n" % (name, r))
    results = []
    for name in ("plain", "scaled"):
        p = qeltest.run([PROGRAM, "-l", name + ".txt", "-u", "1", "-c", "1", "-i", "10", "-o", name + "_post.nrrd",
                         "-s", name + "_parameters.nrrd"])
        assert "underflow" not in p.stdout, p.stdout[-2000:]
        results.append([qeltest.read_nrrd(name + suffix)[0] for suffix in ("_post.nrrd", "_parameters.nrrd")])
    plain, scaled = results
    qeltest.assert_close(plain[0].sum(axis=-1), np.ones((4, 3, 2)), atol=1e-12, what="plain posterior sums")
    # Logarithms of numbers near 1e-300 against numbers near 1: rounding of
    # about 1e-16 relative in each of 20 terms, carried through 10 iterations.
    qeltest.assert_close(scaled[0], plain[0], atol=1e-12, what="posterior of the scaled raters")
    qeltest.assert_close(scaled[1], plain[1], atol=1e-12, what="parameters of the scaled raters")


def main():
    case = sys.argv[1]
    qeltest.workdir()
    if len(sys.argv) > 2:
        globals()[case](os.path.abspath(sys.argv[2]))
    else:
        globals()[case]()
    return 0


if __name__ == "__main__":
    sys.exit(main())
