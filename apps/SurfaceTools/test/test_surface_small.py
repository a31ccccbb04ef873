"""The surface programs on small meshes and images made here, their outputs
read with python3-vtk9: black replaced in the RGB colouring, the single
colour, and clamping against numpy's clip (NaN stays NaN)."""

import sys

import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk, vtk_to_numpy

import qelmeshes
import qeltest


def sphere(scalars=None):
    """A sphere of radius 3 about (4, 4, 4), 74 points, with the given point
    scalars."""
    source = vtk.vtkSphereSource()
    source.SetCenter(4, 4, 4)
    source.SetRadius(3)
    source.SetThetaResolution(12)
    source.SetPhiResolution(8)
    source.Update()
    mesh = source.GetOutput()
    if scalars is not None:
        array = numpy_to_vtk(np.asarray(scalars), deep=1)
        array.SetName("values")
        mesh.GetPointData().SetScalars(array)
    return mesh


def point_array(path, name=None):
    data = qelmeshes.read_mesh(path).GetPointData()
    array = data.GetArray(name) if name else data.GetScalars()
    return None if array is None else vtk_to_numpy(array)


def colour_tests():
    qelmeshes.write_mesh("sphere.vtp", sphere())
    qeltest.write_nrrd("black.nrrd", np.zeros((9, 9, 9, 3), np.uint8), kind="RGB-color")
    for extra, expected in (([], 0), (["0"], 200)):
        p = qeltest.run(["qelColorSurfaceModelWithRGBImage", "sphere.vtp", "black.nrrd", "coloured.vtp"] + extra)
        colours = point_array("coloured.vtp")
        assert int(p.stdout.split()[-1]) == len(colours), p.stdout
        assert colours.shape[1] == 3 and np.all(colours == expected), (extra, np.unique(colours))


def single_colour_tests():
    values = np.arange(74, dtype=np.float32)
    qelmeshes.write_mesh("valued.vtp", sphere(values))
    qeltest.run(["qelColorSurfaceModelWithSingleValue", "valued.vtp", "coloured.vtp", "255", "0", "17"])
    mesh = qelmeshes.read_mesh("coloured.vtp")
    data = mesh.GetPointData()
    assert data.GetScalars().GetName() == "PointColor"
    assert data.GetArray("values") is None, "the active scalars replaced"
    assert data.GetArray("Normals") is not None, "other point data kept"
    colours = vtk_to_numpy(data.GetScalars())
    assert colours.dtype == np.uint8 and colours.shape == (mesh.GetNumberOfPoints(), 3)
    assert np.all(colours == [255, 0, 17])
    # No point: an empty colour array.
    empty = vtk.vtkPolyData()
    empty.SetPoints(vtk.vtkPoints())
    qelmeshes.write_mesh("empty.vtp", empty)
    qeltest.run(["qelColorSurfaceModelWithSingleValue", "empty.vtp", "coloured.vtp", "1", "2", "3"])
    colours = qelmeshes.read_mesh("coloured.vtp").GetPointData().GetArray("PointColor")
    assert colours is not None and colours.GetNumberOfTuples() == 0 and colours.GetNumberOfComponents() == 3


def clamp_tests():
    random = np.random.default_rng(3)
    values = random.normal(0.0, 10.0, 74).astype(np.float32)
    values[[3, 17]] = np.nan
    values[5] = np.inf
    qelmeshes.write_mesh("valued.vtp", sphere(values))
    for lower, upper in (("-5", "7.5"), ("2", "2"), ("-1e30", "1e30"), ("-inf", "0")):
        qeltest.run(["qelClampModelScalars", "valued.vtp", lower, upper, "clamped.vtp"])
        expected = np.clip(values, np.float32(float(lower)), np.float32(float(upper)))
        clamped = point_array("clamped.vtp")
        assert clamped.dtype == np.float32
        qeltest.assert_close(clamped, expected, what="clamped %s %s" % (lower, upper))
    # Bounds that differ only beyond float precision are one float.
    qeltest.run(["qelClampModelScalars", "valued.vtp", "1.00000001", "1.00000002", "clamped.vtp"])
    assert np.all((point_array("clamped.vtp") == 1.0) | np.isnan(values))
    # Scalars that are not one-component floats are refused. (Finite values:
    # VTK's XML writer records an infinite norm range its reader refuses.)
    finite = np.nan_to_num(values, posinf=100.0)
    for name, array in (("double", finite.astype(np.float64)), ("vector", np.stack([finite] * 3, axis=1))):
        qelmeshes.write_mesh("other.vtp", sphere(array))
        p = qeltest.run(["qelClampModelScalars", "other.vtp", "0", "1", "clamped.vtp"], expect_status=1)
        assert ("more than one component" in p.stdout) if name == "vector" else ("not 32-bit floats" in p.stderr), \
            p.stdout + p.stderr


def main():
    qeltest.workdir()
    colour_tests()
    single_colour_tests()
    clamp_tests()
    return 0


if __name__ == "__main__":
    sys.exit(main())
