"""Writes a small surface mesh, or an image, for a program test.

  surface_fixture.py <mesh.vtk> [--scalars float|double|vector|none]
  surface_fixture.py --black <rgb.nrrd>
  surface_fixture.py --bad-input

The mesh, a legacy ASCII file written here by hand (no imaging library), is
an octahedron of radius 1.5 about (2, 2, 2): 6 points, 8 triangles, with the
point scalars "values" 0 1 2 3 4 5 (32-bit floats unless told otherwise; a
vector gives 3 components). --black writes a black 5x5x5 RGB image.
--bad-input writes the files of the bad-input tests at once: mesh.vtk, the
same cut short (truncated.vtk), a text file (text.vtk), a black rgb.nrrd and
a 5x5x5 image.nrrd."""

import sys

POINTS = [(3.5, 2, 2), (0.5, 2, 2), (2, 3.5, 2), (2, 0.5, 2), (2, 2, 3.5), (2, 2, 0.5)]
TRIANGLES = [(0, 2, 4), (2, 1, 4), (1, 3, 4), (3, 0, 4), (2, 0, 5), (1, 2, 5), (3, 1, 5), (0, 3, 5)]


def main():
    args = sys.argv[1:]
    if args[0] in ("--bad-input", "--black"):
        # Only the images need numpy: most calls write a mesh alone.
        import numpy as np

        import qeltest
    if args[0] == "--bad-input":
        write_mesh("mesh.vtk", "float")
        with open("mesh.vtk") as f:
            text = f.read()
        with open("truncated.vtk", "w") as f:
            f.write(text[:-30])
        with open("text.vtk", "w") as f:
            f.write("not a mesh\n")
        qeltest.write_nrrd("rgb.nrrd", np.zeros((5, 5, 5, 3), np.uint8), kind="RGB-color")
        qeltest.write_nrrd("image.nrrd", np.arange(125, dtype=np.float32).reshape(5, 5, 5))
        return 0
    if args[0] == "--black":
        qeltest.write_nrrd(args[1], np.zeros((5, 5, 5, 3), np.uint8), kind="RGB-color")
        return 0
    write_mesh(args[0], args[args.index("--scalars") + 1] if "--scalars" in args else "float")
    return 0


def write_mesh(path, kind):
    text = ["# vtk DataFile Version 4.2", "octahedron", "ASCII", "DATASET POLYDATA",
            "POINTS %d float" % len(POINTS)]
    text += ["%g %g %g" % p for p in POINTS]
    text.append("POLYGONS %d %d" % (len(TRIANGLES), 4 * len(TRIANGLES)))
    text += ["3 %d %d %d" % t for t in TRIANGLES]
    if kind != "none":
        text.append("POINT_DATA %d" % len(POINTS))
        if kind == "vector":
            text.append("SCALARS values float 3")
            text.append("LOOKUP_TABLE default")
            text += ["%d %d %d" % (i, i, i) for i in range(len(POINTS))]
        else:
            text.append("SCALARS values %s 1" % kind)
            text.append("LOOKUP_TABLE default")
            text += [str(i) for i in range(len(POINTS))]
    with open(path, "w") as f:
        f.write("\n".join(text) + "\n")


if __name__ == "__main__":
    sys.exit(main())
