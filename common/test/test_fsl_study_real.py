"""Diffusion studies loaded from real NIfTI series with bvecs and bvals files
(dipy's small_101D and small_64D), in the layouts such files come in, against
dipy's read_bvals_bvecs on the same files."""

import os
import shutil
import sys

import numpy as np
from dipy.io import read_bvals_bvecs

import qeltest

TOOL = sys.argv[1]


def load(series):
    """Runs the loader; returns (gradients, b-values, volumes) or the error."""
    p = qeltest.run([TOOL, series, "report.txt"], expect_status=None)
    if p.returncode != 0:
        return p.stderr.strip()
    with open("report.txt") as f:
        volumes = int(f.readline().split()[1])
        rows = np.loadtxt(f, ndmin=2)
    return rows[:, :3], rows[:, 3], volumes


def check(name, series, bvec, bval, volumes):
    got = load(series)
    assert not isinstance(got, str), "%s: %s" % (name, got)
    gradients, bvalues, n = got
    expected_bvals, expected_bvecs = read_bvals_bvecs(bval, bvec)
    assert n == volumes, "%s: %d volumes" % (name, n)
    # Both parse the same decimal text: the nearest doubles, exactly.
    qeltest.assert_close(gradients, expected_bvecs, what=name + " gradients")
    qeltest.assert_close(bvalues, expected_bvals, what=name + " b-values")


def write(path, rows, separator, line_end):
    with open(path, "w", newline="") as f:
        for row in rows:
            f.write(separator.join(repr(float(x)) for x in row) + line_end)


def main():
    qeltest.workdir()
    src = qeltest.DIPY_DATA
    bvals, bvecs = read_bvals_bvecs(os.path.join(src, "small_101D.bval"), os.path.join(src, "small_101D.bvec"))

    # The files as dipy ships them: bvecs as three rows, beside the image.
    shutil.copyfile(os.path.join(src, "small_101D.nii.gz"), "dwi.nii.gz")
    shutil.copyfile(os.path.join(src, "small_101D.bvec"), "dwi.bvec")
    shutil.copyfile(os.path.join(src, "small_101D.bval"), "dwi.bval")
    check("rows", "dwi.nii.gz", "dwi.bvec", "dwi.bval", 102)

    # Written with CRLF line ends, as the directory's bvecs and bvals.
    os.makedirs("crlf")
    shutil.copyfile("dwi.nii.gz", "crlf/dwi.nii.gz")
    write("crlf/bvecs", bvecs.T, " ", "\r\n")
    write("crlf/bvals", [bvals], " ", "\r\n")
    check("CRLF rows", "crlf/dwi.nii.gz", "crlf/bvecs", "crlf/bvals", 102)

    # One tab-separated line per volume.
    os.makedirs("tabs")
    shutil.copyfile("dwi.nii.gz", "tabs/dwi.nii.gz")
    write("tabs/dwi.bvecs", bvecs, "\t", "\n")
    write("tabs/dwi.bvals", [bvals], " ", "\n")
    check("tab columns", "tabs/dwi.nii.gz", "tabs/dwi.bvecs", "tabs/dwi.bvals", 102)

    # The derived small_64D companions: rows with ten decimals.
    check("small_64D", qeltest.test_data("dwi.nii"), qeltest.test_data("dwi.bvec"), qeltest.test_data("dwi.bval"), 65)

    # small_64D's own bvecs file: blank-separated columns, first row NaN. Read
    # as rows, its lines differ in length: refused.
    os.makedirs("columns")
    shutil.copyfile(qeltest.test_data("dwi.nii"), "columns/dwi.nii")
    shutil.copyfile(os.path.join(src, "small_64D.bvec"), "columns/dwi.bvec")
    shutil.copyfile(os.path.join(src, "small_64D.bval"), "columns/dwi.bval")
    error = load("columns/dwi.nii")
    assert error == ("Error while reading the gradient vectors. The X,Y and Z components doesn't have the "
                     "same size."), error
    return 0


if __name__ == "__main__":
    sys.exit(main())
