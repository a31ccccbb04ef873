"""The eleven scalar maps of a tensor image fitted from a real diffusion
series, against mrtrix3's tensor2metric on the same tensors (and numpy for the
Frobenius norm, which tensor2metric does not make)."""

import os
import sys

import nibabel as nib
import numpy as np

import qeltest


def main():
    qeltest.workdir()
    tensor_nrrd = qeltest.test_data("tensor.nrrd")
    tensor_mrtrix = qeltest.test_data("tensor_mrtrix.nii")

    qeltest.run(["qelTensorScalarParameter", tensor_nrrd, "-f", "fa.nrrd", "-m", "md.nrrd",
                 "-a", "ad.nrrd", "-r", "rd.nrrd", "-1", "ev1.nrrd", "-2", "ev2.nrrd",
                 "-3", "ev3.nrrd", "-s", "cs.nrrd", "-l", "cl.nrrd", "-p", "cp.nrrd",
                 "-n", "norm.nrrd"])
    qeltest.run(["tensor2metric", "-quiet", "-force", "-nthreads", "1", tensor_mrtrix,
                 "-fa", "fa.nii", "-adc", "md.nii", "-ad", "ad.nii", "-rd", "rd.nii",
                 "-cl", "cl.nii", "-cp", "cp.nii", "-cs", "cs.nii",
                 "-value", "ev.nii", "-num", "1,2,3"])

    def ours(name):
        return qeltest.read_nrrd(name + ".nrrd")[0]

    def theirs(name):
        return np.asarray(nib.load(name + ".nii").dataobj, dtype=np.float64)

    tensors = qeltest.read_nrrd(tensor_nrrd)[0].astype(np.float64)
    # Background voxels hold the zero tensor, where tensor2metric writes 0 and
    # the measures with the trace as denominator are 0/0.
    md = theirs("md")
    mask = np.abs(tensors).sum(axis=-1) > 0
    assert mask.sum() > 500, "the fit should cover most of the volume"
    scale = np.abs(md[mask]).max()

    # tensor2metric orders eigenvalues by magnitude; ours are ordered by value.
    ev = -np.sort(-theirs("ev"), axis=-1)
    # Diffusivities are ~1e-3 mm^2/s: single precision keeps ~1e-7 relative to
    # the largest; the unitless measures are compared to 1e-5.
    dif = dict(atol=1e-5 * scale, mask=mask)
    unit = dict(atol=1e-5, mask=mask)
    qeltest.assert_close(ours("md"), md, what="mean diffusivity", **dif)
    qeltest.assert_close(ours("ad"), theirs("ad"), what="axial diffusivity", **dif)
    qeltest.assert_close(ours("rd"), theirs("rd"), what="radial diffusivity", **dif)
    qeltest.assert_close(ours("ev1"), ev[..., 0], what="largest eigenvalue", **dif)
    qeltest.assert_close(ours("ev2"), ev[..., 1], what="middle eigenvalue", **dif)
    qeltest.assert_close(ours("ev3"), ev[..., 2], what="smallest eigenvalue", **dif)
    qeltest.assert_close(ours("fa"), theirs("fa"), what="fractional anisotropy", **unit)
    qeltest.assert_close(ours("cl"), theirs("cl"), what="linear shape", **unit)
    qeltest.assert_close(ours("cp"), theirs("cp"), what="planar shape", **unit)
    qeltest.assert_close(ours("cs"), theirs("cs"), what="spherical shape", **unit)

    m = np.zeros(tensors.shape[:3] + (3, 3))
    for k, (i, j) in enumerate([(0, 0), (0, 1), (0, 2), (1, 1), (1, 2), (2, 2)]):
        m[..., i, j] = m[..., j, i] = tensors[..., k]
    norm = np.sqrt((m ** 2).sum(axis=(-1, -2)))
    qeltest.assert_close(ours("norm"), norm, what="Frobenius norm", **dif)

    # Outside the fit: 0/0 in fractional anisotropy and the shapes, 0 elsewhere.
    assert np.isnan(ours("fa")[~mask]).all() and (ours("md")[~mask] == 0).all()
    return 0


if __name__ == "__main__":
    sys.exit(main())
