"""qelDWIRobustB0's progress lines, one per thread, on a terminal and into a
pipe.

On a terminal (a pseudo-terminal here) every line is redrawn in place: the
cursor is saved, moved up to the thread's line of the block and restored
around each draw. Into a pipe no cursor sequence is written: each thread
writes a plain line at each tenth of its work and one at its end, with the
time it took."""

import os
import pty
import re
import subprocess
import sys

import numpy as np

import qeltest

THREADS = 2


def run_on_pty(argv):
    """Runs a program with a pseudo-terminal as standard output; returns its
    status and everything it wrote there."""
    master, slave = pty.openpty()
    p = subprocess.Popen(argv, stdout=slave, stderr=subprocess.DEVNULL)
    os.close(slave)
    chunks = []
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the other end is closed once the program ends
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(master)
    return p.wait(), b"".join(chunks).decode()


def main():
    os.chdir(qeltest.workdir())
    # Three unweighted volumes of 24 x 20 x 10 voxels: each thread's line
    # counts its half of the voxels, redrawn about every hundredth.
    rng = np.random.default_rng(7)
    data = rng.uniform(100, 200, size=(24, 20, 10, 4)).astype(np.int16)
    qeltest.write_dwi_nhdr("dwi.nhdr", data, [(0, 0, 0), (0, 0, 0), (0, 0, 0), (1, 0, 0)], [0, 0, 0, 1000])
    argv = ["qelDWIRobustB0", "-i", "dwi.nhdr", "-o", "b0.nrrd", "-p", str(THREADS)]
    failures = []

    status, terminal = run_on_pty(argv)
    if status != 0:
        failures.append("on a terminal: status %d" % status)
    draws = re.findall(r"\x1b\[s\x1b\[(\d+)A     #(\d\d): (\d{3})%[^\n]*\n\x1b\[u", terminal)
    if not draws or any(int(up) != THREADS - int(index) for up, index, _ in draws):
        failures.append("on a terminal: lines not redrawn in place on their row:\n%r" % terminal[:2000])
    for index in range(THREADS):
        if ("%02d" % index, "100") not in [(i, p) for _, i, p in draws]:
            failures.append("on a terminal: line #%02d never reaches 100%%" % index)

    p = subprocess.run(argv, capture_output=True, text=True)
    if p.returncode != 0:
        failures.append("into a pipe: status %d" % p.returncode)
    if "\x1b" in p.stdout:
        failures.append("into a pipe: cursor sequences written:\n%r" % p.stdout[:2000])
    for index in range(THREADS):
        lines = re.findall(r"^     #%02d: (\d{3})%%(.*)$" % index, p.stdout, re.MULTILINE)
        tenths = [int(percent) // 10 for percent, _ in lines]
        if not lines or tenths != sorted(set(tenths)) or tenths[-1] != 10 or \
                not re.fullmatch(r"  \(\d\dh \d\dm \d\ds\)", lines[-1][1]):
            failures.append("into a pipe: line #%02d is not one plain line per tenth ending at 100%%: %r"
                            % (index, lines))

    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
