#!/usr/bin/python3
"""Times qelCreateTriangleModel on a real brain mask beside the same filter
chain in python3-vtk9 (contour, decimation, smoothing, normals, strips,
transform; the image read with nibabel), whole processes taken in turn after
a warm-up, and prints the median of the pair ratios (below 1:
qelCreateTriangleModel is faster) and the peak memory of both.
Goal: at most 1.0.

Usage: bench/create_triangle_model.py [build directory, default build] [pairs, default 5] [threads, default 1]

The mask: mricron-data's 1 mm ch2bet template (181x217x181) above 20, holes
filled, largest component, as NIfTI. Both sides read that file, run on the
same number of threads (ITK's and VTK's thread pools; the same VTK library)
and write the surface as a binary VTK XML file compressed with LZ4, as
qelCreateTriangleModel writes .vtp files."""

import os
import sys
import tempfile

import nibabel as nib

from qelbench import ROOT, load_line, whole_runs_in_turn  # first: puts testing/ on the path

import qelmeshes  # noqa: E402

PEER = r'''
import sys
import nibabel as nib
import numpy as np
import vtk

import qelmeshes

image = nib.load(sys.argv[1])
axes = image.affine[:3, :3]
spacing = np.linalg.norm(axes, axis=0)
strips = qelmeshes.surface_chain(qelmeshes.image_data(np.asarray(image.dataobj), spacing, image.affine[:3, 3]), 0.5)
matrix = vtk.vtkMatrix4x4()
for i in range(3):
    for j in range(3):
        matrix.SetElement(i, j, axes[i, j] / spacing[j])
transform = vtk.vtkTransform()
transform.PostMultiply()
transform.Translate(*(-image.affine[:3, 3]))
transform.Concatenate(matrix)
transform.Translate(*image.affine[:3, 3])
moved = vtk.vtkTransformPolyDataFilter()
moved.SetInputConnection(strips.GetOutputPort())
moved.SetTransform(transform)
writer = vtk.vtkXMLPolyDataWriter()
writer.SetInputConnection(moved.GetOutputPort())
writer.SetFileName(sys.argv[2])
writer.SetDataModeToBinary()
writer.SetCompressorTypeToLZ4()
if not writer.Write():
    sys.exit(1)
'''


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    threads = sys.argv[3] if len(sys.argv) > 3 else "1"
    print(load_line())
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "testing"), ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=threads,
               VTK_SMP_MAX_THREADS=threads, OMP_NUM_THREADS=threads, OPENBLAS_NUM_THREADS=threads)
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        mask, affine = qelmeshes.brain_mask()
        nib.save(nib.Nifti1Image(mask, affine), "mask.nii")
        with open("peer.py", "w") as f:
            f.write(PEER)
        print("surface of a %dx%dx%d brain mask, %s thread(s), %d pairs after a warm-up" % (mask.shape + (threads, pairs)))
        whole_runs_in_turn([
            ("qelCreateTriangleModel", [os.path.join(build, "bin", "qelCreateTriangleModel"), "mask.nii", "0.5",
                                        "ours.vtp"], env),
            ("python3-vtk9 chain, nibabel", [sys.executable, "peer.py", "mask.nii", "peer.vtp"], env),
        ], pairs=pairs)
        ours = qelmeshes.area_and_volume(qelmeshes.read_mesh("ours.vtp"))
        peer = qelmeshes.area_and_volume(qelmeshes.read_mesh("peer.vtp"))
        sizes = os.path.getsize("ours.vtp"), os.path.getsize("peer.vtp")
    print("qelCreateTriangleModel:      area %.0f mm2, volume %.0f mm3, %.1f MB written" % (ours + (sizes[0] / 1e6,)))
    print("python3-vtk9 chain, nibabel: area %.0f mm2, volume %.0f mm3, %.1f MB written" % (peer + (sizes[1] / 1e6,)))
    print("goal: wall-time ratio at most 1.0")
    print(load_line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
