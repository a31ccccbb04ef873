"""qelMFMTractGenerator on small phantoms, its tract files read back with VTK's
own readers (python3-vtk9).

  test_tract_phantoms.py straight|seeds|selector|stop|crossing
"""

import re
import sys

import numpy as np
import vtk
from vtk.util.numpy_support import vtk_to_numpy

import qeltest


def prolate(direction, shape, radial=0.1, dtype=np.float32):
    """A tensor image whose every voxel holds a prolate tensor: eigenvalue 1
    along direction, radial across it (components xx xy xz yy yz zz)."""
    u = np.asarray(direction, float)
    u = u / np.linalg.norm(u)
    m = (1 - radial) * np.outer(u, u) + radial * np.eye(3)
    t = np.array([m[0, 0], m[0, 1], m[0, 2], m[1, 1], m[1, 2], m[2, 2]])
    return np.broadcast_to(t, tuple(shape) + (6,)).astype(dtype)


def write_tensors(path, data, **geometry):
    qeltest.write_nrrd(path, data, kind="3D-symmetric-matrix", **geometry)


def read_streamlines(path):
    """The polylines of a tract file, each an (n, 3) array of points."""
    reader = vtk.vtkXMLPolyDataReader() if path.endswith(".vtp") else vtk.vtkPolyDataReader()
    reader.SetFileName(path)
    reader.Update()
    mesh = reader.GetOutput()
    points = vtk_to_numpy(mesh.GetPoints().GetData()) if mesh.GetNumberOfPoints() else np.zeros((0, 3))
    lines = []
    ids = vtk.vtkIdList()
    cells = mesh.GetLines()
    cells.InitTraversal()
    while cells.GetNextCell(ids):
        lines.append(points[[ids.GetId(i) for i in range(ids.GetNumberOfIds())]])
    assert mesh.GetNumberOfCells() == len(lines), "every cell is a polyline"
    return lines


def generate(tensors, seeds, output, *options):
    args = ["qelMFMTractGenerator", "-f", "0.15", "-a", "80", "-l", "1", "-r", seeds, "-o", output,
            "--interp", "euclidean", "--noprogress"]
    for t in tensors if isinstance(tensors, list) else [tensors]:
        args += ["-i", t]
    return qeltest.run(args + [str(o) for o in options])


def straight():
    """A straight bundle along x, spacing (2, 1, 1), origin (10, -5, 3): every
    streamline keeps its seed's y and z and runs, in steps of 1/3 (the smallest
    spacing over 3 steps per voxel), from the lower border of the grid
    (x = 10 - 2 * 0.5 = 9) to the upper one (x = 10 + 2 * 19.5 = 49)."""
    geometry = dict(spacing=[2.0, 1.0, 1.0], origin=[10.0, -5.0, 3.0])
    seeds = np.zeros((20, 6, 6), np.uint8)
    seeds[10, 2:4, 2:4] = 1
    qeltest.write_nrrd("seeds.nrrd", seeds, **geometry)
    for dtype in (np.float32, np.float64):
        write_tensors("tensors.nrrd", prolate([1, 0, 0], (20, 6, 6), dtype=dtype), **geometry)
        generate("tensors.nrrd", "seeds.nrrd", "tracts.vtp", "-n", 5, "-p", 3, "--tractsimplify", 0)
        lines = read_streamlines("tracts.vtp")
        assert len(lines) == 4 * 5, "one streamline per seed: %d" % len(lines)
        h = 1.0 / 3
        for line in lines:
            x = np.sort(line[:, 0])
            assert 9 <= x[0] < 9 + h and 49 - h < x[-1] <= 49, (x[0], x[-1])
            assert np.allclose(np.diff(x), h, atol=1e-4), "steps of 1/3"
            # float coordinates of magnitude ~50: 1e-5 relative
            assert np.ptp(line[:, 1]) < 1e-4 and np.ptp(line[:, 2]) < 1e-4, "straight along x"
            # the jittered seed lies within its voxel (index 2..3 on y, z)
            y, z = line[0, 1] + 5, line[0, 2] - 3
            assert 1.5 <= y <= 3.5 and 1.5 <= z <= 3.5, (y, z)

    # Simplification thins the collinear points and says so.
    p = generate("tensors.nrrd", "seeds.nrrd", "thin.vtp", "--tractsimplify", 1)
    kept = sum(len(line) for line in read_streamlines("thin.vtp"))
    before, after = map(int, re.search(r"- Tract simplificator: (\d+) -> (\d+) points", p.stdout).groups())
    # about 120 points per streamline, of which those inside one voxel go
    assert after == kept and 4 * 119 <= before <= 4 * 121 and kept < before / 2, (before, after, kept)


def seeds():
    """Every seed voxel is handed out exactly once across eight threads: with a
    budget of two points each streamline is its jittered seed and one step of
    1/3 along z, and the seed rounds back to its voxel; labels 1 and 2 seed,
    label 3 does not. No seed lies on the first or last slice, so the step
    stays inside the grid."""
    rng = np.random.default_rng()
    labels = rng.integers(0, 4, size=(12, 11, 10)).astype(np.uint16)
    labels[:, :, [0, -1]] = 0
    qeltest.write_nrrd("labels.nrrd", labels)
    write_tensors("tensors.nrrd", prolate([0, 0, 1], labels.shape))
    qeltest.run(["qelMFMTractGenerator", "-i", "tensors.nrrd", "-r", "labels.nrrd", "-l", "1", "-l", "2",
                 "-o", "tracts.vtb", "-f", "0.15", "-a", "80", "-m", "2", "-n", "2", "-p", "8",
                 "--interp", "none", "--tractsimplify", "0"])
    # Binary: the ASCII form's six digits can put a seed within 1e-4 of a
    # voxel's border on the other side of it.
    lines = read_streamlines("tracts.vtb")
    assert all(len(line) == 2 for line in lines)
    voxels = np.floor(np.array([line[0] for line in lines]) + 0.5).astype(int)
    got = sorted(map(tuple, voxels))
    expected = sorted(2 * [tuple(v) for v in np.argwhere((labels == 1) | (labels == 2))])
    assert got == expected, "seed voxels handed out: %d, expected %d" % (len(got), len(expected))

    # No voxel carries the label: an empty tract file.
    qeltest.run(["qelMFMTractGenerator", "-i", "tensors.nrrd", "-r", "labels.nrrd", "-l", "9",
                 "-o", "none.vtk", "-f", "0.15", "-a", "80", "-p", "4"])
    assert read_streamlines("none.vtk") == []


def selector():
    """Selection by the labels the streamlines touch: a straight bundle from
    x = -1/3 to 19 1/3 crosses label 3 at x = 2 and label 4 at x = 17; no voxel
    carries label 5."""
    write_tensors("tensors.nrrd", prolate([1, 0, 0], (20, 3, 3)))
    seeds = np.zeros((20, 3, 3), np.uint8)
    seeds[10] = 1
    qeltest.write_nrrd("seeds.nrrd", seeds)
    labels = np.zeros((20, 3, 3), np.uint16)
    labels[2] = 3
    labels[17] = 4
    qeltest.write_nrrd("labels.nrrd", labels)
    cases = [
        ([], 9),
        (["--select_roi", "labels.nrrd", "--select_touch", "3 4"], 9),
        # a label repeated in the touch list is one requirement
        (["--select_roi", "labels.nrrd", "--select_touch", "3 3"], 9),
        (["--select_roi", "labels.nrrd", "--select_touch", "3 5"], 0),
        (["--select_roi", "labels.nrrd", "--select_donttouch", "4"], 0),
        (["--select_roi", "labels.nrrd", "--select_donttouch", "5"], 9),
        # a comma ends the list after the first number
        (["--select_roi", "labels.nrrd", "--select_touch", "3,5"], 9),
        # without the label image the lists have no effect
        (["--select_touch", "5"], 9),
    ]
    for options, count in cases:
        generate("tensors.nrrd", "seeds.nrrd", "tracts.vtk", *options)
        got = len(read_streamlines("tracts.vtk"))
        assert got == count, "%s: %d streamlines, expected %d" % (options, got, count)


def stop():
    """A stop plane at x = 15 ends every streamline on it: its last point there
    is kept (nearest voxel 15); a seed on the plane gives no streamline."""
    write_tensors("tensors.nrrd", prolate([1, 0, 0], (20, 3, 3)))
    stop = np.zeros((20, 3, 3), np.uint8)
    stop[15] = 1
    qeltest.write_nrrd("stop.nrrd", stop)
    seeds = np.zeros((20, 3, 3), np.uint8)
    seeds[10] = 1
    seeds[15, 1, 1] = 1
    qeltest.write_nrrd("seeds.nrrd", seeds)
    generate("tensors.nrrd", "seeds.nrrd", "tracts.vtk", "--stoptracts_roi", "stop.nrrd", "-n", 3)
    lines = read_streamlines("tracts.vtk")
    assert len(lines) == 27, len(lines)
    for line in lines:
        top = line[np.argmax(line[:, 0])]
        assert 14.5 <= top[0] < 15.5, top
        assert line[:, 0].min() < 0, "the other half runs to the border"


def crossing():
    """Two fascicles in every voxel, along x and along y: the fractions decide
    the fascicle a streamline starts on, and the best-aligned fascicle keeps
    it on that course through the crossing. Fractions as a 4-D scalar image
    (the fourth axis the fascicles) or as a vector image."""
    shape = (15, 15, 3)
    write_tensors("along_x.nrrd", prolate([1, 0, 0], shape))
    write_tensors("along_y.nrrd", prolate([0, 1, 0], shape))
    seeds = np.zeros(shape, np.uint8)
    seeds[7, 7, 1] = 1
    qeltest.write_nrrd("seeds.nrrd", seeds)
    for fractions, axis in (([0.0, 1.0], 1), ([1.0, 0.0], 0)):
        f = np.broadcast_to(np.array(fractions, np.float32), shape + (2,))
        qeltest.write_nrrd("fractions4d.nrrd", np.ascontiguousarray(f), space=None)
        qeltest.write_nrrd("fractions.nrrd", np.ascontiguousarray(f), kind="vector")
        for name in ("fractions4d.nrrd", "fractions.nrrd"):
            generate(["along_x.nrrd", "along_y.nrrd"], "seeds.nrrd", "tracts.vtk", "--fractions", name, "-n", 10)
            lines = read_streamlines("tracts.vtk")
            assert len(lines) == 10
            for line in lines:
                extent = np.ptp(line, axis=0)
                assert extent[axis] > 13 and extent[1 - axis] < 1e-4, (name, fractions, extent)


def main():
    qeltest.workdir()
    {"straight": straight, "seeds": seeds, "selector": selector, "stop": stop, "crossing": crossing}[sys.argv[1]]()
    return 0


if __name__ == "__main__":
    sys.exit(main())
