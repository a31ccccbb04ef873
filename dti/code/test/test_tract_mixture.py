"""qelMFMTractGenerator's mixture interpolation (--interp quaternion and
cquaternion) on a two-fascicle crossing phantom, its tract files read back with
VTK's own reader (python3-vtk9).

  test_tract_mixture.py crossing|failure
"""

import os
import sys

import numpy as np

import qeltest
from test_tract_phantoms import prolate, read_streamlines, write_tensors


def write_crossing(angle, size=40, depth=3, half_width=5.0, dtype=np.float32):
    """Bundle A along x and bundle B at angle degrees from it in the xy plane,
    each 2 * half_width voxels wide, crossing at the centre of the grid:
    fascicle images a.nrrd and b.nrrd (prolate tensors, eigenvalues 1 and 0.2;
    zero outside their bundle), fractions.nrrd with 1 in one bundle and 1/2
    each where they cross. Returns the directions of A and B and the masks of
    their voxels in one slice."""
    da = np.array([1.0, 0.0, 0.0])
    db = np.array([np.cos(np.radians(angle)), np.sin(np.radians(angle)), 0.0])
    centre = (size - 1) / 2.0
    i, j = np.meshgrid(np.arange(size), np.arange(size), indexing="ij")
    x, y = i - centre, j - centre
    in_a = np.abs(y) < half_width
    in_b = np.abs(x * db[1] - y * db[0]) < half_width
    shape = (size, size, depth)
    for name, inside, d in (("a.nrrd", in_a, da), ("b.nrrd", in_b, db)):
        data = np.zeros(shape + (6,), dtype)
        data[inside] = prolate(d, (), radial=0.2, dtype=dtype)
        write_tensors(name, data)
    fractions = np.zeros(shape + (2,), np.float32)
    fractions[..., 0] = np.where(in_a, np.where(in_b, 0.5, 1.0), 0.0)[..., None]
    fractions[..., 1] = np.where(in_b, np.where(in_a, 0.5, 1.0), 0.0)[..., None]
    qeltest.write_nrrd("fractions.nrrd", fractions, kind="vector")
    return da, db, in_a, in_b


SIZE = 40
CENTRE = (SIZE - 1) / 2.0


def crossing_with_seeds(angle, dtype):
    """The 40 x 40 x 3 crossing, seeds: label 1 in A and label 2 in B, 2 x 2
    voxels of the middle slice 16 voxels before the crossing."""
    da, db, _, _ = write_crossing(angle, size=SIZE, dtype=dtype)
    seeds = np.zeros((SIZE, SIZE, 3), np.uint8)
    for label, d in ((1, da), (2, db)):
        p = np.round(CENTRE - 16 * d[:2]).astype(int)
        seeds[p[0] - 1:p[0] + 1, p[1] - 1:p[1] + 1, 1] = label
    qeltest.write_nrrd("seeds.nrrd", seeds)
    return da, db


def generate(mode, output, *options, status=0):
    return qeltest.run(["qelMFMTractGenerator", "-i", "a.nrrd", "-i", "b.nrrd", "--fractions", "fractions.nrrd",
                        "-r", "seeds.nrrd", "-l", "1", "-l", "2", "-o", output, "-f", "0.15", "-a", "80",
                        "--interp", mode, "--noprogress", "--tractsimplify", "0"] + [str(o) for o in options],
                       expect_status=status)


def crossing():
    """Every streamline runs straight along its own bundle, from one end,
    through the crossing, to the other: its points keep to the line through
    its seed (to single-precision rounding) and reach 18 voxels beyond the
    centre on either side."""
    for angle, dtype in ((60, np.float32), (90, np.float64), (75, np.float32)):
        da, db = crossing_with_seeds(angle, dtype)
        for mode in ("quaternion", "cquaternion"):
            generate(mode, "tracts.vtk", "-n", 3, "-p", 3)
            lines = read_streamlines("tracts.vtk")
            assert len(lines) == 2 * 4 * 3, "one streamline per seed: %d" % len(lines)
            along = {0: 0, 1: 0}
            for line in lines:
                ends = line[-1] - line[0]
                bundle = 0 if abs(ends @ da) > abs(ends @ db) else 1
                d = (da, db)[bundle]
                along[bundle] += 1
                normal = np.array([-d[1], d[0], 0.0])
                offsets = (line - [CENTRE, CENTRE, 0]) @ normal
                assert np.ptp(offsets) < 1e-3, "%s %d: bends by %g" % (mode, angle, np.ptp(offsets))
                assert np.ptp(line[:, 2]) < 1e-4, "stays in its slice"
                s = (line - [CENTRE, CENTRE, 0]) @ d
                assert s.min() < -18 and s.max() > 18, "%s %d: %g..%g" % (mode, angle, s.min(), s.max())
            assert along == {0: 12, 1: 12}, along


def failure():
    """A fascicle tensor that is not a number leaves the clustering nothing to
    work with: the run stops with status 1 and says why, writing nothing."""
    crossing_with_seeds(60, np.float32)
    b, _ = qeltest.read_nrrd("b.nrrd")
    b = np.array(b)
    b[19, 19, :] = np.nan
    write_tensors("b.nrrd", b)
    for mode in ("quaternion", "cquaternion"):
        p = generate(mode, "broken.vtk", "-p", 2, status=1)
        assert "could not be reduced: Error. The constraints could not be matched." in p.stderr, p.stderr
        assert "failed with return error code 1" in p.stderr, p.stderr
        assert "ITK EXCEPTION ERROR CAUGHT" in p.stdout
        assert not os.path.exists("broken.vtk")


def main():
    qeltest.workdir()
    {"crossing": crossing, "failure": failure}[sys.argv[1]]()
    return 0


if __name__ == "__main__":
    sys.exit(main())
