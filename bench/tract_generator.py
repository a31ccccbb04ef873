#!/usr/bin/python3
"""Streamline steps per second per thread of qelMFMTractGenerator on the
single-tensor model of the test data (tensors fitted to dipy's real 10x10x10
series) beside mrtrix3's deterministic tensor tracker (tckgen -algorithm
Tensor_Det, on the series it fits as it goes), with the same step (2/3 mm),
anisotropy cut-off, angle and seed voxels (anisotropy above 0.4, a fixed
number of random seeds per voxel); then the speed-up of qelMFMTractGenerator
from one thread to all cores.

Steps are the points of the written streamlines; times are whole-process wall
times, the best of three runs.

Usage: bench/tract_generator.py [build directory] [seeds per voxel]
       (defaults: build, 500)"""

import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "testing"))

import nibabel as nib  # noqa: E402
import numpy as np  # noqa: E402
import vtk  # noqa: E402

import qeltest  # noqa: E402


def best_of(n, command):
    times = []
    for _ in range(n):
        start = time.perf_counter()
        subprocess.run([str(c) for c in command], check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)


def vtk_point_count(path):
    reader = vtk.vtkPolyDataReader()
    reader.SetFileName(path)
    reader.Update()
    return reader.GetOutput().GetNumberOfPoints()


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
            return [os.path.join(build, "bin", "qelMFMTractGenerator"), "-i", "data/tensor.nrrd",
                    "-r", "seeds.nrrd", "-l", 1, "-n", per_voxel, "-f", 0.15, "-a", 60,
                    "--interp", "euclidean", "--tractsimplify", 0, "--noprogress", "-p", threads,
                    "-o", "ours.vtb"]

        peer = ["tckgen", "-quiet", "-force", "-algorithm", "Tensor_Det", "data/dwi.nii",
                "-fslgrad", "data/dwi.bvec", "data/dwi.bval", "-seed_random_per_voxel", "seeds.nii",
                per_voxel, "-select", 0, "-step", step, "-angle", 60, "-cutoff", 0.15,
                "-minlength", 0, "-nthreads", 1, "peer.tck"]

        t_one = best_of(3, ours(1))
        steps = vtk_point_count("ours.vtb")
        t_all = best_of(3, ours(cores))
        t_peer = best_of(3, peer)
        peer_steps = sum(len(s) for s in nib.streamlines.load("peer.tck").streamlines)

    rate, peer_rate = steps / t_one, peer_steps / t_peer
    print("seeds: %d voxels x %d" % (mask.sum(), per_voxel))
    print("qelMFMTractGenerator -p 1:            %9d steps in %.2f s: %10.0f steps/s per thread"
          % (steps, t_one, rate))
    print("tckgen Tensor_Det -nthreads 1:        %9d steps in %.2f s: %10.0f steps/s per thread"
          % (peer_steps, t_peer, peer_rate))
    print("ratio ours/peer (steps/s per thread): %.2f" % (rate / peer_rate))
    print("qelMFMTractGenerator -p %d:            %.2f s; speed-up %.2f on %d cores (%.2f x cores)"
          % (cores, t_all, t_one / t_all, cores, t_one / t_all / cores))
    return 0


if __name__ == "__main__":
    sys.exit(main())
