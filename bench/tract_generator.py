#!/usr/bin/python3
"""Streamline steps per second per thread of qelMFMTractGenerator on the
single-tensor model of the test data (tensors fitted to dipy's real 10x10x10
series) beside mrtrix3's deterministic tensor tracker (tckgen -algorithm
Tensor_Det, on the series it fits as it goes), with the same step (2/3 mm),
anisotropy cut-off, angle and seed voxels (anisotropy above 0.4, a fixed
number of random seeds per voxel); then the speed-up of qelMFMTractGenerator
from one thread to all cores.

Steps are the points of the written streamlines; the three runs (ours on one
thread, ours on every core, the peer) take turns, and times are medians, of the
whole process and, for the speed-up, also of the tracking alone (writing the
tract file is one thread's work), each with the peak memory of the process. On
a shared machine the speed-up is bounded by the cores that are free: the script
also reports how many cores' worth eight busy processes get at the time.

Usage: bench/tract_generator.py [build directory] [seeds per voxel] [rounds]
       (defaults: build, 500, 3)"""

import os
import subprocess
import sys
import tempfile

import nibabel as nib
import numpy as np

# qelbench first: it puts testing/ on the path.
from qelbench import (ROOT, available_cores, load_line, measure, median, qeltest, tracking_run,
                      vtk_point_count)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    per_voxel = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    print(load_line())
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
        one, many, other = [], [], []
        for _ in range(rounds):
            one.append(tracking_run(ours(1)))
            steps = vtk_point_count("ours.vtb")
            many.append(tracking_run(ours(cores)))
            other.append(measure(peer))
        peer_steps = sum(len(s) for s in nib.streamlines.load("peer.tck").streamlines)
        t_one, track_one = median([m.wall for m in one]), median([m.tracking for m in one])
        t_all, track_all = median([m.wall for m in many]), median([m.tracking for m in many])
        t_peer = median([m.wall for m in other])

    rate, peer_rate = steps / t_one, peer_steps / t_peer
    print("seeds: %d voxels x %d" % (mask.sum(), per_voxel))
    print("Whole process (loading, tracking, writing):")
    print("  qelMFMTractGenerator -p 1:       %9d steps in %.2f s: %9.0f steps/s per thread, %.0f MiB peak"
          % (steps, t_one, rate, max(m.peak_bytes for m in one) / 2 ** 20))
    print("  tckgen Tensor_Det -nthreads 1:   %9d steps in %.2f s: %9.0f steps/s per thread, %.0f MiB peak"
          % (peer_steps, t_peer, peer_rate, max(m.peak_bytes for m in other) / 2 ** 20))
    print("  ratio ours/peer (steps/s per thread): %.2f" % (rate / peer_rate))
    print("  qelMFMTractGenerator -p %d:       %.2f s: speed-up %.2f (%.2f x cores), %.0f MiB peak"
          % (cores, t_all, t_one / t_all, t_one / t_all / cores, max(m.peak_bytes for m in many) / 2 ** 20))
    print("Tracking alone (between the generator's own start and end lines):")
    print("  -p 1: %.2f s (%.0f steps/s); -p %d: %.2f s (%.0f steps/s): speed-up %.2f (%.2f x cores)"
          % (track_one, steps / track_one, cores, track_all, steps / track_all,
             track_one / track_all, track_one / track_all / cores))
    print("%d busy processes got %.1f cores' worth when measured (a shared machine bounds the speed-up)"
          % (cores, capacity))
    print(load_line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
