"""qelTrainingDataResampleImages on features of a real brain (mricron-data's
ch2bet on a 2 mm grid: intensity, smoothed intensity less 60.3, gradient
magnitude) at brain voxels labelled by intensity class. Every output value must be numpy's
truncation toward zero of the voxel value at (x = col, y = row,
z = sliceindex), whether the images come as a list of NRRD files, as one NRRD
vector image or as one 4-D NIfTI written by nibabel."""

import sys

import nibabel as nib
import numpy as np

import mapfiles
import qeltest


def expected_text(labels, index, features):
    lines = []
    for label, (x, y, z) in zip(labels, index):
        values = [np.trunc(f[x, y, z]) for f in features]
        # Whole numbers of fewer than seven digits print as integers; no "-0".
        lines.append("%d\n%s:row-%d-col-%d-sliceindex-%d\n"
                     % (label, " ".join("%d" % v for v in values), y, x, z))
    return "".join(lines)


def main():
    qeltest.workdir()
    rng = np.random.default_rng(26)
    features, mask = mapfiles.ch2bet_features(step=2)
    # Negative values with fractions, so that truncation toward zero shows
    # (and -0.4 must become 0, not -0).
    features[1] = features[1] - np.float32(60.3)
    index, labels = mapfiles.brain_samples(mask, features[0], 3000, rng)
    # Input values of any number are replaced; header lines are not kept.
    mapfiles.write_map("in.map", labels, rng.normal(size=(len(labels), 2)), index,
                       header=["# brain samples", ""])

    names = []
    for k, f in enumerate(features):
        names.append("feature%d.nrrd" % k)
        qeltest.write_nrrd(names[-1], f)
    qeltest.write_nrrd("features.nrrd", np.stack(features, axis=-1), kind="vector")
    nib.save(nib.Nifti1Image(np.stack(features, axis=-1), np.eye(4)), "features.nii")

    expected = expected_text(labels, index, features)
    assert "-0:" not in expected and "-0 " not in expected
    for images, first_lines in ((names, "reading input images\n" + "".join(n + "\n" for n in names)),
                                (["features.nrrd"], "Operating on a 4D image with 3 components\n"),
                                (["features.nii"], "Operating on a 4D image with 3 components\n")):
        p = qeltest.run(["qelTrainingDataResampleImages", "in.map", "out.map"] + images)
        assert p.stdout == first_lines + "reading input map from in.map\nwriting output to out.map\n", p.stdout
        assert p.stderr == "making 3D map file\n", p.stderr
        with open("out.map") as f:
            got = f.read()
        if got != expected:
            for g, e in zip(got.splitlines(), expected.splitlines()):
                assert g == e, "%s: got %r, expected %r" % (images, g, e)
            raise AssertionError("%s: output of %d bytes, expected %d" % (images, len(got), len(expected)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
