#!/usr/bin/python3
"""Times qelSpectralSpatialSegmentation on a 256^3 grid with three classes
and 1000 seeds beside the marker watershed of scikit-image
(`skimage.segmentation.watershed(-p, markers, connectivity=1)`, p the largest
class probability) on the same grid and seeds. The class probabilities are
Gaussian memberships of mricron-data's ch2bet intensities (three classes),
the brain placed in a 256^3 grid. Prints both times and the ratio, in wall
time and in processor time.
Goal: no slower than the watershed.

Usage: bench/flood_vs_watershed.py [build directory, default build] [runs, default 1]"""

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

SEEDS = 1000


def memberships():
    t1, _ = mapfiles.ch2bet()
    grid = np.zeros((256, 256, 256), np.float32)
    grid[:t1.shape[0], :t1.shape[1], :t1.shape[2]] = t1
    means, width = np.array([30.0, 90.0, 160.0], np.float32), np.float32(40.0)
    p = np.exp(-0.5 * ((grid[..., None] - means) / width) ** 2) + np.float32(1e-3)
    return (p / p.sum(axis=-1, keepdims=True)).astype(np.float32), grid


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    from skimage.segmentation import watershed

    rng = np.random.default_rng(106)
    p, t1 = memberships()
    brain = np.argwhere(t1 > 0)
    seeds = brain[rng.choice(len(brain), SEEDS, replace=False)]
    labels = p[tuple(seeds.T)].argmax(axis=1)
    image = -p.max(axis=-1)
    markers = np.zeros(image.shape, np.int32)
    markers[tuple(seeds.T)] = np.arange(1, SEEDS + 1)
    ours, files, peer = [], [], []
    cpu = {"ours": [], "files": [], "peer": []}
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        qeltest.write_nrrd("weights.nrrd", p, kind="vector")
        mapfiles.write_map("seeds.map", labels, np.zeros((SEEDS, 0)), seeds)
        # The same run with its one seed off the grid: reading the weights and
        # writing the three volumes, without the flood.
        mapfiles.write_map("none.map", [0], np.zeros((1, 0)), [[-1, 0, 0]])
        program = os.path.join(build, "bin", "qelSpectralSpatialSegmentation")
        # Interleaved, so that all three see the machine alike.
        for _ in range(runs):
            for times, name, seedfile in ((ours, "ours", "seeds.map"), (files, "files", "none.map")):
                start, used = time.perf_counter(), children_cpu()
                subprocess.run([program, seedfile, "weights.nrrd", "seg.nrrd", "dist.nrrd", "index.nrrd"],
                               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                times.append(time.perf_counter() - start)
                cpu[name].append(children_cpu() - used)
            start, used = time.perf_counter(), time.process_time()
            watershed(image, markers, connectivity=1)
            peer.append(time.perf_counter() - start)
            cpu["peer"].append(time.process_time() - used)

    flood = min(ours) - min(files)
    print("priority flood of a 256^3 grid, three classes, %d seeds, best of %d" % (SEEDS, runs))
    print("qelSpectralSpatialSegmentation, whole run: %.2f s" % min(ours))
    print("  of which reading the weights and writing three compressed volumes: %.2f s" % min(files))
    print("  flood alone (the difference): %.2f s" % flood)
    print("skimage watershed (flooding only): %.2f s" % min(peer))
    print("ratio ours/watershed, whole run: %.2f; flood alone: %.2f (goal: at most 1)"
          % (min(ours) / min(peer), flood / min(peer)))
    # Processor time (user and system) is less swayed by a busy machine.
    c = {name: min(t) for name, t in cpu.items()}
    print("processor time: ours %.2f s (flood alone %.2f s), watershed %.2f s; ratio whole run %.2f, flood alone %.2f"
          % (c["ours"], c["ours"] - c["files"], c["peer"], c["ours"] / c["peer"], (c["ours"] - c["files"]) / c["peer"]))
    return 0


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


if __name__ == "__main__":
    sys.exit(main())
