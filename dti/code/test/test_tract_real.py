"""qelMFMTractGenerator on a single-tensor model fitted to a real diffusion
series, beside mrtrix3's deterministic tensor tracker (tckgen -algorithm
Tensor_Det) from the same seed voxels with the same step, anisotropy cut-off
and angle; and its tract file read by mrtrix3's tckconvert.

The generator's trilinear interpolation places the sample of voxel k at
continuous index k - 0.5. tckgen interpolates the series with the samples at
the voxel centres, so it is given the series with its origin moved by half a
voxel down every axis: both trackers then see the same field. The seeds stay
on the original grid for both."""

import os
import shutil
import sys

import nibabel as nib
import numpy as np
import vtk
from vtk.util.numpy_support import vtk_to_numpy

import qeltest

SEEDS_PER_VOXEL = 20


def read_vtk_streamlines(path):
    reader = vtk.vtkPolyDataReader()
    reader.SetFileName(path)
    reader.Update()
    mesh = reader.GetOutput()
    points = vtk_to_numpy(mesh.GetPoints().GetData()).astype(float)
    lines, ids, cells = [], vtk.vtkIdList(), mesh.GetLines()
    cells.InitTraversal()
    while cells.GetNextCell(ids):
        lines.append(points[[ids.GetId(i) for i in range(ids.GetNumberOfIds())]])
    return lines


def density(streamlines, affine, shape):
    """Fraction of the streamlines (RAS points) that visit each voxel."""
    inverse = np.linalg.inv(affine)
    counts = np.zeros(shape)
    for line in streamlines:
        voxels = np.rint(line @ inverse[:3, :3].T + inverse[:3, 3]).astype(int)
        voxels = voxels[np.all((voxels >= 0) & (voxels < shape), axis=1)]
        for v in set(map(tuple, voxels)):
            counts[v] += 1
    return counts / max(1, len(streamlines))


def main():
    qeltest.workdir()
    dwi = qeltest.test_data("dwi.nii")
    tensors = qeltest.test_data("tensor.nrrd")
    series = nib.load(dwi)
    shape = series.shape[:3]

    # Seeds where mrtrix3's anisotropy of the same fit exceeds 0.4, written on
    # the tensor image's grid (LPS) and on the series' grid (RAS).
    qeltest.run(["tensor2metric", "-quiet", "-force", qeltest.test_data("tensor_mrtrix.nii"),
                 "-fa", "fa.nii", "-vector", "ev.nii", "-modulate", "none"])
    mask = (np.asarray(nib.load("fa.nii").dataobj) > 0.4).astype(np.uint8)
    assert mask.sum() > 100
    nib.save(nib.Nifti1Image(mask, series.affine), "seeds.nii")
    _, header = qeltest.read_nrrd(tensors)
    axes = np.array(qeltest.nrrd_vectors(header["space directions"]))
    spacing = np.linalg.norm(axes, axis=1)
    qeltest.write_nrrd("seeds.nrrd", mask, spacing=spacing, directions=axes / spacing[:, None],
                       origin=qeltest.nrrd_vectors(header["space origin"])[0])

    # Pure principal-direction stepping, as the peer does: no momentum, no
    # tensor deflection. 3 steps per voxel of 2 mm.
    step = spacing.min() / 3
    qeltest.run(["qelMFMTractGenerator", "-i", tensors, "-r", "seeds.nrrd", "-l", 1,
                 "-n", SEEDS_PER_VOXEL, "-f", 0.15, "-a", 60, "--interp", "euclidean",
                 "-t", 0, "-d", 0, "--famomentum", 0, "--anglemomentum", 0, "--tractsimplify", 0,
                 "-p", 2, "-o", "ours.vtb", "--noprogress"])
    shifted = series.affine.copy()
    shifted[:3, 3] += series.affine[:3, :3] @ [-0.5, -0.5, -0.5]
    nib.save(nib.Nifti1Image(np.asarray(series.dataobj), shifted), "dwi_shifted.nii")
    qeltest.run(["tckgen", "-quiet", "-force", "-algorithm", "Tensor_Det", "dwi_shifted.nii",
                 "-fslgrad", qeltest.test_data("dwi.bvec"), qeltest.test_data("dwi.bval"),
                 "-seed_random_per_voxel", "seeds.nii", SEEDS_PER_VOXEL, "-select", 0,
                 "-step", step, "-angle", 60, "-cutoff", 0.15, "-minlength", 0,
                 "-nthreads", 1, "theirs.tck"])

    # The tract file reads in tckconvert (binary legacy VTK, by the .vtk name).
    shutil.copyfile("ours.vtb", "ours.vtk")
    qeltest.run(["tckconvert", "-quiet", "-force", "ours.vtk", "ours.tck"])
    ours = read_vtk_streamlines("ours.vtk")
    converted = list(nib.streamlines.load("ours.tck").streamlines)
    assert len(converted) == len(ours) > 0.9 * SEEDS_PER_VOXEL * mask.sum()
    for a, b in zip(ours, converted):
        assert np.allclose(a, b, atol=1e-4), "tckconvert reads the same points"

    # Our points are LPS, mrtrix3's RAS.
    ours_ras = [line * [-1, -1, 1] for line in ours]
    theirs = list(nib.streamlines.load("theirs.tck").streamlines)
    mine, peer = density(ours_ras, series.affine, shape), density(theirs, series.affine, shape)
    # Two tckgen runs from fresh random seeds correlate at 0.99; the two
    # trackers differ in what they interpolate (tensors or the signal) and so
    # near the stopping points: about 0.92 is found.
    correlation = np.corrcoef(mine.ravel(), peer.ravel())[0, 1]
    print("density correlation with tckgen: %.3f" % correlation)
    assert correlation > 0.85, correlation

    # Steps run along mrtrix3's principal eigenvector of the voxel they cross.
    inverse = np.linalg.inv(series.affine)
    vectors = np.asarray(nib.load("ev.nii").dataobj)
    cosines = []
    for line in ours_ras:
        steps = np.diff(line, axis=0)
        voxels = np.rint((line[1:] + line[:-1]) / 2 @ inverse[:3, :3].T + inverse[:3, 3]).astype(int)
        inside = np.all((voxels >= 0) & (voxels < shape), axis=1)
        e = vectors[tuple(voxels[inside].T)]
        s = steps[inside]
        cosines += list(np.abs((e * s).sum(axis=1)) / np.linalg.norm(s, axis=1))
    median = np.median(cosines)
    print("median |cos| between steps and principal directions: %.3f" % median)
    assert median > 0.9, median
    return 0


if __name__ == "__main__":
    sys.exit(main())
