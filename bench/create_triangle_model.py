#!/usr/bin/python3
"""Times qelCreateTriangleModel on a real brain mask beside the same filter
chain in python3-vtk9 (contour, decimation, smoothing, normals, strips,
transform; the image read with nibabel) and prints the ratio of the
wall-clock times (below 1: qelCreateTriangleModel is faster).

Usage: bench/create_triangle_model.py [build directory, default build] [runs, default 3]

The mask: mricron-data's 1 mm ch2bet template (181x217x181) above 20, holes
filled, largest component, as NIfTI; both write the surface as a VTK XML
file."""

import os
import sys
import tempfile

import nibabel as nib

from qelbench import ROOT, best_of  # first: puts testing/ on the path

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
writer.Write()
'''


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        mask, affine = qelmeshes.brain_mask()
        nib.save(nib.Nifti1Image(mask, affine), "mask.nii")
        with open("peer.py", "w") as f:
            f.write(PEER)
        t_ours = best_of(runs, [os.path.join(build, "bin", "qelCreateTriangleModel"), "mask.nii", "0.5", "ours.vtp"])
        os.environ["PYTHONPATH"] = os.path.join(ROOT, "testing")
        t_peer = best_of(runs, [sys.executable, "peer.py", "mask.nii", "peer.vtp"])
        ours = qelmeshes.area_and_volume(qelmeshes.read_mesh("ours.vtp"))
        peer = qelmeshes.area_and_volume(qelmeshes.read_mesh("peer.vtp"))

    print("surface of a %dx%dx%d brain mask, best of %d runs" % (mask.shape + (runs,)))
    print("qelCreateTriangleModel:       %.2f s (area %.0f mm2, volume %.0f mm3)" % ((t_ours,) + ours))
    print("python3-vtk9 chain, nibabel:  %.2f s (area %.0f mm2, volume %.0f mm3)" % ((t_peer,) + peer))
    print("ratio ours/peer: %.2f" % (t_ours / t_peer))
    return 0


if __name__ == "__main__":
    sys.exit(main())
