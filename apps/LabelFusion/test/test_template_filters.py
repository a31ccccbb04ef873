"""The disagreement mask filter and the template label-probability filter
(through qelLabelFusionFilterRunner) on misregistered templates of a real brain
(testing/gmm_templates.py), against numpy.

  test_template_filters.py <case> <fixture directory>

Cases: oracle, mask, threads."""

import os
import sys

import numpy as np

import label_probability
import qeltest

RUNNER = "qelLabelFusionFilterRunner"
TEMPLATES = 5


def load(path):
    import nibabel as nib

    return np.asarray(nib.load(path).dataobj)


def seg(data, i):
    return os.path.join(data, "seg%d.nii.gz" % i)


def image(data, i):
    return os.path.join(data, "image%d.nii.gz" % i)


def disagreement(data):
    """1 where any template's label differs from template 0's."""
    first = load(seg(data, 0))
    return np.any([load(seg(data, i)) != first for i in range(1, TEMPLATES)], axis=0).astype(np.uint8)


def run_pdf(out, target, labels, intensity, *settings):
    qeltest.run([RUNNER, "pdf", out, target, labels, intensity] + list(settings))
    return qeltest.read_nrrd(out)[0]


def save(path, data, spacing=(1.0, 1.0, 1.0)):
    """A NIfTI image on the fixture's grid (or with another voxel spacing)."""
    import nibabel as nib

    nib.save(nib.Nifti1Image(np.ascontiguousarray(data), np.diag(list(spacing) + [1.0])), path)
    return path


def oracle(data):
    mask = disagreement(data)
    inside = mask > 0
    assert 0.05 < inside.mean() < 0.95, inside.mean()
    target = load(os.path.join(data, "target.nii.gz"))
    cases = (
        # The filter's defaults, and the mixture-model program's.
        (0, (2, 2, 2), (2, 2, 2), 4.0, (1.0, 1.0, 1.0)),
        (3, (5, 5, 5), (1, 1, 1), 4.0, (1.0, 1.0, 1.0)),
        # Anisotropic voxels: distances are physical (dz = 1 at 2 mm counts
        # with threshold 4, dx = 2 at 1 mm too, dz = 2 does not).
        (2, (3, 2, 1), (2, 2, 2), 4.0, (1.0, 1.0, 2.0)),
    )
    for i, block, search, threshold, spacing in cases:
        names = [os.path.join(data, "target.nii.gz"), seg(data, i), image(data, i)]
        names = [save("in%d.nii.gz" % k, load(n), spacing) for k, n in enumerate(names)]
        got = run_pdf("pdf%d.nrrd" % i, *names, "mask=" + save("mask.nii.gz", mask, spacing),
                      "block=%d,%d,%d" % block, "search=%d,%d,%d" % search, "threshold=%g" % threshold)
        labels = load(seg(data, i))
        expected = label_probability.label_probabilities(target, labels, load(image(data, i)), mask=mask,
                                                         block=block, search=search, threshold=threshold,
                                                         spacing=spacing, box_sum=label_probability.box_sum_uniform)
        what = "template %d, block %s, search %s, spacing %s" % (i, block, search, spacing)
        # Box sums taken in another order than the filter's, over intensities
        # up to about 150: their rounding reaches the probabilities at about
        # 1e-12; 1e-9 leaves room and still catches any change of the rule.
        qeltest.assert_close(got, expected, atol=1e-9, what=what)
        # Outside the mask the template's own label, one-hot, exactly.
        one_hot = (labels[..., None] == np.arange(got.shape[-1])).astype(float)
        qeltest.assert_close(got[~inside], one_hot[~inside], what=what + " outside the mask")


def mask(data):
    maps = [seg(data, i) for i in range(TEMPLATES)]
    expected = disagreement(data)
    qeltest.run([RUNNER, "mask", "out.nrrd"] + maps)
    qeltest.assert_close(qeltest.read_nrrd("out.nrrd")[0], expected, what="disagreement mask")
    # A caller's mask of two voxels: only their bounding box is computed.
    caller = np.zeros(expected.shape, np.uint8)
    caller[10, 12, 5] = 1
    caller[30, 40, 15] = 1
    qeltest.run([RUNNER, "mask", "boxed.nrrd"] + maps + ["mask=" + save("caller.nii.gz", caller)])
    boxed = np.zeros_like(expected)
    boxed[10:31, 12:41, 5:16] = expected[10:31, 12:41, 5:16]
    assert expected.sum() > boxed.sum() > 0
    qeltest.assert_close(qeltest.read_nrrd("boxed.nrrd")[0], boxed, what="disagreement mask in the box")


def threads(data):
    save("mask.nii.gz", disagreement(data))
    names = [os.path.join(data, "target.nii.gz"), seg(data, 1), image(data, 1)]
    one = run_pdf("one.nrrd", *names, "mask=mask.nii.gz", "block=5,5,5", "search=1,1,1", "threads=1")
    for t in (2, 5, 64):
        many = run_pdf("many.nrrd", *names, "mask=mask.nii.gz", "block=5,5,5", "search=1,1,1", "threads=%d" % t)
        qeltest.assert_close(many, one, what="%d threads against 1" % t)
        qeltest.run([RUNNER, "mask", "mask%d.nrrd" % t] + [seg(data, i) for i in range(TEMPLATES)] +
                    ["threads=%d" % t])
        qeltest.assert_close(qeltest.read_nrrd("mask%d.nrrd" % t)[0], disagreement(data), what="mask, %d threads" % t)


def main():
    case, data = sys.argv[1], os.path.abspath(sys.argv[2])
    qeltest.workdir()
    {"oracle": oracle, "mask": mask, "threads": threads}[case](data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
