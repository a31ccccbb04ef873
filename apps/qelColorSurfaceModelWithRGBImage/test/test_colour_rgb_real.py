"""qelColorSurfaceModelWithRGBImage: mrtrix3's marching-cubes surface of a
real brain mask (ch2bet) on an oblique, mirrored grid, coloured from an RGB
image on that grid, cut short along its first axis, whose channels are the
voxel index: R = i, G = j, B = k. Every vertex inside the image gets the
index of its physical position (trilinear interpolation of a linear ramp is
exact; within 1 for rounding), every vertex outside gets 0, and the printed
count is the number inside."""

import sys

import numpy as np
from vtk.util.numpy_support import numpy_to_vtk, vtk_to_numpy

import qelmeshes
import qeltest

CUT = 25  # voxels of the brain cut off along the first axis of the image


def main():
    qeltest.workdir()
    mask, affine = qelmeshes.brain_mask()
    direction = qelmeshes.rotation(20, [1, 2, 3]) @ np.diag([-1.0, 1.0, 1.0])
    data, grid = qelmeshes.oblique_grid(mask, affine, direction, [1.6, 1.3, 1.9])
    qelmeshes.write_grid_image("mask.nii", data, grid)
    qeltest.run(["voxel2mesh", "-quiet", "-force", "-threshold", "0.5", "mask.nii", "mc.vtk"])
    surface = qelmeshes.read_mesh("mc.vtk")
    points = qelmeshes.points_of(surface) @ qelmeshes.LPS
    surface.GetPoints().SetData(numpy_to_vtk(points, deep=1))
    qelmeshes.write_mesh("surface.vtp", surface)

    last = np.nonzero(data.any(axis=(1, 2)))[0].max()
    shape = (last - CUT,) + data.shape[1:]
    assert max(shape) < 256
    rgb = np.stack(np.meshgrid(*[np.arange(n) for n in shape], indexing="ij"), axis=-1).astype(np.uint8)
    qelmeshes.write_grid_image("rgb.nrrd", rgb, grid)

    p = qeltest.run(["qelColorSurfaceModelWithRGBImage", "surface.vtp", "rgb.nrrd", "coloured.vtp"])
    coloured = qelmeshes.read_mesh("coloured.vtp")
    # Into the image's frame and back, in floats.
    qeltest.assert_close(qelmeshes.points_of(coloured), points, atol=1e-3, what="points")
    assert coloured.GetNumberOfPolys() == surface.GetNumberOfPolys()
    colours = vtk_to_numpy(coloured.GetPointData().GetScalars()).astype(float)
    assert colours.shape == (len(points), 3), colours.shape

    # The continuous index of every vertex on the RGB grid (LPS).
    axes = qelmeshes.LPS @ grid[:3, :3]
    index = (points - qelmeshes.LPS @ grid[:3, 3]) @ np.linalg.inv(axes).T
    upper = np.array(shape) - 1
    clear = np.all((index > 1e-3) & (index < upper - 1e-3), axis=1)
    near = np.all((index > -1e-3) & (index < upper + 1e-3), axis=1)
    outside = ~near
    valid = int(p.stdout.split()[-1])
    print("%d vertices, %d inside, %d outside, %d printed valid" % (len(points), clear.sum(), outside.sum(), valid))
    assert clear.sum() > 1000 and outside.sum() > 1000
    assert clear.sum() <= valid <= near.sum(), valid
    qeltest.assert_close(colours[clear], index[clear], atol=1.0, what="colours inside")
    assert np.all(colours[outside] == 0), "colour outside the image"
    return 0


if __name__ == "__main__":
    sys.exit(main())
