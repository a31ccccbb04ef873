#!/usr/bin/python3
"""The eleven scalar maps of a tensor image of 1M voxels (the real fitted
tensors of the test data, tiled to 100x100x100): whole-process time of
qelTensorScalarParameter beside mrtrix3's tensor2metric on one thread, both
writing compressed images. Prints the best of three runs of each and the ratio.

Usage: bench/tensormaps.py [build directory]   (default: build)"""

import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "testing"))

import nibabel as nib  # noqa: E402
import numpy as np  # noqa: E402

import qeltest  # noqa: E402


def best_of(n, command):
    times = []
    for _ in range(n):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        subprocess.run([sys.executable, os.path.join(ROOT, "testing", "make_testdata.py"), "data"],
                       check=True, stdout=subprocess.DEVNULL)
        t, _ = qeltest.read_nrrd("data/tensor.nrrd")
        qeltest.write_nrrd("tensor.nrrd", np.tile(t, (10, 10, 10, 1)), kind="3D-symmetric-matrix")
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
