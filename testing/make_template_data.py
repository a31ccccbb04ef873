"""Derives the image utilities' shared real data once per build tree.

From mricron-data's 1 mm MNI templates and atlases (181x217x181 voxels, one
grid) it keeps every third voxel along each axis, giving one 3 mm grid of
61x73x61 voxels (the affine scaled to match), written as NIfTI:

  ch2bet.nii      skull-stripped T1 template (uint8, 0 outside the brain)
  ch2.nii         the same template with the head (uint8)
  aal.nii         AAL atlas, labels 1..116 (uint8)
  brodmann.nii    Brodmann areas, labels 1..48 (uint8)
  ch2bet_f.nii    ch2bet * 0.37 + 0.1 as float32: fractional values
"""

import os
import sys

import nibabel as nib
import numpy as np

TEMPLATES = "/usr/share/mricron/templates"
NAMES = ("ch2bet", "ch2", "aal", "brodmann")


def subsample(name):
    img = nib.load(os.path.join(TEMPLATES, name + ".nii.gz"))
    data = np.asarray(img.dataobj)[::3, ::3, ::3]
    affine = img.affine.copy()
    affine[:3, :3] *= 3
    return data, affine


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name in NAMES:
        data, affine = subsample(name)
        nib.save(nib.Nifti1Image(data, affine), os.path.join(out, name + ".nii"))
        if name == "ch2bet":
            scaled = (data.astype(np.float32) * np.float32(0.37) + np.float32(0.1)).astype(np.float32)
            nib.save(nib.Nifti1Image(scaled, affine), os.path.join(out, "ch2bet_f.nii"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
