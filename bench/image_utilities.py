#!/usr/bin/python3
"""Image utilities on mricron-data's 1 mm templates (181x217x181, 7.1 M
voxels), whole processes beside a peer. Each pair of commands runs once to
warm up, then in turn (ours, peer, ours, ...); the script prints the medians,
the peak memory of each side and the median of the per-pair ratios ours/peer.
Both sides read the same files, write the same format uncompressed or
compressed alike, and run on the same number of threads:

  qelImageAlgebra multiply of ch2bet and ch2, raw .nii in and out, 1 and 8
      threads                          beside mrcalc -mult -nthreads 1 / 8
                                       (goal: time at most 1.0 at both)
  qelHistogram, 100 bins, of ch2 as raw .nii and as .nii.gz, one thread
                                       beside mrhistogram -bins 100
                                       -nthreads 1 (goal: time at most 1.0,
                                       peak memory at most 2.0)
  qelChangeImageInformation, spacing 1.5 from a reference, raw .nii in and out
                                       beside mrconvert -vox 1.5 -nthreads 1
                                       (goal: time at most 1.0)
  qelOverlapStats3d of two brain masks (.nii.gz)
                                       beside plastimatch dice
  qelRelabelImages, 116 AAL labels, .nii.gz in and out
                                       beside a numpy lookup table (nibabel
                                       load, table, save)

Usage: bench/image_utilities.py [build directory, default build] [pairs, default 7]"""

import os
import sys
import tempfile

import nibabel as nib
import numpy as np

from qelbench import ROOT, load_line, measure, median_ratio, summary, take_turns

TEMPLATES = "/usr/share/mricron/templates"

LOOKUP = """
import sys
import nibabel as nib
import numpy as np
img = nib.load(sys.argv[1])
lut = np.arange(256, dtype=np.uint8)
lut[1:117] = np.arange(116, 0, -1)
nib.save(nib.Nifti1Image(lut[np.asarray(img.dataobj)], img.affine, img.header), sys.argv[2])
"""


def compare(title, ours, peer, pairs, ours_env, goals=""):
    """Runs the two commands once each, then `pairs` times in turn; prints
    their medians, peak memory and the median ratios. `ours_env` sets our
    program's environment (its thread count)."""
    commands = {"ours": ["env"] + ["%s=%s" % item for item in ours_env.items()] + ours, "peer": peer}
    for command in commands.values():
        measure(command)
    runs = take_turns(commands, pairs)
    memory = max(r.peak_bytes for r in runs["ours"]) / max(r.peak_bytes for r in runs["peer"])
    print(title)
    print("  " + summary(os.path.basename(ours[0]), runs["ours"]))
    print("  " + summary(peer[0], runs["peer"]))
    print("  ratio ours/peer: wall %.2f (median of %d pairs), CPU %.2f, peak memory %.2f%s"
          % (median_ratio(runs["ours"], runs["peer"]), pairs, median_ratio(runs["ours"], runs["peer"], "cpu"),
             memory, ("   goal: " + goals) if goals else ""))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    binary = os.path.join(build, "bin")
    print(load_line())
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        images = {}
        for name in ("ch2bet", "ch2", "aal"):
            img = nib.load(os.path.join(TEMPLATES, name + ".nii.gz"))
            images[name] = img
            nib.save(nib.Nifti1Image(np.asarray(img.dataobj), img.affine, img.header), name + ".nii")

        for threads in ("1", "8"):
            compare("qelImageAlgebra multiply, raw .nii, %s thread(s)" % threads,
                    [os.path.join(binary, "qelImageAlgebra"), "ch2bet.nii", "multiply", "ch2.nii", "product.nii"],
                    ["mrcalc", "-quiet", "-force", "-nthreads", threads, "-datatype", "float32", "ch2bet.nii",
                     "ch2.nii", "-mult", "product_mrcalc.nii"],
                    pairs, {"ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS": threads}, "time <= 1.0")
        ours = np.asarray(nib.load("product.nii").dataobj)
        peer = np.asarray(nib.load("product_mrcalc.nii").dataobj)
        assert ours.dtype == peer.dtype == np.float32 and np.array_equal(ours, peer), "the products differ"

        for name in ("ch2.nii", os.path.join(TEMPLATES, "ch2.nii.gz")):
            compare("qelHistogram, 100 bins, %s" % os.path.basename(name),
                    [os.path.join(binary, "qelHistogram"), name, "-b", "100"],
                    ["mrhistogram", "-quiet", "-force", "-nthreads", "1", "-bins", "100", name, "histogram.txt"],
                    pairs, {"ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS": "1"}, "time <= 1.0, memory <= 2.0")

        # The reference holds the new spacing; its one voxel is read too.
        nib.save(nib.Nifti1Image(np.zeros((1, 1, 1), np.uint8), np.diag([1.5, 1.5, 1.5, 1.0])), "spacing.nii")
        compare("qelChangeImageInformation, spacing 1.5, raw .nii",
                [os.path.join(binary, "qelChangeImageInformation"), "-i", "ch2.nii", "-r", "spacing.nii", "-s",
                 "-o", "respaced.nii"],
                ["mrconvert", "-quiet", "-force", "-nthreads", "1", "-vox", "1.5", "ch2.nii", "respaced_mrconvert.nii"],
                pairs, {"ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS": "1"}, "time <= 1.0")
        ours, peer = nib.load("respaced.nii"), nib.load("respaced_mrconvert.nii")
        assert np.array_equal(np.asarray(ours.dataobj), np.asarray(peer.dataobj)), "the voxels differ"
        assert np.allclose(ours.header.get_zooms(), (1.5, 1.5, 1.5)), ours.header.get_zooms()

        # Two brain masks of the same head.
        head = np.asarray(images["ch2"].dataobj)
        nib.save(nib.Nifti1Image((np.asarray(images["ch2bet"].dataobj) > 0).astype(np.uint8),
                                 images["ch2"].affine), "mask1.nii.gz")
        nib.save(nib.Nifti1Image((head > 60).astype(np.uint8), images["ch2"].affine), "mask2.nii.gz")
        compare("qelOverlapStats3d, two masks (.nii.gz)",
                [os.path.join(binary, "qelOverlapStats3d"), "mask1.nii.gz", "mask2.nii.gz", "1"],
                ["plastimatch", "dice", "mask1.nii.gz", "mask2.nii.gz"], pairs,
                {"ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS": "1"})

        aal = os.path.join(TEMPLATES, "aal.nii.gz")
        with open("lookup.py", "w") as f:
            f.write(LOOKUP)
        compare("qelRelabelImages, 116 labels (.nii.gz)",
                [os.path.join(binary, "qelRelabelImages"), aal, aal, " ".join(str(k) for k in range(1, 117)),
                 " ".join(str(k) for k in range(116, 0, -1)), "relabelled.nii.gz"],
                ["/usr/bin/python3", "lookup.py", aal, "relabelled_numpy.nii.gz"], pairs,
                {"ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS": "1"})
        a = np.asarray(nib.load("relabelled.nii.gz").dataobj)
        b = np.asarray(nib.load("relabelled_numpy.nii.gz").dataobj)
        assert np.array_equal(a, b), "the relabelled images differ"
    print(load_line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
