"""Checks of converted DICOM series against an independent conversion
(dcm2niix): reading our diffusion headers through teem's unu, and placing
volumes in the world to compare them voxel by voxel."""

import glob
import os
import re

import nibabel as nib
import numpy as np

import qeltest


def dcm2niix(directory, out, name="%s_%z"):
    """dcm2niix's uncompressed NIfTI files of a directory, named by `name`."""
    os.makedirs(out, exist_ok=True)
    qeltest.run(["dcm2niix", "-z", "n", "-f", name, "-o", out, directory])
    return sorted(glob.glob(os.path.join(out, "*.nii")))


def read_header(path):
    """Our header read by teem's unu (volumes last) and its geometry."""
    joined = path + ".joined.nrrd"
    qeltest.run(["teem-unu", "save", "-f", "nrrd", "-e", "raw", "-i", path, "-o", joined])
    data, _ = qeltest.read_nrrd(joined)
    with open(path) as f:
        header = qeltest._parse_header(f.read())
    directions = np.array(qeltest.nrrd_vectors(header["space directions"]))  # row i: step along axis i
    origin = np.array(qeltest.nrrd_vectors(header["space origin"])[0])
    keys = header["keys"]
    nominal = float(keys["DWMRI_b-value"])
    gradients = np.array([[float(x) for x in keys["DWMRI_gradient_%04d" % k].split()]
                          for k in range(data.shape[-1])])
    norms = np.linalg.norm(gradients, axis=1)
    return data, directions, origin, nominal * norms ** 2, gradients, header


def nifti_volumes(paths):
    """(volume, affine) for every volume of the NIfTI files, in order."""
    volumes = []
    for path in paths:
        image = nib.load(path)
        data = np.asarray(image.dataobj) if image.dataobj.slope == 1 and image.dataobj.inter == 0 \
            else image.get_fdata()
        data = data.reshape(data.shape[:3] + (-1,))
        volumes += [(data[..., v], image.affine) for v in range(data.shape[-1])]
    return volumes


def check_on_grid(ours, directions, origin, references, what, match_data=True, all_references=True):
    """Every voxel of each of our volumes (x, y, z[, volume]) lies on a voxel
    of a reference volume (NIfTI, within 0.01 voxel) and holds its value
    there, exactly. With match_data each of our volumes must equal exactly one
    reference volume, and (with all_references) each reference volume one of
    ours; returns the reference index of each of our volumes."""
    if ours.ndim == 3:
        ours = ours[..., None]
    index = np.indices(ours.shape[:3]).reshape(3, -1).T
    lps = origin + index.astype(float) @ directions
    ras = lps * np.array([-1.0, -1.0, 1.0])
    matches = []
    for v in range(ours.shape[-1]):
        mine = ours[..., v][tuple(index.T)]
        found = []
        for r, (ref, affine) in enumerate(references):
            continuous = (np.linalg.inv(affine) @ np.c_[ras, np.ones(len(ras))].T)[:3].T
            voxel = np.rint(continuous).astype(int)
            # Both grids come from the same DICOM numbers; 0.01 voxel allows
            # for the six significant digits of our geometry texts.
            qeltest.assert_close(continuous, voxel, atol=0.01, what=what + ": grid points")
            inside = (voxel >= 0).all() and (voxel < np.array(ref.shape)).all()
            assert inside, what + ": voxels outside the reference"
            assert ours.shape[:3] == ref.shape, (what, ours.shape, ref.shape)
            if np.array_equal(mine, ref[tuple(voxel.T)]):
                found.append(r)
        if match_data:
            assert len(found) == 1, "%s: volume %d matches reference volumes %s" % (what, v, found)
            matches.append(found[0])
        else:
            assert found, "%s: volume %d differs from the reference" % (what, v)
    if match_data and all_references:
        assert sorted(matches) == list(range(len(references))), what + ": volumes " + str(matches)
    return matches


def check_volume_files(header_path, directions, origin):
    """Every listed volume file has the header's geometry."""
    with open(header_path) as f:
        listed = f.read().split("data file: LIST\n")[1].split()
    for name in listed:
        _, h = qeltest.read_nrrd(os.path.join(os.path.dirname(header_path), name))
        # Both written from the same doubles; the header has six digits.
        qeltest.assert_close(qeltest.nrrd_vectors(h["space directions"]), directions, atol=1e-5, what=name)
        qeltest.assert_close(qeltest.nrrd_vectors(h["space origin"])[0], origin, atol=1e-4, what=name)


TEXT_VRS = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"}


def dcmdump_texts(path, integers=False):
    """The top-level text attributes of a DICOM file as dcmtk's dcmdump
    prints them (UIDs as numbers, long values whole): {"gggg|eeee": value},
    "" for an empty one; with `integers` the US and SS attributes too."""
    p = qeltest.run(["dcmdump", "-q", "-Un", "+L", path])
    values = {}
    for line in p.stdout.splitlines():
        m = re.match(r"^\(([0-9a-f]{4}),([0-9a-f]{4})\) (\w\w) (\[(.*)\]|\(no value available\))\s+#", line)
        if m and m.group(3) in TEXT_VRS:
            values[m.group(1) + "|" + m.group(2)] = m.group(5) or ""
        m = re.match(r"^\(([0-9a-f]{4}),([0-9a-f]{4})\) (US|SS) ([-0-9\\]+)\s+#", line)
        if m and integers:
            values[m.group(1) + "|" + m.group(2)] = m.group(4)
    return values


def trimmed(value):
    """A DICOM text without its padding."""
    return value.strip(" \0")
