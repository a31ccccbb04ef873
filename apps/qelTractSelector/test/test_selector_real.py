"""qelTractSelector on 750 real streamlines (dipy's bundles resampled every
1 mm) over a real label atlas, against a numpy oracle of the selection rules:
the same streamlines in input order with the same points, cleaned as the
tract file holds them (exact coordinates compared: binary output)."""

import re
import sys

import numpy as np

import qeltest
import qeltracts

# The most frequent labels under the bundles: 26 (179 streamlines), 24 (161),
# 5 (118), 3 (99); lengths run from 89 to 200 points.
# Each case but the first and the last selects some streamlines, not all; the
# last none (65541 is 5 in its low 16 bits).
CASES = [
    ("every streamline", []),
    ("touch one label", ["-t", "5"]),
    ("touch two labels", ["-t", "24 26"]),
    ("touch a repeated label", ["-t", "26 24 26"]),
    ("donttouch", ["-d", "26"]),
    ("touch and donttouch", ["-t", "24", "-d", "5 3"]),
    ("minimum length", ["-l", "140"]),
    ("maximum length", ["-m", "120"]),
    ("both bounds and a label", ["-l", "110", "-m", "150", "-t", "0 26"]),
    ("a label beyond 16 bits", ["-t", "5 65541"]),
]


def main():
    qeltest.workdir()
    labels, affine, streamlines = qeltracts.real_data()

    for name, args in CASES:
        p = qeltest.run(["qelTractSelector", "bundles.vtb", "roi.nii"] + args + ["selected.vtb"])
        chosen = qeltracts.select_as_options(streamlines, labels, affine, args)
        expected_count = {"every streamline": len(streamlines), "a label beyond 16 bits": 0}.get(name)
        if len(chosen) != expected_count and not (expected_count is None and 0 < len(chosen) < len(streamlines)):
            raise AssertionError("%s: the oracle selects %d streamlines" % (name, len(chosen)))
        printed = int(re.search(r"^Total Output Tracts: (\d+)$", p.stdout, re.M).group(1))
        assert re.search(r"^Total Input Tracts: 750$", p.stdout, re.M), p.stdout
        if printed != len(chosen):
            raise AssertionError("%s: %d streamlines selected, expected %d" % (name, printed, len(chosen)))

        points, lines, vertices = qeltracts.read_tracts("selected.vtb")
        expected_points, expected_lines, expected_vertices = qeltracts.clean([streamlines[k] for k in chosen])
        assert points.dtype == np.float32, points.dtype
        if not np.array_equal(points, expected_points):
            raise AssertionError("%s: points differ" % name)
        if [list(c) for c in lines] != expected_lines or [list(c) for c in vertices] != expected_vertices:
            raise AssertionError("%s: streamlines differ" % name)
        print("%-28s %3d streamlines, %6d points" % (name, len(chosen), len(points)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
