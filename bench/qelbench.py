"""Helpers shared by the benchmark scripts."""

import multiprocessing
import os
import resource
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "testing"))

import numpy as np  # noqa: E402

import qeltest  # noqa: E402


def best_of(n, command):
    """The shortest wall-clock time of n runs of a command, in seconds."""
    times = []
    for _ in range(n):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)


def tensors_1m(data):
    """Derives the test data into the directory data and returns its real
    fitted tensors tiled to 100x100x100 voxels (xx xy xz yy yz zz last)."""
    subprocess.run([sys.executable, os.path.join(ROOT, "testing", "make_testdata.py"), data],
                   check=True, stdout=subprocess.DEVNULL)
    t, _ = qeltest.read_nrrd(os.path.join(data, "tensor.nrrd"))
    return np.tile(t, (10, 10, 10, 1))


def spin(_):
    x = 0
    for i in range(3000000):
        x += i
    return x


def available_cores(n):
    """How many cores n busy processes get at the moment, against one: the
    machine may be shared."""
    start = time.perf_counter()
    spin(0)
    one = time.perf_counter() - start
    with multiprocessing.Pool(n) as pool:
        start = time.perf_counter()
        pool.map(spin, range(n))
        many = time.perf_counter() - start
    return n * one / many


def tracking_time(command):
    """Whole-process time and the time between the generator's lines that
    open and close its threaded tracking, best of three runs each."""
    runs = []
    for _ in range(3):
        start = time.perf_counter()
        process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True, bufsize=1)
        for line in process.stdout:
            if line.startswith("- Generate tracts"):
                begin = time.perf_counter()
            elif "ALL THREADS HAVE TERMINATED" in line:
                end = time.perf_counter()
        if process.wait() != 0:
            raise RuntimeError("qelMFMTractGenerator failed")
        runs.append((time.perf_counter() - start, end - begin))
    return min(r[0] for r in runs), min(r[1] for r in runs)


def vtk_point_count(path):
    """The number of points of a legacy VTK mesh file."""
    import vtk

    reader = vtk.vtkPolyDataReader()
    reader.SetFileName(path)
    reader.Update()
    return reader.GetOutput().GetNumberOfPoints()


def timed_run(command, output):
    """Wall and processor (user + system) time of one run of a command that
    writes into the directory `output`, made fresh first."""
    shutil.rmtree(output, ignore_errors=True)
    os.makedirs(output)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def compare_with_peer(what, ours, peer, runs):
    """Times two commands writing into "ours/" and "peer/", runs alternating
    so that a change of the machine's load hits both; prints the best wall and
    processor times and their ratios."""
    times = {"ours": [], "peer": []}
    for _ in range(runs):
        for name, command in (("ours", ours), ("peer", peer)):
            times[name].append(timed_run(command, name))
    wall = {k: min(t[0] for t in v) for k, v in times.items()}
    cpu = {k: min(t[1] for t in v) for k, v in times.items()}
    print("%s, best of %d alternating runs" % (what, runs))
    print("%-16s %.2f s wall, %.2f s processor" % (os.path.basename(ours[0]) + ":", wall["ours"], cpu["ours"]))
    print("%-16s %.2f s wall, %.2f s processor" % (" ".join(peer[:3]) + ":", wall["peer"], cpu["peer"]))
    print("ratio ours/peer: %.2f wall, %.2f processor" % (wall["ours"] / wall["peer"], cpu["ours"] / cpu["peer"]))
