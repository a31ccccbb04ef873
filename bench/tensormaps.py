#!/usr/bin/python3
"""Ten scalar maps of a tensor image of 1M voxels (the real fitted tensors of
the test data, each voxel turned and scaled on its own: see
qelbench.tensors_1m): whole-process time of qelTensorScalarParameter beside
mrtrix3's tensor2metric on one thread, both writing the same ten maps
compressed (fractional anisotropy, mean, axial and radial diffusivity, the
three eigenvalues, linear, planar and spherical shape; tensor2metric writes the
three eigenvalues as the volumes of one file). Runs take turns; prints the
medians, the peak memory of each and the median of the per-pair ratios.

Usage: bench/tensormaps.py [build directory, default build] [pairs, default 5]"""

import os
import sys
import tempfile

import nibabel as nib
import numpy as np

from qelbench import ROOT, load_line, median_ratio, qeltest, summary, take_turns, tensors_1m


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    print(load_line())
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        tensors = tensors_1m("data")
        qeltest.write_nrrd("tensor.nrrd", tensors, kind="3D-symmetric-matrix")
        # mrtrix3's component order: xx yy zz xy xz yz.
        nib.save(nib.Nifti1Image(tensors[..., [0, 3, 5, 1, 2, 4]], np.eye(4)), "tensor_mrtrix.nii")

        ours = [os.path.join(build, "bin", "qelTensorScalarParameter"), "tensor.nrrd"]
        for flag, name in [("-f", "fa"), ("-m", "md"), ("-a", "ad"), ("-r", "rd"), ("-1", "ev1"),
                           ("-2", "ev2"), ("-3", "ev3"), ("-s", "cs"), ("-l", "cl"), ("-p", "cp")]:
            ours += [flag, name + ".nrrd"]
        peer = ["tensor2metric", "-quiet", "-force", "-nthreads", "1", "tensor_mrtrix.nii",
                "-fa", "fa.nii.gz", "-adc", "md.nii.gz", "-ad", "ad.nii.gz", "-rd", "rd.nii.gz",
                "-value", "ev.nii.gz", "-num", "1,2,3", "-cl", "cl.nii.gz", "-cp", "cp.nii.gz",
                "-cs", "cs.nii.gz"]
        runs = take_turns({"ours": ours, "peer": peer}, pairs)
        sizes = (sum(os.path.getsize(f) for f in os.listdir(".") if f.endswith(".nrrd") and f != "tensor.nrrd"),
                 sum(os.path.getsize(f) for f in os.listdir(".") if f.endswith(".nii.gz")))
    print("ten scalar maps of %d voxels, compressed, %d pairs of runs taking turns (medians)"
          % (tensors[..., 0].size, pairs))
    print(summary("qelTensorScalarParameter", runs["ours"]))
    print(summary("tensor2metric -nthreads 1", runs["peer"]))
    print("bytes written: ours %.1f MB, peer %.1f MB" % (sizes[0] / 1e6, sizes[1] / 1e6))
    print("ratio ours/peer, median of the pairs: wall %.2f, CPU %.2f"
          % (median_ratio(runs["ours"], runs["peer"]), median_ratio(runs["ours"], runs["peer"], "cpu")))
    print(load_line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
