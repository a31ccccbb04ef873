"""NIfTI files whose voxels the programs take as the file stores them (mapped,
or read in slabs) against the values numpy reads from the same files: every
type at its extremes, both byte orders, compressed or not, scaled voxels,
values that are no finite numbers (the NIfTI reader makes them 0), one voxel
and a second volume. qelChangeImageInformation must pass the voxels through
unchanged, qelImageAlgebra must combine them in float (double for double
images), qelHistogram must count them as floats; a larger second image
combines its voxels of the same index, on any number of threads."""

import os
import re
import struct
import sys

import nibabel as nib
import numpy as np

import qeltest

INF = float("inf")
NAN = float("nan")

# name, stored type (with byte order), shape, values (file order, first axis
# fastest; repeated to fill), compressed, (slope, intercept) patched in
CASES = [
    ("uint8", "<u1", (3, 2, 2), [0, 255, 1, 254, 7], False, None),
    ("int16_big_endian", ">i2", (3, 2, 2), [-32768, 32767, 0, -1, 300], False, None),
    ("uint16_gz", "<u2", (2, 3, 2), [65535, 0, 1, 40000], True, None),
    ("int32", "<i4", (2, 2, 3), [2147483647, -2147483648, 16777217, -5], False, None),
    ("float_not_finite", "<f4", (4, 2, 1), [NAN, INF, -INF, -0.0, 3.4e38, -1.5e-45, 0.1, 2.5], False, None),
    ("float_not_finite_gz", "<f4", (4, 2, 1), [NAN, INF, -INF, -0.0, 3.4e38, -1.5e-45, 0.1, 2.5], True, None),
    ("double_big_endian", ">f8", (2, 2, 2), [1e300, -1e-300, NAN, 1.0 / 3.0], False, None),
    ("int16_scaled", "<i2", (3, 2, 2), [-32768, 32767, 0, 1, -1], False, (0.5, -3.0)),
    ("float_nan_slope", "<f4", (2, 2, 2), [1.5, -2.0, 0.0, 8.0], False, (NAN, NAN)),
    ("one_voxel", "<f4", (1, 1, 1), [-2.5], False, None),
    ("two_volumes", "<i2", (2, 2, 1, 2), [5, -3, 9, 0, 100, 200, 300, 400], True, None),
]


def write_case(name, dtype, shape, values, compressed, scaling):
    """Writes the case's file; returns its name and the values the NIfTI
    reader gives (scaled to float where scaled, non-finite floats as 0)."""
    count = int(np.prod(shape))
    stored = np.resize(np.array(values, dtype=np.float64), count).astype(dtype)
    data = stored.reshape(shape, order="F")
    header = nib.Nifti1Header(endianness=dtype[0])
    header.set_data_dtype(np.dtype(dtype))
    image = nib.Nifti1Image(data, np.diag([1.5, 2.0, 2.5, 1.0]), header)
    image.header.set_slope_inter(1.0, 0.0)
    file_name = name + (".nii.gz" if compressed else ".nii")
    uncompressed = name + ".nii"
    nib.save(image, uncompressed)
    if scaling is not None:
        with open(uncompressed, "r+b") as f:
            f.seek(112)
            f.write(struct.pack(dtype[0] + "ff", *scaling))
    if compressed:
        import gzip
        with open(uncompressed, "rb") as f, gzip.open(file_name, "wb") as g:
            g.write(f.read())
        os.remove(uncompressed)
    as_read = stored.astype(np.float64)
    if stored.dtype.kind == "f":
        as_read[~np.isfinite(as_read)] = 0.0
    if scaling is not None and all(np.isfinite(scaling)):
        as_read = as_read * scaling[0] + scaling[1]
        return file_name, as_read.astype(np.float32).reshape(shape, order="F")
    return file_name, as_read.astype(stored.dtype.newbyteorder("=")).reshape(shape, order="F")


def histogram(values, bins):
    """qelHistogram's counts of the values as floats: bin floor((v - min) / w),
    the maximum (and a bin that is no number, as inf / inf) in the last."""
    with np.errstate(over="ignore", invalid="ignore"):
        v = values.astype(np.float32).astype(np.float64).ravel()
        low, high = v.min(), v.max()
        if low == high:
            return low, high, [v.size]
        k = np.floor((v - low) / ((high - low) / bins))
    k = np.where(np.isnan(k) | (k > bins - 1), bins - 1, k).astype(np.int64)
    return low, high, list(np.bincount(k, minlength=bins))


def printed_histogram(stdout):
    low, high = (float(x) for x in re.search(r"^Scalar range: (\S+) to (\S+)$", stdout, re.M).groups())
    return low, high, [int(c) for c in re.findall(r"^\S+ *: (\d+)$", stdout, re.M)]


def check_case(case):
    name = case[0]
    file_name, expected = write_case(*case)

    # The header changes, the voxels pass through as read.
    qeltest.run(["qelChangeImageInformation", "-i", file_name, "-o", name + "_changed.nrrd", "-s"])
    changed, _ = qeltest.read_nrrd(name + "_changed.nrrd")
    assert changed.dtype == expected.dtype, "%s: type %s, expected %s" % (name, changed.dtype, expected.dtype)
    assert changed.tobytes() == np.ascontiguousarray(expected).tobytes(), "%s: voxels changed" % name

    # The image plus itself, in float (double for double images).
    qeltest.run(["qelImageAlgebra", file_name, "add", file_name, name + "_sum.nrrd"])
    total, _ = qeltest.read_nrrd(name + "_sum.nrrd")
    real = np.float64 if expected.dtype == np.float64 else np.float32
    with np.errstate(over="ignore"):
        want = expected.astype(real) + expected.astype(real)
    assert total.dtype == real, "%s: sum type %s" % (name, total.dtype)
    assert total.tobytes() == np.ascontiguousarray(want).tobytes(), "%s: sums differ" % name

    # The histogram of the first volume, as floats.
    first_volume = expected if expected.ndim == 3 else expected[..., 0]
    got = printed_histogram(qeltest.run(["qelHistogram", file_name, "-b", "4"]).stdout)
    want_low, want_high, want_counts = histogram(first_volume, 4)
    # Printed with six significant digits.
    qeltest.assert_close(got[:2], [want_low, want_high], rtol=1e-5, what=name + ": histogram range",
                         mask=np.isfinite([want_low, want_high]))
    assert np.array_equal(np.isfinite(got[:2]), np.isfinite([want_low, want_high])), name
    assert got[2] == want_counts, "%s: counts %s, expected %s" % (name, got[2], want_counts)


def check_larger_second_image():
    """The second image's voxels of the same index take part: the one
    combination whose grids differ."""
    first = np.arange(3 * 2 * 2, dtype=np.uint8).reshape((3, 2, 2), order="F") * 11
    second = (np.arange(5 * 4 * 3, dtype=np.int16).reshape((5, 4, 3), order="F") - 30) * 7
    nib.save(nib.Nifti1Image(first, np.eye(4)), "small.nii")
    nib.save(nib.Nifti1Image(second, np.eye(4)), "large.nii")
    want = first.astype(np.float32) * second[:3, :2, :2].astype(np.float32)
    outputs = []
    for threads in ("1", "3"):
        env = dict(os.environ, ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=threads)
        qeltest.run(["qelImageAlgebra", "small.nii", "multiply", "large.nii", "product%s.nrrd" % threads], env=env)
        got, _ = qeltest.read_nrrd("product%s.nrrd" % threads)
        assert np.array_equal(got, want), "products differ on %s threads" % threads
        with open("product%s.nrrd" % threads, "rb") as f:
            outputs.append(f.read())
    assert outputs[0] == outputs[1], "the thread count changes the output"
    # A smaller second image does not hold the first's region.
    p = qeltest.run(["qelImageAlgebra", "large.nii", "add", "small.nii", "refused.nrrd"], expect_status=1)
    assert "Requested region is (at least partially) outside the largest possible region" in p.stdout, p.stdout
    assert not os.path.exists("refused.nrrd")


def main():
    qeltest.workdir()
    for case in CASES:
        check_case(case)
    check_larger_second_image()
    return 0


if __name__ == "__main__":
    sys.exit(main())
