"""Legacy poly-data files read in bulk give the VTK reader's mesh.

The files are written here by VTK's own Python writers (ASCII and
binary, float and double points, every kind of cell, point and cell scalars,
vectors, normals and field arrays of each numeric type), by the tract
writer of the test helpers, and by hand for what those writers never write
(a second scalars array, sections in another order, Windows line ends). The
tool given as first argument reads each file both ways and tells every
difference; files with sections the bulk reader leaves to VTK must
be left to it."""

import os
import subprocess
import sys
import tempfile

import numpy as np
from vtkmodules.util.numpy_support import numpy_to_vtk, numpy_to_vtkIdTypeArray
import vtk

import qeltracts

TOOL = sys.argv[1]
RNG = np.random.default_rng(24)


def cell_array(cells):
    offsets = np.cumsum([0] + [len(c) for c in cells]).astype(np.int64)
    ids = np.concatenate([np.asarray(c, np.int64) for c in cells]) if cells else np.zeros(0, np.int64)
    array = vtk.vtkCellArray()
    array.SetData(numpy_to_vtkIdTypeArray(offsets, deep=True), numpy_to_vtkIdTypeArray(ids, deep=True))
    return array


def array(name, values):
    a = numpy_to_vtk(np.ascontiguousarray(values), deep=True, array_type=None)
    a.SetName(name)
    return a


def mesh(points_dtype, verts=(), lines=(), polys=(), strips=(), points=40):
    poly = vtk.vtkPolyData()
    vtk_points = vtk.vtkPoints()
    vtk_points.SetData(numpy_to_vtk(RNG.normal(0, 30, (points, 3)).astype(points_dtype), deep=True))
    poly.SetPoints(vtk_points)
    for cells, setter in ((verts, poly.SetVerts), (lines, poly.SetLines), (polys, poly.SetPolys),
                          (strips, poly.SetStrips)):
        if cells:
            setter(cell_array(cells))
    return poly


def tract_mesh(points_dtype):
    """Streamlines of 2 to 24 points through all 200 points."""
    lines, first = [], 0
    while first < 200:
        n = min(200 - first, 2 + first % 23)
        lines.append(list(range(first, first + n)))
        first += n
    return mesh(points_dtype, lines=lines, points=200)


def with_attributes(poly):
    """Point scalars, vectors and normals, cell scalars, and field arrays of
    every numeric type among the point, cell and field data."""
    n, c = poly.GetNumberOfPoints(), poly.GetNumberOfCells()
    pd, cd = poly.GetPointData(), poly.GetCellData()
    pd.SetScalars(array("fa", RNG.random(n).astype(np.float32)))
    pd.SetVectors(array("direction", RNG.normal(size=(n, 3))))
    pd.SetNormals(array("normal", RNG.normal(size=(n, 3)).astype(np.float32)))
    for name, dtype, components in (("count", np.int32, 1), ("rgb", np.uint8, 3), ("small", np.int16, 2),
                                    ("word", np.uint16, 1), ("signed", np.int8, 1), ("big", np.uint32, 1),
                                    ("wide", np.int64, 1), ("wider", np.uint64, 1)):
        info = np.iinfo(dtype)
        values = RNG.integers(max(info.min, -1000), min(info.max, 1000), (n, components), dtype=dtype, endpoint=True)
        pd.AddArray(array(name, values.squeeze(axis=1) if components == 1 else values))
    cd.SetScalars(array("label", RNG.integers(0, 30, c).astype(np.int32)))
    cd.AddArray(array("weight", RNG.random((c, 2))))
    poly.GetFieldData().AddArray(array("transform", RNG.random(16)))
    return poly


def write(path, poly, binary):
    writer = vtk.vtkPolyDataWriter()
    writer.SetFileName(path)
    writer.SetInputData(poly)
    writer.SetFileVersion(42)
    writer.SetFileTypeToBinary() if binary else writer.SetFileTypeToASCII()
    assert writer.Write() == 1, path


HEADER = "# vtk DataFile Version 4.2\nhand written\nASCII\nDATASET POLYDATA\n"
POINTS = "POINTS 4 float\n0 0 0 1 0 0 0 1 0 0 0 1\n"
LINES = "LINES 2 7\n2 0 1\n3 1 2 3\n"
HAND_WRITTEN = {
    # The first scalars are kept, the second read and dropped.
    "two_scalars.vtk": HEADER + POINTS + LINES + "POINT_DATA 4\nSCALARS a float 1\nLOOKUP_TABLE default\n1 2 3 4\n"
                       "SCALARS b int\nLOOKUP_TABLE default\n5 6 7 8\n",
    "scalars_of_three.vtk": HEADER + POINTS + LINES + "POINT_DATA 4\nSCALARS rgb double 3\nLOOKUP_TABLE mine\n"
                            + " ".join(str(0.5 * i) for i in range(12)) + "\n",
    "cells_then_points.vtk": HEADER + LINES + POINTS + "CELL_DATA 2\nSCALARS c float\nLOOKUP_TABLE default\n1 2\n"
                             "POINT_DATA 4\nVECTORS v float\n" + " ".join(str(i) for i in range(12)) + "\n"
                             "CELL_DATA 2\nFIELD f 1\nn 1 2 int\n7 8\n",
    "windows_lines.vtk": (HEADER + POINTS + LINES + "POINT_DATA 4\nNORMALS n float\n"
                          + " ".join(str(i % 3) for i in range(12)) + "\n").replace("\n", "\r\n"),
    "upper_and_lower_case.vtk": HEADER.replace("ASCII", "ascii").replace("DATASET POLYDATA", "dataset polydata")
                                + "points 4 float\n0 0 0 1 0 0 0 1 0 0 0 1\nlines 1 3\n2 0 3\n",
    "one_number_a_line.vtk": HEADER + "POINTS 2 double\n" + "\n".join("1.5e-3 -2 7e+2".split() * 2) + "\n"
                             "VERTICES 2 4\n1 0\n1 1\n",
}
# Left to VTK's reader: colour scalars, lookup tables, texture
# coordinates, string arrays, encoded names, version 5 files, empty arrays.
LEFT_TO_TOOLKIT = {
    "colour_scalars.vtk": HEADER + POINTS + LINES + "POINT_DATA 4\nCOLOR_SCALARS c 3\n" + "0.5 " * 12 + "\n",
    "lookup_table.vtk": HEADER + POINTS + LINES + "POINT_DATA 4\nSCALARS s float\nLOOKUP_TABLE t\n1 2 3 4\n"
                        "LOOKUP_TABLE t 2\n0 0 0 1 1 1 1 1\n",
    "texture.vtk": HEADER + POINTS + "POINT_DATA 4\nTEXTURE_COORDINATES t 2 float\n" + "0 " * 8 + "\n",
    "strings.vtk": HEADER + POINTS + "FIELD FieldData 1\nnames 1 1 string\nleft\n",
    "encoded_name.vtk": HEADER + POINTS + "POINT_DATA 4\nSCALARS left%20arcuate float\nLOOKUP_TABLE default\n"
                        "1 2 3 4\n",
    "version5.vtk": HEADER.replace("4.2", "5.1") + POINTS,
    "no_points.vtk": HEADER + "POINTS 0 float\n",
    "subnormal.vtk": HEADER + "POINTS 1 float\n1e-40 0 0\n",
}


def main():
    with tempfile.TemporaryDirectory() as work:
        taken = []
        meshes = {
            "tracts_float": tract_mesh(np.float32),
            "tracts_double": tract_mesh(np.float64),
            "lines_attributes": with_attributes(tract_mesh(np.float64)),
            "all_cells": with_attributes(mesh(np.float32, verts=[[0], [1, 2, 3]], lines=[[4, 5], [6, 7, 8, 9]],
                                              polys=[[10, 11, 12], [13, 14, 15, 16, 17]],
                                              strips=[list(range(18, 26)), [26, 27, 28]])),
            "polygons_only": mesh(np.float64, polys=[[i, (i + 1) % 40, (i + 7) % 40] for i in range(40)]),
        }
        for name, poly in meshes.items():
            for binary in (False, True):
                path = os.path.join(work, name + (".vtb" if binary else ".vtk"))
                write(path, poly, binary)
                taken.append(path)
        # Tract files as the test helpers write them, and the mesh and tract
        # fixtures of the program tests.
        bundles = [RNG.normal(0, 20, (n, 3)).astype(np.float32) for n in (2, 5, 17, 3)]
        qeltracts.write_tracts(os.path.join(work, "helper_tracts.vtb"), bundles)
        qeltracts.write_tracts(os.path.join(work, "helper_tracts.vtk"), bundles)
        taken += [os.path.join(work, "helper_tracts.vtb"), os.path.join(work, "helper_tracts.vtk")]
        for extension in ("vtk", "vtb"):
            path = os.path.join(work, "fixture." + extension)
            subprocess.run([sys.executable, os.path.join(os.environ["QEL_SOURCE_DIR"], "testing", "mesh_fixture.py"),
                            path], check=True)
            taken.append(path)
        path = os.path.join(work, "tract_fixture.vtk")
        subprocess.run([sys.executable, os.path.join(os.environ["QEL_SOURCE_DIR"], "apps", "TractTools", "test",
                                                     "tract_fixture.py"), path], check=True)
        taken.append(path)
        for name, content in HAND_WRITTEN.items():
            with open(os.path.join(work, name), "w", newline="") as f:
                f.write(content)
            taken.append(os.path.join(work, name))
        left = []
        for name, content in LEFT_TO_TOOLKIT.items():
            with open(os.path.join(work, name), "w") as f:
                f.write(content)
            left.append(os.path.join(work, name))
        result = subprocess.run([TOOL] + taken + ["--slow"] + left, capture_output=True, text=True)
        print(result.stdout, result.stderr)
        return result.returncode


if __name__ == "__main__":
    sys.exit(main())
