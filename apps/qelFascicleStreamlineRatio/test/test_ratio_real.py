"""qelFascicleStreamlineRatio on 750 real streamlines (dipy's bundles
resampled every 1 mm) over a real label atlas (2 mm), against a numpy oracle
of its rules: the selection (with the end windows of D points), the entry
densities of all and of the selected streamlines per input streamline, their
ratio and the printed tract volume."""

import re
import sys

import numpy as np

import qeltest
import qeltracts

# Options and the oracle's arguments; every case selects some streamlines,
# not all, but the first.
CASES = [
    ("no option", [], {}),
    ("endpoints, D = 0", ["-e", "0 5"], dict(endpoint=[0, 5])),
    ("endpoints, D = 5", ["-e", "0 28", "-u", "5"], dict(endpoint=[0, 28], distance=5)),
    ("startpoints, D = 5", ["-s", "5 28", "-u", "5"], dict(startpoint=[5, 28], distance=5)),
    ("every point in both windows", ["-e", "5", "-u", "300"], dict(endpoint=[5], distance=300)),
    ("touch, donttouch, length, endpoint", ["-t", "24", "-d", "3", "-l", "120", "-e", "0", "-u", "5"],
     dict(touch=[24], donttouch=[3], minimum=120, endpoint=[0], distance=5)),
    ("repeated endpoint", ["-e", "0 5 0 5"], dict(endpoint=[0, 5])),
]


def main():
    qeltest.workdir()
    labels, affine, streamlines = qeltracts.real_data()
    n = len(streamlines)
    all_entries, _ = qeltracts.entry_counts(streamlines, labels.shape, affine)
    voxel_volume = abs(np.linalg.det(affine[:3, :3]))

    for name, args, rules in CASES:
        p = qeltest.run(["qelFascicleStreamlineRatio", "--input", "bundles.vtb", "--roiFileName", "roi.nii",
                         "--fascicleStreamlineRatioOutputFileName", "ratio.nrrd",
                         "--initialTractDensityOutputFileName", "initial.nrrd",
                         "--selectedTractDensityOutputFileName", "selected.nrrd",
                         "--selectedTracts", "selected.vtb"] + args)
        chosen = qeltracts.select(streamlines, labels, affine, **rules)
        assert 0 < len(chosen) and (len(chosen) < n or not args), (name, len(chosen))
        printed = int(re.search(r"^Total Selected Output Tracts: (\d+)$", p.stdout, re.M).group(1))
        assert printed == len(chosen), (name, printed, len(chosen))

        selected_entries, _ = qeltracts.entry_counts([streamlines[k] for k in chosen], labels.shape, affine)
        ratio = np.zeros(labels.shape, np.float32)
        entered = all_entries > 0
        ratio[entered] = (selected_entries[entered].astype(np.float32) / all_entries[entered].astype(np.float32))
        volume = ratio.astype(float).sum() * voxel_volume

        # Quotients of counts stored as float: one float rounding of values
        # up to 1.
        qeltest.assert_close(qeltest.read_nrrd("ratio.nrrd")[0], ratio, atol=1e-6, what=name + ": ratio")
        qeltest.assert_close(qeltest.read_nrrd("initial.nrrd")[0], all_entries / n, atol=1e-6,
                             what=name + ": initial density")
        qeltest.assert_close(qeltest.read_nrrd("selected.nrrd")[0], selected_entries / n, atol=1e-6,
                             what=name + ": selected density")
        printed_volume = float(re.search(r"^Tract volume is : (\S+) cubic mm$", p.stdout, re.M).group(1))
        # Printed with six significant digits.
        qeltest.assert_close(printed_volume, volume, rtol=5e-6, what=name + ": tract volume")
        print("%-36s %3d streamlines, volume %g mm3" % (name, len(chosen), printed_volume))
    return 0


if __name__ == "__main__":
    sys.exit(main())
