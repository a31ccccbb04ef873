"""Training-data map files and real feature data for the tests of the map
programs, written and read here without the code under test.

A map file holds a header (the "#" and empty lines at its start), then per
sample a label line and a values line "v1 v2 ...:row-Y-col-X-sliceindex-Z"."""

import re

import numpy as np

CH2BET = "/usr/share/mricron/templates/ch2bet.nii.gz"

_SUFFIX = re.compile(r":row-(-?\d+)-col-(-?\d+)-sliceindex-(-?\d+)$")


def write_map(path, labels, values, index, header=()):
    """Writes a map: labels (n), values (n x d, any d), index (n x 3: x y z)."""
    lines = list(header)
    for label, v, (x, y, z) in zip(labels, values, index):
        lines.append("%d" % label)
        lines.append(" ".join(repr(float(a)) for a in v) + ":row-%d-col-%d-sliceindex-%d" % (y, x, z))
    with open(path, "w") as f:
        f.write("".join(line + "\n" for line in lines))


def read_map(path):
    """Reads a map as the programs write it. Returns (header lines, labels,
    values as a list of float lists, index as an n x 3 array of x y z)."""
    with open(path) as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    header = []
    while lines and (lines[0] == "" or lines[0].startswith("#")):
        header.append(lines.pop(0))
    assert len(lines) % 2 == 0, "a label line without its values line"
    labels, values, index = [], [], []
    for label, line in zip(lines[0::2], lines[1::2]):
        labels.append(int(label))
        colon = line.rindex(":")
        values.append([float(v) for v in line[:colon].split()])
        m = _SUFFIX.match(line[colon:])
        assert m, line
        row, col, slice_ = (int(g) for g in m.groups())
        index.append((col, row, slice_))
    return header, np.array(labels, int), values, np.array(index, int).reshape(-1, 3)


_WHITE = "[ \t\n\v\f\r]*"
_INT = _WHITE + "[+-]?[0-9]+"
_LABEL = re.compile(_INT)
_VOXEL = re.compile(":row-(%s)-col-(%s)-sliceindex-(%s)" % (_INT, _INT, _INT))


def _whole(text):
    return -2 ** 31 <= int(text) < 2 ** 31


def _voxel_suffix(line):
    """Whether the line's last colon begins the coordinates (each number a
    whole number in the range of int, read up to a NUL byte)."""
    colon = line.rfind(":")
    if colon < 0:
        return False
    m = _VOXEL.match(line[colon:].split("\0")[0])
    return bool(m) and all(_whole(g) for g in m.groups())


def count_samples(path):
    """The number of samples of a map file by the pairing rule of the map
    programs, read here without them: the header (empty, "#" and CR-only
    lines at the start), then label and values lines in pairs, blank (of
    blanks, tabs, CR) and "#" lines between them. None when the sample lines
    do not pair: a label line without a whole number in the int range or with
    the coordinates of a values line, a values line without a colon or
    without the coordinates, a label line at the end."""
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").split("\n")
    if lines[-1] == "":
        lines.pop()
    i = 0
    while i < len(lines) and (lines[i] == "" or lines[i].startswith("#") or lines[i] == "\r"):
        i += 1
    count, label = 0, False
    for line in lines[i:]:
        if line.startswith("#") or all(c in " \t\r" for c in line):
            continue
        if not label:
            m = _LABEL.match(line.split("\0")[0])
            if _voxel_suffix(line) or not m or not _whole(m.group(0)):
                return None
            label = True
        else:
            if not _voxel_suffix(line):
                return None
            label = False
            count += 1
    return None if label else count


def ch2bet(step=1):
    """The skull-stripped brain template (x, y, z order) as float32, every
    step-th voxel along each axis, and its NIfTI affine (RAS) for that grid."""
    import nibabel as nib

    img = nib.load(CH2BET)
    data = np.asarray(img.dataobj, dtype=np.float32)[::step, ::step, ::step]
    affine = img.affine.copy()
    affine[:3, :3] *= step
    return data, affine


def ch2bet_features(step=1):
    """Three feature images of the template: intensity, smoothed intensity
    (Gaussian, sigma 2 voxels) and gradient magnitude (Gaussian derivatives,
    sigma 1 voxel); and the brain mask (intensity above 0)."""
    from scipy import ndimage

    t1, _ = ch2bet(step)
    smoothed = ndimage.gaussian_filter(t1, 2.0).astype(np.float32)
    gradient = ndimage.gaussian_gradient_magnitude(t1, 1.0).astype(np.float32)
    return [t1, smoothed, gradient], t1 > 0


def brain_samples(mask, intensity, n, rng, labels=(0, 1, 2)):
    """n distinct brain voxels (n x 3, x y z) drawn at random, labelled by
    intensity class: the voxel's tertile of brain intensity picks labels[0],
    [1] or [2]."""
    voxels = np.argwhere(mask)
    pick = voxels[rng.choice(len(voxels), size=n, replace=False)]
    values = intensity[tuple(pick.T)]
    cuts = np.quantile(intensity[mask], [1 / 3, 2 / 3])
    label = np.asarray(labels)[np.searchsorted(cuts, values, side="right")]
    return pick, label
