"""2-D rigid (with a centre), similarity, translation and affine transform
files converted to affine transforms: the written affine maps 20 random points
as the input transform does (its mapping computed here from the file's
parameters), and the written inverse undoes it. Text, MATLAB and HDF5 files
are read back with numpy, scipy and h5py. A singular matrix with the inverse
asked for, and a 3-D affine, fail without a file."""

import os
import sys

import h5py
import numpy as np
import scipy.io

import qeltest

HEADER = "#Insight Transform File V1.0\n#Transform 0\n"


def write_transform(path, kind, parameters, fixed):
    with open(path, "w") as f:
        f.write(HEADER + "Transform: %s\nParameters: %s\nFixedParameters: %s\n"
                % (kind, " ".join(repr(float(p)) for p in parameters), " ".join(repr(float(p)) for p in fixed)))


def write_hdf5_transform(path, kind, parameters, fixed, userblock=0):
    """A transform file in ITK's HDF5 layout, written by h5py."""
    with h5py.File(path, "w", userblock_size=userblock) as f:
        group = f.create_group("TransformGroup/0")
        group["TransformType"] = [kind.encode()]
        group["TransformParameters"] = np.asarray(parameters, float)
        group["TransformFixedParameters"] = np.asarray(fixed, float)


def rotation(angle):
    c, s = np.cos(angle), np.sin(angle)
    return np.array([[c, -s], [s, c]])


def mapping(kind, parameters, fixed):
    """The point mapping x -> M (x - C) + C + t of an input transform."""
    p = np.asarray(parameters, float)
    if kind.startswith("TranslationTransform"):
        return lambda x: x + p
    centre = np.asarray(fixed, float)
    if kind.startswith("Rigid2DTransform"):
        m, t = rotation(p[0]), p[1:3]
    elif kind.startswith("Similarity2DTransform"):
        m, t = p[0] * rotation(p[1]), p[2:4]
    else:
        m, t = p[:4].reshape(2, 2), p[4:6]
    return lambda x: (x - centre) @ m.T + centre + t


def read_affine(path):
    """Parameters (row-major matrix, translation) and centre of a written
    2-D affine transform."""
    if path.endswith(".mat"):
        content = scipy.io.loadmat(path)
        return content["AffineTransform_double_2_2"].ravel(), content["fixed"].ravel()
    if h5py.is_hdf5(path):
        with h5py.File(path, "r") as f:
            group = f["TransformGroup/0"]
            assert group["TransformType"][0] == b"AffineTransform_double_2_2"
            return group["TransformParameters"][()], group["TransformFixedParameters"][()]
    fields = dict(line.split(": ", 1) for line in open(path).read().splitlines() if ": " in line)
    assert fields["Transform"] == "AffineTransform_double_2_2", fields["Transform"]
    return (np.array(fields["Parameters"].split(), float), np.array(fields["FixedParameters"].split(), float))


def main():
    qeltest.workdir()
    rng = np.random.default_rng(11)
    points = rng.uniform(-100, 100, (20, 2))
    cases = [
        ("rigid", "Rigid2DTransform_double_2_2", [0.4, 12.5, -7.0], [30.0, -20.0]),
        ("similarity", "Similarity2DTransform_double_2_2", [1.7, -0.9, -3.0, 8.0], [-5.0, 15.0]),
        ("translation", "TranslationTransform_double_2_2", [5.0, -3.0], []),
        ("affine", "AffineTransform_double_2_2", [1.2, 0.3, -0.4, 0.8, 2.0, -1.0], [10.0, 4.0]),
    ]
    for (name, kind, parameters, fixed), extension in zip(cases, (".txt", ".mat", ".h5", ".txt")):
        write_transform(name + ".txt", kind, parameters, fixed)
        forward = mapping(kind, parameters, fixed)
        out = name + "_affine" + extension
        p = qeltest.run(["qelAnyTransformToAffineTransform2d", name + ".txt", out])
        assert p.stdout.startswith("Number of transforms = 1\n"), p.stdout
        assert ("AffineTransform (" in p.stdout) == (name == "affine"), p.stdout
        affine = mapping("AffineTransform", *read_affine(out))
        qeltest.assert_close(affine(points), forward(points), atol=1e-9, what=name)

        out = name + "_inverse" + extension
        p = qeltest.run(["qelAnyTransformToAffineTransform2d", name + ".txt", out, "0"])
        assert "Writing the inverse affine transform.\n" in p.stdout, p.stdout
        inverse = mapping("AffineTransform", *read_affine(out))
        qeltest.assert_close(inverse(forward(points)), points, atol=1e-9, what=name + " inverse")

    # The translation by (5, -3): the identity matrix with that translation.
    parameters, centre = read_affine("translation_affine.h5")
    qeltest.assert_close(parameters, [1, 0, 0, 1, 5, -3], atol=0, what="translation as affine")

    # HDF5 inputs: known by the signature, under a text name or after a user
    # block of 512 or 2048 bytes.
    kind, parameters, fixed = "Rigid2DTransform_double_2_2", [-0.7, 3.0, 4.0], [1.0, 2.0]
    forward = mapping(kind, parameters, fixed)
    for name, userblock in (("hdf5_named.txt", 0), ("userblock.h5", 512), ("userblock.bin", 2048)):
        write_hdf5_transform(name, kind, parameters, fixed, userblock)
        qeltest.run(["qelAnyTransformToAffineTransform2d", name, name + "_affine.txt"])
        affine = mapping("AffineTransform", *read_affine(name + "_affine.txt"))
        qeltest.assert_close(affine(points), forward(points), atol=1e-9, what=name)

    # The HDF5 format writes under its extensions, in that case only; the
    # refusal names the formats tried, in their order.
    for extension in (".hdf", ".h4", ".hdf4", ".h5", ".hdf5", ".he4", ".he5", ".hd5"):
        qeltest.run(["qelAnyTransformToAffineTransform2d", "translation.txt", "out" + extension])
        assert h5py.is_hdf5("out" + extension), extension
        qeltest.assert_close(read_affine("out" + extension)[0], [1, 0, 0, 1, 5, -3], atol=0, what=extension)
    tried = "".join("    %sTransformIOTemplate\n" % f * 2 for f in ("Matlab", "HDF5", "Txt"))
    for extension in (".H5", ".hdf55"):
        p = qeltest.run(["qelAnyTransformToAffineTransform2d", "translation.txt", "out" + extension],
                        expect_status=1)
        assert tried in p.stderr and not os.path.exists("out" + extension), p.stderr

    # A singular matrix converts; its inverse cannot be computed.
    write_transform("singular.txt", "AffineTransform_double_2_2", [1, 2, 2, 4, 0, 0], [0, 0])
    qeltest.run(["qelAnyTransformToAffineTransform2d", "singular.txt", "singular_affine.txt"])
    p = qeltest.run(["qelAnyTransformToAffineTransform2d", "singular.txt", "singular_inverse.txt", "yes"],
                    expect_status=1)
    assert "its matrix is singular" in p.stderr and not os.path.exists("singular_inverse.txt"), p.stderr

    # A 3-D affine is no 2-D transform.
    write_transform("affine3d.txt", "AffineTransform_double_3_3", np.eye(3).ravel().tolist() + [1, 2, 3],
                    [0, 0, 0])
    p = qeltest.run(["qelAnyTransformToAffineTransform2d", "affine3d.txt", "out.txt"], expect_status=1)
    assert "Can't convert a 3-D AffineTransform transform" in p.stderr and not os.path.exists("out.txt"), p.stderr
    return 0


if __name__ == "__main__":
    sys.exit(main())
