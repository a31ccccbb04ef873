"""The tract programs under an address-space limit of a third of their tract
file: qelTractSelector, qelTractDensity, qelFascicleStreamlineRatio and
qelTractKnife on 240,000 streamlines (32.7 M points, 524 MB; dipy's real
bundles, replicated with jitter), and qelMFMTractGenerator writing 128,000
streamlines (a file larger than its limit). Each output must equal what the
programs make of the same file read whole, as they read every file before
they read tract files streamline by streamline (the same file with an empty
FIELD section, which they read whole); the generator's tract file must equal
what the mesh library's in-memory writer writes for it.

Usage: test_streamed_memory.py <qelMeshIOTestTool>"""

import filecmp
import os
import re
import subprocess
import sys

import numpy as np

import qeltest
import qeltracts

# The address space of a tract program without its data is about 120 MB
# (the imaging and visualisation libraries), 10 MB more for each thread of
# the generator; the tract file is three times the limit.
LIMIT = 160 * 2 ** 20
COPIES = 320
# A sanitizer build (whose test environment sets the sanitizers' options)
# maps terabytes of shadow memory at start: no address-space limit can hold
# it. There the programs run unlimited, and only their outputs are compared.
SANITIZED = "ASAN_OPTIONS" in os.environ


def limited(args, arenas=False):
    """A run under the address-space limit. glibc reserves 64 MB of address
    space for each thread's own allocation arena and, refused, asks again at
    every allocation: threaded programs run with one arena there."""
    env = dict(os.environ, MALLOC_ARENA_MAX="1") if arenas else None
    limit = [] if SANITIZED else ["prlimit", "--as=%d" % LIMIT, "--"]
    return qeltest.run(limit + [str(a) for a in args], env=env)


def same_files(*names):
    for name in names:
        if not filecmp.cmp("streamed/" + name, "whole/" + name, shallow=False):
            raise AssertionError("%s differs from the file read whole" % name)


def without_progress(text):
    """Console text without the lines the progress redraws (their times)."""
    return [line for line in re.split(r"[\r\n]", text) if "%" not in line and line.strip()]


def write_phantom():
    """A straight bundle of single tensors along x (eigenvalues 1.7, 0.3, 0.3
    um^2/ms) through a 40x24x8 grid of 1 mm voxels, isotropic tensors around
    it, 32 seed voxels in its middle."""
    shape = (40, 24, 8)
    inside = np.zeros(shape, bool)
    inside[3:37, 4:20, :] = True
    d = np.zeros(shape + (6,), np.float32)
    d[..., 0] = d[..., 3] = d[..., 5] = 0.8e-3
    d[inside, 0], d[inside, 3], d[inside, 5] = 1.7e-3, 0.3e-3, 0.3e-3
    qeltest.write_nrrd("tensors.nrrd", d, kind="3D-symmetric-matrix")
    seeds = np.zeros(shape, np.uint8)
    seeds[18:22, 10:14, 3:5] = 1
    qeltest.write_nrrd("seeds.nrrd", seeds)


def main():
    mesh_tool = sys.argv[1]
    qeltest.workdir()
    if SANITIZED:
        print("a sanitizer build: the programs run without the address-space limit")
    streamlines, points = qeltracts.write_replicated_bundles("tracts.vtb", COPIES, field="whole.vtb")
    assert os.path.getsize("tracts.vtb") > 3 * LIMIT
    qeltracts.write_atlas_roi("roi.nii")
    for d in ("streamed", "whole"):
        os.makedirs(d, exist_ok=True)

    runs = [
        ("qelTractSelector", ["@IN", "../roi.nii", "-t", "24 26", "out.vtb"], ["out.vtb"]),
        ("qelTractDensity", ["@IN", "../roi.nii", "density.nrrd", "-t", "3 26", "out.vtp"],
         ["out.vtp", "density.nrrd"]),
        ("qelFascicleStreamlineRatio", ["--input", "@IN", "--roiFileName", "../roi.nii",
                                        "--fascicleStreamlineRatioOutputFileName", "ratio.nrrd",
                                        "--initialTractDensityOutputFileName", "initial.nrrd",
                                        "--selectedTracts", "out.vtk", "-t", "26", "-e", "3 26", "-u", "5"],
         ["out.vtk", "ratio.nrrd", "initial.nrrd"]),
        ("qelTractKnife", ["-i", "@IN", "-r", "../roi.nii", "-l", "5", "-l", "26", "-o", "pieces.vtb"],
         ["pieces.vtb"]),
    ]
    for program, args, outputs in runs:
        os.chdir("streamed")
        streamed = limited([program] + [a.replace("@IN", "../tracts.vtb") for a in args])
        os.chdir("../whole")
        whole = qeltest.run([program] + [a.replace("@IN", "../whole.vtb") for a in args])
        os.chdir("..")
        same_files(*outputs)
        told = without_progress(whole.stdout.replace("whole.vtb", "tracts.vtb"))
        assert without_progress(streamed.stdout) == told, (streamed.stdout, whole.stdout)
        counted = re.search(r"(Total Input Tracts|Number of Tracts): (\d+)", streamed.stdout)
        assert int(counted.group(2)) == streamlines, streamed.stdout
        for name in outputs:
            os.remove("streamed/" + name)
            os.remove("whole/" + name)
        print("%-27s the same outputs streamed under %d MB and read whole" % (program, LIMIT >> 20))

    # 32 seed voxels x 4,000 seeds: about 13.6 M points.
    write_phantom()
    limited(["qelMFMTractGenerator", "-i", "tensors.nrrd", "-r", "seeds.nrrd", "-l", 1, "-n", 4000, "-f", 0.15,
             "-a", 60, "--interp", "euclidean", "--tractsimplify", 0, "--noprogress", "-p", 2,
             "-o", "generated.vtb"], arenas=True)
    size = os.path.getsize("generated.vtb")
    assert size > LIMIT, size
    qeltest.run([mesh_tool, "generated.vtb", "rewritten.vtb"])
    if not filecmp.cmp("generated.vtb", "rewritten.vtb", shallow=False):
        raise AssertionError("the generator's tract file differs from the in-memory writer's")
    print("qelMFMTractGenerator        %d MB written under %d MB, as the in-memory writer writes it"
          % (size >> 20, LIMIT >> 20))
    # Passed: the large files go (a failed run keeps them to look at).
    for name in ("tracts.vtb", "whole.vtb", "generated.vtb", "rewritten.vtb"):
        os.remove(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
