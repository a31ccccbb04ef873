#!/usr/bin/python3
"""The eleven scalar maps of a tensor image of 1M voxels (the real fitted
tensors of the test data, tiled to 100x100x100): whole-process time of
qelTensorScalarParameter beside mrtrix3's tensor2metric on one thread, both
writing compressed images. Prints the best of three runs of each and the ratio.

Usage: bench/tensormaps.py [build directory]   (default: build)"""

import os
import sys
import tempfile

import nibabel as nib
import numpy as np

from qelbench import ROOT, best_of, tensors_1m  # first: puts testing/ on the path

import qeltest  # noqa: E402


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        qeltest.write_nrrd("tensor.nrrd", tensors_1m("data"), kind="3D-symmetric-matrix")
        m = np.asarray(nib.load("data/tensor_mrtrix.nii").dataobj, dtype=np.float32)
        nib.save(nib.Nifti1Image(np.tile(m, (10, 10, 10, 1)), np.eye(4)), "tensor_mrtrix.nii")

        ours = [os.path.join(build, "bin", "qelTensorScalarParameter"), "tensor.nrrd"]
        for flag, name in [("-f", "fa"), ("-m", "md"), ("-a", "ad"), ("-r", "rd"), ("-1", "ev1"),
                           ("-2", "ev2"), ("-3", "ev3"), ("-s", "cs"), ("-l", "cl"), ("-p", "cp"),
                           ("-n", "norm")]:
            ours += [flag, name + ".nrrd"]
        peer = ["tensor2metric", "-quiet", "-force", "-nthreads", "1", "tensor_mrtrix.nii",
                "-fa", "fa.nii.gz", "-adc", "md.nii.gz", "-ad", "ad.nii.gz", "-rd", "rd.nii.gz",
                "-value", "ev.nii.gz", "-num", "1,2,3", "-cl", "cl.nii.gz", "-cp", "cp.nii.gz",
                "-cs", "cs.nii.gz"]
        t_ours = best_of(3, ours)
        t_peer = best_of(3, peer)
    print("qelTensorScalarParameter, 11 maps:  %.2f s" % t_ours)
    print("tensor2metric -nthreads 1, 10 maps: %.2f s" % t_peer)
    print("ratio ours/peer: %.2f" % (t_ours / t_peer))
    return 0


if __name__ == "__main__":
    sys.exit(main())
