"""Diffusion series made from a real brain volume moved by known rigid
transforms, for the motion-correction tests and benchmark.

Every volume is sampled afresh from the skull-stripped 1 mm brain T1
template of the mricron-data package (smoothed to the target resolution), as a scanner would
acquire the moved head: volume k shows the reference anatomy moved by T_k,
so that a voxel at reference point x appears at T_k(x) = R_k x + t_k (world
LPS coordinates, millimetres, rotation about the world origin).

Run as a script it writes a small fixture series for program tests:

  motion_series.py <out.nhdr> [--type short] [--shape 16,16,12]
                   [--spacing 2,2,2] [--bvalues 0,1000,1000] [--brain]

a few blobs (or, with --brain, the brain at 4 mm) with the unweighted volumes
twice as bright as the weighted ones and gradients along the axes and
their diagonal."""

import argparse
import sys

import numpy as np

import qeltest

BRAIN_T1 = "/usr/share/mricron/templates/ch2bet.nii.gz"

LPS = np.diag([-1.0, -1.0, 1.0])


def rotation(angles_deg):
    """R = Rz Ry Rx for rotations (degrees) about the x, y and z axes."""
    ax, ay, az = np.radians(angles_deg)
    rx = np.array([[1, 0, 0], [0, np.cos(ax), -np.sin(ax)], [0, np.sin(ax), np.cos(ax)]])
    ry = np.array([[np.cos(ay), 0, np.sin(ay)], [0, 1, 0], [-np.sin(ay), 0, np.cos(ay)]])
    rz = np.array([[np.cos(az), -np.sin(az), 0], [np.sin(az), np.cos(az), 0], [0, 0, 1]])
    return rz @ ry @ rx


def rotation_angle_deg(r):
    """The angle of a rotation matrix, in degrees."""
    return np.degrees(np.arccos(np.clip((np.trace(r) - 1.0) / 2.0, -1.0, 1.0)))


class Source:
    """The brain template as a function of LPS world points."""

    def __init__(self, path=BRAIN_T1, smoothing_mm=None):
        # Imported here: the small series of the program tests need neither.
        import nibabel as nib
        from scipy import ndimage

        img = nib.load(path)
        self.data = np.asarray(img.dataobj, dtype=np.float32)
        if smoothing_mm is not None:
            zooms = np.array(img.header.get_zooms()[:3], float)
            self.data = ndimage.gaussian_filter(self.data, np.asarray(smoothing_mm) / zooms)
        # world LPS point -> continuous voxel index of the template
        self.world_to_index = np.linalg.inv(img.affine) @ np.block(
            [[LPS, np.zeros((3, 1))], [np.zeros((1, 3)), np.ones((1, 1))]])
        corner = img.affine @ np.array([0, 0, 0, 1.0])
        far = img.affine @ np.array(list(np.array(self.data.shape) - 1) + [1.0])
        self.centre = LPS @ ((corner[:3] + far[:3]) / 2.0)

    def sample(self, points):
        """Values at LPS points (n x 3), trilinear, 0 outside."""
        from scipy import ndimage

        idx = self.world_to_index[:3, :3] @ points.T + self.world_to_index[:3, 3:4]
        return ndimage.map_coordinates(self.data, idx, order=1, mode="constant", cval=0.0)


class Grid:
    """A 3-D voxel grid with identity directions (LPS axes)."""

    def __init__(self, shape, spacing, centre):
        self.shape = tuple(shape)
        self.spacing = np.asarray(spacing, float)
        self.origin = np.asarray(centre, float) - self.spacing * (np.array(shape) - 1) / 2.0

    def points(self):
        ii = np.indices(self.shape).reshape(3, -1).T  # x fastest last: C order over (x, y, z)
        return self.origin + ii * self.spacing


def moved_volume(source, grid, r, t):
    """The source as seen after moving it by y = R x + t: value at grid point
    y is source(R^T (y - t))."""
    y = grid.points()
    x = (y - t) @ r  # rows: R^T (y - t)
    return source.sample(x).reshape(grid.shape)


def make_series(path, shape, spacing, transforms, gradients, bvalues, dtype=np.int16,
                attenuation=0.5, scale=4.0):
    """Writes a series whose volume k is the brain moved by transforms[k] =
    (R, t); weighted volumes are attenuated. Returns the grid."""
    source = Source(smoothing_mm=0.45 * np.asarray(spacing, float))
    grid = Grid(shape, spacing, source.centre)
    volumes = []
    for (r, t), b in zip(transforms, bvalues):
        v = moved_volume(source, grid, r, np.asarray(t, float)) * scale
        volumes.append(v * (attenuation if b > 10 else 1.0))
    data = np.stack(volumes, axis=-1)
    if np.issubdtype(np.dtype(dtype), np.integer):
        data = np.rint(data)
    qeltest.write_dwi_nhdr(path, data.astype(dtype), gradients, bvalues, spacing=grid.spacing, origin=grid.origin)
    return grid


def blobs(grid):
    """Three Gaussian blobs of different size and brightness."""
    y = grid.points()
    v = np.zeros(len(y))
    for centre, width, amplitude in (((4, -3, 2), 5.0, 1000.0), ((-5, 4, -2), 3.0, 700.0), ((1, 6, 5), 2.5, 400.0)):
        v += amplitude * np.exp(-((y - centre) ** 2).sum(axis=1) / (2 * width * width))
    return v.reshape(grid.shape)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("file")
    p.add_argument("--type", default="int16")
    p.add_argument("--shape", default="16,16,12")
    p.add_argument("--spacing", default="2,2,2")
    p.add_argument("--bvalues", default="0,1000,1000")
    p.add_argument("--brain", action="store_true")
    a = p.parse_args()
    bvalues = [float(b) for b in a.bvalues.split(",")]
    axes = np.vstack([np.eye(3), np.ones((1, 3)) / np.sqrt(3)])
    gradients = [axes[k % 4] if b > 10 else np.zeros(3) for k, b in enumerate(bvalues)]
    if a.brain:
        make_series(a.file, (36, 44, 36), (4.0, 4.0, 4.0), [(np.eye(3), np.zeros(3))] * len(bvalues),
                    gradients, bvalues, dtype=np.dtype(a.type))
        return 0
    grid = Grid([int(n) for n in a.shape.split(",")], [float(x) for x in a.spacing.split(",")], (0.0, 0.0, 0.0))
    v = blobs(grid)
    volumes = [v * (0.5 if b > 10 else 1.0) for b in bvalues]
    qeltest.write_dwi_nhdr(a.file, np.stack(volumes, axis=-1).astype(np.dtype(a.type)), gradients, bvalues,
                           spacing=grid.spacing, origin=grid.origin)
    return 0


if __name__ == "__main__":
    sys.exit(main())
