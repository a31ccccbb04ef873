"""Derives the tests' shared real data once per build tree.

From dipy's small real diffusion series (10x10x10 voxels, 65 volumes) it
writes FSL-style companions, fits a tensor image with mrtrix3's dwi2tensor and
stores it as a single-precision NRRD tensor image in the LPS world frame:

  dwi.nii, dwi.bvec, dwi.bval       the series, bvecs as 3 rows
  tensor_mrtrix.nii                 dwi2tensor's fit (scanner frame, RAS)
  tensor.nrrd                       the same tensors, xx xy xz yy yz zz, LPS
  tensor_frame.nrrd                 the same tensors in a rotated measurement
                                    frame F: stored D, world tensor F.D.F^T

and NRRD diffusion series (detached header, one data file) for the programs
that read them; their gradients are the bvecs as given (identity measurement
frame), scaled to squared length b / max(b):

  dwi101.nhdr, dwi101.raw           dipy's small_101D series (6x10x10 voxels,
                                    102 volumes, unsigned short, b from 15)
  dwi_equal_b0.nhdr, ...raw.gz      the b=0 volume of small_64D three times,
                                    then its first five weighted volumes
                                    (short, gzip)
  dwi.nhdr, dwi.raw                 small_64D as a NRRD diffusion header whose
                                    gradients mrtrix3 turned into the world
                                    frame (LPS)
"""

import os
import shutil
import subprocess
import sys

import nibabel as nib
import numpy as np

import fit_tensors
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

    tensor, spacing, origin, directions = fit_tensors.tensor_from_mrtrix(mrtrix)
    fit_tensors.write_tensor(os.path.join(out, "tensor.nrrd"), tensor, spacing, origin, directions)
    write_in_rotated_frame(os.path.join(out, "tensor_frame.nrrd"), tensor, spacing, origin,
                           directions)


def write_in_rotated_frame(path, tensor, spacing, origin, directions):
    # A rotation by 30 degrees about z, then by 60 degrees about x: not
    # symmetric, so a transposed frame shows.
    c, s = np.cos(np.pi / 6), np.sin(np.pi / 6)
    rz = np.array([[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]])
    c, s = np.cos(np.pi / 3), np.sin(np.pi / 3)
    rx = np.array([[1.0, 0.0, 0.0], [0.0, c, -s], [0.0, s, c]])
    frame = rx @ rz  # F: measurement axes to world
    upper = [(0, 0), (0, 1), (0, 2), (1, 1), (1, 2), (2, 2)]
    d = np.zeros(tensor.shape[:3] + (3, 3))
    for k, (i, j) in enumerate(upper):
        d[..., i, j] = d[..., j, i] = tensor[..., k]
    local = np.einsum("ki,...kl,lj->...ij", frame, d, frame)  # F^T.D.F
    local = np.stack([local[..., i, j] for i, j in upper], axis=-1).astype(np.float32)
    # Each vector of the field is one measurement axis in world coordinates.
    field = " ".join("(" + ",".join(repr(float(x)) for x in axis) + ")" for axis in frame.T)
    qeltest.write_nrrd(path, local, spacing=spacing, origin=origin, directions=directions,
                       kind="3D-symmetric-matrix", extra={"measurement frame": field})


def write_dwi_nhdr(path, data, bvals, bvecs, affine, encoding="raw"):
    """Writes a NRRD diffusion series: data (x, y, z, volume), its b-values
    and gradient directions (one row per volume), the NIfTI affine (RAS)."""
    spacing, origin, directions = fit_tensors.geometry_of(affine)
    qeltest.write_dwi_nhdr(path, data, bvecs, bvals, spacing=spacing, origin=origin,
                           directions=directions, encoding=encoding)


def write_dwi_series(out):
    src = qeltest.DIPY_DATA
    img = nib.load(os.path.join(src, "small_101D.nii.gz"))
    bvals = np.loadtxt(os.path.join(src, "small_101D.bval"))
    bvecs = np.loadtxt(os.path.join(src, "small_101D.bvec")).T
    write_dwi_nhdr(os.path.join(out, "dwi101.nhdr"), np.asarray(img.dataobj), bvals, bvecs, img.affine)

    img = nib.load(os.path.join(src, "small_64D.nii"))
    data = np.asarray(img.dataobj)
    bvals = np.loadtxt(os.path.join(src, "small_64D.bval"))
    bvecs = np.nan_to_num(np.loadtxt(os.path.join(src, "small_64D.bvec")))
    pick = [0, 0, 0, 1, 2, 3, 4, 5]
    write_dwi_nhdr(os.path.join(out, "dwi_equal_b0.nhdr"), data[..., pick], bvals[pick], bvecs[pick],
                   img.affine, encoding="gzip")


def write_series_nhdr(out):
    """small_64D as a NRRD diffusion header: mrtrix3 turns the FSL gradients
    (image axes) into the scanner frame (RAS); LPS flips x and y."""
    dwi = os.path.join(out, "dwi.nii")
    table = os.path.join(out, "dwi_grad.b")
    subprocess.run(["mrinfo", "-quiet", "-force", dwi, "-fslgrad", os.path.join(out, "dwi.bvec"),
                    os.path.join(out, "dwi.bval"), "-export_grad_mrtrix", table], check=True)
    grad = np.loadtxt(table, comments="#")
    img = nib.load(dwi)
    write_dwi_nhdr(os.path.join(out, "dwi.nhdr"), np.asarray(img.dataobj), grad[:, 3],
                   grad[:, :3] @ np.diag([-1.0, -1.0, 1.0]), img.affine)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    fit_tensor(out)
    write_dwi_series(out)
    write_series_nhdr(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
