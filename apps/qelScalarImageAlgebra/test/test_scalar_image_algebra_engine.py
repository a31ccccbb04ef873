"""Scripts computed without the script engine against the engine itself,
program to program: each script runs as it is (an expression, computed
block by block on four threads) and after "0;" (two statements,
which keep the engine, voxel by voxel); the output files must be equal byte
for byte and the printed sums character for character. The inputs hold edge
values of five types: signed zeros, halves, NaNs of several signs and
payloads, infinities, the limits of the 8-, 16- and 32-bit integers.

The same images as NIfTI files, raw and compressed, give the voxels and
sums of the NRRD inputs with their non-finite voxels set to 0 (as the NIfTI
reader sets them).

Beside: a NaN the engine cannot hold as it is (the float NaN 0xffffffff)
stays a NaN; a remainder of -2147483648 by -1, which ends the engine's
process with an arithmetic fault, is reported (status 1, nothing written)
in the engine and gives ECMAScript's -0 without it; the sum adds the voxels
in scan order across the blocks of the threads (hand value: 1e16, ones,
then -1e16 sum to 0 in double)."""

import os
import sys

import nibabel as nib
import numpy as np

import qeltest

PROGRAM = "qelScalarImageAlgebra"
SHAPE = (9, 7, 5)


def bits32(values):
    return np.array(values, dtype=np.uint32).view(np.float32)


def bits64(values):
    return np.array(values, dtype=np.uint64).view(np.float64)


def edge_images(rng):
    """Five images of SHAPE: float, double, int16, int32, uint8; edge values
    first, random ones after, shuffled alike in each."""
    n = int(np.prod(SHAPE))
    f = np.concatenate([
        np.array([0.0, -0.0, 1, -1, 0.5, -0.5, 2.5, -2.5, 4, -4, 3.4e38, -3.4e38, 1e-45, -1e-45, np.inf, -np.inf],
                 np.float32),
        bits32([0x7fc00000, 0xffc00000, 0x7fc00001, 0x7f800001, 0xffffffff]),
        (rng.integers(-20, 20, 60) * 0.5).astype(np.float32)])
    d = np.concatenate([
        np.array([0.0, -0.0, 1, -1, 0.49999999999999994, -0.5, 1.5, 4503599627370497.0, 9007199254740993.0,
                  2147483648.0, -2147483649.0, 1e300, -1e300, np.inf, -np.inf, 5e-324], np.float64),
        bits64([0x7ff8000000000000, 0xfff8000000000000, 0x7ff8000000000001, 0x7ff0000000000001,
                0xfffe000000000001]),
        rng.integers(-9, 9, 60).astype(np.float64) / 4])
    s = np.array([0, 1, -1, 2, -2, 4, -4, 32767, -32768, 255, -256, 3, -3, 65, 100, -100], np.int16)
    i = np.array([0, 1, -1, -2147483648, 2147483647, -4, 4, -2, 2, 65536, -65536, 46341, -46341, 7, -7, 3], np.int32)
    u = np.array([0, 1, 2, 3, 4, 127, 128, 254, 255, 5, 6, 7, 8, 9, 10, 11], np.uint8)
    images = []
    for values, dtype in ((f, np.float32), (d, np.float64), (s, np.int16), (i, np.int32), (u, np.uint8)):
        fill = rng.choice(values, n - len(values)) if len(values) < n else np.array([], dtype)
        images.append(np.concatenate([values, fill]).astype(dtype)[:n])
    # The same voxel order for all, so that edge values meet edge values.
    order = rng.permutation(n)
    return [image[order].reshape(SHAPE, order="F") for image in images]


def run(script, output, extra=(), threads="1", inputs=None):
    env = dict(os.environ, ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=threads)
    args = [PROGRAM] + sum((["-i", name] for name in inputs or INPUTS), []) + \
        ["-s", script, "--noz", "--sum", "-o", output]
    return qeltest.run(args + list(extra), env=env)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sum_line(p):
    return [line for line in p.stdout.splitlines() if line.startswith("- Sum over all voxels: ")]


INPUTS = ["f.nrrd", "d.nrrd", "s.nrrd", "i.nrrd", "u.nrrd"]

SCRIPTS = [
    "v1*v2+v3", "v2*v3+v1", "v1%v4", "v3%v4", "v4%v5", "v3%2", "-v5%3", "v2%v1", "1/(v3%4)", "1/(v4%v5)", "v1/v4", "v3/v5",
    "v1+v2", "v2-v1", "v1*v1", "Math.round(v1)+Math.round(v2)", "Math.max(v1,v2)", "Math.min(v2,v1,v3)", "-v1",
    "v4|v3", "v4>>>1", "v4<<16", "~v1", "(v1!=0)?(v2-v1)/v1:0", "vi==3||vj==2||vk==1?1:0", "Math.pow(v1,v3)",
    "Math.sqrt(v1)+Math.log(v2)", "v1&&v2||v3", "v4*v4", "v4-v3*65536", "v1===v1?v2:vi", "(v1>0.05 && v1<0.95)?v1:0",
    "Math.atan2(v1,v2)*Math.floor(v3/7)", "Math.abs(v2)%Math.E", "(v1>v2)+0", "!v5*1",
]

# Output types for the products that overflow them, NaN and infinities.
TYPED = [("v4*v4", t) for t in ("char", "ushort", "uint", "ulong", "float")] + \
        [("v2*1e10", t) for t in ("int", "ulong")] + [("v1", "short")]


def main():
    qeltest.workdir()
    rng = np.random.default_rng(40)
    images = edge_images(rng)
    for name, image in zip(INPUTS, images):
        qeltest.write_nrrd(name, image)

    # Each script with and without the engine, as double (the results
    # themselves) and in the output types that truncate or overflow; on four
    # threads, whose blocks end inside rows.
    for script, otype in [(s, "double") for s in SCRIPTS] + TYPED:
        engine = run("0;" + script, "engine.nrrd", ["--otype", otype])
        ours = run(script, "ours.nrrd", ["--otype", otype], "4")
        assert read("ours.nrrd") == read("engine.nrrd"), "%s as %s: the outputs differ" % (script, otype)
        assert sum_line(ours) == sum_line(engine), "%s: %s, the engine %s" % (script, sum_line(ours), sum_line(engine))

    # The same images as NIfTI files, uncompressed (their voxels taken from
    # the file as stored) and compressed, in the expression and in the
    # engine: the NIfTI reader sets voxels that are no finite number to 0, so
    # they give the voxels and sums of NRRD inputs where numpy has done that.
    finite = ["finite_" + name for name in INPUTS]
    for name, image in zip(finite, images):
        qeltest.write_nrrd(name, np.where(np.isfinite(image), image, 0).astype(image.dtype))
    for suffix in (".nii", ".nii.gz"):
        nifti = [name.replace(".nrrd", suffix) for name in INPUTS]
        for name, image in zip(nifti, images):
            nib.save(nib.Nifti1Image(image, np.eye(4)), name)
        for script in ("v1*v2+v3", "v2-v1", "v4%v5", "v3/v5", "Math.max(v1,v2)", "vi==3?v1:v4"):
            for prefix, threads in (("", "4"), ("0;", "1")):
                expected = run(prefix + script, "expected.nrrd", ["--otype", "double"], threads, finite)
                ours = run(prefix + script, "ours.nrrd", ["--otype", "double"], threads, nifti)
                a, b = qeltest.read_nrrd("ours.nrrd")[0], qeltest.read_nrrd("expected.nrrd")[0]
                what = "%s%s on %s inputs" % (prefix, script, suffix)
                assert a.tobytes() == b.tobytes(), "%s: the voxels differ" % what
                assert sum_line(ours) == sum_line(expected), "%s: %s, not %s" % (what, sum_line(ours),
                                                                                 sum_line(expected))

    # The float NaN 0xffffffff passes through as a NaN (the engine used to
    # read it as the integer -536870912).
    for script in ("v1", "0;v1", "-v1"):
        run(script, "nan.nrrd", ["--otype", "double"])
        out, _ = qeltest.read_nrrd("nan.nrrd")
        f, _ = qeltest.read_nrrd("f.nrrd")
        where = f.view(np.uint32) == 0xffffffff
        assert where.any() and np.isnan(out[where]).all(), (script, out[where])

    # -2147483648 % -1: the engine's integer remainder ends its process.
    qeltest.write_nrrd("min.nrrd", np.full((2, 2, 2), -2147483648, np.int32))
    qeltest.write_nrrd("minus1.nrrd", np.full((2, 2, 2), -1, np.int32))
    p = qeltest.run([PROGRAM, "-i", "min.nrrd", "-i", "minus1.nrrd", "-s", "0;v1%v2", "--otype", "double", "-o",
                     "fault.nrrd"], expect_status=1)
    assert "The script engine stopped on an arithmetic fault" in p.stdout, p.stdout
    assert not os.path.exists("fault.nrrd") and not [n for n in os.listdir(".") if n.startswith(".qeltmp")]
    qeltest.run([PROGRAM, "-i", "min.nrrd", "-i", "minus1.nrrd", "-s", "v1%v2", "--otype", "double", "-o",
                 "remainder.nrrd"])
    out, _ = qeltest.read_nrrd("remainder.nrrd")
    assert (out == 0).all() and np.signbit(out).all(), out

    # The sum in scan order over more voxels than the threads take in one go:
    # 1e16 + 1 rounds back to 1e16 (a tie, to even), so 1e16, ones, -1e16
    # sum to 0; added in parts, the ones would count.
    big = np.ones((128, 100, 90), np.float64)
    big.flat[0] = 1e16
    big.flat[-1] = -1e16
    qeltest.write_nrrd("big.nrrd", big)
    for threads in ("1", "4"):
        p = qeltest.run([PROGRAM, "-i", "big.nrrd", "-s", "v1", "--sum", "--silent"],
                        env=dict(os.environ, ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=threads))
        assert p.stdout == "0\n", (threads, p.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
