"""qelTractKnife on 750 real streamlines (dipy's bundles resampled every
1 mm) over a real label atlas (2 mm), against a numpy oracle of the cut rule:
the same pieces (point ids, order, the cut point in both pieces) over the
input's points, all kept with their ids."""

import re
import sys

import numpy as np

import qeltest
import qeltracts

CASES = [
    ("every label", [], None),
    ("labels 5 and 26", ["-l", "5", "-l", "26"], {5, 26}),
    ("a label beyond 16 bits", ["-l", str(65536 + 5)], set()),
]


def main():
    qeltest.workdir()
    labels, affine, streamlines = qeltracts.real_data()
    first_ids = np.concatenate([[0], np.cumsum([len(s) for s in streamlines])])

    for name, args, selected in CASES:
        p = qeltest.run(["qelTractKnife", "-i", "bundles.vtb", "-r", "roi.nii", "-o", "pieces.vtb"] + args)
        expected = []
        for k, s in enumerate(streamlines):
            under = [int(v) if v is not None else 0 for v in qeltracts.labels_under(s, labels, affine)]
            if selected is not None:
                under = [v if v in selected else 0 for v in under]
            expected += [list(first_ids[k] + np.array(piece)) for piece in qeltracts.cut(under)]
        printed = int(re.search(r"  > Number of output tracts: (\d+)$", p.stdout, re.M).group(1))
        assert printed == len(expected), (name, printed, len(expected))

        points, lines, vertices = qeltracts.read_tracts("pieces.vtb")
        assert np.array_equal(points, np.concatenate(streamlines)), name
        assert not vertices, name
        if [list(c) for c in lines] != expected:
            raise AssertionError("%s: pieces differ" % name)
        print("%-24s %4d pieces" % (name, len(expected)))
    assert len(expected) == len(streamlines)
    return 0


if __name__ == "__main__":
    sys.exit(main())
