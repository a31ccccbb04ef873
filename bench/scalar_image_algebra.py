#!/usr/bin/python3
"""Scripted voxel algebra beside mrtrix3's mrcalc on three 1 mm brains of
mricron-data (ch2, ch2bet and the AAL atlas, 181x217x181 voxels of 8 bits,
read as uncompressed .nii): the expression v1*v2+v3, written as 32-bit
floats to an uncompressed .nii by both. Whole processes take turns (ours,
mrcalc, ours, ...) after a warm-up, on 1 thread and on 8 (ours through
ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS, mrcalc through -nthreads). Prints the
median wall and CPU times, the peak memory of both, the median of the
per-round ratios ours/mrcalc, and checks that both wrote the same values.

Goals: at most 1.5 x mrcalc's time on 1 thread, at most 1.0 x on 8 threads,
peak memory at most 2 x mrcalc's.

With --engine it also takes turns between the same script kept in the
script engine ("0;v1*v2+v3": two statements run voxel by voxel) and the
bare engine loop (qelScriptLoopBenchmark: the same images, the same compiled
script over the same voxels, nothing else), on 1 thread: the engine path's
cost over the engine itself.

Usage: bench/scalar_image_algebra.py [build directory] [--pairs N] [--engine]"""

import argparse
import gzip
import os
import shutil
import sys
import tempfile

import nibabel as nib
import numpy as np

from qelbench import ROOT, load_line, measure, median, median_ratio, summary

TEMPLATES = "/usr/share/mricron/templates"
BRAINS = ["ch2", "ch2bet", "aal"]
SCRIPT = "v1*v2+v3"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--pairs", type=int, default=7)
    parser.add_argument("--engine", action="store_true")
    args = parser.parse_args()
    binary = os.path.join(os.path.abspath(args.build), "bin")
    print(load_line())
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        inputs = []
        for name in BRAINS:
            with gzip.open(os.path.join(TEMPLATES, name + ".nii.gz"), "rb") as f, open(name + ".nii", "wb") as out:
                shutil.copyfileobj(f, out)
            inputs.append(name + ".nii")
        shape = nib.load(inputs[0]).shape
        print("%s: %s voxels each, %s" % (", ".join(inputs), "x".join(map(str, shape)),
                                          nib.load(inputs[0]).get_data_dtype()))

        results = {}
        for threads in (1, 8):
            env = dict(os.environ, ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=str(threads))
            ours = [os.path.join(binary, "qelScalarImageAlgebra")] + sum((["-i", n] for n in inputs), []) + \
                ["-s", SCRIPT, "--otype", "float", "--noz", "--silent", "-o", "ours.nii"]
            peer = ["mrcalc", "-quiet", "-force", "-nthreads", str(threads), inputs[0], inputs[1], "-mult", inputs[2],
                    "-add", "-datatype", "float32", "peer.nii"]
            commands = {"ours": ours, "mrcalc": peer}
            for command in commands.values():  # warm-up
                measure(command, env=env)
            runs = take_turns(commands, args.pairs, env=env)
            results[threads] = runs
            print("\n%d thread%s, %d rounds (%s)" % (threads, "s" if threads > 1 else "", args.pairs, load_line()))
            print(summary("qelScalarImageAlgebra " + SCRIPT, runs["ours"]))
            print(summary("mrcalc -nthreads %d" % threads, runs["mrcalc"]))
            time_ratio = median_ratio(runs["ours"], runs["mrcalc"])
            memory_ratio = max(r.peak_bytes for r in runs["ours"]) / max(r.peak_bytes for r in runs["mrcalc"])
            goal = 1.5 if threads == 1 else 1.0
            print("ratio ours/mrcalc: time %.2f (median of the rounds; goal <= %.1f: %s), peak memory %.2f "
                  "(goal <= 2: %s)" % (time_ratio, goal, "met" if time_ratio <= goal else "NOT met", memory_ratio,
                                       "met" if memory_ratio <= 2 else "NOT met"))
            a = np.asarray(nib.load("ours.nii").dataobj)
            b = np.asarray(nib.load("peer.nii").dataobj)
            assert a.dtype == b.dtype == np.float32 and np.array_equal(a, b), "the outputs differ"
        print("\nboth wrote the same values")

        if args.engine:
            env = dict(os.environ, ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS="1")
            commands = {
                "engine path": [os.path.join(binary, "qelScalarImageAlgebra")] + sum((["-i", n] for n in inputs), []) +
                ["-s", "0;" + SCRIPT, "--otype", "float", "--noz", "--silent", "-o", "engine.nii"],
                "bare engine loop": [os.path.join(binary, "qelScriptLoopBenchmark"), SCRIPT] + inputs,
            }
            runs = take_turns(commands, 3, env=env)
            print("\nthe script in the engine, 1 thread, 3 rounds (%s)" % load_line())
            for name, measured in runs.items():
                print(summary(name, measured))
            print("ratio engine path / bare engine loop: %.2f" % median_ratio(runs["engine path"],
                                                                              runs["bare engine loop"]))
            print("ratio engine path / expression path: %.1f" % (median([r.wall for r in runs["engine path"]]) /
                                                                 median([r.wall for r in results[1]["ours"]])))
    return 0


def take_turns(commands, pairs, env):
    """Runs the commands one after another, `pairs` rounds, each with the
    environment `env`: a change of the machine's load falls on all alike."""
    runs = {name: [] for name in commands}
    for _ in range(pairs):
        for name, command in commands.items():
            runs[name].append(measure(command, env=env))
    return runs


if __name__ == "__main__":
    sys.exit(main())
