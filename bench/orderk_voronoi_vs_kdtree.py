#!/usr/bin/python3
"""Times qelOrderKVoronoiDiagram on the automatic grid of three features
(128^3 = 2.1 M cells) built from 20 000 samples of a real brain (mricron-data's
ch2bet: intensity, smoothed intensity, gradient magnitude; three classes by
intensity), k = 10, beside scipy's cKDTree finding the exact 10 nearest samples
of every cell centre on one worker. Prints both times, the ratio, the peak
memory of the program and the share of cells whose class fractions agree.
Goal: at most twice the tree's time, under 1 GB.

Usage: bench/orderk_voronoi_vs_kdtree.py [build directory, default build] [runs, default 1]"""

import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np

from qelbench import ROOT  # first: puts testing/ on the path

import mapfiles  # noqa: E402
import qeltest  # noqa: E402

K = 10
SAMPLES = 20000


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    from scipy.spatial import cKDTree

    rng = np.random.default_rng(10)
    features, mask = mapfiles.ch2bet_features()
    index, labels = mapfiles.brain_samples(mask, features[0], SAMPLES, rng)
    values = np.stack([f[tuple(index.T)] for f in features], axis=1)
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        mapfiles.write_map("in.map", labels, values, index)
        best = None
        for _ in range(runs):
            start = time.perf_counter()
            before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "rss.txt",
                            os.path.join(build, "bin", "qelOrderKVoronoiDiagram"), "in.map", "auto", "auto", "auto",
                            str(K), "table.nrrd"], check=True, stdout=subprocess.DEVNULL)
            elapsed = time.perf_counter() - start
            best = elapsed if best is None else min(best, elapsed)
        peak_mb = int(open("rss.txt").read().split()[-1]) / 1024.0
        table, header = qeltest.read_nrrd("table.nrrd")
        scale = np.array(header["keys"]["OKVDTABLESCALE"].split(), np.float32)
        shift = np.array(header["keys"]["OKVDTABLESHIFT"].split(), np.float32)

    # The read values are what the program saw: six significant digits.
    with tempfile.TemporaryDirectory() as work:
        mapfiles.write_map(os.path.join(work, "m.map"), labels, values, index)
        _, _, read_values, _ = mapfiles.read_map(os.path.join(work, "m.map"))
    points = np.array(read_values, np.float32)
    cells = np.indices(table.shape[:3]).reshape(3, -1).T.astype(np.float32)
    centres = (cells - shift) / scale

    best_tree = None
    for _ in range(runs):
        start = time.perf_counter()
        tree = cKDTree(points)
        _, nearest = tree.query(centres, k=K, workers=1)
        elapsed = time.perf_counter() - start
        best_tree = elapsed if best_tree is None else min(best_tree, elapsed)

    classes = labels.max() - labels.min() + 1
    expected = np.zeros((len(centres), classes), np.float32)
    for j in range(K):
        expected[np.arange(len(centres)), labels[nearest[:, j]] - labels.min()] += 1.0 / K
    got = table.reshape(-1, classes)  # the same cell order as centres: x, then y, then z
    agree = np.all(np.abs(got - expected) < 1e-5, axis=1).mean()

    print("order-k table, 3 features, %d cells, %d samples, k = %d" % (len(centres), SAMPLES, K))
    print("qelOrderKVoronoiDiagram: %.2f s, peak memory %.0f MB (goal: under 1024 MB)" % (best, peak_mb))
    print("cKDTree, exact %d nearest of every cell centre, one worker: %.2f s" % (K, best_tree))
    print("ratio ours/tree: %.2f (goal: at most 2)" % (best / best_tree))
    print("cells whose class fractions equal the exact k nearest: %.2f %%" % (100 * agree))
    return 0


if __name__ == "__main__":
    sys.exit(main())
