"""qelWarpTrainingDataMapFile and qeldeformtrainingdata on samples of a real
brain (mricron-data's ch2bet on a 2 mm grid, brain voxels labelled by
intensity class) carried through a smooth displacement field onto an oblique
target grid. Every mapped index must equal numpy's computation: the voxel's
physical point on the field's grid, plus its displacement, taken to the
target's continuous index by the inverse of its index-to-physical matrix and
rounded half up; samples that land outside are skipped with a message. The
debug image must hold the target's value at every voxel's mapped index."""

import os
import sys

import numpy as np

import mapfiles
import qeltest

PROGRAMS = ("qelWarpTrainingDataMapFile", "qeldeformtrainingdata")


def rotation(axis, angle):
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + np.sin(angle) * k + (1 - np.cos(angle)) * k @ k


class Grid:
    """A voxel grid: rows of `axes` are the unit directions of the index axes."""

    def __init__(self, shape, spacing, origin, axes):
        self.shape = tuple(shape)
        self.spacing = np.asarray(spacing, float)
        self.origin = np.asarray(origin, float)
        self.axes = np.asarray(axes, float)
        self.matrix = self.axes.T * self.spacing  # index to physical, less the origin

    def physical(self, index):
        return self.origin + np.asarray(index, float) @ self.matrix.T

    def write(self, path, data, kind=None):
        qeltest.write_nrrd(path, data, spacing=self.spacing, origin=self.origin, directions=self.axes,
                           kind=kind)


def warped(field_grid, field, target, index):
    """Target indices (n x 3) of field voxels index (n x 3) and whether inside."""
    q = field_grid.physical(index) + field[tuple(np.asarray(index).T)].astype(np.float64)
    c = (q - target.origin) @ np.linalg.inv(target.matrix).T
    r = np.floor(c + 0.5)
    inside = np.all((r >= 0) & (r < np.array(target.shape)), axis=1)
    return r.astype(np.int64), inside


def run_warp(program, mapfile, out, extra=(), status=0):
    return qeltest.run([program, mapfile, "field.nrrd", "target.nrrd", out] + list(extra),
                       expect_status=status)


def check_real_brain(rng):
    t1, _ = mapfiles.ch2bet(step=2)
    source = Grid(t1.shape, [2.0, 2.0, 2.0], [-88.0, -120.0, -70.0], rotation([1, 1, 0], 0.15))
    # A smooth field of a few millimetres.
    idx = np.indices(t1.shape).reshape(3, -1).T
    p = source.physical(idx)
    field = np.stack([3.0 * np.sin(p[:, 1] / 20.0), 2.0 * np.cos(p[:, 0] / 25.0),
                      4.0 * np.sin((p[:, 0] + p[:, 2]) / 30.0)], axis=-1)
    field = field.reshape(t1.shape + (3,)).astype(np.float32)
    source.write("field.nrrd", field, kind="vector")

    # The oblique target does not cover the whole brain, so some samples land
    # outside it.
    target = Grid((70, 100, 80), [1.5, 1.25, 1.75], [-60.0, -110.0, -50.0], rotation([0.2, -0.5, 1.0], 0.45))
    ti = np.indices(target.shape)
    values = (ti[0] + 7 * ti[1] + 13 * ti[2] + 1).astype(np.float32)
    target.write("target.nrrd", values)

    index, labels = mapfiles.brain_samples(t1 > 0, t1, 4000, rng, labels=(1, 2, 3))
    mapfiles.write_map("in.map", labels, rng.normal(size=(len(labels), 3)), index, header=["# brain"])
    mapped, inside = warped(source, field, target, index)
    assert 100 < (~inside).sum() < 3000, (~inside).sum()  # both kinds of sample are tested

    expected_err = "".join("point skipped, mapped outside: (orig) %d,%d,%d\n" % tuple(v) for v in index[~inside])
    for program in PROGRAMS:
        p = run_warp(program, "in.map", program + ".map", ["debug.nrrd"])
        assert p.stderr == expected_err, program
        header, got_labels, got_values, got_index = mapfiles.read_map(program + ".map")
        assert header == [], header
        assert np.array_equal(got_labels, labels[inside]), program
        assert all(v == [0.0] for v in got_values), program
        bad = np.flatnonzero(np.any(got_index != mapped[inside], axis=1))
        assert bad.size == 0, "%s: %d of %d indices differ, first %s against %s" % (
            program, bad.size, len(got_index), got_index[bad[0]], mapped[inside][bad[0]])

        # The debug image: the field's grid, the target's values pulled back.
        debug, dh = qeltest.read_nrrd("debug.nrrd")
        all_mapped, all_inside = warped(source, field, target, idx)
        expected = np.zeros(len(idx), np.float32)
        expected[all_inside] = values[tuple(all_mapped[all_inside].T)]
        qeltest.assert_close(debug[tuple(idx.T)], expected, what="debug image")
        qeltest.assert_close(qeltest.nrrd_vectors(dh["space origin"])[0], source.origin, atol=1e-9,
                             what="debug origin")
        qeltest.assert_close(qeltest.nrrd_vectors(dh["space directions"]), source.matrix.T, atol=1e-9,
                             what="debug directions")


def check_zero_field_on_target_grid(rng):
    grid = Grid((30, 25, 20), [1.5, 1.25, 1.75], [10.0, -20.0, 5.0], rotation([0.2, -0.5, 1.0], 0.45))
    grid.write("field.nrrd", np.zeros(grid.shape + (3,), np.float32), kind="vector")
    grid.write("target.nrrd", np.zeros(grid.shape, np.float32))
    index = np.argwhere(np.ones(grid.shape, bool))[rng.choice(np.prod(grid.shape), 500, replace=False)]
    labels = rng.integers(-3, 10, size=len(index))
    mapfiles.write_map("in.map", labels, np.zeros((len(index), 0)), index)
    for program in PROGRAMS:
        p = run_warp(program, "in.map", "out.map")
        assert p.stderr == "", p.stderr
        with open("out.map") as f:
            got = f.read()
        assert got == "".join("%d\n0:row-%d-col-%d-sliceindex-%d\n" % (l, y, x, z)
                              for l, (x, y, z) in zip(labels, index)), program


def check_halves():
    # A continuous index halfway between two voxels goes to the higher one:
    # 0.5 gives 1, -0.5 gives 0 (inside), 2.5 gives 3.
    grid = Grid((5, 5, 5), [1, 1, 1], [0, 0, 0], np.eye(3))
    grid.write("field.nrrd", np.tile(np.float32([0.5, -0.5, 2.5]), (5, 5, 5, 1)), kind="vector")
    grid.write("target.nrrd", np.zeros((5, 5, 5), np.float32))
    with open("in.map", "w") as f:
        f.write("1\n:row-0-col-0-sliceindex-0\n")
    run_warp(PROGRAMS[0], "in.map", "out.map")
    with open("out.map") as f:
        assert f.read() == "1\n0:row-0-col-1-sliceindex-3\n"


def check_sample_outside_field():
    for name in ("stop.map", "debug.nrrd"):
        if os.path.exists(name):
            os.remove(name)
    grid = Grid((3, 3, 3), [1, 1, 1], [0, 0, 0], np.eye(3))
    grid.write("field.nrrd", np.zeros((3, 3, 3, 3), np.float32), kind="vector")
    grid.write("target.nrrd", np.zeros((3, 3, 3), np.float32))
    with open("in.map", "w") as f:
        f.write("1\n0:row-0-col-0-sliceindex-0\n2\n0:row-0-col-3-sliceindex-0\n"
                "3\n0:row--1-col-1-sliceindex-0\n4\n0:row-2-col-2-sliceindex-2\n")
    # The first program stops at the first such sample and writes nothing.
    p = run_warp(PROGRAMS[0], "in.map", "stop.map", ["debug.nrrd"], status=1)
    assert p.stderr == "prototype file contains point outside of source image: 3,0,0\n..exiting.\n", p.stderr
    for name in ("stop.map", "debug.nrrd"):
        assert not os.path.exists(name), name + " written"
    # Its twin reports every such sample and writes the others.
    p = run_warp(PROGRAMS[1], "in.map", "skip.map")
    assert p.stderr == ("MAPFILE DOESN'T MATCH SOURCE IMAGE: point outside of source image: 3,0,0\n"
                        "MAPFILE DOESN'T MATCH SOURCE IMAGE: point outside of source image: 1,-1,0\n"), p.stderr
    with open("skip.map") as f:
        assert f.read() == "1\n0:row-0-col-0-sliceindex-0\n4\n0:row-2-col-2-sliceindex-2\n"


def main():
    qeltest.workdir()
    rng = np.random.default_rng(27)
    check_real_brain(rng)
    check_zero_field_on_target_grid(rng)
    check_halves()
    check_sample_outside_field()
    return 0


if __name__ == "__main__":
    sys.exit(main())
