#!/usr/bin/python3
"""Times qelDWIMotionCorrection beside elastix (Euler transform, Mattes mutual
information) correcting the whole of a 128x128x60 diffusion series and prints
the median of the per-pair ratios of the whole-series wall-clock times (below
1: qelDWIMotionCorrection is faster), CPU times and peak memory, with the
residual intensity error of each.

Usage: bench/motion_correction_vs_elastix.py [build directory, default build]
                                             [threads, default 1] [volumes, default 9]
                                             [pairs, default 3]

The series is the mricron-data brain T1 template sampled at 1.8x1.8x3 mm in
single precision (so that neither tool's result is rounded to integers), one
unweighted volume then weighted volumes (half as bright) each moved by a random
rigid motion of up to 4 degrees and 4 mm about every axis. qelDWIMotionCorrection
corrects the whole series (reading, robust mean, registration, resampling,
writing) with --rigid and its other defaults; elastix registers each weighted
volume to the unweighted one and writes the resampled volume, both with linear
interpolation, 3 resolutions and the same thread count (ITK's global
default is set to it for qelDWIMotionCorrection). Both sides are timed over the
whole series: qelDWIMotionCorrection's one run against the sum of elastix's
runs over the weighted volumes (the unweighted one is its fixed image); the two
take turns, and the peak memory is the largest of a run (of one elastix run for
the peer). The residual error is the
root mean square, over the brain, of corrected volume minus the unweighted
volume at half brightness (the series without motion)."""

import os
import re
import shutil
import sys
import tempfile

import numpy as np

from qelbench import ROOT, load_line, measure, median  # first: puts testing/ on the path

import qeltest  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "dti", "code", "test"))
import motion_series as ms  # noqa: E402

ELASTIX_PARAMETERS = """(FixedInternalImagePixelType "float")
(MovingInternalImagePixelType "float")
(FixedImageDimension 3)
(MovingImageDimension 3)
(UseDirectionCosines "true")
(Registration "MultiResolutionRegistration")
(Interpolator "LinearInterpolator")
(ResampleInterpolator "FinalBSplineInterpolator")
(FinalBSplineInterpolationOrder 1)
(Resampler "DefaultResampler")
(FixedImagePyramid "FixedSmoothingImagePyramid")
(MovingImagePyramid "MovingSmoothingImagePyramid")
(Optimizer "AdaptiveStochasticGradientDescent")
(Transform "EulerTransform")
(Metric "AdvancedMattesMutualInformation")
(NumberOfHistogramBins 32)
(AutomaticScalesEstimation "true")
(AutomaticTransformInitialization "false")
(HowToCombineTransforms "Compose")
(NumberOfResolutions 3)
(MaximumNumberOfIterations 250)
(NumberOfSpatialSamples 2048)
(NewSamplesEveryIteration "true")
(ImageSampler "RandomCoordinate")
(DefaultPixelValue 0)
(WriteResultImage "true")
(ResultImagePixelType "float")
(ResultImageFormat "nrrd")
"""


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    threads = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    volumes = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    pairs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    print(load_line())
    rng = np.random.RandomState(7)
    transforms = [(np.eye(3), np.zeros(3))]
    gradients = [np.zeros(3)]
    for _ in range(volumes - 1):
        transforms.append((ms.rotation(rng.uniform(-4, 4, 3)), rng.uniform(-4, 4, 3)))
        g = rng.normal(size=3)
        gradients.append(g / np.linalg.norm(g))
    bvalues = [0] + [1000] * (volumes - 1)

    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        grid = ms.make_series("series.nhdr", (128, 128, 60), (1.8, 1.8, 3.0), transforms, gradients, bvalues,
                              dtype=np.float32)
        series, _, _, _ = qeltest.read_dwi_nhdr("series.nhdr")
        reference = series[..., 0].astype(np.float64)
        brain = reference > 0.2 * reference.max()

        env = dict(os.environ, ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=str(threads))
        ours = [os.path.join(build, "bin", "qelDWIMotionCorrection"), "-i", "series.nhdr", "-o", "ours.nhdr",
                "--rigid", "-p", str(threads)]
        with open("euler.txt", "w") as f:
            f.write(ELASTIX_PARAMETERS)
        for k in range(volumes):
            qeltest.write_nrrd("v%d.nrrd" % k, series[..., k].astype(np.float32), spacing=grid.spacing,
                               origin=grid.origin)

        def peer_series():
            """elastix over every weighted volume: summed times, largest peak."""
            wall = cpu = peak = 0.0
            for k in range(1, volumes):
                out = "elastix%d" % k
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                m = measure(["elastix", "-f", "v0.nrrd", "-m", "v%d.nrrd" % k, "-p", "euler.txt", "-out", out,
                             "-threads", str(threads)])
                wall, cpu, peak = wall + m.wall, cpu + m.cpu, max(peak, m.peak_bytes)
            return wall, cpu, peak

        t_ours, t_peer = [], []
        for _ in range(pairs):
            m = measure(ours, env=env, capture=True)
            report = m.stdout
            t_ours.append((m.wall, m.cpu, m.peak_bytes))
            t_peer.append(peer_series())
        corrected, _, _, _ = qeltest.read_dwi_nhdr("ours.nhdr")
        peer = [qeltest.read_nrrd(os.path.join("elastix%d" % k, "result.0.nrrd"))[0].astype(np.float64)
                for k in range(1, volumes)]

    def residual(v):
        return np.sqrt(np.mean((v - 0.5 * reference)[brain] ** 2))

    def motion_errors(report):
        """Largest rotation and translation (at the centre) errors of the
        transforms in a report against the true motions."""
        centre = grid.origin + grid.spacing * (np.array(grid.shape) - 1) / 2.0
        blocks = report.split("------------------------\n  Image ")[1:]
        angles, shifts = [], []
        for (r, t), block in zip(transforms, blocks):
            m = re.search(r"Matrix = \n(.*)\n(.*)\n(.*)\n\nOffset = \n\[(.*)\]", block)
            matrix = np.array([[float(x) for x in m.group(i).split()] for i in (1, 2, 3)])
            offset = np.array([float(x) for x in m.group(4).split(",")])
            angles.append(ms.rotation_angle_deg(matrix @ r.T))
            shifts.append(np.linalg.norm(matrix @ centre + offset - (r @ centre + t)))
        return max(angles), max(shifts)

    before = np.mean([residual(series[..., k].astype(np.float64)) for k in range(1, volumes)])
    r_peer = np.mean([residual(v) for v in peer])
    r_ours = np.mean([residual(corrected[..., k].astype(np.float64)) for k in range(1, volumes)])
    angle, shift = motion_errors(report)
    print("motion correction of a 128x128x60 series of %d volumes, %d thread(s), %d pairs of runs taking turns "
          "(medians)" % (volumes, threads, pairs))
    print("qelDWIMotionCorrection, whole series: %.2f s wall, %.2f s CPU, %.0f MiB peak"
          % (median([t[0] for t in t_ours]), median([t[1] for t in t_ours]), max(t[2] for t in t_ours) / 2 ** 20))
    print("elastix (Euler, Mattes MI), %d weighted volumes: %.2f s wall, %.2f s CPU, %.0f MiB peak"
          % (volumes - 1, median([t[0] for t in t_peer]), median([t[1] for t in t_peer]),
             max(t[2] for t in t_peer) / 2 ** 20))
    print("ratio ours/peer over the whole series, median of the pairs: wall %.2f, CPU %.2f"
          % (median([a[0] / b[0] for a, b in zip(t_ours, t_peer)]),
             median([a[1] / b[1] for a, b in zip(t_ours, t_peer)])))
    print("residual intensity error (RMS over the brain; mean brain intensity %.0f):"
          % (0.5 * reference[brain].mean()))
    print("  before correction %.2f, qelDWIMotionCorrection %.2f, elastix %.2f" % (before, r_ours, r_peer))
    print("qelDWIMotionCorrection against the true motions: rotation error max %.3f deg, translation error at "
          "the centre max %.3f mm" % (angle, shift))
    print(load_line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
