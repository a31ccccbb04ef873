#!/usr/bin/python3
"""Times qelTractDensity beside mrtrix3 (tckedit -include <label mask>, then
tckmap -upsample 1 on the selected streamlines, both on every core) on
100 500 streamlines, and prints the ratio of the wall-clock times (below 1:
qelTractDensity is faster); then qelFascicleStreamlineRatio and qelTractKnife
on the same set, each beside qelTractDensity (goal: within 1.5 times).

Usage: bench/tract_tools.py [build directory, default build] [runs, default 3] [label, default 5]

The streamlines: dipy's 750 real bundle streamlines resampled every 1 mm,
replicated 134 times, each copy of each streamline moved by a random offset
of 1.5 mm standard deviation (13.7 M points). Our programs read them from a
binary legacy tract file (LPS), mrtrix3 from a track file (RAS); the ROI is
the 2 mm white-matter label atlas, the selection one touch label."""

import os
import re
import subprocess
import sys
import tempfile

import nibabel as nib
import numpy as np

from qelbench import ROOT, best_of  # first: puts testing/ on the path

import qeltracts  # noqa: E402

COPIES = 134


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    label = sys.argv[3] if len(sys.argv) > 3 else "5"
    program = lambda name: os.path.join(build, "bin", name)
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        labels, affine = qeltracts.write_atlas_roi("roi.nii")
        nib.save(nib.Nifti1Image((labels == int(label)).astype(np.uint8), affine), "mask.nii")
        bundles = qeltracts.real_bundles(1.0)
        random = np.random.default_rng(1)
        streamlines = [s + random.normal(0.0, 1.5, 3).astype(np.float32) if copy else s
                       for copy in range(COPIES) for s in bundles]
        qeltracts.write_tracts("tracts.vtb", streamlines)
        qeltracts.write_tck("tracts.tck", [qeltracts.to_lps(s) for s in streamlines])
        points = sum(len(s) for s in streamlines)
        del streamlines

        density = [program("qelTractDensity"), "tracts.vtb", "roi.nii", "density.nrrd", "-t", label, "selected.vtb"]
        t_density = best_of(runs, density)
        selected = int(re.search(r"Total Output Tracts: (\d+)",
                                 subprocess.run(density, capture_output=True, text=True).stdout).group(1))
        t_edit = best_of(runs, ["tckedit", "-quiet", "-force", "-nthreads", "0", "-include", "mask.nii",
                                "tracts.tck", "selected.tck"])
        t_map = best_of(runs, ["tckmap", "-quiet", "-force", "-nthreads", "0", "-upsample", "1",
                               "-template", "roi.nii", "selected.tck", "tdi.nii"])
        peer_selected = int(re.search(r"actual count in file: +(\d+)",
                                      subprocess.run(["tckinfo", "-count", "selected.tck"], capture_output=True,
                                                     text=True).stdout).group(1))
        t_ratio = best_of(runs, [program("qelFascicleStreamlineRatio"), "--input", "tracts.vtb", "--roiFileName",
                                 "roi.nii", "--fascicleStreamlineRatioOutputFileName", "ratio.nrrd",
                                 "--selectedTracts", "selected.vtb", "-t", label])
        t_knife = best_of(runs, [program("qelTractKnife"), "-i", "tracts.vtb", "-r", "roi.nii", "-o", "pieces.vtb"])
        # The floor under every program here: VTK's legacy reader alone (the
        # same library, through its Python bindings).
        t_read = best_of(runs, [sys.executable, "-c", "import vtk; r = vtk.vtkPolyDataReader(); "
                                "r.SetFileName('tracts.vtb'); r.Update()"])
        t_import = best_of(runs, [sys.executable, "-c", "import vtk"])

    print("%d streamlines, %d points; touch label %s: %d selected (tckedit: %d); best of %d runs"
          % (COPIES * len(bundles), points, label, selected, peer_selected, runs))
    print("qelTractDensity:            %.2f s" % t_density)
    print("tckedit + tckmap:           %.2f s + %.2f s = %.2f s" % (t_edit, t_map, t_edit + t_map))
    print("ratio ours/peers:           %.2f" % (t_density / (t_edit + t_map)))
    print("  VTK's reader of the tract file alone: %.2f s" % (t_read - t_import))
    print("qelFascicleStreamlineRatio: %.2f s (%.2f x qelTractDensity)" % (t_ratio, t_ratio / t_density))
    print("qelTractKnife:              %.2f s (%.2f x qelTractDensity)" % (t_knife, t_knife / t_density))
    return 0


if __name__ == "__main__":
    sys.exit(main())
