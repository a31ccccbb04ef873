"""Two-image arithmetic on real templates (mricron-data's ch2bet and ch2 on
one 3 mm grid) against numpy's float32 arithmetic and mrtrix3's mrcalc; the
output's grid, the float result of integer inputs, thread-count
independence, and vector images (component-wise sums, dot products)."""

import os
import sys

import nibabel as nib
import numpy as np

import qeltest

OPS = {"add": np.add, "subtract": np.subtract, "multiply": np.multiply}


def templates(name):
    return qeltest.test_data(os.path.join("templates", name))


def load(path):
    img = nib.load(path)
    return np.asarray(img.dataobj), img.affine


def check_scalar(first, second):
    a = load(first)[0].astype(np.float32)
    b = load(second)[0].astype(np.float32)
    for word, op in OPS.items():
        out = "%s.nii.gz" % word
        qeltest.run(["qelImageAlgebra", first, word, second, out])
        got, _ = load(out)
        assert got.dtype == np.float32, got.dtype
        # float32 arithmetic on both sides: equal up to the last bit.
        qeltest.assert_close(got, op(a, b), rtol=1e-6, what="%s against numpy" % word)
        peer = "%s_mrcalc.nii" % word
        qeltest.run(["mrcalc", "-quiet", "-force", "-datatype", "float32", first, second, "-" + word[:3]
                     if word != "multiply" else "-mult", peer])
        qeltest.assert_close(got, load(peer)[0], rtol=1e-6, what="%s against mrcalc" % word)


def main():
    qeltest.workdir()
    ch2bet, ch2 = templates("ch2bet.nii"), templates("ch2.nii")

    # Two uint8 images: float sums above 255.
    check_scalar(ch2bet, ch2)
    total = load("add.nii.gz")[0]
    assert total.max() > 255, total.max()
    # Fractional float values.
    check_scalar(templates("ch2bet_f.nii"), ch2)

    # The second image half a voxel off: combined (the check allows one
    # voxel), the result lies on the first image's grid.
    data, affine = load(ch2)
    shifted = affine.copy()
    shifted[:3, 3] += [1.5, -1.0, 0.5]
    nib.save(nib.Nifti1Image(data, shifted), "shifted.nii")
    qeltest.run(["qelImageAlgebra", ch2bet, "add", "shifted.nii", "grid.nii.gz"])
    _, first_affine = load(ch2bet)
    # NIfTI stores the affine in single precision.
    qeltest.assert_close(load("grid.nii.gz")[1], first_affine, atol=1e-4, what="output affine")

    # One thread or several: the same file.
    outputs = []
    for threads in ("1", "4"):
        env = dict(os.environ, ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=threads)
        name = "threads%s.nrrd" % threads
        qeltest.run(["qelImageAlgebra", ch2bet, "multiply", ch2, name], env=env)
        with open(name, "rb") as f:
            outputs.append(f.read())
    assert outputs[0] == outputs[1], "the thread count changes the output"

    # Vector images: three real volumes as the components of one image.
    aal = load(templates("aal.nii"))[0]
    brodmann = load(templates("brodmann.nii"))[0]
    v1 = np.stack([load(ch2bet)[0], data, aal], axis=-1).astype(np.float32) * np.float32(0.5)
    v2 = np.stack([aal, brodmann, data], axis=-1).astype(np.float32) - np.float32(7.25)
    qeltest.write_nrrd("v1.nrrd", v1, kind="vector")
    qeltest.write_nrrd("v2.nrrd", v2, kind="vector")
    qeltest.run(["qelImageAlgebra", "v1.nrrd", "add", "v2.nrrd", "vsum.nrrd"])
    qeltest.assert_close(qeltest.read_nrrd("vsum.nrrd")[0], v1 + v2, rtol=1e-6, what="vector sum")
    qeltest.run(["qelImageAlgebra", "v1.nrrd", "subtract", "v2.nrrd", "vdiff.nrrd"])
    qeltest.assert_close(qeltest.read_nrrd("vdiff.nrrd")[0], v1 - v2, rtol=1e-6, what="vector difference")
    qeltest.run(["qelImageAlgebra", "v1.nrrd", "multiply", "v2.nrrd", "vdot.nrrd"])
    dot = np.einsum("...k,...k->...", v1.astype(np.float64), v2.astype(np.float64))
    got = qeltest.read_nrrd("vdot.nrrd")[0]
    assert got.shape == v1.shape, got.shape
    # float products accumulated in double, stored in float: half an ulp.
    for k in range(3):
        qeltest.assert_close(got[..., k], dot, rtol=1e-6, atol=1e-3, what="dot product, component %d" % k)

    # A scalar second image is read into every component.
    qeltest.write_nrrd("scalar.nrrd", data)
    qeltest.run(["qelImageAlgebra", "v1.nrrd", "add", "scalar.nrrd", "vscalar.nrrd"])
    expected = v1 + data.astype(np.float32)[..., None]
    qeltest.assert_close(qeltest.read_nrrd("vscalar.nrrd")[0], expected, rtol=1e-6, what="vector plus scalar")
    return 0


if __name__ == "__main__":
    sys.exit(main())
