"""qelTruthEditMapFile against a truth image whose probabilities are 1, 0
and 0.5 by label: samples of probability 1 stay, of probability 0 go, and of
10 000 samples at 0.5 the kept share lies within 0.5 +- 0.02 (four standard
deviations of a binomial share: 4 * sqrt(0.25 / 10000)). Samples outside the
truth stay with a warning; the header lines come back; every report names
the sample's position in the list as it stands."""

import re
import sys

import nibabel as nib
import numpy as np

import mapfiles
import qeltest


def main():
    qeltest.workdir()
    rng = np.random.default_rng(12)
    shape = (20, 25, 30)
    truth = np.zeros(shape + (3,))
    truth[..., 0] = 1.0
    truth[..., 1] = 0.0
    truth[..., 2] = 0.5
    nib.save(nib.Nifti1Image(truth, np.eye(4)), "truth.nii.gz")

    n = 10000
    labels = np.concatenate([np.full(n, 2), np.full(300, 0), np.full(300, 1)])
    index = np.stack([rng.integers(0, s, size=len(labels)) for s in shape], axis=1)
    # Outside the truth: label 3 (one past the last), a negative label and a
    # coordinate equal to the size along y.
    labels = np.concatenate([labels, [3, -1, 1]])
    index = np.concatenate([index, [[0, 0, 0], [1, 1, 1], [2, 25, 3]]])
    order = rng.permutation(len(labels))
    labels, index = labels[order], index[order]
    values = rng.normal(size=(len(labels), 2))
    header = ["# truth edit", "", "#"]
    mapfiles.write_map("in.map", labels, values, index, header=header)

    p = qeltest.run(["qelTruthEditMapFile", "in.map", "truth.nii.gz", "out.map"])
    assert p.stdout == ("input map file is in.map\ninput STAPLE truth file is truth.nii.gz\n"
                        "output map file is out.map\n"), p.stdout

    got_header, got_labels, got_values, got_index = mapfiles.read_map("out.map")
    assert got_header == header, got_header

    # Reports in sample order; each tested sample's position counts the
    # samples kept before it.
    lines = p.stderr.splitlines()
    assert len(lines) == len(labels), len(lines)
    kept = []
    for i, line in enumerate(lines):
        x, y, z = index[i]
        if labels[i] in (3, -1):
            assert line == "WARNING: label %d not in truth file truth.nii.gz" % labels[i], line
            kept.append(i)
            continue
        if y == 25:
            assert line == "WARNING: bad coordinate index (not in truth file) (%d,%d,%d)" % (x, y, z), line
            kept.append(i)
            continue
        m = re.fullmatch(r"(keep  |DROP! )(\d+) \((-?\d+),(-?\d+),(-?\d+)\) label=(-?\d+) prob=(\S+)  cointoss=(\S+)",
                         line)
        assert m, line
        assert int(m.group(2)) == len(kept), line
        assert (int(m.group(3)), int(m.group(4)), int(m.group(5)), int(m.group(6))) == (x, y, z, labels[i]), line
        prob, toss = float(m.group(7)), float(m.group(8))
        assert prob == truth[x, y, z, labels[i]], line
        assert 0.0 <= toss <= 1.0
        # The toss is printed with six digits: only clear cases are checked.
        if abs(toss - prob) > 1e-5:
            assert (m.group(1) == "keep  ") == (toss < prob), line
        if m.group(1) == "keep  ":
            kept.append(i)

    assert np.array_equal(got_labels, labels[kept])
    assert np.array_equal(got_index, index[kept])
    qeltest.assert_close(np.array(got_values), values[kept], rtol=5e-6, what="values (six digits)")

    kept = np.array(kept)
    assert (labels[kept] == 0).sum() == 300, "probability 1 must keep"
    assert (labels[kept] == 1).sum() == 1, "probability 0 must drop (the outside sample of label 1 stays)"
    share = (labels[kept] == 2).sum() / n
    assert abs(share - 0.5) <= 0.02, share
    return 0


if __name__ == "__main__":
    sys.exit(main())
