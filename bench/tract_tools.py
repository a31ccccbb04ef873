#!/usr/bin/python3
"""Time and peak memory of the four tract tools beside mrtrix3, and their
memory as the tract file grows.

Part 1, 100,500 streamlines (13.7 M points): dipy's 750 real bundle
streamlines resampled every 1 mm, replicated 134 times, each copy of each
streamline moved by a random offset of 1.5 mm standard deviation; ours read a
binary legacy tract file (LPS), mrtrix3 a track file (RAS) of the same
streamlines; the ROI is the 2 mm white-matter label atlas, the selection one
touch label (`-include` of its mask for mrtrix3). In each round every command
runs once, in turn:

  qelTractSelector -t L                  tckedit -include mask (1 and 8 threads)
  qelTractDensity -t L                   tckedit -include mask, then tckmap of its output
  qelFascicleStreamlineRatio -t L        tckmap of all streamlines, tckedit -include mask
  qelTractKnife -l L                     tckedit -include mask

mrtrix3 runs with -nthreads 1 (-nthreads 0 turns its threading off) and
with -nthreads 8. Printed per program: medians of wall-clock and processor
time, peak resident memory (the kernel's high-water mark), the points it
wrote, and the goal: peak at most twice the peer's peak on one thread (the
larger of tckedit's and tckmap's where the peer runs both) plus 24 bytes per
point written. The selection's time: at most 0.8 x tckedit's on one thread
(median of the per-round ratios).

Part 2, a fixed bundle in a growing file: the 750 bundle streamlines and
copies moved 500 mm away (outside the ROI's grid, selected by no label), as
100,500 and as 1,000,500 streamlines; each tool selects (or cuts) by the
same label, so the same output comes from files ten times apart. Goal: each
tool's peak memory on the large file within 1.2 x its peak on the small one.

The load of the machine is printed before and after each part.

Usage: bench/tract_tools.py [build directory, default build] [rounds, default 3] [label, default 5]
                            [--no-scale]"""

import os
import re
import sys
import tempfile

import nibabel as nib
import numpy as np

from qelbench import ROOT, load_line, measure, median  # first: puts testing/ on the path

import qeltracts  # noqa: E402

COPIES = 134
LARGE_COPIES = 1334
FAR = (500.0, 0.0, 0.0)  # mm: outside the atlas's grid
BYTES_PER_POINT = 24


def point_count(path):
    """The number of points of a tract file written by our tools (the
    POINTS line of a legacy file)."""
    with open(path, "rb") as f:
        head = f.read(4096)
    match = re.search(rb"POINTS (\d+)", head)
    return int(match.group(1)) if match else 0


def ours(build, label, tracts):
    program = lambda name: os.path.join(build, "bin", name)
    return {
        "qelTractSelector": [program("qelTractSelector"), tracts, "roi.nii", "-t", label, "selected.vtb"],
        "qelTractDensity": [program("qelTractDensity"), tracts, "roi.nii", "density.nrrd", "-t", label,
                            "selected.vtb"],
        "qelFascicleStreamlineRatio": [program("qelFascicleStreamlineRatio"), "--input", tracts, "--roiFileName",
                                       "roi.nii", "--fascicleStreamlineRatioOutputFileName", "ratio.nrrd",
                                       "--selectedTracts", "selected.vtb", "-t", label],
        "qelTractKnife": [program("qelTractKnife"), "-i", tracts, "-r", "roi.nii", "-l", label, "-o", "pieces.vtb"],
    }


OUTPUT = {"qelTractSelector": "selected.vtb", "qelTractDensity": "selected.vtb",
          "qelFascicleStreamlineRatio": "selected.vtb", "qelTractKnife": "pieces.vtb"}
PEERS = {"qelTractSelector": ["tckedit"], "qelTractDensity": ["tckedit", "tckmap selected"],
         "qelFascicleStreamlineRatio": ["tckmap all", "tckedit"], "qelTractKnife": ["tckedit"]}


def peer_commands(threads):
    common = ["-quiet", "-force", "-nthreads", str(threads)]
    return {
        "tckedit": ["tckedit"] + common + ["-include", "mask.nii", "tracts.tck", "peer_selected.tck"],
        "tckmap selected": ["tckmap"] + common + ["-template", "roi.nii", "peer_selected.tck", "peer_tdi.nii"],
        "tckmap all": ["tckmap"] + common + ["-template", "roi.nii", "tracts.tck", "peer_all.nii"],
    }


def part1(build, rounds, label):
    print(load_line())
    labels, affine = qeltracts.write_atlas_roi("roi.nii")
    nib.save(nib.Nifti1Image((labels == int(label)).astype(np.uint8), affine), "mask.nii")
    streamlines, points = qeltracts.write_replicated_bundles("tracts.vtb", COPIES)
    qeltracts.write_tck("tracts.tck", [qeltracts.to_lps(s) for s in qeltracts.replicated_bundles(COPIES)])
    commands = ours(build, label, "tracts.vtb")
    peers = {(name, threads): command for threads in (1, 8) for name, command in peer_commands(threads).items()}
    runs = {key: [] for key in list(commands) + list(peers)}
    written = {}
    for _ in range(rounds):
        for name, command in commands.items():
            runs[name].append(measure(command))
            written[name] = point_count(OUTPUT[name])
        for key, command in peers.items():
            runs[key].append(measure(command))
    print("%d streamlines, %d points; touch label %s; medians of %d rounds taken in turn"
          % (streamlines, points, label, rounds))

    def line(name, measured):
        return "  %-36s %7.2f s wall %7.2f s CPU %8.1f MiB peak" % (
            name, median([m.wall for m in measured]), median([m.cpu for m in measured]),
            max(m.peak_bytes for m in measured) / 2 ** 20)

    for threads in (1, 8):
        for name in ("tckedit", "tckmap selected", "tckmap all"):
            print(line("%s -nthreads %d" % (name, threads), runs[(name, threads)]))
    goals = []
    for name in commands:
        peer_peak = max(max(m.peak_bytes for m in runs[(peer, 1)]) for peer in PEERS[name])
        peak = max(m.peak_bytes for m in runs[name])
        allowed = 2 * peer_peak + BYTES_PER_POINT * written[name]
        print(line(name, runs[name]) + "  %9d points written; allowed %.1f MiB (2 x %s + %d B/point): %s"
              % (written[name], allowed / 2 ** 20, " or ".join(PEERS[name]), BYTES_PER_POINT,
                 "met" if peak <= allowed else "MISSED"))
        goals.append(peak <= allowed)
    for threads in (1, 8):
        ratio = median([a.wall / b.wall for a, b in zip(runs["qelTractSelector"], runs[("tckedit", threads)])])
        cpu = median([a.cpu / b.cpu for a, b in zip(runs["qelTractSelector"], runs[("tckedit", threads)])])
        print("  selection time / tckedit -nthreads %d: %.2f wall, %.2f CPU%s"
              % (threads, ratio, cpu, " (goal <= 0.8: %s)" % ("met" if ratio <= 0.8 else "MISSED")
                                      if threads == 1 else ""))
    print(load_line())
    return all(goals)


def part2(build, rounds, label):
    print(load_line())
    sizes = []
    for copies in (COPIES, LARGE_COPIES):
        name = "fixed_%d.vtb" % copies
        streamlines, points = qeltracts.write_replicated_bundles(name, copies, shift=FAR)
        sizes.append((name, streamlines, points))
    runs = {(program, name): [] for name, _, _ in sizes for program in ours(build, label, name)}
    for _ in range(rounds):
        for name, _, _ in sizes:
            for program, command in ours(build, label, name).items():
                runs[(program, name)].append(measure(command))
    print("a fixed bundle among %d and %d streamlines (%d and %d points); peak memory, %d rounds in turn"
          % (sizes[0][1], sizes[1][1], sizes[0][2], sizes[1][2], rounds))
    flat = []
    for program in ours(build, label, "x"):
        small, large = (max(m.peak_bytes for m in runs[(program, name)]) for name in (sizes[0][0], sizes[1][0]))
        times = [median([m.wall for m in runs[(program, name)]]) for name in (sizes[0][0], sizes[1][0])]
        print("  %-28s %8.1f MiB -> %8.1f MiB (x %.2f; goal <= 1.2: %s); %6.2f s -> %6.2f s"
              % (program, small / 2 ** 20, large / 2 ** 20, large / small, "met" if large <= 1.2 * small
                 else "MISSED", times[0], times[1]))
        flat.append(large <= 1.2 * small)
    for name, _, _ in sizes:
        os.remove(name)
    print(load_line())
    return all(flat)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = os.path.abspath(args[0] if len(args) > 0 else os.path.join(ROOT, "build"))
    rounds = int(args[1]) if len(args) > 1 else 3
    label = args[2] if len(args) > 2 else "5"
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        met = part1(build, rounds, label)
        if "--no-scale" not in sys.argv:
            met = part2(build, rounds, label) and met
    print("memory goals: %s" % ("met" if met else "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
