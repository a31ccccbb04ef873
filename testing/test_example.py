"""The README's example as a new user runs it: scripts/example-steps.sh (the
steps of scripts/example.sh after the build) on the bundled real series with
the programs of this build, then checks of what it wrote:

- the corrected series reads back (the header, its gradients and b-values,
  every volume) with finite values, on the grid of the input;
- the robust b=0 volume, every scalar map and the tensor logarithms hold
  finite values in the brain (dipy's median_otsu mask of the input's
  unweighted volume);
- the tract file holds at least one streamline, every point finite.

Any step that fails fails the test, so that CI sees a broken example."""

import os
import subprocess
import sys

import numpy as np
import vtk
from dipy.segment.mask import median_otsu

import qeltest

MAPS = ["fa", "md", "ad", "rd", "ev1", "ev2", "ev3", "cs", "cl", "cp", "norm", "log", "corrected/b0"]


def main():
    out = os.path.join(qeltest.workdir(), "example")
    bin_folder = os.path.dirname(qeltest.run(["sh", "-c", "command -v qelDWIMotionCorrection"]).stdout.strip())
    steps = os.path.join(os.environ["QEL_SOURCE_DIR"], "scripts", "example-steps.sh")
    p = subprocess.run(["bash", steps, bin_folder, out], capture_output=True, text=True)
    print(p.stdout + p.stderr)
    if p.returncode != 0:
        print("FAILED: the example's steps ended with status %d" % p.returncode)
        return 1
    os.chdir(out)
    failures = []

    source, _, _, _ = qeltest.read_dwi_nhdr("data/dwi.nhdr")
    data, gradients, bvalues, _ = qeltest.read_dwi_nhdr("corrected/dwi.nhdr")
    if data.shape != source.shape or len(gradients) != data.shape[-1] or not np.all(np.isfinite(data)) \
            or not np.all(np.isfinite(bvalues)) or not np.all(np.isfinite(gradients)):
        failures.append("the corrected series does not read back whole: %s, %d gradients"
                        % (data.shape, len(gradients)))

    unweighted = source[..., np.argmin(bvalues)].astype(float)
    _, brain = median_otsu(unweighted, median_radius=1, numpass=2)
    print("brain: %d voxels" % brain.sum())
    if brain.sum() < 50:
        failures.append("the brain mask holds only %d voxels" % brain.sum())

    for name in MAPS:
        values, _ = qeltest.read_nrrd(name + ".nrrd")
        outside = ~np.isfinite(values[brain])
        if outside.any():
            failures.append("%s: %d values in the brain are not finite" % (name, outside.sum()))

    reader = vtk.vtkXMLPolyDataReader()
    reader.SetFileName("tracts.vtp")
    reader.Update()
    tracts = reader.GetOutput()
    points = np.array([tracts.GetPoint(i) for i in range(tracts.GetNumberOfPoints())])
    print("tracts: %d streamlines, %d points" % (tracts.GetNumberOfLines(), tracts.GetNumberOfPoints()))
    if tracts.GetNumberOfLines() < 1 or not np.all(np.isfinite(points)):
        failures.append("tracts.vtp holds no streamline with finite points")

    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
