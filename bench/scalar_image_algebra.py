#!/usr/bin/python3
"""Scripted voxel algebra on about 1 M voxels of real template data (a
100x100x100 block of mricron-data's 1 mm ch2bet and ch2): the two-input
relative difference "(v1!=0)?(v2-v1)/v1:0" written with --noz. Prints

  - qelScalarImageAlgebra's voxels per second (whole process, one thread),
  - the bare engine loop's (qelScriptLoopBenchmark: the same images read, the
    same compiled script run over the same voxels with the variables set
    through handles, nothing else), as a whole process and as the loop alone,
  - the ratio of the two whole-process times (goal: within 1.25; and at least
    1 M voxels/s),
  - mrtrix3's mrcalc time for the same expression as a reference (a compiled
    expression: no parity goal),
  - the same three as processor time (user and system, best of three): on a
    loaded machine nearer to what one free core gives.

Usage: bench/scalar_image_algebra.py [build directory]   (default: build)"""

import os
import subprocess
import sys
import tempfile

import nibabel as nib
import numpy as np

from qelbench import ROOT, best_cpu_of, best_of  # first: puts testing/ on the path

TEMPLATES = "/usr/share/mricron/templates"
SCRIPT = "(v1!=0)?(v2-v1)/v1:0"


def block(name):
    img = nib.load(os.path.join(TEMPLATES, name + ".nii.gz"))
    data = np.asarray(img.dataobj)[40:140, 60:160, 40:140]
    nib.save(nib.Nifti1Image(data, img.affine), name + ".nii")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    binary = os.path.join(build, "bin")
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        block("ch2bet")
        block("ch2")
        voxels = 100 ** 3
        os.environ["ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS"] = "1"
        ours = best_of(3, [os.path.join(binary, "qelScalarImageAlgebra"), "-i", "ch2bet.nii", "-i", "ch2.nii",
                           "-s", SCRIPT, "--otype", "float", "--noz", "-o", "relative.nrrd"])
        bare_command = [os.path.join(binary, "qelScriptLoopBenchmark"), SCRIPT, "ch2bet.nii", "ch2.nii"]
        bare = best_of(3, bare_command)
        loop = max(float(subprocess.run(bare_command, capture_output=True, text=True, check=True).stdout.split()[0])
                   for _ in range(3))
        ours_cpu = best_cpu_of(3, [os.path.join(binary, "qelScalarImageAlgebra"), "-i", "ch2bet.nii", "-i",
                                   "ch2.nii", "-s", SCRIPT, "--otype", "float", "--noz", "-o", "relative.nrrd"])
        bare_cpu = best_cpu_of(3, bare_command)
        peer_command = ["mrcalc", "-quiet", "-force", "-nthreads", "1", "ch2bet.nii", "0", "-neq", "ch2.nii",
                        "ch2bet.nii", "-sub", "ch2bet.nii", "-div", "0", "-if", "relative_mrcalc.nii"]
        peer = best_of(3, peer_command)
        peer_cpu = best_cpu_of(3, peer_command)
    print("qelScalarImageAlgebra, whole process:  %.3g voxels/s (%.2f s)" % (voxels / ours, ours))
    print("bare engine loop, whole process:       %.3g voxels/s (%.2f s)" % (voxels / bare, bare))
    print("bare engine loop, the loop alone:      %.3g voxels/s" % loop)
    print("ratio program / bare loop (processes): %.2f" % (ours / bare))
    print("mrcalc -nthreads 1 (reference):        %.3g voxels/s (%.2f s)" % (voxels / peer, peer))
    print("processor time: qelScalarImageAlgebra %.3g voxels/s (%.2f s), bare loop %.3g voxels/s (%.2f s), "
          "ratio %.2f; mrcalc %.3g voxels/s (%.2f s)"
          % (voxels / ours_cpu, ours_cpu, voxels / bare_cpu, bare_cpu, ours_cpu / bare_cpu, voxels / peer_cpu, peer_cpu))
    return 0


if __name__ == "__main__":
    sys.exit(main())
