"""Writes a small tract file and its ROI for a program test.

  tract_fixture.py <tracts.vtk> [<roi.nrrd>] [--empty]

The ROI is a 5x5x5 grid of 16-bit labels (spacing 1, origin 0): label 3 at
x = 1 and label 5 at x = 3 of the row y = z = 2, background elsewhere. The
tract file, a legacy ASCII file written here by hand (no imaging library),
holds three streamlines along that row, points at voxel centres: x = 0..4,
x = 1..2 and x = 3..4; with --empty it holds no line."""

import struct
import sys

import nrrdheader


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    lines = [] if "--empty" in sys.argv else [list(range(5)), [1, 2], [3, 4]]
    points = [x for line in lines for x in line]
    text = ["# vtk DataFile Version 4.2", "tracts", "ASCII", "DATASET POLYDATA",
            "POINTS %d float" % len(points)]
    text += ["%d 2 2" % x for x in points]
    if lines:
        text.append("LINES %d %d" % (len(lines), len(lines) + len(points)))
        first = 0
        for line in lines:
            text.append(" ".join(str(i) for i in [len(line)] + list(range(first, first + len(line)))))
            first += len(line)
    with open(args[0], "w") as f:
        f.write("\n".join(text) + "\n")
    if len(args) > 1:
        labels = [0] * 125  # x fastest
        labels[1 + 5 * 2 + 25 * 2] = 3
        labels[3 + 5 * 2 + 25 * 2] = 5
        nrrdheader.write(args[1], "int16", [5, 5, 5], struct.pack("<125h", *labels))
    return 0


if __name__ == "__main__":
    sys.exit(main())
