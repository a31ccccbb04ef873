#!/usr/bin/python3
"""Times qelOrderKVoronoiDiagram on the automatic grid of three features
(128^3 = 2.1 M cells) built from 20 000 samples of a real brain (mricron-data's
ch2bet: intensity, smoothed intensity, gradient magnitude; three classes by
intensity), k = 10, beside a program doing the same with scipy's cKDTree:
read the map, lay out the same grid, find the exact 10 nearest samples of
every cell centre on one worker, write the class fractions as the same NRRD
table (gzip at the level ITK's NRRD writer uses). Whole processes in turn
after a warm-up, one thread each. Prints the median of the pair ratios, the
peak memory of both and the share of cells whose class fractions agree.
Goal: at most twice the tree's time, under 1 GB.

Usage: bench/orderk_voronoi_vs_kdtree.py [build directory, default build] [pairs, default 3]"""

import os
import sys
import tempfile

import numpy as np

from qelbench import ROOT, load_line, median, whole_runs_in_turn  # first: puts testing/ on the path

import mapfiles  # noqa: E402
import qeltest  # noqa: E402

K = 10
SAMPLES = 20000

# The automatic grid as the program lays it out (float arithmetic), the k
# nearest samples of every cell centre, their class fractions, and the table.
PEER = r'''
import gzip
import sys

import numpy as np
from scipy.spatial import cKDTree

import mapfiles

in_map, k, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
_, labels, values, _ = mapfiles.read_map(in_map)
points = np.array(values, np.float32)
cells_per_axis = 2 ** (10 - points.shape[1])
low, high = points.min(axis=0), points.max(axis=0)
scale = (np.float32(cells_per_axis) / (high - low)).astype(np.float32)
shift = (-(low.astype(np.float64) * scale.astype(np.float64))).astype(np.float32)
cells = np.indices((cells_per_axis,) * 3).reshape(3, -1)[::-1].T.astype(np.float32)  # x fastest
centres = (cells - shift) / scale
_, nearest = cKDTree(points).query(centres, k=k, workers=1)
smallest = labels.min()
classes = labels.max() - smallest + 1
table = np.zeros((len(centres), classes), np.float32)
for j in range(k):
    table[np.arange(len(centres)), labels[nearest[:, j]] - smallest] += 1
table /= np.float32(k)
header = ("NRRD0004\ntype: float\ndimension: 4\nspace: left-posterior-superior\nsizes: %d %d %d %d\n"
          "space directions: none (1,0,0) (0,1,0) (0,0,1)\nkinds: vector domain domain domain\nendian: little\n"
          "encoding: gzip\nspace origin: (0,0,0)\nOKVDTABLESCALE:=%s\nOKVDTABLESHIFT:=%s\n\n"
          % ((classes,) + (cells_per_axis,) * 3 + (" ".join("%g" % s for s in scale),
                                                   " ".join("%g" % s for s in shift))))
with open(out, "wb") as f:
    f.write(header.encode() + gzip.compress(table.tobytes(), compresslevel=2))
'''


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "testing"), ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS="1",
               OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    print(load_line())
    rng = np.random.default_rng(10)
    features, mask = mapfiles.ch2bet_features()
    index, labels = mapfiles.brain_samples(mask, features[0], SAMPLES, rng)
    values = np.stack([f[tuple(index.T)] for f in features], axis=1)
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        mapfiles.write_map("in.map", labels, values, index)
        with open("peer.py", "w") as f:
            f.write(PEER)
        print("order-k table, 3 features, 128^3 cells, %d samples, k = %d, one thread, %d pairs after a warm-up"
              % (SAMPLES, K, pairs))
        quiet = ["sh", "-c", 'exec "$@" > /dev/null', "sh"]
        runs = whole_runs_in_turn([
            ("qelOrderKVoronoiDiagram", quiet + [os.path.join(build, "bin", "qelOrderKVoronoiDiagram"), "in.map",
                                                 "auto", "auto", "auto", str(K), "ours.nrrd"], env),
            ("cKDTree", [sys.executable, "peer.py", "in.map", str(K), "peer.nrrd"], env),
        ], pairs=pairs)
        ours, header = qeltest.read_nrrd("ours.nrrd")
        peer, peer_header = qeltest.read_nrrd("peer.nrrd")
        keys = [header["keys"][k] == peer_header["keys"][k] for k in ("OKVDTABLESCALE", "OKVDTABLESHIFT")]

    agree = np.all(np.abs(ours - peer) < 1e-5, axis=-1).mean()
    peak = max(r.peak_bytes for r in runs["qelOrderKVoronoiDiagram"]) / 2 ** 20
    ratio = median([a.wall / b.wall for a, b in zip(runs["qelOrderKVoronoiDiagram"], runs["cKDTree"])])
    print("goals: ratio %.2f (at most 2), peak memory %.0f MiB (under 1024 MiB)" % (ratio, peak))
    print("same grid keys: %s; cells whose class fractions equal the exact k nearest: %.2f %%"
          % (all(keys), 100 * agree))
    print(load_line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
