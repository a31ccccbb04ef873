"""A script that never ends runs until it is interrupted: Ctrl-C (SIGINT)
ends the program at once, whether the script loops in its test evaluation
(before anything is read) or at a voxel (after the inputs are read), and
leaves no output and no unfinished work files. The help says so."""

import os
import signal
import subprocess
import sys
import time

import qeltest

PROGRAM = "qelScalarImageAlgebra"


def interrupt(script, wait_for):
    """Starts the program on `script`, waits until its standard output shows
    `wait_for` (or a second has passed), sends SIGINT as a terminal's Ctrl-C
    does, and returns how it ended and how long that took."""
    process = subprocess.Popen([PROGRAM, "-i", "in.nrrd", "-s", script, "-o", "out.nrrd"], stdout=subprocess.PIPE,
                               text=True, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    seen = ""
    if wait_for:
        while wait_for not in seen:
            line = process.stdout.readline()
            assert line, "the program ended before %r: %r" % (wait_for, seen)
            seen += line
    time.sleep(1.0)
    assert process.poll() is None, "the program ended on its own (%r)" % seen
    process.send_signal(signal.SIGINT)
    start = time.monotonic()
    try:
        status = process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise AssertionError("%r still runs 10 s after SIGINT" % script)
    return status, time.monotonic() - start


def main():
    qeltest.workdir()
    qeltest.run([sys.executable, os.path.join(os.environ["QEL_SOURCE_DIR"], "testing", "fixture.py"), "in.nrrd",
                 "--shape", "4,3,2", "--ramp"])
    for script, wait_for in (("while(true){}", None),
                             ("vi == 3 ? (function(){ while(true){} })() : v1", "- Compute")):
        status, seconds = interrupt(script, wait_for)
        assert status == -signal.SIGINT, (script, status)
        # At once: well within the time a loaded machine takes to deliver it.
        assert seconds < 5, (script, seconds)
        left = [name for name in os.listdir(".") if name != "in.nrrd"]
        assert not left, (script, left)

    p = qeltest.run([PROGRAM, "--help"])
    assert "Ctrl-C ends the program at once" in " ".join(p.stdout.split()), p.stdout
    return 0


if __name__ == "__main__":
    sys.exit(main())
