"""Slice-mean equalisation of real templates (mricron-data's ch2bet and ch2 on
a 3 mm grid, with slice-wise gains applied) against the algorithm written in
numpy: without a mask (0 is background) and with a mask, for the three slice
axes."""

import os
import sys

import nibabel as nib
import numpy as np

import qeltest


def equalise(image, mask, slice_axis):
    """The slice means, the reference mean of the middle slices, the factors
    filled from the nearest slice and the corrected image, in double."""
    image = image.astype(np.float64)
    counted = (mask != 0) if mask is not None else (image != 0)
    moved = np.moveaxis(image, slice_axis, 0)
    inside = np.moveaxis(counted, slice_axis, 0)
    c = moved.shape[0]
    counts = inside.reshape(c, -1).sum(axis=1)
    sums = np.where(inside, moved, 0.0).reshape(c, -1).sum(axis=1)
    means = np.where(counts > 0, sums / np.maximum(counts, 1), 0.0)
    h = c // 2
    ref = slice(h - 1, min(h + 1, c - 1) + 1)
    reference = (counts[ref] * means[ref]).sum() / counts[ref].sum()
    factors = np.where(means > 0, reference / np.where(means > 0, means, 1.0), 0.0)
    for n in range(c):
        if factors[n] == 0:
            fill = 1.0
            for d in range(1, c):
                if n - d >= 0 and factors[n - d] > 0:
                    fill = factors[n - d]
                    break
                if n + d < c and factors[n + d] > 0:
                    fill = factors[n + d]
                    break
            factors[n] = fill
    shape = [1, 1, 1]
    shape[slice_axis] = c
    return image * factors.reshape(shape), factors


def main():
    qeltest.workdir()
    templates = qeltest.test_data("templates")
    ch2bet = np.asarray(nib.load(os.path.join(templates, "ch2bet.nii")).dataobj).astype(np.float32)
    ch2 = np.asarray(nib.load(os.path.join(templates, "ch2.nii")).dataobj).astype(np.float32)
    mask = (np.asarray(nib.load(os.path.join(templates, "aal.nii")).dataobj) > 0).astype(np.uint8)
    qeltest.write_nrrd("mask.nrrd", mask)

    rng = np.random.default_rng(7)
    for axes in ((0, 1), (1, 2), (2, 0)):
        s = 3 - sum(axes)
        # Gains between 0.6 and 1.4 along the slice axis, as an uneven coil
        # or slice timing would leave them.
        shape = [1, 1, 1]
        shape[s] = ch2.shape[s]
        gains = rng.uniform(0.6, 1.4, ch2.shape[s]).reshape(shape).astype(np.float32)
        for name, volume, use_mask in (("bet", ch2bet, False), ("head", ch2, True)):
            image = (volume * gains).astype(np.float32)
            qeltest.write_nrrd("in.nrrd", image)
            out = "out_%s_%d.nrrd" % (name, s)
            args = ["qelFixSliceMeans", "in.nrrd", str(axes[0]), str(axes[1])]
            p = qeltest.run(args + (["mask.nrrd"] if use_mask else []) + [out])
            want, factors = equalise(image, mask if use_mask else None, s)
            got, header = qeltest.read_nrrd(out)
            assert got.dtype == np.float32 and header["encoding"] == "raw", header["encoding"]
            # Products of float voxels and double factors stored as float.
            qeltest.assert_close(got, want, rtol=1e-5, atol=1e-5, what="%s, slice axis %d" % (name, s))
            line = [l for l in p.stderr.splitlines() if l.startswith("slice corrections: ")][0]
            printed = [float(f) for f in line[len("slice corrections: "):].split(",") if f.strip()]
            # Six significant digits on the console.
            qeltest.assert_close(printed, factors, rtol=1e-5, what="printed factors")
            assert "slice axis = %d" % s in p.stderr
    return 0


if __name__ == "__main__":
    sys.exit(main())
