"""qelOrderKVoronoiDiagram on samples of a real brain (mricron-data's ch2bet
on a 2 mm grid: intensity, smoothed intensity, gradient magnitude at 2000
brain voxels; labels 1, 2 and 4 by intensity class, label 3 left unused).
Each table is checked against the exact k nearest samples of every cell
centre found by brute force with numpy, the centres taken from the table's
own keys: at least 98 % of the cells must hold the same class fractions (the
sweeps approximate the k nearest; 97 % for the constant feature, whose
samples spread along one axis of a two-axis grid), every cell's fractions must sum to 1 and the unused label's component
must be 0. The keys of the automatic grid must be 2^(10-n) / (max - min) and
-min * scale, with 1 and 0 for the axes the grid lacks (scale 1 on a feature
of one value)."""

import sys

import numpy as np

import mapfiles
import qeltest

LABELS = (1, 2, 4)


def run_table(values, labels, maxima, k):
    mapfiles.write_map("in.map", labels, values, np.zeros((len(labels), 3), int))
    qeltest.run(["qelOrderKVoronoiDiagram", "in.map"] + [str(m) for m in maxima] + [str(k), "table.nrrd"])
    table, header = qeltest.read_nrrd("table.nrrd")
    scale = np.array(header["keys"]["OKVDTABLESCALE"].split(), np.float32)
    shift = np.array(header["keys"]["OKVDTABLESHIFT"].split(), np.float32)
    return table, scale, shift


def brute_force(values, labels, centres, k):
    """Class fractions (labels 1 .. 4) of the k nearest samples of each centre."""
    fractions = np.zeros((len(centres), 4))
    for start in range(0, len(centres), 2048):
        c = centres[start:start + 2048]
        d = np.sqrt(((c[:, None, :].astype(np.float64) - values[None, :, :]) ** 2).sum(axis=2))
        nearest = np.argpartition(d, k - 1, axis=1)[:, :k]
        for j in range(k):
            fractions[start + np.arange(len(c)), labels[nearest[:, j]] - 1] += 1.0 / k
    return fractions


def check(name, values, labels, maxima, k, compared=None, least=0.98):
    values = np.asarray(values, np.float32)
    table, scale, shift = run_table(values, labels, maxima, k)
    n = values.shape[1]
    assert table.shape[3] == 4, table.shape
    cells = np.indices(table.shape[:3]).reshape(3, -1).T[:, :n].astype(np.float32)
    centres = (cells - shift[:n]) / scale[:n]
    got = table.reshape(-1, 4)  # the cell order of `cells`: x, then y, then z
    expected = brute_force(values, labels, centres, k)

    # Fractions are multiples of 1/k in single precision.
    qeltest.assert_close(got.sum(axis=1), np.ones(len(got)), atol=1e-5, what=name + ": component sums")
    assert not got[:, 2].any(), name + ": the unused label has fractions"
    equal = np.all(np.abs(got - expected) < 1e-5, axis=1)
    equal = (equal if compared is None else equal[compared(cells)]).mean()
    print("%s: %d cells, %.2f %% equal to the exact %d nearest" % (name, len(got), 100 * equal, k))
    assert equal >= least, "%s: only %.2f %% of the cells equal" % (name, 100 * equal)
    return table, scale, shift


def expected_keys(values):
    """Scale and shift of the automatic grid, in single precision as built."""
    n = values.shape[1]
    cells = np.float32(2.0 ** (10 - n))
    scale, shift = [], []
    for j in range(n):
        low, high = values[:, j].min(), values[:, j].max()
        s = cells / (high - low) if high > low else np.float32(1.0)
        scale.append(s)
        shift.append(np.float32(-(np.float64(low) * np.float64(s))))
    return (np.array(scale + [1.0] * (3 - n), np.float32), np.array(shift + [0.0] * (3 - n), np.float32))


def check_keys(name, values, scale, shift):
    values = np.asarray(values, np.float32)
    want_scale, want_shift = expected_keys(values)
    # The keys are written with six significant digits.
    qeltest.assert_close(scale, want_scale, rtol=5e-6, what=name + ": OKVDTABLESCALE")
    qeltest.assert_close(shift, want_shift, rtol=5e-6, atol=1e-30, what=name + ": OKVDTABLESHIFT")


def main():
    qeltest.workdir()
    rng = np.random.default_rng(103)
    features, mask = mapfiles.ch2bet_features(step=2)
    index, labels = mapfiles.brain_samples(mask, features[0], 2000, rng, labels=LABELS)
    f = np.stack([x[tuple(index.T)] for x in features], axis=1).astype(np.float32)

    # An explicit 32^3 grid: each feature scaled onto 0 .. 31, maxima 31.
    explicit = (f / f.max(axis=0) * 31).astype(np.float32)
    table, scale, shift = check("explicit 32^3", explicit, labels, [31, 31, 31], 5)
    assert table.shape[:3] == (32, 32, 32), table.shape
    assert np.array_equal(scale, [1, 1, 1]) and np.array_equal(shift, [0, 0, 0]), (scale, shift)

    two = f[:, 1:]
    table, scale, shift = check("automatic, two features", two, labels, ["auto", 0, 0], 7)
    assert table.shape[:3] == (256, 256, 1), table.shape
    check_keys("automatic, two features", two, scale, shift)

    # A single axis is swept forth and back only, so its cells are the least
    # exact: on such samples 95 to 99.5 % agree with the exact k nearest,
    # and a direct simulation of the two sweeps in Python gives the same
    # figures (these samples: 8 of the 512 cells differ).
    one = f[:, 2:3]
    table, scale, shift = check("automatic, one feature", one, labels, ["automatic", 5, 5], 5)
    assert table.shape[:3] == (512, 1, 1), table.shape
    check_keys("automatic, one feature", one, scale, shift)

    # A feature of one value everywhere: scale 1 and shift -value on its axis
    # (the samples then spread along the other axis alone, as above),
    # whose cells then lie 0, 1, 2, ... from every sample. Cells far along it
    # are not compared: there the offset swamps the single-precision distance,
    # samples tie, and the tie rule keeps more than k. Along the varying axis
    # the grid has 256 cells, and the same 6 of them differ in every compared
    # row (97.7 %): the one-axis sweep's approximation again, so 97 % is asked.
    constant = np.stack([f[:, 2], np.full(len(f), 42.0, np.float32)], axis=1)
    table, scale, shift = check("automatic, constant feature (cells within 32 of the samples)", constant, labels,
                                ["auto", "auto", "auto"], 5, compared=lambda cells: cells[:, 1] < 32, least=0.97)
    check_keys("automatic, constant feature", constant, scale, shift)
    assert scale[1] == 1 and shift[1] == -42, (scale, shift)
    return 0


if __name__ == "__main__":
    sys.exit(main())
