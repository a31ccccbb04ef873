"""qelMFMTractGenerator follows the measurement frame of its tensor images:
the same world tensors, stored once in the world frame and once in a rotated
measurement frame, give the same tracts within the spread between two runs
(the seeds are jittered at random). Tracts are compared by their mean absolute
step direction and by their density maps, not streamline by streamline.

The rotated tensors are D_s = M D M^T for the frame line whose vectors are the
rows of M; teem's `tend unmf` takes them back to D, which checks the
construction independently."""

import sys

import numpy as np

import qeltest
from test_tract_phantoms import read_streamlines, write_tensors

SHAPE = (16, 16, 8)


def rotation(axis, angle):
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + np.sin(angle) * k + (1 - np.cos(angle)) * k @ k


def world_tensors():
    """A bundle curving in the xy-plane around (0, 16) and rising slowly
    along z: prolate tensors (eigenvalues 1, 0.1, 0.1) along the arcs."""
    x, y, z = np.meshgrid(*[np.arange(n, dtype=float) for n in SHAPE], indexing="ij")
    u = np.stack([16 - y, x, np.full_like(x, 3.0)], axis=-1)
    u /= np.linalg.norm(u, axis=-1, keepdims=True)
    return 0.9 * np.einsum("...i,...j->...ij", u, u) + 0.1 * np.eye(3)


def components(matrices):
    return np.stack([matrices[..., 0, 0], matrices[..., 0, 1], matrices[..., 0, 2],
                     matrices[..., 1, 1], matrices[..., 1, 2], matrices[..., 2, 2]], axis=-1).astype(np.float32)


def frame_text(m):
    return " ".join("(%s)" % ",".join(repr(float(v)) for v in row) for row in m)


def statistics(path):
    """Mean absolute unit step direction, and the density map (points per
    voxel, normalised to sum 1)."""
    lines = read_streamlines(path)
    steps = np.concatenate([np.diff(line, axis=0) for line in lines if len(line) > 1])
    steps /= np.linalg.norm(steps, axis=1, keepdims=True)
    points = np.concatenate(lines)
    voxels = np.clip(np.floor(points + 0.5).astype(int), 0, np.array(SHAPE) - 1)
    density = np.zeros(SHAPE)
    np.add.at(density, tuple(voxels.T), 1)
    return np.abs(steps).mean(axis=0), density / density.sum(), len(lines)


def track(tensors, output):
    qeltest.run(["qelMFMTractGenerator", "-i", tensors, "-r", "seeds.nrrd", "-l", "1", "-o", output,
                 "-f", "0.15", "-a", "80", "-n", "4", "-p", "2", "--interp", "euclidean", "--noprogress"])
    return statistics(output)


def main():
    qeltest.workdir()
    m = rotation([1, 2, 3], 0.8)  # row i: the i-th vector of the frame line
    d = world_tensors()
    stored = np.einsum("ij,...jk,lk->...il", m, d, m)
    write_tensors("world.nrrd", components(d))
    write_tensors("framed.nrrd", components(stored), extra={"measurement frame": frame_text(m)})

    # tend unmf takes the stored tensors back to the world ones (its input
    # carries a confidence value first).
    masked = np.concatenate([np.ones(SHAPE + (1,), np.float32), components(stored)], axis=-1)
    qeltest.write_nrrd("masked.nrrd", masked, kind="3D-masked-symmetric-matrix",
                       extra={"measurement frame": frame_text(m)})
    qeltest.run(["teem-tend", "unmf", "-i", "masked.nrrd", "-o", "unmf.nrrd"])
    # single-precision tensors of magnitude 1
    qeltest.assert_close(qeltest.read_nrrd("unmf.nrrd")[0][..., 1:], components(d), atol=2e-6,
                         what="tend unmf of the stored tensors")

    seeds = np.zeros(SHAPE, np.uint8)
    seeds[6:10, 2:6, 2:6] = 1
    qeltest.write_nrrd("seeds.nrrd", seeds)

    first = track("world.nrrd", "world1.vtp")
    second = track("world.nrrd", "world2.vtp")
    framed = track("framed.nrrd", "framed.vtp")
    assert first[2] == second[2] == framed[2] == 4 * seeds.sum(), "one streamline per seed"

    # The spread between two runs on the same tensors bounds the difference;
    # the floors cover the rounding of two nearly equal runs (a few thousand
    # steps, a few ten thousand points).
    spread = np.abs(first[0] - second[0]).max()
    difference = np.abs(first[0] - framed[0]).max()
    print("mean |step direction|: world %s, framed %s; run-to-run %.4f, framed %.4f"
          % (np.round(first[0], 3), np.round(framed[0], 3), spread, difference))
    assert difference <= max(3 * spread, 0.01), "the framed tensors give other directions"

    density_spread = np.abs(first[1] - second[1]).sum()
    density_difference = np.abs(first[1] - framed[1]).sum()
    print("density maps, L1 distance: run-to-run %.4f, framed %.4f" % (density_spread, density_difference))
    assert density_difference <= max(3 * density_spread, 0.05), "the framed tensors give other density maps"
    return 0


if __name__ == "__main__":
    sys.exit(main())
