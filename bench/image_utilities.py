#!/usr/bin/python3
"""Image utilities on mricron-data's 1 mm templates (181x217x181, 7.1 M
voxels), whole-process times beside a peer, best of three runs each:

  qelImageAlgebra add of ch2bet and ch2   beside mrcalc -add, both at 1 and 4
                                          threads, both writing .nii.gz
  qelOverlapStats3d of two brain masks    beside plastimatch dice
  qelRelabelImages, 116 AAL labels        beside a numpy lookup table (nibabel
                                          load, table, save), both .nii.gz

Prints the times and each ratio ours/peer (goal: at most 1).

Usage: bench/image_utilities.py [build directory]   (default: build)"""

import os
import sys
import tempfile

import nibabel as nib
import numpy as np

from qelbench import ROOT, best_of  # first: puts testing/ on the path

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


def report(name, ours, peer, peer_name):
    print("%-44s %6.2f s   %-34s %6.2f s   ratio %.2f" % (name, ours, peer_name, peer, ours / peer))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    binary = os.path.join(build, "bin")
    ch2bet = os.path.join(TEMPLATES, "ch2bet.nii.gz")
    ch2 = os.path.join(TEMPLATES, "ch2.nii.gz")
    aal = os.path.join(TEMPLATES, "aal.nii.gz")
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        for threads in ("1", "4"):
            os.environ["ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS"] = threads
            ours = best_of(3, [os.path.join(binary, "qelImageAlgebra"), ch2bet, "add", ch2, "sum.nii.gz"])
            peer = best_of(3, ["mrcalc", "-quiet", "-force", "-nthreads", threads, ch2bet, ch2, "-add",
                               "sum_mrcalc.nii.gz"])
            report("qelImageAlgebra add, %s thread(s)" % threads, ours, peer, "mrcalc -add")
        del os.environ["ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS"]

        # Two brain masks of the same head (uint8, compressed like the inputs).
        img = nib.load(ch2)
        head = np.asarray(img.dataobj)
        nib.save(nib.Nifti1Image((np.asarray(nib.load(ch2bet).dataobj) > 0).astype(np.uint8), img.affine),
                 "mask1.nii.gz")
        nib.save(nib.Nifti1Image((head > 60).astype(np.uint8), img.affine), "mask2.nii.gz")
        ours = best_of(3, [os.path.join(binary, "qelOverlapStats3d"), "mask1.nii.gz", "mask2.nii.gz", "1"])
        peer = best_of(3, ["plastimatch", "dice", "mask1.nii.gz", "mask2.nii.gz"])
        report("qelOverlapStats3d", ours, peer, "plastimatch dice")

        labels = " ".join(str(k) for k in range(1, 117))
        reversed_labels = " ".join(str(k) for k in range(116, 0, -1))
        ours = best_of(3, [os.path.join(binary, "qelRelabelImages"), aal, aal, labels, reversed_labels,
                           "relabelled.nii.gz"])
        with open("lookup.py", "w") as f:
            f.write(LOOKUP)
        peer = best_of(3, ["/usr/bin/python3", "lookup.py", aal, "relabelled_numpy.nii.gz"])
        report("qelRelabelImages, 116 labels", ours, peer, "numpy lookup table")
        a = np.asarray(nib.load("relabelled.nii.gz").dataobj)
        b = np.asarray(nib.load("relabelled_numpy.nii.gz").dataobj)
        assert np.array_equal(a, b), "the relabelled images differ"
    return 0


if __name__ == "__main__":
    sys.exit(main())
