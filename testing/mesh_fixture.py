"""Writes a small streamline mesh for a program test, with VTK's own
Python writers: three polylines with a point scalar and a cell scalar.

  mesh_fixture.py <file> [--damage negative-points | flipped-cells | huge-points | cut-points | bad-keyword]

The extension picks the format: .vtk legacy ASCII, .vtb legacy binary (both
version 4.2), .vtp XML. --damage spoils a legacy file: "POINTS -1", two
bytes of the cell list inverted (a cell size and a point index of a binary
file; the first digits of two numbers of an ASCII one), "POINTS 1000000000",
the file cut in the middle of the points' values, or "LINES" misspelt
"LINEZ"."""

import argparse
import sys

from vtkmodules.vtkCommonCore import vtkFloatArray, vtkIntArray, vtkPoints
from vtkmodules.vtkCommonDataModel import vtkCellArray, vtkPolyData

from meshwriter import write_mesh


def mesh():
    points = vtkPoints()
    lines = vtkCellArray()
    for line in range(3):
        ids = []
        for k in range(5):
            ids.append(points.InsertNextPoint(line, 0.5 * k, 0.25 * k * k))
        lines.InsertNextCell(len(ids), ids)
    poly = vtkPolyData()
    poly.SetPoints(points)
    poly.SetLines(lines)
    scalars = vtkFloatArray()
    scalars.SetName("fa")
    for i in range(points.GetNumberOfPoints()):
        scalars.InsertNextValue(0.1 * i)
    poly.GetPointData().SetScalars(scalars)
    length = vtkIntArray()
    length.SetName("length")
    for c in range(3):
        length.InsertNextValue(5)
    poly.GetCellData().AddArray(length)
    return poly


def damage(path, kind):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if kind in ("negative-points", "huge-points"):
        start = data.index(b"POINTS ")
        end = data.index(b" ", start + 7)
        data[start:end] = b"POINTS -1" if kind == "negative-points" else b"POINTS 1000000000"
    elif kind == "cut-points":
        start = data.index(b"\n", data.index(b"POINTS ")) + 1
        data = data[:start + 20]
    elif kind == "bad-keyword":
        start = data.index(b"LINES ")
        data[start:start + 5] = b"LINEZ"
    else:
        start = data.index(b"\n", data.index(b"LINES ")) + 1
        if path.endswith(".vtb"):
            # The size of the first cell (a big-endian int) and the second
            # point index of the second cell.
            for offset in (1, 4 * 7 + 2):
                data[start + offset] ^= 0xFF
        else:
            for offset in (0, 2):
                data[start + offset] = ord("9")
    with open(path, "wb") as f:
        f.write(bytes(data))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("file")
    p.add_argument("--damage", choices=["negative-points", "flipped-cells", "huge-points", "cut-points", "bad-keyword"])
    a = p.parse_args()
    write_mesh(a.file, mesh())
    if a.damage:
        damage(a.file, a.damage)
    return 0


if __name__ == "__main__":
    sys.exit(main())
