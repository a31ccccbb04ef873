"""Derives the tests' shared real data once per build tree.

From dipy's small real diffusion series (10x10x10 voxels, 65 volumes) it
writes FSL-style companions, fits a tensor image with mrtrix3's dwi2tensor and
stores it as a single-precision NRRD tensor image in the LPS world frame:

  dwi.nii, dwi.bvec, dwi.bval       the series, bvecs as 3 rows
  tensor_mrtrix.nii                 dwi2tensor's fit (scanner frame, RAS)
  tensor.nrrd                       the same tensors, xx xy xz yy yz zz, LPS
"""

import os
import shutil
import subprocess
import sys

import nibabel as nib
import numpy as np

import qeltest


def fit_tensor(out):
    src = qeltest.DIPY_DATA
    dwi = os.path.join(out, "dwi.nii")
    shutil.copyfile(os.path.join(src, "small_64D.nii"), dwi)
    bvecs = np.loadtxt(os.path.join(src, "small_64D.bvec"))
    bvecs = np.nan_to_num(bvecs).reshape(-1, 3)
    bvals = np.loadtxt(os.path.join(src, "small_64D.bval"))
    np.savetxt(os.path.join(out, "dwi.bvec"), bvecs.T, fmt="%.10f")
    np.savetxt(os.path.join(out, "dwi.bval"), bvals[None, :], fmt="%.6f")

    mrtrix = os.path.join(out, "tensor_mrtrix.nii")
    subprocess.run(["dwi2tensor", "-quiet", "-force", "-nthreads", "1",
                    "-fslgrad", os.path.join(out, "dwi.bvec"), os.path.join(out, "dwi.bval"),
                    dwi, mrtrix], check=True)

    img = nib.load(mrtrix)
    d = np.asarray(img.dataobj, dtype=np.float64)
    # mrtrix3 stores D11 D22 D33 D12 D13 D23 in the RAS scanner frame; LPS
    # flips x and y, which changes the sign of xz and yz.
    xx, yy, zz, xy, xz, yz = (d[..., i] for i in range(6))
    tensor = np.stack([xx, xy, -xz, yy, -yz, zz], axis=-1).astype(np.float32)
    affine = img.affine
    lps = np.diag([-1.0, -1.0, 1.0])
    spacing = np.sqrt((affine[:3, :3] ** 2).sum(axis=0))
    directions = (lps @ affine[:3, :3] / spacing).T  # one row per axis
    origin = lps @ affine[:3, 3]
    qeltest.write_nrrd(os.path.join(out, "tensor.nrrd"), tensor, spacing=spacing,
                       origin=origin, directions=directions, kind="3D-symmetric-matrix",
                       extra={"measurement frame": "(1,0,0) (0,1,0) (0,0,1)"})


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    fit_tensor(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
