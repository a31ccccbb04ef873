"""qelModifySegmentationUsingNonDiffeomorphicMatching on templates of a real
brain at 2 mm (testing/tissue_templates.py): accuracy against the template's
own labels, an atlas shifted within the search window, numpy's reading of the
rule (testing/block_matching.py) and thread counts.

  test_block_matching.py <case> [fixture directory]

Cases: accuracy, shifted, oracle, threads, empty_result_name; and
serach_long_name, on random images of its own."""

import os
import sys

import numpy as np

import block_matching
import qeltest

PROGRAM = "qelModifySegmentationUsingNonDiffeomorphicMatching"
AFFINE = np.diag([2.0, 2.0, 2.0, 1.0])


def load(path):
    import nibabel as nib

    return np.asarray(nib.load(path).dataobj)


def save(path, data):
    import nibabel as nib

    nib.save(nib.Nifti1Image(np.ascontiguousarray(data), AFFINE), path)
    return path


def run(target, segmentation, atlas, *options):
    """(result, label map) of the program."""
    qeltest.run([PROGRAM, "-T", target, "-L", segmentation, "-A", atlas, "-o", "result.nii.gz",
                 "-O", "labels.nii.gz"] + list(options))
    return load("result.nii.gz"), load("labels.nii.gz")


def accuracy(data):
    truth = load(os.path.join(data, "truth.nii.gz"))
    brain = truth > 0
    result, labels = run(os.path.join(data, "target.nii.gz"), os.path.join(data, "seg0.nii.gz"),
                         os.path.join(data, "image0.nii.gz"), "-p", "4")
    own = load(os.path.join(data, "seg0.nii.gz"))
    ours, template = np.mean(labels[brain] == truth[brain]), np.mean(own[brain] == truth[brain])
    print("accuracy in the brain: block matching %.4f, the template's own labels %.4f" % (ours, template))
    assert ours > template + 0.05, (ours, template)
    assert labels.dtype == np.float64 and result.dtype == np.float64
    assert result.min() >= -1.0 and result.max() <= 1.0, (result.min(), result.max())


def shifted(data):
    """The target is the atlas moved by d, within the search window: away from
    the border the label map is the segmentation moved by d, exactly."""
    atlas = load(os.path.join(data, "brain.nii.gz"))
    truth = load(os.path.join(data, "truth.nii.gz"))
    d = np.array([1, -2, 1])
    moved = tuple(np.meshgrid(*[np.clip(np.arange(n) + k, 0, n - 1) for n, k in zip(atlas.shape, d)],
                              indexing="ij"))
    save("shifted.nii.gz", atlas[moved])
    result, labels = run("shifted.nii.gz", os.path.join(data, "truth.nii.gz"), os.path.join(data, "brain.nii.gz"))
    # Blocks of half size 2 around v and v + d inside the grid.
    margin = 2 + np.abs(d)
    inner = tuple(slice(m, n - m) for m, n in zip(margin, atlas.shape))
    expected = truth[moved]
    wrong = np.count_nonzero(labels[inner] != expected[inner])
    assert wrong == 0, "%d labels differ from the moved segmentation" % wrong
    assert np.count_nonzero(expected[inner]) > 100000
    # Where the target block is not flat, the correlation is 1 within the
    # rounding of sums of 125 products.
    computed = result[inner] != 1.0
    assert np.all(result[inner] > 1.0 - 1e-12), result[inner].min()
    assert computed.any()


def oracle(data):
    target, seg, image = (os.path.join(data, n) for n in ("target.nii.gz", "seg1.nii.gz", "image1.nii.gz"))
    truth = load(os.path.join(data, "truth.nii.gz"))
    # A mask: the brain in the slices z 30 .. 49, so that its box leaves voxels outside.
    mask = np.zeros(truth.shape, np.uint8)
    mask[:, :, 30:50] = truth[:, :, 30:50] > 0
    save("mask.nii.gz", mask)
    result, labels = run(target, seg, image, "-m", "mask.nii.gz", "-x", "2", "-y", "1", "-z", "2", "-X", "1",
                         "-Y", "2", "-Z", "1", "-p", "3")
    expected_result, expected_labels, gap = block_matching.match(load(target), load(seg), load(image), block=(2, 1, 2),
                                                                 search=(1, 2, 1), mask=mask)
    # numpy's correlations come from box sums of products over the grid: their
    # rounding reaches about 1e-10 where a block's variance is small against
    # its mean; 1e-8 leaves room and still catches any change of the rule.
    qeltest.assert_close(result, expected_result, atol=1e-8, what="result image")
    decided = gap > 1e-8
    assert decided.mean() > 0.999, decided.mean()
    wrong = np.count_nonzero(labels[decided] != expected_labels[decided])
    assert wrong == 0, "%d labels differ from numpy's" % wrong
    # Outside the mask the segmentation's labels, inside the box and beyond it.
    outside = mask == 0
    assert np.array_equal(labels[outside], load(seg)[outside])


def empty_result_name(data):
    """An empty -o: the label map alone is written."""
    names = [os.path.join(data, n) for n in ("target.nii.gz", "seg0.nii.gz", "image0.nii.gz")]
    qeltest.run([PROGRAM, "-T", names[0], "-L", names[1], "-A", names[2], "-o", "", "-O", "labels.nii.gz",
                 "-x", "1", "-y", "1", "-z", "1", "-X", "0", "-Y", "0", "-Z", "0"])
    assert sorted(os.listdir(".")) == ["labels.nii.gz"], os.listdir(".")
    # Search half sizes 0 keep every label.
    assert np.array_equal(load("labels.nii.gz"), load(names[1]))


def serach_long_name():
    """--serachhalfsizez (spelled so) sets the search half size along z: with
    1 on random images the program gives numpy's result of the search (2, 2,
    1), whose labels differ from those of the default search (2, 2, 2)."""
    rng = np.random.RandomState(23)
    shape = (12, 10, 9)
    target, atlas = rng.uniform(0, 100, shape), rng.uniform(0, 100, shape)
    segmentation = rng.randint(0, 50, shape).astype(np.float64)
    names = [save(n, a) for n, a in (("target.nii.gz", target), ("seg.nii.gz", segmentation),
                                      ("atlas.nii.gz", atlas))]
    result, labels = run(*names, "--serachhalfsizez", "1")
    expected_result, expected_labels, gap = block_matching.match(target, segmentation, atlas, search=(2, 2, 1))
    # Sums of 125 products of values below 100, rounded apart.
    qeltest.assert_close(result, expected_result, atol=1e-10, what="result image")
    decided = gap > 1e-10
    assert decided.all(), np.count_nonzero(~decided)
    assert np.array_equal(labels, expected_labels), np.count_nonzero(labels != expected_labels)
    default_labels = block_matching.match(target, segmentation, atlas)[1]
    assert np.count_nonzero(default_labels != labels) > 100, np.count_nonzero(default_labels != labels)


def threads(data):
    names = [os.path.join(data, n) for n in ("target.nii.gz", "seg2.nii.gz", "image2.nii.gz")]
    one = run(*names, "-p", "1", "-X", "1", "-Y", "1", "-Z", "1")
    for p in ("3", "8"):
        many = run(*names, "-p", p, "-X", "1", "-Y", "1", "-Z", "1")
        for a, b, what in zip(one, many, ("results", "labels")):
            differing = int(np.count_nonzero(a != b))
            assert differing == 0, "%d %s differ between 1 and %s threads" % (differing, what, p)


def main():
    case = sys.argv[1]
    qeltest.workdir()
    if case == "serach_long_name":
        serach_long_name()
        return 0
    data = os.path.abspath(sys.argv[2])
    {"accuracy": accuracy, "shifted": shifted, "oracle": oracle, "threads": threads,
     "empty_result_name": empty_result_name}[case](data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
