#!/usr/bin/python3
"""Start-up time of every program: `--help` and a run on a one-voxel input,
each beside a peer from teem or mrtrix3 doing the same small job, runs taking
turns; prints the median wall-clock time, CPU time and peak memory of each, and
where the time of a start goes. Goal: at most 25 ms for each program (pipelines
call these programs once per subject and file, often thousands of times).

Usage: bench/startup.py [build directory, default build] [rounds, default 15] [program ...]

Names after the rounds restrict the run to those programs (default: every
program in the build's bin directory).

The breakdown samples a program's runs with perf (call graphs from DWARF) and
sorts every sample by where it falls: mapping and relocating the shared
libraries (the dynamic loader before main), the libraries' static
initialisation (constructors, grouped by library), main itself, and the exit
(static destructors); the dynamic loader's own statistics (LD_DEBUG=statistics)
and the number of libraries loaded are printed beside it. Programs that this
script does not know get only their `--help` timed."""

import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

from qelbench import ROOT, load_line, measure, median, qeltest  # first: puts testing/ on the path

TOOLS = {"qelImageCompare", "qelRobustMeanBenchmark"}


def write_inputs():
    """One-voxel inputs: a tensor (and teem's masked twin, and mrtrix3's
    NIfTI), a diffusion series of four volumes, and a seed image."""
    tensor = np.array([[[[1.7e-3, 1e-4, -5e-5, 4e-4, 2e-5, 3e-4]]]], np.float32)
    qeltest.write_nrrd("tensor.nrrd", tensor, kind="3D-symmetric-matrix")
    qeltest.write_nrrd("tensor7.nrrd", np.concatenate([np.ones((1, 1, 1, 1), np.float32), tensor], axis=-1),
                       kind="3D-masked-symmetric-matrix")
    import nibabel as nib
    # mrtrix3's tensor order: xx yy zz xy xz yz.
    nib.save(nib.Nifti1Image(tensor[..., [0, 3, 5, 1, 2, 4]], np.eye(4)), "tensor.nii")
    # An unweighted volume, six weighted ones and a second unweighted one.
    gradients = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1), (0.7071, 0.7071, 0), (0.7071, 0, 0.7071),
                 (0, 0.7071, 0.7071), (0, 0, 0)]
    bvalues = [0, 1000, 1000, 1000, 1000, 1000, 1000, 0]
    series = np.array([[[[1000.0, 200.0, 500.0, 520.0, 330.0, 340.0, 510.0, 1010.0]]]], np.float32)
    qeltest.write_dwi_nhdr("dwi.nhdr", series, gradients, bvalues)
    qeltest.write_nrrd("seeds.nrrd", np.ones((1, 1, 1), np.uint8))
    nib.save(nib.Nifti1Image(series, np.eye(4)), "dwi.nii")
    with open("dwi.bvec", "w") as f:
        f.write("\n".join(" ".join(str(g[i]) for g in gradients) for i in range(3)) + "\n")
    with open("dwi.bval", "w") as f:
        f.write(" ".join(str(b) for b in bvalues) + "\n")


# One-voxel runs of our programs and of a peer doing the same kind of job.
ONE_VOXEL = {
    "qelTensorLog": (["-i", "tensor.nrrd", "-o", "log.nrrd"],
                     ["teem-tend", "log", "-i", "tensor7.nrrd", "-o", "log7.nrrd"]),
    "qelTensorScalarParameter": (["tensor.nrrd", "-f", "fa.nrrd"],
                                 ["tensor2metric", "-quiet", "-force", "tensor.nii", "-fa", "fa.nii"]),
    "qelDWIRobustB0": (["-i", "dwi.nhdr", "-o", "b0.nrrd", "-p", "1"],
                       ["dwiextract", "-quiet", "-force", "-bzero", "-fslgrad", "dwi.bvec", "dwi.bval", "dwi.nii",
                        "b0.nii"]),
    "qelIdentityMeasurementFrame": (["dwi.nhdr", "frame.nhdr"],
                                    ["mrconvert", "-quiet", "-force", "dwi.nii", "copy.nii"]),
    "qelMFMTractGenerator": (["-i", "tensor.nrrd", "-r", "seeds.nrrd", "-l", "1", "-f", "0.1", "-a", "60",
                              "--noprogress", "-o", "tracts.vtb"],
                             ["tckgen", "-quiet", "-force", "-algorithm", "Tensor_Det", "dwi.nii", "-fslgrad",
                              "dwi.bvec", "dwi.bval", "-seed_image", "dwi.nii", "-select", "1", "-seeds", "1",
                              "tracks.tck"]),
}
HELP_PEER = ["tckgen", "--help"]


def programs(build):
    names = sorted(n for n in os.listdir(os.path.join(build, "bin"))
                   if n.startswith("qel") and n not in TOOLS and os.access(os.path.join(build, "bin", n), os.X_OK))
    return names


def timed_pair(ours, peer, rounds):
    """Median wall, CPU and peak memory of two commands run in turns; the
    commands may fail (help texts end with status 1 in some tools)."""
    a, b = [], []
    for _ in range(rounds):
        a.append(measure(ours, check=False, quiet=True))
        b.append(measure(peer, check=False, quiet=True))
    return a, b


def line(label, runs):
    return "  %-40s %7.1f ms wall %7.1f ms CPU %6.1f MiB peak" % (
        label, 1e3 * median([r.wall for r in runs]), 1e3 * median([r.cpu for r in runs]),
        max(r.peak_bytes for r in runs) / 2 ** 20)


CATEGORIES = ("dynamic loading and relocation", "static initialisation", "main", "exit",
              "kernel (exec, page faults) and other")


def breakdown(command, runs=10):
    """Shares of perf samples of `runs` runs of a command by phase of the
    process, and the static initialisation by library."""
    if not shutil.which("perf"):
        return None
    shares = collections.Counter()
    by_library = collections.Counter()
    total = 0
    for k in range(runs):
        data = "perf%d.data" % k
        subprocess.run(["perf", "record", "-q", "-F", "4000", "--call-graph", "dwarf,16384", "-o", data, "--"]
                       + command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        script = subprocess.run(["perf", "script", "-i", data, "-F", "ip,sym,dso"], capture_output=True,
                                text=True).stdout
        for sample in script.split("\n\n"):
            frames = [f.strip() for f in sample.strip().split("\n") if f.strip()]
            if not frames:
                continue
            total += 1
            text = "\n".join(frames)
            if re.search(r"\b(_dl_fini|__run_exit_handlers|__cxa_finalize)\b", text):
                shares["exit"] += 1
            elif re.search(r"\bcall_init\b|\b_dl_init\b", text):
                shares["static initialisation"] += 1
                # The constructor's library: the outermost frame above the
                # loader's call_init.
                lines = frames
                for i, f in enumerate(lines):
                    if "call_init" in f and i > 0:
                        m = re.search(r"\(([^)]*)\)\s*$", lines[i - 1])
                        by_library[os.path.basename(m.group(1)) if m else "?"] += 1
                        break
            elif re.search(r"\bmain\b", text):
                shares["main"] += 1
            elif re.search(r"\b(_dl_start|dl_main|_dl_relocate_object|_dl_map_object)", text):
                shares["dynamic loading and relocation"] += 1
            else:
                shares["kernel (exec, page faults) and other"] += 1
        os.remove(data)
    if total == 0:
        return None
    return {c: shares[c] / total for c in CATEGORIES}, {k: v / total for k, v in by_library.most_common(6)}


def loader_statistics(command):
    err = subprocess.run(command, env=dict(os.environ, LD_DEBUG="statistics"), capture_output=True,
                         text=True).stderr
    cycles = re.search(r"total startup time in dynamic loader: (\d+)", err)
    relocations = re.search(r"final number of relocations: (\d+)", err)
    loaded = subprocess.run(command, env=dict(os.environ, LD_DEBUG="files"), capture_output=True,
                            text=True).stderr
    return (int(cycles.group(1)) if cycles else 0, int(relocations.group(1)) if relocations else 0,
            len(set(re.findall(r"file=(\S+) \[", loaded))))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    chosen = set(sys.argv[3:])
    print(load_line())
    worst = 0.0
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        write_inputs()
        for name in programs(build):
            if chosen and name not in chosen:
                continue
            program = os.path.join(build, "bin", name)
            print(name)
            ours, peer = timed_pair([program, "--help"], HELP_PEER, rounds)
            print(line("--help", ours))
            print(line("peer: " + " ".join(HELP_PEER), peer))
            print("  ratio ours/peer (median of the pairs): %.2f" %
                  median([a.wall / b.wall for a, b in zip(ours, peer)]))
            worst = max(worst, median([r.wall for r in ours]))
            if name in ONE_VOXEL:
                args, peer_command = ONE_VOXEL[name]
                ours, peer = timed_pair([program] + args, peer_command, rounds)
                if any(r.status != 0 for r in ours):
                    print("  one-voxel run failed with status %d" % ours[0].status)
                else:
                    print(line("one voxel", ours))
                    print(line("peer: " + " ".join(peer_command[:2]), peer))
                    print("  ratio ours/peer (median of the pairs): %.2f" %
                          median([a.wall / b.wall for a, b in zip(ours, peer)]))
                    worst = max(worst, median([r.wall for r in ours]))
            cycles, relocations, libraries = loader_statistics([program, "--help"])
            print("  --help: %d libraries loaded, %d symbol relocations, %.1f M cycles in the dynamic loader"
                  % (libraries, relocations, cycles / 1e6))
            parts = breakdown([program] + (ONE_VOXEL[name][0] if name in ONE_VOXEL else ["--help"]))
            if parts:
                shares, libraries = parts
                print("  where the time goes (%s): " % ("one voxel" if name in ONE_VOXEL else "--help") +
                      ", ".join("%s %.0f%%" % (c, 100 * shares[c]) for c in CATEGORIES))
                if libraries:
                    print("    static initialisation by library: " +
                          ", ".join("%s %.0f%%" % (k, 100 * v) for k, v in libraries.items()))
    print(load_line())
    print("slowest median start: %.1f ms (goal at most 25 ms)" % (1e3 * worst))
    return 0


if __name__ == "__main__":
    sys.exit(main())
