#!/usr/bin/python3
"""Times qelProbabilisticSTAPLE beside cmtk `imagemath --mstaple`, whole
processes in turn, on eight raters of three classes over the 1 mm grid of
ch2bet (mricron-data, 181 x 217 x 181), 20 iterations (-t 0 for ours, so that
both run all 20), on one thread and on every core (`-p` and `--threads`).

Both sides read the same raters as bytes, uncompressed: cmtk their label maps
(raw NIfTI), ours their one-hot class probability images (raw NRRD, one byte
per class and voxel); both write the fused label map as raw NIfTI (cmtk with
CMTK_WRITE_UNCOMPRESSED=1). After a warm-up round the runs take turns (ours,
cmtk, ours, ...); printed: medians, the median of the pair ratios ours/cmtk
and the peak memory of both.

Goals: time at most 1.0 x cmtk's; our peak memory at most 1.3 x the raters'
voxels in their own type (bytes) plus the outputs (the posterior, K doubles a
voxel, and the label map, 2 bytes a voxel), which the script prints beside it.

Usage: bench/probabilistic_staple.py [build directory, default build] [pairs, default 5]"""

import os
import sys

import numpy as np

from qelbench import ROOT, load_line, whole_runs_in_turn

sys.path.insert(0, os.path.join(ROOT, "testing"))
import label_raters  # noqa: E402
import qeltest  # noqa: E402

CLASSES = 3
ITERATIONS = 20
# Three raters beside testing/label_raters.py's five: (flip rate, axis, shift).
MORE_RATERS = ((0.03, 0, -1), (0.08, 1, 1), (0.15, 2, -1))


def write_raters(directory):
    """Eight raters at 1 mm: label_raters.py's five and three more of their
    kind. Returns the label-map list (for cmtk), the probability list file
    (ours) and the number of voxels."""
    os.makedirs(directory, exist_ok=True)
    labels, spacing = label_raters.truth(step=1, classes=CLASSES)
    maps = label_raters.raters(labels, CLASSES)
    rng = np.random.RandomState(label_raters.SEED + 1)
    for rate, axis, shift in MORE_RATERS:
        r = np.roll(labels, shift, axis=axis)
        flip = rng.random_sample(r.shape) < rate
        offset = rng.randint(1, CLASSES, size=r.shape).astype(np.uint8)
        r[flip] = (r[flip] + offset[flip]) % CLASSES
        maps.append(r)
    names, probabilities = [], []
    for i, r in enumerate(maps):
        names.append(os.path.join(directory, "rater%d.nii" % i))
        label_raters.write_label_map(names[-1], r, spacing)
        probabilities.append(os.path.join(directory, "rater%d.nrrd" % i))
        one_hot = (r[..., None] == np.arange(CLASSES)).astype(np.uint8)
        qeltest.write_nrrd(probabilities[-1], one_hot, spacing=spacing, kind="vector")
    listing = os.path.join(directory, "list.txt")
    with open(listing, "w") as f:
        f.write("\n".join(probabilities) + "\n")
    return names, listing, labels.size


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = os.path.join(build, "bin", "qelProbabilisticSTAPLE")
    data = os.path.join(build, "bench-staple-1mm")
    maps, listing, voxels = write_raters(data)
    ours_out = os.path.join(data, "ours.nii")
    cmtk_out = os.path.join(data, "cmtk.nii")
    raters_bytes = len(maps) * CLASSES * voxels
    outputs_bytes = voxels * (8 * CLASSES + 2)
    print("%d raters x %d classes, %d voxels at 1 mm, %d iterations; %d pairs after a warm-up"
          % (len(maps), CLASSES, voxels, ITERATIONS, pairs))
    print(load_line())
    cmtk_env = dict(os.environ, CMTK_WRITE_UNCOMPRESSED="1")

    def before(name):
        for path in (ours_out, cmtk_out):
            if os.path.exists(path):
                os.remove(path)

    peaks = []
    for threads in (1, os.cpu_count()):
        print("%d thread(s):" % threads)
        runs = whole_runs_in_turn(
            [("qelProbabilisticSTAPLE", [program, "-l", listing, "-t", "0", "-i", str(ITERATIONS), "-p",
                                         str(threads), "-O", ours_out], None),
             ("cmtk imagemath --mstaple", ["cmtk", "imagemath", "--threads", str(threads), "--in"] + maps +
              ["--mstaple", str(ITERATIONS), "--out", cmtk_out], cmtk_env)],
            pairs=pairs, before=before)
        peaks.append(max(r.peak_bytes for r in runs["qelProbabilisticSTAPLE"]))
    bound = 1.3 * (raters_bytes + outputs_bytes)
    print("our peak %.0f MiB; goal at most 1.3 x (raters %.0f MiB + outputs %.0f MiB) = %.0f MiB: %.2f of it"
          % (max(peaks) / 2 ** 20, raters_bytes / 2 ** 20, outputs_bytes / 2 ** 20, bound / 2 ** 20,
             max(peaks) / bound))
    print(load_line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
