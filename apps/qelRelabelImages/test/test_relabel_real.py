"""Relabelling of a real atlas pair (mricron-data's AAL and Brodmann atlases
on one 3 mm grid) against numpy: a repeated input label, labels absent from
the atlas, with and without a no-match value, and all 116 AAL labels."""

import os
import sys

import nibabel as nib
import numpy as np

import qeltest


def expected(first, second, inputs, outputs, nomatch=None):
    out = second.copy() if nomatch is None else np.full_like(second, nomatch)
    for i, o in zip(inputs, outputs):  # in list order: the last match wins
        out[first.astype(np.float64) == i] = o
    return out


def main():
    qeltest.workdir()
    aal_file = qeltest.test_data(os.path.join("templates", "aal.nii"))
    brodmann_file = qeltest.test_data(os.path.join("templates", "brodmann.nii"))
    aal = np.asarray(nib.load(aal_file).dataobj)
    brodmann = np.asarray(nib.load(brodmann_file).dataobj)

    # 1 appears twice (the second wins); 200 is no AAL label.
    inputs = [1, 2, 3, 1, 50, 116, 200]
    outputs = [201, 202, 203, 204, 205, 206, 207]
    args = ["qelRelabelImages", aal_file, brodmann_file, " ".join(map(str, inputs)),
            " ".join(map(str, outputs))]
    for nomatch in (None, 0):
        out = "relabelled%s.nii.gz" % ("" if nomatch is None else "_nomatch")
        qeltest.run(args + [out] + ([] if nomatch is None else [str(nomatch)]))
        got = np.asarray(nib.load(out).dataobj)
        want = expected(aal, brodmann, inputs, outputs, nomatch)
        assert got.dtype == np.uint8, got.dtype
        assert np.array_equal(got, want), "%d voxels differ" % (got != want).sum()
        assert (got == 204).sum() == (aal == 1).sum() > 0 and not (got == 201).any()

    # All 116 labels reversed, as the benchmark runs it.
    labels = np.arange(1, 117)
    qeltest.run(["qelRelabelImages", aal_file, aal_file, " ".join(map(str, labels)),
                 " ".join(map(str, labels[::-1])), "reversed.nrrd", "0"])
    got = qeltest.read_nrrd("reversed.nrrd")[0]
    assert np.array_equal(got, expected(aal, aal, labels, labels[::-1], 0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
