"""Writes a small NIfTI or NRRD image whose header gives its geometry with
damaged numbers, for the tests of the programs' refusal of such headers.

  damaged_geometry.py <file.nii|file.nii.gz|file.nrrd> [--field NAME --value V]
                      [--nifti2] [--big-endian] [--shape X,Y,Z]

The image holds a cube of 1s in a field of 0s (unsigned bytes), 2 mm voxels.
A NIfTI header gives both its quaternion (qform) and its affine (sform)
(codes 1); --field sets one of its geometry numbers to V (nan, inf, -inf or
any number) after the file is made: pixdim1 .. pixdim7, quatern_b,
quatern_c, quatern_d, qoffset_x, qoffset_y, qoffset_z, srow_x0 .. srow_z3.
In a NRRD header --field direction0, direction1, direction2 or origin sets
every number of that space direction vector, or of the space origin, to V."""

import argparse
import gzip
import struct
import sys

import nibabel as nib
import numpy as np

QUATERN = ["quatern_b", "quatern_c", "quatern_d", "qoffset_x", "qoffset_y", "qoffset_z"]

# Per layout: float format, and the offsets of pixdim[0], quatern_b and
# srow_x[0] (the NIfTI-1 and NIfTI-2 definitions).
LAYOUTS = {1: ("f", 76, 256, 280), 2: ("d", 104, 352, 400)}


def field_offset(name, version):
    code, pixdim, quatern, srow = LAYOUTS[version]
    size = struct.calcsize(code)
    if name.startswith("pixdim"):
        return pixdim + int(name[6:]) * size
    if name in QUATERN:
        return quatern + QUATERN.index(name) * size
    if name.startswith("srow_"):
        return srow + ("xyz".index(name[5]) * 4 + int(name[6:])) * size
    raise ValueError("unknown field %s" % name)


def cube(shape):
    data = np.zeros(shape, np.uint8)
    lo = [n // 4 for n in shape]
    hi = [n - n // 4 for n in shape]
    data[lo[0]:hi[0], lo[1]:hi[1], lo[2]:hi[2]] = 1
    return data


def image_bytes(shape, version, big_endian):
    data = cube(shape)
    affine = np.diag([2.0, 2.0, 2.0, 1.0])
    affine[:3, 3] = [-7.0, 3.0, 11.0]
    kind = nib.Nifti2Image if version == 2 else nib.Nifti1Image
    image = kind(data, affine)
    image.set_qform(affine, code=1)
    image.set_sform(affine, code=1)
    if big_endian:
        image = kind(data, affine, header=image.header.as_byteswapped(">"))
        image.set_qform(affine, code=1)
        image.set_sform(affine, code=1)
    return bytearray(image.to_bytes())


def main():
    p = argparse.ArgumentParser()
    p.add_argument("file")
    p.add_argument("--field")
    p.add_argument("--value", type=float)
    p.add_argument("--nifti2", action="store_true")
    p.add_argument("--big-endian", action="store_true")
    p.add_argument("--shape", default="8,8,8")
    a = p.parse_args()
    shape = tuple(int(n) for n in a.shape.split(","))
    if a.file.endswith(".nrrd"):
        import qeltest
        directions = np.eye(3)
        origin = [-7.0, 3.0, 11.0]
        if a.field and a.field.startswith("direction"):
            directions[int(a.field[9:])] = a.value
        elif a.field == "origin":
            origin = [a.value] * 3
        qeltest.write_nrrd(a.file, cube(shape), spacing=[2.0] * 3, origin=origin, directions=directions)
        return 0
    version = 2 if a.nifti2 else 1
    content = image_bytes(shape, version, a.big_endian)
    if a.field:
        code = (">" if a.big_endian else "<") + LAYOUTS[version][0]
        struct.pack_into(code, content, field_offset(a.field, version), a.value)
    with open(a.file, "wb") as f:
        f.write(gzip.compress(bytes(content)) if a.file.endswith(".gz") else bytes(content))
    return 0


if __name__ == "__main__":
    sys.exit(main())
