#!/usr/bin/python3
"""Memory and writing of qelMFMTractGenerator at scale, beside mrtrix3's
tckgen: a phantom bundle seeded with 2,000 streamlines per voxel on one thread
and on every core, written as .vtb and as .vtp.

The phantom: a straight bundle of single tensors (eigenvalues 1.7, 0.3 and
0.3 um^2/ms along x) 34 voxels long and 16 wide through a 40x24x8 grid of 1 mm
voxels, isotropic tensors around it; 32 seed voxels in the bundle's middle
(4x4x2), 2,000 seeds each: 64,000 streamlines of about 100 points. tckgen
(-algorithm Tensor_Det) tracks the diffusion series that these tensors give
(b = 1000 s/mm^2 along 30 directions and one unweighted volume, no noise) from
the same seed voxels with the same number of seeds, step (1/3 mm), angle (60
degrees) and anisotropy cut-off (0.15), keeping every streamline
(-select 0 -minlength 0), writing its own .tck format. Our runs use the
Euclidean interpolation without simplification.

For each thread count, the runs (ours writing .vtb, ours writing .vtp, tckgen)
take turns; prints medians of wall-clock and CPU time, the peak resident
memory, also as bytes per written point, and the medians of the per-round
ratios. Goals: at most 24 bytes per written point at peak; .vtp within 1.3 x
the .vtb run; both no slower than tckgen on one thread and on every core.

Usage: bench/tract_scale.py [build directory, default build] [rounds, default 3]
                            [seeds per voxel, default 2000]"""

import os
import sys
import tempfile

import nibabel as nib
import numpy as np

from qelbench import ROOT, load_line, measure, median, qeltest

SHAPE = (40, 24, 8)


def write_phantom(per_voxel):
    inside = np.zeros(SHAPE, bool)
    inside[3:37, 4:20, :] = True
    d = np.zeros(SHAPE + (6,), np.float32)  # xx xy xz yy yz zz, mm^2/s
    d[..., 0] = d[..., 3] = d[..., 5] = 0.8e-3
    d[inside, 0], d[inside, 3], d[inside, 5] = 1.7e-3, 0.3e-3, 0.3e-3
    qeltest.write_nrrd("tensors.nrrd", d, kind="3D-symmetric-matrix")
    seeds = np.zeros(SHAPE, np.uint8)
    seeds[18:22, 10:14, 3:5] = 1
    qeltest.write_nrrd("seeds.nrrd", seeds)
    nib.save(nib.Nifti1Image(seeds, np.eye(4)), "seeds.nii")

    rng = np.random.RandomState(4)
    g = rng.normal(size=(30, 3))
    g /= np.linalg.norm(g, axis=1)[:, None]
    g = np.vstack([[0, 0, 0], g])
    b = np.array([0] + [1000] * 30)
    m = np.zeros(SHAPE + (3, 3))
    for k, (i, j) in enumerate([(0, 0), (0, 1), (0, 2), (1, 1), (1, 2), (2, 2)]):
        m[..., i, j] = m[..., j, i] = d[..., k]
    adc = np.einsum("gi,...ij,gj->...g", g, m, g)
    series = (1000.0 * np.exp(-b * adc)).astype(np.float32)
    nib.save(nib.Nifti1Image(series, np.eye(4)), "dwi.nii")
    np.savetxt("dwi.bvec", g.T, fmt="%.6f")
    np.savetxt("dwi.bval", b[None, :], fmt="%d")
    return int(seeds.sum()) * per_voxel


def legacy_point_count(path):
    """The point count in a legacy file's POINTS line."""
    with open(path, "rb") as f:
        for line in f:
            if line.startswith(b"POINTS"):
                return int(line.split()[1])
    return 0


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    per_voxel = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    cores = os.cpu_count()
    print(load_line())
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        streamlines = write_phantom(per_voxel)
        print("phantom bundle: %d streamlines (%d seed voxels x %d)" % (streamlines, streamlines // per_voxel,
                                                                       per_voxel))

        def ours(threads, output):
            return [str(c) for c in [
                os.path.join(build, "bin", "qelMFMTractGenerator"), "-i", "tensors.nrrd", "-r", "seeds.nrrd",
                "-l", 1, "-n", per_voxel, "-f", 0.15, "-a", 60, "--interp", "euclidean", "--tractsimplify", 0,
                "--noprogress", "-p", threads, "-o", output]]

        def peer(threads):
            return [str(c) for c in [
                "tckgen", "-quiet", "-force", "-algorithm", "Tensor_Det", "dwi.nii", "-fslgrad", "dwi.bvec",
                "dwi.bval", "-seed_random_per_voxel", "seeds.nii", per_voxel, "-select", 0, "-step", 1.0 / 3,
                "-angle", 60, "-cutoff", 0.15, "-minlength", 0, "-nthreads", threads, "peer.tck"]]

        goals = []
        for threads in (1, cores):
            runs = {"vtb": [], "vtp": [], "peer": []}
            for _ in range(rounds):
                runs["vtb"].append(measure(ours(threads, "ours.vtb")))
                runs["vtp"].append(measure(ours(threads, "ours.vtp")))
                runs["peer"].append(measure(peer(threads)))
            points = legacy_point_count("ours.vtb")
            peer_points = sum(len(s) for s in nib.streamlines.load("peer.tck").streamlines)
            print("%d thread(s):" % threads)
            for name, label, count in (("vtb", "qelMFMTractGenerator .vtb", points),
                                       ("vtp", "qelMFMTractGenerator .vtp", points),
                                       ("peer", "tckgen Tensor_Det .tck", peer_points)):
                r = runs[name]
                peak = max(m.peak_bytes for m in r)
                print("  %-27s %9d points %7.2f s wall %7.2f s CPU %7.1f MiB peak %5.1f bytes/point"
                      % (label, count, median([m.wall for m in r]), median([m.cpu for m in r]), peak / 2 ** 20,
                         peak / max(count, 1)))
            ratio = {k: median([a.wall / b.wall for a, b in zip(runs[k], runs["peer"])]) for k in ("vtb", "vtp")}
            vtp_vtb = median([a.wall / b.wall for a, b in zip(runs["vtp"], runs["vtb"])])
            per_point = max(m.peak_bytes for m in runs["vtb"] + runs["vtp"]) / max(points, 1)
            print("  ratios (medians of the rounds): .vtb/tckgen %.2f, .vtp/tckgen %.2f, .vtp/.vtb %.2f"
                  % (ratio["vtb"], ratio["vtp"], vtp_vtb))
            goals.append((threads, per_point <= 24, vtp_vtb <= 1.3, ratio["vtb"] <= 1.0 and ratio["vtp"] <= 1.0))
    for threads, memory, vtp, peer_goal in goals:
        print("goals on %d thread(s): <= 24 bytes/point %s; .vtp within 1.3 x .vtb %s; no slower than tckgen %s"
              % (threads, "met" if memory else "MISSED", "met" if vtp else "MISSED", "met" if peer_goal else "MISSED"))
    print(load_line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
