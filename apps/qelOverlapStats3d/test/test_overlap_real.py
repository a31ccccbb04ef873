"""Overlap measures of two three-class segmentations of real templates
(mricron-data's ch2bet and ch2 on a 3 mm grid, each cut into three intensity
classes) against plastimatch's dice: its TP, FP, FN and TN give every count,
its DICE the Dice coefficient. Probing lists numpy's values in index order,
first axis fastest."""

import os
import re
import subprocess
import sys

import nibabel as nib
import numpy as np

import qeltest


def plastimatch_dice(reference, test):
    out = subprocess.run(["plastimatch", "dice", reference, test], capture_output=True, text=True,
                         check=True).stdout
    return {k: float(v) for k, v in re.findall(r"^(TP|TN|FN|FP|DICE):\s+(\S+)", out, re.MULTILINE)}


def main():
    qeltest.workdir()
    templates = qeltest.test_data("templates")
    affine = nib.load(os.path.join(templates, "ch2bet.nii")).affine
    ch2bet = np.asarray(nib.load(os.path.join(templates, "ch2bet.nii")).dataobj)
    ch2 = np.asarray(nib.load(os.path.join(templates, "ch2.nii")).dataobj)
    # Three classes by intensity: 1 dark, 2 middle, 3 bright; 0 outside.
    seg1 = np.digitize(ch2bet, [1, 60, 110]).astype(np.uint8)
    seg2 = np.digitize(ch2, [30, 75, 105]).astype(np.uint8)
    nib.save(nib.Nifti1Image(seg1, affine), "seg1.nii")
    nib.save(nib.Nifti1Image(seg2, affine), "seg2.nii")

    for k in (1, 2, 3):
        p = qeltest.run(["qelOverlapStats3d", "seg1.nii", "seg2.nii", str(k)])
        fields = p.stdout.split()
        got = dict(zip(fields[0::2], fields[1::2]))
        nib.save(nib.Nifti1Image((seg1 == k).astype(np.uint8), affine), "ref.nii")
        nib.save(nib.Nifti1Image((seg2 == k).astype(np.uint8), affine), "test.nii")
        peer = plastimatch_dice("ref.nii", "test.nii")
        tp, tn, fn, fp = (int(peer[key]) for key in ("TP", "TN", "FN", "FP"))
        assert tp > 0 and fn + fp > 0, peer
        want = {"intersection": tp, "union": tp + fn + fp, "im1foreground": tp + fn, "im1background": tn + fp,
                "im2foreground": tp + fp, "im2background": tn + fn}
        for key, value in want.items():
            assert int(got[key]) == value, (k, key, got[key], value)
        # Six significant digits printed.
        qeltest.assert_close(float(got["dice"]), peer["DICE"], rtol=1e-5, what="dice of class %d" % k)
        qeltest.assert_close(float(got["jaccard"]), tp / (tp + fn + fp), rtol=1e-5, what="jaccard")

    # Probing: the template's values in the voxels of one atlas label.
    aal = os.path.join(templates, "aal.nii")
    labels = np.asarray(nib.load(aal).dataobj)
    values = np.asarray(nib.load(os.path.join(templates, "ch2bet_f.nii")).dataobj)
    p = qeltest.run(["qelProbeVoxelsLabelled", os.path.join(templates, "ch2bet_f.nii"), aal, "37"])
    lines = p.stdout.splitlines()
    assert lines[0] == "Voxel values for label : 37.000000000000000", lines[0]
    order = "F"  # the first axis fastest
    want = values.ravel(order=order)[labels.ravel(order=order) == 37]
    assert len(want) > 10 and lines[1:] == ["%.15f" % float(v) for v in want], "probed values differ"
    return 0


if __name__ == "__main__":
    sys.exit(main())
