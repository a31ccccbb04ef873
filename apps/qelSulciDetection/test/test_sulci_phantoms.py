"""qelSulciDetection on analytic phantoms (inner label 1, region 2, outside 0),
checked against closed forms and against what the geometry of the phantoms
gives independently of the program.

  test_sulci_phantoms.py slab|spheres|spheres_fine|sulcus|plane
"""

import os
import sys

import numpy as np
from scipy import ndimage

import qeltest

INNER, OUTSIDE, REGION = 1, 0, 2
CHECKED, SULCAL = 4, 5  # working labels above the largest label, 2
# Inner 1, outer 0, region 2, one initial layer, sulci excluded, no topology
# test, no sulcal growth, 30 iterations at most.
ARGUMENTS = ["1", "0", "2", "1", "1", "0", "0", "30"]


def run(labels, spacing):
    """Runs the program on a label image; returns its segmentation, thickness,
    potential and tangent field, and their headers."""
    qeltest.write_nrrd("labels.nrrd", labels.astype(np.uint8), spacing=spacing,
                       space="left-posterior-superior" if labels.ndim == 3 else None)
    p = qeltest.run(["qelSulciDetection", "labels.nrrd"] + ARGUMENTS
                    + ["seg.nrrd", "lap.nrrd", "tan.nrrd", "thick.nrrd", "disp.nrrd"])
    assert p.stdout.endswith("Successfully Completed Running qelImageLaplace_kv\n"), p.stdout
    return {name: qeltest.read_nrrd(name + ".nrrd") for name in ("seg", "thick", "lap", "tan")}


def slab_labels(grey, dims):
    """Inner label for x < 2, then `grey` region voxels, then 2 outside; the
    slab spans the image across, whose borders mirror it."""
    along = np.concatenate([np.full(2, INNER), np.full(grey, REGION), np.full(2, OUTSIDE)])
    return np.broadcast_to(along.reshape((-1,) + (1,) * (dims - 1)), (len(along),) + (4,) * (dims - 1)).copy()


def check_slab(dims):
    for grey in (5, 3):
        out = run(slab_labels(grey, dims), [1.0] * dims)
        labels = slab_labels(grey, dims)
        seg, thick, lap = out["seg"][0], out["thick"][0], out["lap"][0]
        region = labels == REGION
        assert (seg[region] == CHECKED).all(), np.unique(seg[region])
        # Every streamline runs from the inner voxels' centres to the outside
        # voxels' centres: n + 1 mm. The sweeps stop at a relative change of
        # 0.001, which leaves them up to 0.6 % short (5.968 to 6 for n = 5).
        qeltest.assert_close(thick[region], np.full(region.sum(), grey + 1.0), atol=0.006 * (grey + 1),
                             what="slab thickness, %d voxels" % grey)
        assert (thick[region] <= grey + 1 + 1e-5).all()  # never longer, but for float rounding
        assert (thick[~region] == 0).all()
        assert (lap[labels == INNER] == 1000).all() and (lap[labels == OUTSIDE] == 0).all()
        profile = lap[2:2 + grey].reshape(grey, -1).mean(axis=1)
        assert (np.diff(profile) < 0).all(), profile
        tangent = out["tan"][0][region]
        assert (tangent[:, 0] < -0.99).all(), tangent  # towards the inner label, at lower x
        if dims == 3:
            # Segmentation, thickness and potential compressed, the tangents not;
            # nothing under the displacement field's name.
            for name in ("seg", "thick", "lap"):
                assert out[name][1]["encoding"] == "gzip", (name, out[name][1]["encoding"])
            assert out["tan"][1]["encoding"] == "raw"
            assert out["seg"][1]["type"] == "float"
            assert not os.path.exists("disp.nrrd")


def sphere_labels(r1, r2, spacing):
    """Concentric spheres centred on a voxel: inner label within r1 mm,
    region up to r2 mm; and each voxel's radius."""
    n = 2 * int(np.ceil((r2 + 3) / spacing)) + 1
    x = (np.arange(n) - n // 2) * spacing
    xx, yy, zz = np.meshgrid(x, x, x, indexing="ij")
    r = np.sqrt(xx ** 2 + yy ** 2 + zz ** 2)
    labels = np.full(r.shape, OUTSIDE)
    labels[r <= r2] = REGION
    labels[r <= r1] = INNER
    return labels, r, np.stack([xx, yy, zz], axis=-1)


def check_spheres(spacing):
    medians = {}
    for r1, r2 in ((8, 12), (8, 14), (10, 15)):
        labels, r, position = sphere_labels(r1, r2, spacing)
        out = run(labels, [spacing] * 3)
        seg, thick, lap, tangent = out["seg"][0], out["thick"][0], out["lap"][0], out["tan"][0]
        shell = labels == REGION
        assert (seg[shell] == CHECKED).all(), "sulcal voxels in the shell of %g to %g mm" % (r1, r2)

        # The streamlines are radial and end at the centres of the fixed
        # voxels next to the shell: the thickness is the distance between the
        # mean radii of the outside and the inner voxels that touch the shell.
        touching = ndimage.binary_dilation(shell, ndimage.generate_binary_structure(3, 1))
        expected = r[touching & (labels == OUTSIDE)].mean() - r[touching & (labels == INNER)].mean()
        median = float(np.median(thick[shell]))
        medians[(r1, r2)] = median
        # Upwind lengths on a grid cut the corners of oblique streamlines and
        # the sweeps stop at a relative change of 0.001: within 0.15 mm.
        assert abs(median - expected) < 0.15, (r1, r2, median, expected)
        # ... which is r2 - r1 plus about three quarters of a voxel.
        assert 0.5 * spacing < median - (r2 - r1) < 1.0 * spacing, (r1, r2, median)

        # The tangents point inwards, towards the higher potential.
        radial = position[shell] / r[shell][:, None]
        inward = -(tangent[shell] * radial).sum(axis=1)
        assert (inward > 0.5).all() and np.median(inward) > 0.99, inward.min()
        # The potential is 1000 on the inner label and falls with the radius.
        assert (lap[labels == INNER] == 1000).all()
        shells = np.floor(r[shell] / spacing).astype(int)
        means = [lap[shell][shells == k].mean() for k in np.unique(shells)]
        assert (np.diff(means) < 0).all(), means
        assert (lap[shell] > 0).all() and (lap[shell] < 1000).all()

    # Two shells on the same inner sphere differ by the analytic difference.
    assert abs((medians[(8, 14)] - medians[(8, 12)]) - 2.0) < 0.1, medians


def check_sulcus():
    """A white-matter base with two ridges 8 voxels apart and grey matter 4
    voxels thick around them, which fills the valley between the ridges."""
    height, base = 36, 4
    labels = np.full((44, 3, base + height + 10), OUTSIDE)
    labels[:, :, :base] = INNER
    labels[10:12, :, :base + height] = INNER
    labels[20:22, :, :base + height] = INNER
    white = labels == INNER
    grey = ~white & (ndimage.distance_transform_cdt(~white, metric="taxicab") <= 4)
    labels[grey] = REGION
    out = run(labels, [1.0, 1.0, 1.0])
    seg, thick = out["seg"][0], out["thick"][0]

    # The valley's midline: the layers grown from both walls meet there and
    # their streamlines must climb out of the valley: far thicker than the
    # layers grown so far, so sulcal, but for the few layers over its floor.
    midline = np.zeros(labels.shape, bool)
    midline[15:17, :, base:base + height] = True
    sulcal_midline = (seg[midline] == SULCAL).mean()
    assert sulcal_midline >= 0.9, sulcal_midline

    valley = np.zeros(labels.shape, bool)
    valley[12:20] = True
    away = grey & ~valley
    sulcal_away = (seg[away] == SULCAL).mean()
    assert sulcal_away <= 0.02, sulcal_away
    assert (seg[away] == CHECKED).mean() >= 0.98

    # The flat banks far from the ridges are 4 voxels thick: 5 mm between the
    # fixed voxels' centres (0.6 % for where the sweeps stop).
    banks = grey.copy()
    banks[:30] = False
    qeltest.assert_close(thick[banks], np.full(banks.sum(), 5.0), atol=0.03, what="bank thickness")


def main():
    qeltest.workdir()
    case = sys.argv[1]
    if case == "slab":
        check_slab(3)
    elif case == "plane":
        check_slab(2)
    elif case == "spheres":
        check_spheres(1.0)
    elif case == "spheres_fine":
        check_spheres(0.9)
    elif case == "sulcus":
        check_sulcus()
    else:
        raise SystemExit("unknown case " + case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
