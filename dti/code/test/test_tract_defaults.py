"""qelMFMTractGenerator run as the README's example runs it, with no option
beyond those the example shows, on the smallest input the README documents:
dipy's real 10x10x10 series with its tensors fitted (the test data), seeded
where the fractional anisotropy exceeds 0.4 (the example's rule, computed here
from the tensors' eigenvalues). The seed points are jittered with clock-seeded
random numbers, so only what holds for every run is checked: the run ends
with status 0, the tract file holds at least one streamline of two points or
more, every point is a finite number inside the tensor image's bounds (its
grid from index -0.5 to size - 0.5, where the tracing stops), and there are
no more streamlines than seeds."""

import os
import sys

import numpy as np
import vtk
from vtk.util.numpy_support import vtk_to_numpy

import qeltest

# Points are stored in single precision: a point on the border may round
# beyond it by a few units in the last place.
BOUND_TOLERANCE = 1e-4


def main():
    qeltest.workdir()
    tensors = qeltest.test_data("tensor.nrrd")
    d, header = qeltest.read_nrrd(tensors)
    m = np.zeros(d.shape[:3] + (3, 3))
    for k, (i, j) in enumerate([(0, 0), (0, 1), (0, 2), (1, 1), (1, 2), (2, 2)]):
        m[..., i, j] = m[..., j, i] = d[..., k]
    ev = np.linalg.eigvalsh(m)
    mean = ev.mean(axis=-1, keepdims=True)
    norm = np.sqrt((ev ** 2).sum(axis=-1))
    with np.errstate(invalid="ignore", divide="ignore"):
        fa = np.sqrt(1.5 * ((ev - mean) ** 2).sum(axis=-1)) / norm
    seeds = (np.nan_to_num(fa) > 0.4).astype(np.uint8)
    assert seeds.sum() > 0
    axes = np.array(qeltest.nrrd_vectors(header["space directions"]))
    spacing = np.linalg.norm(axes, axis=1)
    origin = np.array(qeltest.nrrd_vectors(header["space origin"])[0])
    qeltest.write_nrrd("seeds.nrrd", seeds, spacing=spacing, directions=axes / spacing[:, None], origin=origin)

    # scripts/example.sh, as the README describes it.
    qeltest.run(["qelMFMTractGenerator", "-i", tensors, "-r", "seeds.nrrd", "-l", 1, "-f", 0.15, "-a", 60,
                 "-n", 10, "--interp", "euclidean", "-p", os.cpu_count(), "-o", "tracts.vtp", "--noprogress"])

    reader = vtk.vtkXMLPolyDataReader()
    reader.SetFileName("tracts.vtp")
    reader.Update()
    mesh = reader.GetOutput()
    lines = mesh.GetLines()
    assert 1 <= lines.GetNumberOfCells() <= 10 * seeds.sum(), lines.GetNumberOfCells()
    sizes = np.diff(vtk_to_numpy(lines.GetOffsetsArray()))
    assert sizes.min() >= 2, sizes.min()
    points = vtk_to_numpy(mesh.GetPoints().GetData()).astype(float)
    assert np.isfinite(points).all()
    # Continuous index of each point: axes are the rows of the space
    # directions (index to physical: origin + index @ axes).
    index = np.linalg.solve(axes.T, (points - origin).T).T
    low, high = index.min(axis=0), index.max(axis=0)
    shape = np.array(seeds.shape)
    assert (low >= -0.5 - BOUND_TOLERANCE).all() and (high <= shape - 0.5 + BOUND_TOLERANCE).all(), (low, high)
    print("%d streamlines, %d points, continuous indices from %s to %s"
          % (lines.GetNumberOfCells(), len(points), np.round(low, 2), np.round(high, 2)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
