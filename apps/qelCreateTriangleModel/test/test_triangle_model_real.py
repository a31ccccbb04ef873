"""qelCreateTriangleModel on a real brain mask (mricron-data's ch2bet:
threshold, hole filling, largest component) resampled on an oblique,
mirrored grid with anisotropic voxels and an off-centre origin.

Beside mrtrix3's marching cubes (voxel2mesh -threshold 0.5, RAS turned to
LPS) the surface encloses the same volume (1 %) and its vertices lie on that
surface (mean distance 0.5 mm: a rotation applied twice or not at all moves
them by tens of mm); beside the same filter chain run in python3-vtk9 it has
the same area (2 %)."""

import sys

import numpy as np
from vtk.util.numpy_support import numpy_to_vtk

import qelmeshes
import qeltest


def vtk_chain_area(data, spacing, threshold):
    """The area of the program's filter chain run here on the mask (in the
    frame of its voxel axes: the area does not depend on the frame)."""
    strips = qelmeshes.surface_chain(qelmeshes.image_data(data, spacing), threshold)
    return qelmeshes.area_and_volume(strips.GetOutput())[0]


def main():
    qeltest.workdir()
    mask, affine = qelmeshes.brain_mask()
    spacing = [1.6, 1.3, 1.9]
    direction = qelmeshes.rotation(20, [1, 2, 3]) @ np.diag([-1.0, 1.0, 1.0])
    data, grid = qelmeshes.oblique_grid(mask, affine, direction, spacing)
    qelmeshes.write_grid_image("mask.nrrd", data, grid)
    qelmeshes.write_grid_image("mask.nii", data, grid)

    qeltest.run(["qelCreateTriangleModel", "mask.nrrd", "0.5", "surface.vtp"])
    qeltest.run(["voxel2mesh", "-quiet", "-force", "-threshold", "0.5", "mask.nii", "mc.vtk"])
    surface = qelmeshes.read_mesh("surface.vtp")
    mc = qelmeshes.read_mesh("mc.vtk")
    mc.GetPoints().SetData(numpy_to_vtk(qelmeshes.points_of(mc) @ qelmeshes.LPS, deep=1))
    assert surface.GetNumberOfStrips() > 0 and surface.GetNumberOfPolys() == 0, "triangle strips expected"

    area, volume = qelmeshes.area_and_volume(surface)
    mc_area, mc_volume = qelmeshes.area_and_volume(mc)
    chain_area = vtk_chain_area(data, spacing, 0.5)
    distances = qelmeshes.distances_to(qelmeshes.points_of(surface), mc)
    print("volume %.0f mm3 (marching cubes %.0f), area %.0f mm2 (same chain here %.0f, marching cubes %.0f)"
          % (volume, mc_volume, area, chain_area, mc_area))
    print("distance of the vertices to the marching-cubes surface: mean %.3f mm, largest %.3f mm"
          % (distances.mean(), distances.max()))
    qeltest.assert_close(volume, mc_volume, rtol=0.01, what="enclosed volume")
    qeltest.assert_close(area, chain_area, rtol=0.02, what="area")
    assert distances.mean() < 0.5, distances.mean()

    # A threshold above every value: an empty mesh, still written.
    qeltest.run(["qelCreateTriangleModel", "mask.nrrd", "2", "empty.vtk"])
    assert qelmeshes.read_mesh("empty.vtk").GetNumberOfPoints() == 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
