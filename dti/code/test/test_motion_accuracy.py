"""Motion correction of a series made from a real brain (the mricron-data T1
template at 4 mm) moved by known rigid transforms.

Every volume's rotation and its translation at the brain centre must be found
within 0.5 degree and 0.5 mm, the written gradients must be the loaded ones
turned by the inverse of the true rotation, the corrected volumes must line up
with the reference, and teem's unu must read the written series. The motions
are 4 to 5 degrees about different axes with 3 to 5 mm translations, so a
wrong sign, axis order or a transform applied twice is off by degrees.

  test_motion_accuracy.py --metric mi|nmi|ncorr [--affine]"""

import argparse
import os
import re
import sys

import numpy as np
from scipy import ndimage

import qeltest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_series as ms  # noqa: E402

# (angles about x, y, z in degrees; translation in mm), volume 0 unmoved.
MOTIONS = [((0, 0, 0), (0, 0, 0)),
           ((3, -2, 3), (2.0, -1.5, 3.0)),
           ((-3, 3, -2), (-3.0, 2.5, -1.0)),
           ((4.5, 0, 1), (0.0, 1.0, 4.0)),
           ((0, -1, -4.5), (1.5, -3.0, -2.0))]
GRADIENTS = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0.6, 0, 0.8), (0.48, 0.6, -0.64)]
BVALUES = [0, 1000, 1000, 1000, 1000]
ATTENUATION = 0.5


def matrices(stdout):
    """Per volume: (matrix, offset) of the transform and the rotation used
    for the gradient, parsed from the report."""
    blocks = stdout.split("------------------------\n  Image ")[1:]
    found = []
    for block in blocks:
        m = re.search(r"Matrix = \n(.*)\n(.*)\n(.*)\n\nOffset = \n\[(.*)\]", block)
        r = re.search(r"Rotation matrix=\n(.*)\n(.*)\n(.*)\n", block)
        matrix = np.array([[float(x) for x in m.group(i).split()] for i in (1, 2, 3)])
        offset = np.array([float(x) for x in m.group(4).split(",")])
        rotation = np.array([[float(x) for x in r.group(i).split()] for i in (1, 2, 3)])
        found.append((matrix, offset, rotation))
    return found


def normalised_correlation(a, b, mask):
    a = a[mask] - a[mask].mean()
    b = b[mask] - b[mask].mean()
    return (a * b).sum() / np.sqrt((a * a).sum() * (b * b).sum())


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--metric", required=True)
    p.add_argument("--affine", action="store_true")
    a = p.parse_args()
    qeltest.workdir()

    transforms = [(ms.rotation(angles), np.array(t, float)) for angles, t in MOTIONS]
    grid = ms.make_series("series.nhdr", (40, 48, 38), (4.0, 4.0, 4.0), transforms, GRADIENTS, BVALUES,
                          attenuation=ATTENUATION)
    args = ["qelDWIMotionCorrection", "-i", "series.nhdr", "-o", "out.nhdr", "-p", "2", "--metric", a.metric]
    if not a.affine:
        args.append("--rigid")
    run = qeltest.run(args)
    assert run.stdout.endswith(" Done\n\n"), run.stdout[-200:]

    found = matrices(run.stdout)
    assert len(found) == len(MOTIONS), "one report per volume"
    series, in_gradients, in_bvalues, _ = qeltest.read_dwi_nhdr("series.nhdr")
    out, out_gradients, out_bvalues, header = qeltest.read_dwi_nhdr("out.nhdr")
    centre = grid.origin + grid.spacing * (np.array(grid.shape) - 1) / 2.0

    failures = []
    for k, ((r, t), (matrix, offset, rotation)) in enumerate(zip(transforms, found)):
        angle = ms.rotation_angle_deg(rotation @ r.T)
        shift = np.linalg.norm(matrix @ centre + offset - (r @ centre + t))
        expected_gradient = r.T @ in_gradients[k]
        gradient_error = np.linalg.norm(out_gradients[k] - expected_gradient)
        print("volume %d: rotation error %.3f deg, translation error %.3f mm, gradient error %.4f"
              % (k, angle, shift, gradient_error))
        if angle > 0.5:
            failures.append("volume %d: rotation off by %.2f degrees" % (k, angle))
        if shift > 0.5:
            failures.append("volume %d: translation at the brain centre off by %.2f mm" % (k, shift))
        # |R^T g - R'^T g| <= angle between R and R' (radians) for unit g.
        if gradient_error > np.radians(0.5):
            failures.append("volume %d: gradient %s, expected %s" % (k, out_gradients[k], expected_gradient))
    qeltest.assert_close(out_bvalues, in_bvalues, rtol=1e-5, what="b-values")

    # The corrected volumes line up with the reference (volume 0, unmoved) as
    # well as the volumes resampled by scipy through the true transforms.
    reference = series[..., 0].astype(float)
    brain = reference > 0.2 * reference.max()
    points = grid.points()
    for k, (r, t) in enumerate(transforms[1:], start=1):
        index = ((points @ r.T + t) - grid.origin) / grid.spacing
        ideal = ndimage.map_coordinates(series[..., k].astype(float), index.T, order=1).reshape(grid.shape)
        before, after, best = (normalised_correlation(v, reference, brain)
                               for v in (series[..., k].astype(float), out[..., k].astype(float), ideal))
        print("volume %d: correlation with the reference %.4f before, %.4f after, %.4f through the true motion"
              % (k, before, after, best))
        if after < best - 0.005:
            failures.append("volume %d: correlation with the reference %.4f, %.4f through the true motion"
                            % (k, after, best))

    # The series keeps the reference's grid and its component type, and is
    # compressed by default; teem's unu reads it back.
    assert out.dtype == series.dtype, out.dtype
    assert header["encoding"] == "gzip" and header["sizes"] == "40 48 38 5", header
    qeltest.run(["teem-unu", "save", "-i", "out.nhdr", "-f", "nrrd", "-o", "joined.nrrd"])
    joined, _ = qeltest.read_nrrd("joined.nrrd")
    assert np.array_equal(joined.reshape(out.shape, order="F"), out), "unu reads other values"

    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
