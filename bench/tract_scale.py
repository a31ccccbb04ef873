#!/usr/bin/python3
"""Memory and time of qelMFMTractGenerator at scale, beside mrtrix3's tckgen:
a phantom bundle seeded with 2,000 streamlines per voxel (64,000 streamlines)
and with 20,000 (640,000), on one thread and on eight, written as .vtb and as
.vtp.

The phantom: a straight bundle of single tensors (eigenvalues 1.7, 0.3 and
0.3 um^2/ms along x) 34 voxels long and 16 wide through a 40x24x8 grid of 1 mm
voxels, isotropic tensors around it; 32 seed voxels in the bundle's middle
(4x4x2): 64,000 streamlines of about 100 points (6.8 M points) at 2,000 seeds
a voxel. tckgen (-algorithm Tensor_Det) tracks the diffusion series that these
tensors give (b = 1000 s/mm^2 along 30 directions and one unweighted volume, no
noise) from the same seed voxels with the same number of seeds, step (1/3 mm),
angle (60 degrees) and anisotropy cut-off (0.15), keeping every streamline
(-select 0 -minlength 0), writing its own .tck format, with -nthreads 1
(-nthreads 0 turns its threading off) and with -nthreads 8. Our runs use the
Euclidean interpolation without simplification, -p 1 and -p 8.

For each thread count the runs (ours writing .vtb, ours writing .vtp, tckgen;
then ours at ten times the seeds, .vtb and .vtp) take turns; printed are the
medians of wall-clock and processor time, the peak resident memory, and the
medians of the per-round ratios. Goals: our peak at most twice tckgen's at
64,000 streamlines, and within 1.2 x of itself from 64,000 to 640,000
streamlines (.vtb and .vtp); on one thread at most 0.5 x tckgen's time;
.vtp within 1.3 x the .vtb run. The load of the machine is printed with
each thread count.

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
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        streamlines = write_phantom(per_voxel)
        print("phantom bundle: %d streamlines (%d seed voxels x %d), and ten times as many"
              % (streamlines, streamlines // per_voxel, per_voxel))

        def ours(threads, output, seeds):
            return [str(c) for c in [
                os.path.join(build, "bin", "qelMFMTractGenerator"), "-i", "tensors.nrrd", "-r", "seeds.nrrd",
                "-l", 1, "-n", seeds, "-f", 0.15, "-a", 60, "--interp", "euclidean", "--tractsimplify", 0,
                "--noprogress", "-p", threads, "-o", output]]

        def peer(threads):
            return [str(c) for c in [
                "tckgen", "-quiet", "-force", "-algorithm", "Tensor_Det", "dwi.nii", "-fslgrad", "dwi.bvec",
                "dwi.bval", "-seed_random_per_voxel", "seeds.nii", per_voxel, "-select", 0, "-step", 1.0 / 3,
                "-angle", 60, "-cutoff", 0.15, "-minlength", 0, "-nthreads", threads, "peer.tck"]]

        goals = []
        for threads in (1, 8):
            print(load_line())
            commands = {
                "vtb": ours(threads, "ours.vtb", per_voxel),
                "vtp": ours(threads, "ours.vtp", per_voxel),
                "peer": peer(threads),
                "vtb x10": ours(threads, "large.vtb", 10 * per_voxel),
                "vtp x10": ours(threads, "large.vtp", 10 * per_voxel),
            }
            runs = {name: [] for name in commands}
            for _ in range(rounds):
                for name, command in commands.items():
                    runs[name].append(measure(command))
            points = {"vtb": legacy_point_count("ours.vtb"), "vtb x10": legacy_point_count("large.vtb")}
            points["vtp"], points["vtp x10"] = points["vtb"], points["vtb x10"]
            points["peer"] = sum(len(s) for s in nib.streamlines.load("peer.tck").streamlines)
            print("%d thread(s):" % threads)
            labels = {"vtb": "qelMFMTractGenerator .vtb", "vtp": "qelMFMTractGenerator .vtp",
                      "peer": "tckgen Tensor_Det .tck", "vtb x10": "qelMFMTractGenerator .vtb x10",
                      "vtp x10": "qelMFMTractGenerator .vtp x10"}
            peak = {name: max(m.peak_bytes for m in r) for name, r in runs.items()}
            for name, r in runs.items():
                print("  %-30s %9d points %7.2f s wall %7.2f s CPU %7.1f MiB peak"
                      % (labels[name], points[name], median([m.wall for m in r]), median([m.cpu for m in r]),
                         peak[name] / 2 ** 20))
            ratio = {k: median([a.wall / b.wall for a, b in zip(runs[k], runs["peer"])]) for k in ("vtb", "vtp")}
            vtp_vtb = median([a.wall / b.wall for a, b in zip(runs["vtp"], runs["vtb"])])
            print("  ratios (medians of the rounds): .vtb/tckgen %.2f, .vtp/tckgen %.2f, .vtp/.vtb %.2f"
                  % (ratio["vtb"], ratio["vtp"], vtp_vtb))
            memory = all(peak[k] <= 2 * peak["peer"] for k in ("vtb", "vtp"))
            flat = all(peak[k + " x10"] <= 1.2 * peak[k] for k in ("vtb", "vtp"))
            print("  peak x10 / peak: .vtb %.2f, .vtp %.2f"
                  % (peak["vtb x10"] / peak["vtb"], peak["vtp x10"] / peak["vtp"]))
            goals.append((threads, memory, flat, vtp_vtb <= 1.3,
                          ratio["vtb"] <= 0.5 and ratio["vtp"] <= 0.5 if threads == 1 else None))
            print(load_line())
    for threads, memory, flat, vtp, speed in goals:
        print("goals on %d thread(s): peak <= 2 x tckgen's %s; flat to 10 x the streamlines %s; .vtp within 1.3 x "
              ".vtb %s%s" % (threads, "met" if memory else "MISSED", "met" if flat else "MISSED",
                             "met" if vtp else "MISSED",
                             "" if speed is None else "; <= 0.5 x tckgen's time %s" % ("met" if speed else "MISSED")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
