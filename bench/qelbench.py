"""Helpers shared by the benchmark scripts."""

import multiprocessing
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "testing"))

import numpy as np  # noqa: E402

import qeltest  # noqa: E402


class Measurement:
    """One run of a command: wall-clock, user and system CPU time in seconds,
    peak resident memory in bytes (the kernel's high-water mark of the process
    and its children), exit status and, when asked for, standard output."""

    def __init__(self, wall, user, system, peak_bytes, status, stdout=None):
        self.wall, self.user, self.system = wall, user, system
        self.peak_bytes, self.status, self.stdout = peak_bytes, status, stdout

    @property
    def cpu(self):
        return self.user + self.system


def measure(command, env=None, capture=False, check=True, quiet=False):
    """Runs a command once under /usr/bin/time and measures it: CPU times
    from wait4 (microseconds; /usr/bin/time's own share is about a
    millisecond), peak memory from /usr/bin/time (a child forked from this
    Python process would report this process's memory as its own peak)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        start = time.perf_counter()
        process = subprocess.Popen(["/usr/bin/time", "-q", "-f", "%M", "-o", report.name] + list(command),
                                   env=env, stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL if quiet else None)
        out = process.stdout.read().decode() if capture else None
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        code = os.waitstatus_to_exitcode(status)
        if check and code != 0:
            raise RuntimeError("%s failed with status %d" % (command[0], code))
        peak = report.read().split()
    # %M is in KiB.
    return Measurement(wall, usage.ru_utime, usage.ru_stime, int(peak[-1]) * 1024 if peak else 0, code, out)


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else 0.5 * (v[n // 2 - 1] + v[n // 2])


def take_turns(commands, pairs, before=None, quiet=False, env=None):
    """Runs the commands (a dict of name to command line) one after another,
    `pairs` rounds, so that a change in the machine's load falls on all of
    them alike; `before(name)` runs before each (to remove outputs, say);
    `quiet` drops their error streams; `env` is the environment of all.
    Returns a dict of name to the list of Measurements."""
    return _rounds([(name, command, env) for name, command in commands.items()], pairs, before, quiet)


def _rounds(commands, rounds, before, quiet):
    """`rounds` rounds of the commands (a list of name, command line and
    environment or None), each once per round, in order. Returns a dict of
    name to the list of Measurements."""
    runs = {name: [] for name, _, _ in commands}
    for _ in range(rounds):
        for name, command, env in commands:
            if before:
                before(name)
            runs[name].append(measure(command, env=env, quiet=quiet))
    return runs


def fresh_directory(name):
    """Makes the directory `name` empty (a `before` for take_turns)."""
    shutil.rmtree(name, ignore_errors=True)
    os.makedirs(name)


def compare_in_turns(what, ours, peer, pairs, before=None, names=("ours", "peer")):
    """Prints `what`, then times two whole commands in turn (ours, the
    peer's, ...) as whole_runs_in_turn does, with their error streams
    dropped; `before` gets "ours" or "peer". Returns the runs by `names`."""
    print(what)
    return whole_runs_in_turn([(names[0], ours, None), (names[1], peer, None)], pairs,
                              before=before and (lambda name: before("ours" if name == names[0] else "peer")),
                              quiet=True)


def median_ratio(ours, peer, key="wall"):
    """The median of the per-round ratios ours/peer of two lists of
    Measurements taken in turns."""
    return median([getattr(a, key) / getattr(b, key) for a, b in zip(ours, peer)])


def summary(name, runs):
    """One line: median wall, user+system CPU and peak memory of the runs."""
    return "%-34s %8.3f s wall %8.3f s CPU %8.1f MiB peak" % (
        name, median([r.wall for r in runs]), median([r.cpu for r in runs]),
        max(r.peak_bytes for r in runs) / 2 ** 20)


def load_line():
    """The machine's load averages, for the report: other work on a shared
    machine slows every run."""
    return "load average (1, 5, 15 min): %.2f %.2f %.2f on %d cores" % (os.getloadavg() + (os.cpu_count(),))


def best_of(n, command):
    """The shortest wall-clock time of n runs of a command, in seconds."""
    times = []
    for _ in range(n):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)


def best_cpu_of(n, command):
    """The smallest processor time (user and system) of n runs of a command,
    in seconds: on a loaded machine closer to a run of its own than the
    wall-clock time."""
    times = []
    for _ in range(n):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        times.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return min(times)


def tensors_1m(data, seed=1):
    """Derives the test data into the directory data and returns its real
    fitted tensors (of dipy's 10x10x10 sample series) spread over 100x100x100
    voxels (xx xy xz yy yz zz last), each one turned by its own random rotation
    and scaled by its own factor (0.8 to 1.25), as fits to real data vary from
    voxel to voxel: no two voxels hold the same tensor, so that the images
    compress and decompose as real ones do. The fitted tensors' background
    voxels (zero tensors) stay zero. Single precision."""
    subprocess.run([sys.executable, os.path.join(ROOT, "testing", "make_testdata.py"), data],
                   check=True, stdout=subprocess.DEVNULL)
    t, _ = qeltest.read_nrrd(os.path.join(data, "tensor.nrrd"))
    t = np.tile(t, (10, 10, 10, 1)).astype(np.float64)
    n = t.shape[0] * t.shape[1] * t.shape[2]
    rng = np.random.RandomState(seed)
    # Random rotations from unit quaternions.
    q = rng.normal(size=(n, 4))
    q /= np.linalg.norm(q, axis=1)[:, None]
    w, x, y, z = q.T
    r = np.stack([1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w),
                  2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                  2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)], axis=1).reshape(n, 3, 3)
    flat = t.reshape(n, 6)
    m = np.empty((n, 3, 3))
    for k, (i, j) in enumerate([(0, 0), (0, 1), (0, 2), (1, 1), (1, 2), (2, 2)]):
        m[:, i, j] = m[:, j, i] = flat[:, k]
    m = np.einsum("nij,njk,nlk->nil", r, m, r) * np.exp(rng.uniform(np.log(0.8), np.log(1.25), n))[:, None, None]
    out = np.stack([m[:, i, j] for i, j in [(0, 0), (0, 1), (0, 2), (1, 1), (1, 2), (2, 2)]], axis=1)
    return out.reshape(t.shape).astype(np.float32)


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


def tracking_run(command):
    """One run of the tract generator: a Measurement of the whole process
    whose `tracking` is the time between the generator's lines that open and
    close its threaded tracking."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        start = time.perf_counter()
        process = subprocess.Popen(["/usr/bin/time", "-q", "-f", "%M", "-o", report.name] + list(command),
                                   stdout=subprocess.PIPE, text=True, bufsize=1)
        begin = end = None
        for line in process.stdout:
            if line.startswith("- Generate tracts"):
                begin = time.perf_counter()
            elif "ALL THREADS HAVE TERMINATED" in line:
                end = time.perf_counter()
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError("qelMFMTractGenerator failed")
        peak = int(report.read().split()[-1]) * 1024
    m = Measurement(wall, usage.ru_utime, usage.ru_stime, peak, 0)
    m.tracking = end - begin
    return m


def tracking_time(command, runs=3):
    """Median whole-process time and tracking time of `runs` runs."""
    measured = [tracking_run(command) for _ in range(runs)]
    return median([m.wall for m in measured]), median([m.tracking for m in measured])


def vtk_point_count(path):
    """The number of points of a legacy VTK mesh file."""
    import vtk

    reader = vtk.vtkPolyDataReader()
    reader.SetFileName(path)
    reader.Update()
    return reader.GetOutput().GetNumberOfPoints()


def whole_runs_in_turn(commands, pairs=5, warmup=1, before=None, quiet=False):
    """Times whole processes in turn: `commands` is a list of (name, command
    line, environment or None), ours first. After `warmup` untimed rounds
    (disk cache, page faults of the first run), `pairs` rounds run every
    command once, in order; `before(name)` runs before each run; `quiet`
    drops their error streams. Prints each command's median wall and CPU
    time and its peak memory, then for every other command the median of the
    per-round wall-time ratios first/other and the ratio of the peaks.
    Returns a dict of name to Measurements."""
    _rounds(commands, warmup, before, quiet)
    runs = _rounds(commands, pairs, before, quiet)
    for name, _, _ in commands:
        print("  " + summary(name, runs[name]))
    ours = commands[0][0]
    for name, _, _ in commands[1:]:
        print("  %s / %s: median of %d pair ratios %.2f wall, %.2f CPU; peak memory ratio %.2f" % (
            ours, name, pairs, median_ratio(runs[ours], runs[name]), median_ratio(runs[ours], runs[name], "cpu"),
            max(r.peak_bytes for r in runs[ours]) / max(1, max(r.peak_bytes for r in runs[name]))))
    sys.stdout.flush()
    return runs
