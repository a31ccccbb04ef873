"""Runs one program test: set-up commands, the program, then checks of its exit
status, console output, files and images (see qel_add_program_test)."""

import argparse
import glob
import os
import re
import resource
import shlex
import shutil
import subprocess
import sys


def expand(text):
    return (text.replace("@DATA@", os.environ.get("QEL_TEST_DATA", ""))
                .replace("@SOURCE@", os.environ.get("QEL_SOURCE_DIR", "")))


def present(path):
    """Whether the file exists; a name with * or ? matches any file."""
    if any(c in path for c in "*?"):
        return bool(glob.glob(path))
    return os.path.exists(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--exit-code", type=int, default=0)
    for flag in ("stdout", "stderr", "not-stdout", "not-stderr", "exists", "not-exists", "setup"):
        parser.add_argument("--" + flag, action="append", default=[])
    parser.add_argument("--compare", nargs=3, action="append", default=[])
    parser.add_argument("--file-size-limit", type=int)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    a = parser.parse_args()
    command = [expand(c) for c in a.command if c != "--"]

    shutil.rmtree(a.workdir, ignore_errors=True)
    os.makedirs(a.workdir)
    os.chdir(a.workdir)

    for line in a.setup:
        setup = [expand(c) for c in shlex.split(line)]
        p = subprocess.run(setup, capture_output=True, text=True)
        if p.returncode != 0:
            print("set-up failed: %s\n%s%s" % (line, p.stdout, p.stderr))
            return 1

    def limit_file_size():
        # A file-size limit as a batch scheduler sets it. The program starts
        # with the default disposition of SIGXFSZ (the runner resets it, which
        # Python itself ignores), which would end it at the first write past
        # the limit: the programs ignore it themselves, so that the write fails
        # with EFBIG, as on a full disk.
        resource.setrlimit(resource.RLIMIT_FSIZE, (a.file_size_limit, a.file_size_limit))

    print("running:", " ".join(shlex.quote(c) for c in command))
    p = subprocess.run(command, capture_output=True, text=True, errors="replace",
                       preexec_fn=limit_file_size if a.file_size_limit is not None else None)
    print("--- stdout ---\n" + p.stdout + "--- stderr ---\n" + p.stderr + "--- status %d ---" % p.returncode)

    failures = []
    if p.returncode != a.exit_code:
        failures.append("exit status %d, expected %d" % (p.returncode, a.exit_code))
    for stream, text in (("stdout", p.stdout), ("stderr", p.stderr)):
        for pattern in getattr(a, stream):
            if not re.search(expand(pattern), text, re.MULTILINE):
                failures.append("%s does not match %r" % (stream, pattern))
        for pattern in getattr(a, "not_" + stream):
            if re.search(expand(pattern), text, re.MULTILINE):
                failures.append("%s matches %r" % (stream, pattern))
    for f in a.exists:
        if not present(expand(f)):
            failures.append("missing output %s" % f)
    for f in a.not_exists:
        if present(expand(f)):
            failures.append("unexpected output %s" % f)
    # Files being written live in a work directory beside their target until
    # they are complete: none may be left behind, whatever happened.
    for left in glob.glob("**/.qeltmp-*", recursive=True):
        failures.append("work directory left behind: %s" % left)
    # A status of 128 or more is a signal passed on by a shell, unless the
    # test declares it as the program's own failure status.
    if p.returncode < 0 or (p.returncode >= 128 and p.returncode != a.exit_code):
        failures.append("ended by a signal (status %d)" % p.returncode)
    for out, expected, tol in a.compare:
        c = subprocess.run(["qelImageCompare", expand(out), expand(expected), tol],
                           capture_output=True, text=True)
        sys.stdout.write(c.stdout + c.stderr)
        if c.returncode != 0:
            failures.append("%s differs from %s" % (out, expected))

    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
