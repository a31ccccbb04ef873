"""Where the programs find their modules (the image, transform and mesh
formats): beside the program, as installed, and nowhere else unless the
environment names a folder, as this build's tests do. A program copied out of
the build tree, as an installation copies it, must not load the build tree's
modules (they may be from another build)."""

import os
import shutil
import subprocess
import sys

import numpy as np

import qeltest

PROGRAMS = ["qelHistogram", "qelConvertGIFTI"]


def run(folder, environment):
    """Reads an image (the NIfTI and NRRD formats' modules) and writes an XML
    mesh (the XML mesh module) with the programs in `folder`."""
    results = []
    for argv in (["qelHistogram", "image.nrrd", "-b", "2"], ["qelConvertGIFTI", "mesh.vtk", "out.vtp"]):
        p = subprocess.run([os.path.join(folder, argv[0])] + argv[1:], capture_output=True, text=True,
                           env=environment)
        results.append((argv[0], p.returncode, p.stdout + p.stderr))
    return results


def main():
    os.chdir(qeltest.workdir())
    build_bin = os.path.dirname(shutil.which(PROGRAMS[0]))
    qeltest.write_nrrd("image.nrrd", np.arange(8, dtype=np.int16).reshape(2, 2, 2))
    subprocess.run([sys.executable, os.path.join(os.environ["QEL_SOURCE_DIR"], "testing", "mesh_fixture.py"),
                    "mesh.vtk"], check=True)
    installed = os.path.abspath("installed")
    os.makedirs(installed)
    for name in PROGRAMS:
        shutil.copy2(os.path.join(build_bin, name), installed)
    without = {k: v for k, v in os.environ.items() if k != "QEL_MODULE_DIR"}
    failures = []

    # Without its modules beside it, an installed program finds none.
    for name, status, output in run(installed, without):
        if status == 0 or "beside the program" not in output:
            failures.append("%s without its modules: status %d\n%s" % (name, status, output))

    # The folder the tests name is searched after the program's own.
    for name, status, output in run(installed, dict(without, QEL_MODULE_DIR=build_bin)):
        if status != 0:
            failures.append("%s with QEL_MODULE_DIR: status %d\n%s" % (name, status, output))

    # Installed with its modules beside it, it runs.
    for module in os.listdir(build_bin):
        if module.startswith("libqel") and module.endswith(".so"):
            shutil.copy2(os.path.join(build_bin, module), installed)
    for name, status, output in run(installed, without):
        if status != 0:
            failures.append("%s with its modules: status %d\n%s" % (name, status, output))

    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
