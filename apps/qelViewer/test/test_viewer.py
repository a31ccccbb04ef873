"""qelViewer's pictures beside what numpy computes from the same files.

  test_viewer.py slices|overlays|volume|mesh|glyphs|movies

The pictures are written headless (the suite runs under a virtual X server).
A slice's placement in a screenshot is found from its opaque pixels (the
background is transparent in the RGBA capture): the slice spans, edge to edge,
its first to its last voxel centre; every pixel then maps to a continuous
voxel index."""

import colorsys
import os
import sys

import nibabel as nib
import numpy as np
import skimage.io
from scipy import ndimage

import qeltest

TEMPLATES = "/usr/share/mricron/templates"
CH2 = os.path.join(TEMPLATES, "ch2.nii.gz")
JHU2 = os.path.join(TEMPLATES, "JHU-WhiteMatter-labels-2mm.nii.gz")
AAL = os.path.join(TEMPLATES, "aal.nii.gz")

# ch2 at 2 x 2 x 3 mm as 16-bit values (x 100) with a non-zero origin.
SPACING = np.array([2.0, 2.0, 3.0])
ORIGIN = np.array([-90.5, -126.25, -72.0])


def ch2_fixture(path="ch2.nrrd"):
    t1 = np.asarray(nib.load(CH2).dataobj)[::2, ::2, ::3].astype(np.uint16) * 100
    qeltest.write_nrrd(path, t1, spacing=SPACING, origin=ORIGIN)
    return t1.astype(float)


def viewer(*args, status=0):
    return qeltest.run(["qelViewer"] + [str(a) for a in args], expect_status=status)


def picture(path):
    a = skimage.io.imread(path)
    assert a.ndim == 3 and a.shape[2] == 4, "RGBA: %s" % (a.shape,)
    return a.astype(float)


# The axes shown across (right) and down the picture per orientation, and
# whether they run upward (z up) in it.
AXES = {"XY": (0, 1, False), "YZ": (1, 2, True), "XZ": (0, 2, True)}
SLICE_AXIS = {"XY": 2, "YZ": 0, "XZ": 1}


def placement(rgba, n_across, n_down, spacing_across, spacing_down):
    """Left, top (pixels) and pixels per mm of a slice shown opaque. An axis
    that fills the picture is cut off at its ends: its placement follows
    from the other axis's scale and the view's centre (the camera looks at
    the slice's centre)."""
    rows, cols = np.nonzero(rgba[..., 3] == 255)
    height, width = rgba.shape[:2]
    left, right, top, bottom = cols.min(), cols.max() + 1, rows.min(), rows.max() + 1
    cut_x = left == 0 and right == width
    cut_y = top == 0 and bottom == height
    assert not (cut_x and cut_y), "the slice is cut off on every side"
    scale_x = (right - left) / ((n_across - 1) * spacing_across)
    scale_y = (bottom - top) / ((n_down - 1) * spacing_down)
    if cut_x:
        scale = scale_y
        left = width / 2.0 - scale * (n_across - 1) * spacing_across / 2.0
    elif cut_y:
        scale = scale_x
        top = height / 2.0 - scale * (n_down - 1) * spacing_down / 2.0
    else:
        # one pixel of 2-3 per voxel: the two scales agree within that
        assert abs(scale_x - scale_y) / scale_x < 0.03, (scale_x, scale_y)
        scale = (scale_x + scale_y) / 2
    return left, top, scale


def sample_slice(rgba, plane, spacing_across, spacing_down, up):
    """The picture's grey (red channel) at every opaque pixel and the
    continuous (across, down) voxel index there."""
    n_across, n_down = plane.shape
    left, top, scale = placement(rgba, n_across, n_down, spacing_across, spacing_down)
    rows, cols = np.nonzero(rgba[..., 3] == 255)
    u = (cols + 0.5 - left) / scale / spacing_across
    v = (rows + 0.5 - top) / scale / spacing_down
    if up:
        v = (n_down - 1) - v
    return rgba[rows, cols, 0], u, v


def grey(values, window, level):
    return 255.0 * np.clip((values - level + window / 2.0) / window, 0.0, 1.0)


def slice_plane(volume, orientation, k):
    a, b, _ = AXES[orientation]
    plane = np.take(volume, k, axis=SLICE_AXIS[orientation])
    # plane axes are the remaining two in order; (a, b) are in increasing order
    return plane


def compare_slice(path, volume, orientation, k, window, level):
    rgba = picture(path)
    a, b, up = AXES[orientation]
    plane = grey(slice_plane(volume, orientation, k), window, level)
    shown, u, v = sample_slice(rgba, plane, SPACING[a], SPACING[b], up)
    # the slice is drawn with linear interpolation between voxel centres
    expected = ndimage.map_coordinates(plane, [u, v], order=1, mode="nearest")
    r = np.corrcoef(shown, expected)[0, 1]
    slope = np.polyfit(expected, shown, 1)[0]
    median = np.median(np.abs(shown - expected))
    return r, slope, median


def slices():
    volume = ch2_fixture()
    lo, hi = volume.min(), volume.max()
    cases = [
        # orientation, slice, window/level options (None: the initial ones)
        ("XY", 30, None),
        ("XY", 30, (9000.0, 7000.0)),
        ("YZ", 45, (12000.0, 9000.0)),
        ("XZ", 60, (9000.0, 7000.0)),
        ("YZ", 40, None),
        ("XZ", 50, (4000.0, 8000.0)),
    ]
    for orientation, k, wl in cases:
        args = ["-i", "ch2.nrrd", "--orientation", orientation, "--slice", k, "--size", "600x400",
                "--screenshot", "slice.png"]
        window, level = (hi - lo, (hi + lo) / 2.0) if wl is None else wl
        if wl is not None:
            args += ["--window", wl[0], "--level", wl[1]]
        viewer(*args)
        rgba = picture("slice.png")
        assert rgba.shape[:2] == (400, 600), "the render area's size: %s" % (rgba.shape,)
        r, slope, median = compare_slice("slice.png", volume, orientation, k, window, level)
        # a faithful picture gives 0.998-1.000; one slice off or a flipped view
        # at most 0.96, a second window/level on top 0.989
        assert r >= 0.99 and abs(slope - 1.0) <= 0.05 and median <= 3.0, (orientation, k, wl, r, slope, median)
        # the neighbouring slice is told apart
        r_next, _, _ = compare_slice("slice.png", volume, orientation, k + 1, window, level)
        assert r_next < r, (orientation, k, r, r_next)
        print(orientation, k, wl, "r=%.4f slope=%.3f median=%.1f next=%.4f" % (r, slope, median, r_next))


def main():
    qeltest.workdir()
    {"slices": slices}[sys.argv[1]]()


if __name__ == "__main__":
    main()
