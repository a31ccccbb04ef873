"""Motion correction of small series: the component type is kept, the four
ways of choosing the reference (first unweighted volume, mean weighted volume,
a reference image on its own grid, a tensor image), masks, the exported
reference, compression, and a written series read back by the program."""

import os
import sys

import numpy as np

import qeltest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_series as ms  # noqa: E402

GRID = ms.Grid((16, 16, 12), (2.0, 2.0, 2.0), (0.0, 0.0, 0.0))
BLOBS = ms.blobs(GRID)


def write_series(name, bvalues, dtype=np.int16, scale=lambda b: 0.5 if b > 10 else 1.0):
    """Every volume the blobs, the weighted ones at half brightness."""
    volumes = np.stack([BLOBS * scale(b) for b in bvalues], axis=-1)
    gradients = [(1.0, 0.0, 0.0) if b > 10 else (0.0, 0.0, 0.0) for b in bvalues]
    qeltest.write_dwi_nhdr(name, volumes.astype(dtype), gradients, bvalues, spacing=GRID.spacing,
                           origin=GRID.origin)
    return volumes


def correct(*args):
    p = qeltest.run(["qelDWIMotionCorrection", "-p", "1", "--rigid"] + list(args))
    assert p.stdout.endswith(" Done\n\n"), p.stdout[-300:]
    return p.stdout


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def main():
    qeltest.workdir()

    # Component types are kept; the program reads its own output back.
    for dtype in (np.float32, np.uint8, np.uint16, np.float64):
        name = "series_%s" % np.dtype(dtype).name
        write_series(name + ".nhdr", [0, 1000, 1000], dtype)
        correct("-i", name + ".nhdr", "-o", name + "_out.nhdr")
        out, gradients, bvalues, header = qeltest.read_dwi_nhdr(name + "_out.nhdr")
        check(out.dtype == np.dtype(dtype), "%s series written as %s" % (dtype, out.dtype))
        check(header["encoding"] == "gzip", "compressed by default")
        correct("-i", name + "_out.nhdr", "-o", name + "_again.nhdr", "--noz")
    again, gradients, bvalues, header = qeltest.read_dwi_nhdr("series_float64_again.nhdr")
    check(header["encoding"] == "raw", "--noz writes raw volumes")
    qeltest.assert_close(bvalues, [0, 1000, 1000], rtol=1e-5, what="b-values (six digits in the header)")
    check(np.array_equal(gradients[0], [0, 0, 0]), "a zero gradient stays zero")

    # Gradients in a measurement frame M (rows: the header's vectors) are
    # taken into the world (M^-1 g) before they are turned; the corrected
    # series has an identity frame. Here M turns x to y, and nothing moves.
    frame = np.array([[0.0, 1.0, 0.0], [-1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])
    world = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.6, 0.8]])
    volumes = np.stack([BLOBS, BLOBS * 0.5, BLOBS * 0.5], axis=-1).astype(np.int16)
    qeltest.write_dwi_nhdr("framed.nhdr", volumes, world @ frame.T, [0, 1000, 1000], spacing=GRID.spacing,
                           origin=GRID.origin, measurement_frame=frame)
    correct("-i", "framed.nhdr", "-o", "framed_out.nhdr")
    _, gradients, _, header = qeltest.read_dwi_nhdr("framed_out.nhdr")
    check(header["measurement frame"] == "(1,0,0) (0,1,0) (0,0,1)", header["measurement frame"])
    # The blobs hold the rotation loosely (a degree or so); the frame's is 90.
    qeltest.assert_close(gradients, world, atol=0.05, what="gradients in the world frame")

    # First unweighted volume: the first with b-value 10 or less.
    volumes = write_series("late_b0.nhdr", [700, 1000, 5], scale=lambda b: {700: 0.7, 1000: 0.5, 5: 1.0}[b])
    stdout = correct("-i", "late_b0.nhdr", "-o", "out.nhdr", "--oref", "first.nrrd")
    check("- Use the first B=0 image as the reference...\n" in stdout, stdout[:400])
    first, _ = qeltest.read_nrrd("first.nrrd")
    qeltest.assert_close(first, volumes[..., 2].astype(np.int16), atol=1e-6, what="first b<=10 volume")

    # Mean of the weighted volumes (the same blobs at 0.7 and 0.5): its
    # robust mean lies between them.
    stdout = correct("-i", "late_b0.nhdr", "-o", "out.nhdr", "--refMD", "--oref", "mean.nrrd")
    check("- Use the mean-diffusivity image as the reference...\n" in stdout, stdout[:400])
    mean, _ = qeltest.read_nrrd("mean.nrrd")
    low, high = (np.minimum(volumes[..., 0], volumes[..., 1]).astype(np.int16),
                 np.maximum(volumes[..., 0], volumes[..., 1]).astype(np.int16))
    check(np.all(mean >= low - 1) and np.all(mean <= high + 1) and mean.max() > 0, "robust mean out of range")

    # A reference image on its own grid (and a mask for each image): the
    # series takes the reference's grid; the reference file wins over --refMD.
    ref_grid = ms.Grid((20, 18, 14), (1.5, 1.75, 1.6), (0.5, -0.5, 0.0))
    qeltest.write_nrrd("reference.nrrd", ms.blobs(ref_grid).astype(np.float32), spacing=ref_grid.spacing,
                       origin=ref_grid.origin)
    qeltest.write_nrrd("mask.nrrd", (BLOBS > 50).astype(np.uint8), spacing=GRID.spacing, origin=GRID.origin)
    write_series("series.nhdr", [0, 1000, 1000])
    stdout = correct("-i", "series.nhdr", "-o", "onref.nhdr", "-r", "reference.nrrd", "--refMD",
                     "--inmask", "mask.nrrd", "--refmask", "mask.nrrd")
    for line in ("- Loading input mask image mask.nrrd...", "- Loading reference mask image mask.nrrd...",
                 "- Loading the reference image <reference.nrrd>...",
                 "- Determine the initial transform parameters using moments..."):
        check(line + "\n" in stdout, line)
    out, _, _, header = qeltest.read_dwi_nhdr("onref.nhdr")
    check(out.shape == (20, 18, 14, 3), "series on the reference grid: %s" % (out.shape,))
    directions = qeltest.nrrd_vectors(header["space directions"])
    qeltest.assert_close(np.diag(directions), ref_grid.spacing, atol=1e-6, what="spacing")
    qeltest.assert_close(qeltest.nrrd_vectors(header["space origin"])[0], ref_grid.origin, atol=1e-6,
                         what="origin")

    # Tensor reference: an isotropic tensor D = d I with d = ln 2 / 1000 makes
    # the simulated weighted volume S0 exp(-1000 d) = S0 / 2, the series'
    # weighted volume; the exported reference is the mean diffusivity d.
    d = np.log(2.0) / 1000.0
    tensors = np.zeros(GRID.shape + (6,), np.float32)
    tensors[BLOBS > 50] = [d, 0, 0, d, 0, d]
    qeltest.write_nrrd("tensors.nrrd", tensors, spacing=GRID.spacing, origin=GRID.origin,
                       kind="3D-symmetric-matrix")
    stdout = correct("-i", "series.nhdr", "-o", "ontensors.nhdr", "-r", "tensors.nrrd", "--oref", "md.nrrd")
    for line in ("- Loading the tensor reference image <tensors.nrrd>...", "- Orient the tensors...",
                 "- Computes the mean diffusivity...", "- Computes the mean B0 used for signal simulation..."):
        check(line + "\n" in stdout, line)
    md, _ = qeltest.read_nrrd("md.nrrd")
    qeltest.assert_close(md, np.where(BLOBS > 50, d, 0.0), atol=1e-9, what="mean diffusivity")
    out, _, _, _ = qeltest.read_dwi_nhdr("ontensors.nhdr")
    check(out.shape == GRID.shape + (3,), "series on its own grid")
    return 0


if __name__ == "__main__":
    sys.exit(main())
