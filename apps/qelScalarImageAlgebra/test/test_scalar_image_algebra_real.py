"""Scripted voxel algebra on real templates (mricron-data's ch2bet and ch2 on
one 3 mm grid) against numpy: the relative difference computed in double and
stored as float, a silent count, index planes, truncated output beside an
untruncated sum, a counter in a global variable, script errors at some
voxels, the output's grid and compression."""

import os
import sys

import nibabel as nib
import numpy as np

import qeltest

PROGRAM = "qelScalarImageAlgebra"


def template(name):
    return qeltest.test_data(os.path.join("templates", name))


def load(path):
    img = nib.load(path)
    return np.asarray(img.dataobj), img.affine


def main():
    qeltest.workdir()
    ch2bet, ch2 = template("ch2bet.nii"), template("ch2.nii")
    a, affine = load(ch2bet)
    b, _ = load(ch2)
    a, b = a.astype(np.float64), b.astype(np.float64)

    # The relative difference, in double, stored as float: numpy's float32
    # cast of the double result, bit for bit.
    qeltest.run([PROGRAM, "-i", ch2bet, "-i", ch2, "-s", "(v1!=0)?(v2-v1)/v1:0", "--otype", "float",
                 "-o", "relative.nii.gz"])
    got, got_affine = load("relative.nii.gz")
    with np.errstate(divide="ignore", invalid="ignore"):
        want = np.where(a != 0, (b - a) / a, 0.0).astype(np.float32)
    assert got.dtype == np.float32 and np.array_equal(got, want), "relative difference differs"
    # NIfTI keeps the affine in single precision.
    qeltest.assert_close(got_affine, affine, atol=1e-4, what="output affine")

    # A silent count: the number alone on its line.
    p = qeltest.run([PROGRAM, "-i", ch2bet, "-s", "(v1>50)?1:0", "--sum", "--silent"])
    assert p.stdout == "%d\n" % (a > 50).sum(), p.stdout

    # Three index planes, in the first input's index space.
    qeltest.run([PROGRAM, "-i", ch2, "-s", "vi==10||vj==20||vk==30?1:0", "--otype", "uchar", "-o",
                 "planes.nrrd"])
    planes, header = qeltest.read_nrrd("planes.nrrd")
    want = np.zeros(a.shape, np.uint8)
    want[10, :, :] = want[:, 20, :] = want[:, :, 30] = 1
    assert planes.dtype == np.uint8 and np.array_equal(planes, want), "planes differ"
    assert header["encoding"] == "gzip", header["encoding"]

    # A float image written as uchar: truncated voxels, the sum untruncated.
    fractional = template("ch2bet_f.nii")
    f, _ = load(fractional)
    p = qeltest.run([PROGRAM, "-i", fractional, "-s", "v1", "--otype", "uchar", "--sum", "--noz", "-o",
                     "truncated.nrrd"])
    truncated, header = qeltest.read_nrrd("truncated.nrrd")
    assert np.array_equal(truncated, np.trunc(f).astype(np.uint8)), "truncation differs"
    assert header["encoding"] == "raw", header["encoding"]
    printed = [line for line in p.stdout.splitlines() if line.startswith("- Sum over all voxels: ")][0]
    # Eight significant digits.
    qeltest.assert_close(float(printed.split(": ")[1]), f.astype(np.float64).sum(), rtol=1e-7, what="sum")
    assert float(printed.split(": ")[1]) != truncated.sum()

    # A counter in a global variable: the test evaluation has counted once, so
    # the first voxel sees 2.
    qeltest.run([PROGRAM, "-i", ch2bet, "-s", "c=(typeof c=='undefined')?1:c+1", "--otype", "double", "-o",
                 "counter.nrrd"])
    counter = qeltest.read_nrrd("counter.nrrd")[0]
    assert np.array_equal(counter.ravel(order="F"), np.arange(2, a.size + 2)), counter.ravel(order="F")[:3]

    # A script that throws at some voxels: NaN there for float output (and
    # in the sum), 0 for integer output.
    failing = "vi>0?nosuch.x:v1"
    p = qeltest.run([PROGRAM, "-i", ch2bet, "-s", failing, "--otype", "float", "--sum", "-o", "nan.nrrd"])
    nan = qeltest.read_nrrd("nan.nrrd")[0]
    assert np.isnan(nan[1:]).all() and np.array_equal(nan[0], a[0].astype(np.float32))
    assert "- Sum over all voxels: nan" in p.stdout.replace("-nan", "nan"), p.stdout
    qeltest.run([PROGRAM, "-i", ch2bet, "-s", failing, "--otype", "short", "-o", "zero.nrrd"])
    zero = qeltest.read_nrrd("zero.nrrd")[0]
    assert (zero[1:] == 0).all() and np.array_equal(zero[0], a[0].astype(np.int16))

    # A rotated, anisotropic grid with an origin: the output takes it, as
    # ITK's reader sees it (qelImageCompare checks the geometry too).
    c, s = np.cos(0.3), np.sin(0.3)
    grid = dict(spacing=[0.5, 1.25, 2.0], origin=[-10.0, 4.5, 7.25],
                directions=[[c, s, 0.0], [-s, c, 0.0], [0.0, 0.0, 1.0]])
    block = a[30:36, 30:34, 20:23].astype(np.int16)
    qeltest.write_nrrd("rotated.nrrd", block, **grid)
    qeltest.write_nrrd("doubled.nrrd", block * 2, **grid)
    qeltest.run([PROGRAM, "-i", "rotated.nrrd", "-s", "2*v1", "--noz", "-o", "out_rotated.nrrd"])
    qeltest.run(["qelImageCompare", "out_rotated.nrrd", "doubled.nrrd", "0"])
    header = qeltest.read_nrrd("out_rotated.nrrd")[1]
    # Geometry written in decimal text: 1e-6 covers its rounding.
    qeltest.assert_close(np.array(qeltest.nrrd_vectors(header["space directions"])),
                         np.asarray(grid["directions"]) * np.asarray(grid["spacing"])[:, None], atol=1e-6,
                         what="space directions")
    qeltest.assert_close(np.array(qeltest.nrrd_vectors(header["space origin"])[0]), np.array(grid["origin"]),
                         atol=1e-6, what="space origin")
    assert header["type"] in ("short", "int16"), header["type"]

    # The same file twice: v1 and v2 alike.
    p = qeltest.run([PROGRAM, "-i", ch2, "-i", ch2, "-s", "v1!=v2?1:0", "--sum", "--silent"])
    assert p.stdout == "0\n", p.stdout
    return 0


if __name__ == "__main__":
    sys.exit(main())
