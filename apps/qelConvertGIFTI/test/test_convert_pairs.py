"""qelConvertGIFTI between every pair of mesh extensions (read: vtp, vtp64,
pvtp, vtk, vtb, stl; written: those and sql): python3-vtk9 reads every result
and finds the input's triangles with their point data (STL keeps no point
data; the legacy ASCII format keeps six significant digits).

Triangles are compared as sets, each as the coordinates and point data of its
corners from its smallest corner on (orientation kept): a parallel file holds
its pieces' points apart and STL merges points, so the numbering may change."""

import os
import sqlite3
import sys

import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk, vtk_to_numpy

import qelmeshes
import qeltest

READ = ["vtp", "vtp64", "pvtp", "vtk", "vtb", "stl"]
WRITTEN = READ + ["sql"]


def reference():
    source = vtk.vtkSphereSource()
    source.SetCenter(10.25, -3.5, 7.125)
    source.SetRadius(4.3)
    source.SetThetaResolution(16)
    source.SetPhiResolution(12)
    source.Update()
    mesh = source.GetOutput()
    n = mesh.GetNumberOfPoints()
    values = numpy_to_vtk(np.linspace(-2.0, 3.0, n).astype(np.float32), deep=1)
    values.SetName("values")
    mesh.GetPointData().SetScalars(values)
    labels = numpy_to_vtk((np.arange(n) % 7).astype(np.int32), deep=1)
    labels.SetName("labels")
    mesh.GetPointData().AddArray(labels)
    return mesh


def write(path, mesh):
    if path.endswith(".vtp64"):
        writer = vtk.vtkXMLPolyDataWriter()
        writer.SetHeaderTypeToUInt64()
    elif path.endswith(".pvtp"):
        writer = vtk.vtkXMLPPolyDataWriter()
        writer.SetNumberOfPieces(1)
    else:
        qelmeshes.write_mesh(path, mesh)
        return
    writer.SetDataModeToBinary()
    writer.SetFileName(path)
    writer.SetInputData(mesh)
    assert writer.Write() == 1, path


def read(path):
    if not path.endswith(".sql"):
        return qelmeshes.read_mesh(path)
    with sqlite3.connect(path) as database:
        rows = database.execute("SELECT format, mesh FROM Mesh").fetchall()
    assert len(rows) == 1 and rows[0][0] == "vtp", rows
    reader = vtk.vtkXMLPolyDataReader()
    reader.ReadFromInputStringOn()
    reader.SetInputString(rows[0][1])
    reader.Update()
    return reader.GetOutput()


def triangles(mesh, with_data):
    """The canonical set of triangles (see above), as a sorted array."""
    mesh = qelmeshes.triangles(mesh)
    corners = [qelmeshes.points_of(mesh)]
    if with_data:
        data = mesh.GetPointData()
        for name in ("values", "labels"):
            assert data.GetArray(name) is not None, "point data %s lost" % name
            corners.append(vtk_to_numpy(data.GetArray(name)).reshape(-1, 1).astype(float))
    corners = np.hstack(corners)
    rows = []
    for cell in qelmeshes.cells_of(mesh.GetPolys()):
        first = min(range(3), key=lambda k: tuple(corners[cell[k]]))
        rows.append(np.concatenate([corners[cell[(first + k) % 3]] for k in range(3)]))
    return np.array(sorted(rows, key=tuple))


def main():
    qeltest.workdir()
    mesh = reference()
    checked = 0
    for source in READ:
        os.makedirs(source, exist_ok=True)
        infile = os.path.join(source, "in." + source)
        write(infile, mesh)
        with_data = source != "stl"
        expected = triangles(read(infile), with_data)
        for target in WRITTEN:
            outfile = os.path.join(source, "out." + target)
            qeltest.run(["qelConvertGIFTI", infile, outfile])
            keep = with_data and target != "stl"
            got = triangles(read(outfile), keep)
            want = expected if keep or not with_data else expected[:, [0, 1, 2, 5, 6, 7, 10, 11, 12]]
            assert got.shape == want.shape, (source, target, got.shape, want.shape)
            # Six significant digits in legacy ASCII files.
            qeltest.assert_close(got, want, rtol=1e-5 if "vtk" in (source, target) else 0.0,
                                 what="%s to %s" % (source, target))
            checked += 1
    # The switch changes nothing.
    qeltest.run(["qelConvertGIFTI", "vtb/in.vtb", "external.vtb", "-e"])
    with open("external.vtb", "rb") as a, open("vtb/out.vtb", "rb") as b:
        assert a.read() == b.read()
    print("%d conversions, %d triangles each" % (checked, len(triangles(mesh, False))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
