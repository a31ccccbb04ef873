#!/usr/bin/python3
"""The viewer components beside a plain image actor on a window/level map
(VTK's own pipeline for one slice), in one run, rounds taking turns: slices
stepped per second (SetSlice + Render) and the time to the first picture of a
new image, both in a 600x400 render area over the mricron-data template ch2
(181x217x181, 1 mm). Goals: stepping no slower than the peer (ratio at least
1.0); the first picture within 1.5 x the peer's time. Then, in cursor mode on
the same view, the latency from a click to its point and the cost of a
handled mouse move, each beside a plain Render of the view (as ratios); goal:
both under 25 ms, half the 50 ms mouse-move period, so interaction keeps up.

Usage: bench/viewer.py [build directory, default build] [rounds, default 5]

The figures are ratios within one run: the run is pinned to one core (core 7)
under a virtual X server (Mesa's software renderer), so that both sides share
the same processor and drawing cost."""

import os
import subprocess
import sys

CH2 = "/usr/share/mricron/templates/ch2.nii.gz"


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = sys.argv[2] if len(sys.argv) > 2 else "5"
    program = os.path.join(build, "bin", "qelViewerBenchmark")
    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    command = ["taskset", "-c", "7", program, CH2, rounds]
    if not os.environ.get("DISPLAY"):
        command = ["xvfb-run", "-a"] + command
    p = subprocess.run(command, capture_output=True, text=True)
    sys.stdout.write(p.stdout)
    if p.returncode != 0:
        sys.stderr.write(p.stderr)
        sys.exit(p.returncode)
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
