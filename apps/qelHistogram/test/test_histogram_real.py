"""qelHistogram beside numpy: the voxel values of a real image (mricron-data's
ch2 template) with a number of bins and with a bin size, and the point scalars
of meshes (32-bit floats with NaN, 16-bit integers). The counts are numpy's
floor((v - min) / w), the maximum in the last bin; NaN values are left out
and counted on a line of their own."""

import re
import sys

import nibabel as nib
import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk

import qelmeshes
import qeltest

IMAGE = "/usr/share/mricron/templates/ch2.nii.gz"


def expected_counts(values, bins=0, size=0.0):
    values = np.asarray(values, float)
    values = values[~np.isnan(values)]
    low, high = values.min(), values.max()
    if size:
        w, b = size, int(np.ceil((high - low) / size))
    else:
        w, b = (high - low) / bins, bins
    k = np.minimum(np.floor((values - low) / w), b - 1).astype(np.int64)
    return low, high, w, np.bincount(k, minlength=b)


def printed(stdout):
    """(range, bin size, lower edges, counts, NaN count) of the output."""
    low, high = (float(v) for v in re.search(r"^Scalar range: (\S+) to (\S+)$", stdout, re.M).groups())
    w = float(re.search(r"^Bin size: (\S+)$", stdout, re.M).group(1))
    rows = re.findall(r"^(\S+) *: (\d+)$", stdout, re.M)
    nan = re.search(r"^NaN values: (\d+)$", stdout, re.M)
    return (low, high, w, np.array([float(e) for e, _ in rows]), np.array([int(c) for _, c in rows]),
            int(nan.group(1)) if nan else 0)


def check(name, args, values, bins=0, size=0.0):
    p = qeltest.run(["qelHistogram"] + args)
    low, high, w, edges, counts, nans = printed(p.stdout)
    e_low, e_high, e_w, e_counts = expected_counts(values, bins, size)
    # Printed with six significant digits.
    qeltest.assert_close([low, high, w], [e_low, e_high, e_w], rtol=1e-5, what=name + ": range and bin size")
    qeltest.assert_close(edges, e_low + np.arange(len(e_counts)) * e_w, rtol=1e-5, atol=1e-9,
                         what=name + ": lower edges")
    if not np.array_equal(counts, e_counts):
        raise AssertionError("%s: counts %s, expected %s" % (name, counts[:8], e_counts[:8]))
    assert nans == np.isnan(np.asarray(values, float)).sum(), (name, nans)
    print("%-28s %d bins, %d values" % (name, len(counts), counts.sum()))


def mesh_with(values, path):
    source = vtk.vtkSphereSource()
    source.SetThetaResolution(40)
    source.SetPhiResolution(30)
    source.Update()
    mesh = source.GetOutput()
    array = numpy_to_vtk(values[:mesh.GetNumberOfPoints()], deep=1)
    array.SetName("values")
    mesh.GetPointData().SetScalars(array)
    qelmeshes.write_mesh(path, mesh)
    return values[:mesh.GetNumberOfPoints()]


def main():
    qeltest.workdir()
    voxels = np.asarray(nib.load(IMAGE).dataobj, np.float32)
    check("image, 10 bins", [IMAGE, "-b", "10"], voxels, bins=10)
    check("image, bin size 7.5", [IMAGE, "-s", "7.5"], voxels, size=7.5)
    check("image, both: the size wins", [IMAGE, "-b", "3", "-s", "40"], voxels, size=40)

    random = np.random.default_rng(5)
    floats = random.normal(10.0, 3.0, 2000).astype(np.float32)
    floats[[7, 70, 700]] = np.nan
    floats = mesh_with(floats, "floats.vtp")
    check("float scalars with NaN", ["floats.vtp", "-m", "-b", "12"], floats, bins=12)
    check("float scalars, bin size", ["floats.vtp", "-m", "-s", "0.25"], floats, size=0.25)
    shorts = mesh_with(random.integers(-300, 300, 2000).astype(np.int16), "shorts.vtp")
    check("16-bit integer scalars", ["shorts.vtp", "-m", "-s", "50"], shorts, size=50)
    return 0


if __name__ == "__main__":
    sys.exit(main())
