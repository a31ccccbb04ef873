"""Fits a tensor image to a NRRD diffusion series with mrtrix3's dwi2tensor
and stores it as a single-precision NRRD tensor image (xx xy xz yy yz zz) in
the series' LPS world frame with an identity measurement frame.

  fit_tensors.py <series.nhdr> <tensor.nrrd>

The series' gradients are taken in the world frame, as this toolkit writes
them (identity measurement frame)."""

import os
import subprocess
import sys
import tempfile

import nibabel as nib
import numpy as np

import qeltest

LPS = np.diag([-1.0, -1.0, 1.0])


def geometry_of(affine):
    """Spacing, LPS origin and unit axis directions (one row per axis) of a
    NIfTI affine (RAS)."""
    spacing = np.sqrt((affine[:3, :3] ** 2).sum(axis=0))
    return spacing, LPS @ affine[:3, 3], (LPS @ affine[:3, :3] / spacing).T


def tensor_from_mrtrix(path):
    """dwi2tensor's output as (tensor array, spacing, origin, directions)."""
    img = nib.load(path)
    d = np.asarray(img.dataobj, dtype=np.float64)
    # mrtrix3 stores D11 D22 D33 D12 D13 D23 in the RAS scanner frame; LPS
    # flips x and y, which changes the sign of xz and yz.
    xx, yy, zz, xy, xz, yz = (d[..., i] for i in range(6))
    tensor = np.stack([xx, xy, -xz, yy, -yz, zz], axis=-1).astype(np.float32)
    return (tensor,) + geometry_of(img.affine)


def write_tensor(path, tensor, spacing, origin, directions):
    qeltest.write_nrrd(path, tensor, spacing=spacing, origin=origin, directions=directions,
                       kind="3D-symmetric-matrix", extra={"measurement frame": "(1,0,0) (0,1,0) (0,0,1)"})


def fit_series(series, out):
    data, gradients, bvalues, header = qeltest.read_dwi_nhdr(series)
    axes = np.array(qeltest.nrrd_vectors(header["space directions"]))
    origin = np.array(qeltest.nrrd_vectors(header["space origin"])[0])
    affine = np.eye(4)
    affine[:3, :3] = LPS @ axes.T
    affine[:3, 3] = LPS @ origin
    with tempfile.TemporaryDirectory() as work:
        dwi = os.path.join(work, "dwi.nii")
        table = os.path.join(work, "grad.b")
        fit = os.path.join(work, "tensor.nii")
        nib.save(nib.Nifti1Image(data, affine), dwi)
        np.savetxt(table, np.column_stack([gradients @ LPS, bvalues]), fmt="%.8f")
        subprocess.run(["dwi2tensor", "-quiet", "-force", "-grad", table, dwi, fit], check=True)
        write_tensor(out, *tensor_from_mrtrix(fit))


if __name__ == "__main__":
    fit_series(sys.argv[1], sys.argv[2])
