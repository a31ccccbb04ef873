#!/usr/bin/python3
"""Times qelSpectralSpatialSegmentation on a 256^3 grid with three classes
and 1000 seeds beside a program doing a marker watershed with scikit-image
on the same files: it reads the same weights (raw NRRD) and seed map, floods
`-p` (p the largest class probability) from the seeds over the six neighbours
(`skimage.segmentation.watershed(-p, markers, connectivity=1)`) and writes the
seed numbers and the segmentation as gzip NRRD volumes of 32-bit floats, as
ours writes them (the watershed has no path lengths: ours writes a third
volume). The class probabilities are Gaussian memberships of mricron-data's
ch2bet intensities (three classes), the brain placed in a 256^3 grid. Whole
processes in turn after a warm-up, one thread each, with a third run of ours
whose one seed lies off the grid (reading the weights and writing the three
volumes, without the flood). Prints the median of the pair ratios and the
peak memory of each.
Goal: no slower than the watershed.

Usage: bench/flood_vs_watershed.py [build directory, default build] [pairs, default 3]"""

import os
import sys
import tempfile

import numpy as np

from qelbench import ROOT, load_line, median, whole_runs_in_turn  # first: puts testing/ on the path

import mapfiles  # noqa: E402
import qeltest  # noqa: E402

SEEDS = 1000

PEER = r'''
import gzip
import sys

import numpy as np
from skimage.segmentation import watershed

import mapfiles
import qeltest

weights, seeds, seg_name, index_name = sys.argv[1:5]
p, header = qeltest.read_nrrd(weights)
_, labels, _, index = mapfiles.read_map(seeds)
markers = np.zeros(p.shape[:3], np.int32)
markers[tuple(index.T)] = np.arange(1, len(index) + 1)
claimed = watershed(-p.max(axis=-1), markers, connectivity=1)
seed = claimed.astype(np.float32) - 1
segmentation = np.where(claimed > 0, labels[np.maximum(claimed - 1, 0)], 2).astype(np.float32)
head = ("NRRD0004\ntype: float\ndimension: 3\nspace: left-posterior-superior\nsizes: %d %d %d\n"
        "space directions: (1,0,0) (0,1,0) (0,0,1)\nkinds: domain domain domain\nendian: little\n"
        "encoding: gzip\nspace origin: (0,0,0)\n\n" % p.shape[:3]).encode()
for name, volume in ((index_name, seed), (seg_name, segmentation)):
    with open(name, "wb") as f:
        f.write(head + gzip.compress(volume.tobytes(order="F"), compresslevel=2))
'''


def memberships():
    t1, _ = mapfiles.ch2bet()
    grid = np.zeros((256, 256, 256), np.float32)
    grid[:t1.shape[0], :t1.shape[1], :t1.shape[2]] = t1
    means, width = np.array([30.0, 90.0, 160.0], np.float32), np.float32(40.0)
    p = np.exp(-0.5 * ((grid[..., None] - means) / width) ** 2) + np.float32(1e-3)
    return (p / p.sum(axis=-1, keepdims=True)).astype(np.float32), grid


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "testing"), ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS="1",
               OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    print(load_line())
    rng = np.random.default_rng(106)
    p, t1 = memberships()
    brain = np.argwhere(t1 > 0)
    seeds = brain[rng.choice(len(brain), SEEDS, replace=False)]
    labels = p[tuple(seeds.T)].argmax(axis=1)
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        qeltest.write_nrrd("weights.nrrd", p, kind="vector")
        mapfiles.write_map("seeds.map", labels, np.zeros((SEEDS, 0)), seeds)
        mapfiles.write_map("none.map", [0], np.zeros((1, 0)), [[-1, 0, 0]])
        with open("peer.py", "w") as f:
            f.write(PEER)
        program = os.path.join(build, "bin", "qelSpectralSpatialSegmentation")
        quiet = ["sh", "-c", 'exec "$@" > /dev/null 2>&1', "sh"]
        print("priority flood of a 256^3 grid, three classes, %d seeds, one thread, %d pairs after a warm-up"
              % (SEEDS, pairs))
        runs = whole_runs_in_turn([
            ("qelSpectralSpatialSegmentation", quiet + [program, "seeds.map", "weights.nrrd", "seg.nrrd", "dist.nrrd",
                                                        "index.nrrd"], env),
            ("skimage watershed", [sys.executable, "peer.py", "weights.nrrd", "seeds.map", "wseg.nrrd", "windex.nrrd"],
             env),
            ("ours, files only", quiet + [program, "none.map", "weights.nrrd", "fseg.nrrd", "fdist.nrrd",
                                          "findex.nrrd"], env),
        ], pairs=pairs)
        ours, peer, files = (runs[k] for k in ("qelSpectralSpatialSegmentation", "skimage watershed",
                                               "ours, files only"))
        seg, _ = qeltest.read_nrrd("seg.nrrd")
        wseg, _ = qeltest.read_nrrd("wseg.nrrd")

    flood = median([a.wall - f.wall for a, f in zip(ours, files)])
    print("flood alone (ours minus files only, per round): %.2f s; ratio to the whole watershed run %.2f"
          % (flood, median([(a.wall - f.wall) / b.wall for a, b, f in zip(ours, peer, files)])))
    print("goal: wall-time ratio ours / watershed at most 1.0")
    # The rules differ: ours floods each seed's own class probability, the
    # watershed the largest one.
    print("voxels where the two segmentations agree: %.1f %%" % (100 * np.mean(seg == wseg)))
    print(load_line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
