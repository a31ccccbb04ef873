#!/usr/bin/python3
"""Streamline steps per second per thread of qelMFMTractGenerator on the
single-tensor model of the test data (tensors fitted to dipy's real 10x10x10
series) beside mrtrix3's deterministic tensor tracker (tckgen -algorithm
Tensor_Det, on the series it fits as it goes), with the same step (2/3 mm),
anisotropy cut-off, angle and seed voxels (anisotropy above 0.4, a fixed
number of random seeds per voxel); then the speed-up of qelMFMTractGenerator
from one thread to all cores.

Steps are the points of the written streamlines; times are the best of three
runs, of the whole process and, for the speed-up, also of the tracking alone
(writing the tract file is one thread's work). On a shared machine the speed-up is bounded by
the cores that are free: the script also reports how many cores' worth eight
busy processes get at the time.

Usage: bench/tract_generator.py [build directory] [seeds per voxel]
       (defaults: build, 500)"""

import os
import subprocess
import sys
import tempfile

import nibabel as nib
import numpy as np

# qelbench first: it puts testing/ on the path.
from qelbench import ROOT, available_cores, best_of, qeltest, tracking_time, vtk_point_count


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    per_voxel = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    cores = os.cpu_count()
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        subprocess.run([sys.executable, os.path.join(ROOT, "testing", "make_testdata.py"), "data"],
                       check=True, stdout=subprocess.DEVNULL)
        qeltest.run(["tensor2metric", "-quiet", "-force", "data/tensor_mrtrix.nii", "-fa", "fa.nii"])
        series = nib.load("data/dwi.nii")
        mask = (np.asarray(nib.load("fa.nii").dataobj) > 0.4).astype(np.uint8)
        nib.save(nib.Nifti1Image(mask, series.affine), "seeds.nii")
        _, header = qeltest.read_nrrd("data/tensor.nrrd")
        axes = np.array(qeltest.nrrd_vectors(header["space directions"]))
        spacing = np.linalg.norm(axes, axis=1)
        qeltest.write_nrrd("seeds.nrrd", mask, spacing=spacing, directions=axes / spacing[:, None],
                           origin=qeltest.nrrd_vectors(header["space origin"])[0])
        step = spacing.min() / 3

        def ours(threads):
            return [str(c) for c in [
                os.path.join(build, "bin", "qelMFMTractGenerator"), "-i", "data/tensor.nrrd",
                "-r", "seeds.nrrd", "-l", 1, "-n", per_voxel, "-f", 0.15, "-a", 60,
                "--interp", "euclidean", "--tractsimplify", 0, "--noprogress", "-p", threads,
                "-o", "ours.vtb"]]

        peer = [str(c) for c in ["tckgen", "-quiet", "-force", "-algorithm", "Tensor_Det", "data/dwi.nii",
                "-fslgrad", "data/dwi.bvec", "data/dwi.bval", "-seed_random_per_voxel", "seeds.nii",
                per_voxel, "-select", 0, "-step", step, "-angle", 60, "-cutoff", 0.15,
                "-minlength", 0, "-nthreads", 1, "peer.tck"]]

        capacity = available_cores(cores)
        t_one, track_one = tracking_time(ours(1))
        steps = vtk_point_count("ours.vtb")
        t_all, track_all = tracking_time(ours(cores))
        t_peer = best_of(3, peer)
        peer_steps = sum(len(s) for s in nib.streamlines.load("peer.tck").streamlines)

    rate, peer_rate = steps / t_one, peer_steps / t_peer
    print("seeds: %d voxels x %d" % (mask.sum(), per_voxel))
    print("Whole process (loading, tracking, writing):")
    print("  qelMFMTractGenerator -p 1:       %9d steps in %.2f s: %9.0f steps/s per thread"
          % (steps, t_one, rate))
    print("  tckgen Tensor_Det -nthreads 1:   %9d steps in %.2f s: %9.0f steps/s per thread"
          % (peer_steps, t_peer, peer_rate))
    print("  ratio ours/peer (steps/s per thread): %.2f" % (rate / peer_rate))
    print("  qelMFMTractGenerator -p %d:       %.2f s: speed-up %.2f (%.2f x cores)"
          % (cores, t_all, t_one / t_all, t_one / t_all / cores))
    print("Tracking alone (between the generator's own start and end lines):")
    print("  -p 1: %.2f s (%.0f steps/s); -p %d: %.2f s (%.0f steps/s): speed-up %.2f (%.2f x cores)"
          % (track_one, steps / track_one, cores, track_all, steps / track_all,
             track_one / track_all, track_one / track_all / cores))
    print("%d busy processes got %.1f cores' worth when measured (a shared machine bounds the speed-up)"
          % (cores, capacity))
    return 0


if __name__ == "__main__":
    sys.exit(main())
