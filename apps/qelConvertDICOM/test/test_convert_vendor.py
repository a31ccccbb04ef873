"""qelConvertDICOM on diffusion series of the vendor whose files carry private
diffusion tags (one series holding every volume), one case per run:

  test_convert_vendor.py <case>

The reference for the volumes' voxels, places and b-values is dcm2niix's
conversion of the same files; the gradients are those the fixture wrote (the
header keeps them as the tags hold them)."""

import glob
import os
import re
import sys

import numpy as np

import dicom_fixture as fx
import qeltest
from dicomtest import check_on_grid, dcm2niix, nifti_volumes, read_header

GRADIENTS = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 0.6, 0.8), (0.48, -0.6, 0.64), (0.0, 1.0, 0.0)]
BVALUES = [0, 1000, 1000, 500, 700]


def vendor_volumes(count, shape=(6, 5, 4), dtype=np.uint16):
    return np.stack([fx.ramp_volume(shape, dtype, 1000 * v + 1) for v in range(count)], axis=-1)


def convert(directory, status=0, prefix="out/"):
    os.makedirs(prefix, exist_ok=True)
    return qeltest.run(["qelConvertDICOM", "-d", directory, "-p", prefix], expect_status=status)


def realistic():
    """Five volumes of four tilted sagittal slices: volume numbers out of
    order, file names shuffled, instance numbers against the slice position,
    the last volume without diffusion tags (left out with a warning)."""
    volumes = vendor_volumes(5)
    row, col = fx.tilted("sagittal", 7.0)
    geometry = fx.Geometry(row, col, (1.5, 2.0, 2.5), (12.0, -30.0, 20.0))
    series = fx.new_series(SeriesDescription="DWI vendor", SeriesNumber=401, SequenceName="DwiSE",
                           manufacturer=fx.VENDOR)
    fx.write_vendor_series("dicom", volumes, geometry, series, BVALUES, GRADIENTS, volume_numbers=[3, 1, 2, 5, 4],
                           reversed_instances=True, omit_diffusion=(4,))
    p = convert("dicom")
    assert p.stdout.count("!! WARNING: no b-value for this volume; it is left out of the diffusion header.") == 1
    names = re.findall(r"^   (out/.*)$", p.stdout, re.MULTILINE)
    assert [n[n.rindex("_"):] for n in names] == ["_1.nrrd", "_2.nrrd", "_3.nrrd", "_4.nrrd", "_5.nrrd"], names

    headers = glob.glob("out/diffusion*.nhdr")
    assert len(headers) == 1, headers
    ours, directions, origin, bvalues, gradients, header = read_header(headers[0])
    assert header["sizes"] == "6 5 4 4", header["sizes"]
    references = nifti_volumes(dcm2niix("dicom", "ref"))
    matches = check_on_grid(ours, directions, origin, references, "vendor series", all_references=False)
    ref_bvals = np.loadtxt(glob.glob("ref/*.bval")[0])
    # Six significant digits of the scaled gradients.
    qeltest.assert_close(bvalues, ref_bvals[matches], atol=0.01, what="b-values")
    # The volumes in the order of their numbers 1, 2, 3, 5 (fixture volumes
    # 1, 2, 0, 3; number 4 has no tags), gradients as written, scaled to
    # b / max b.
    for v, k in enumerate([1, 2, 0, 3]):
        assert np.array_equal(ours[..., v], volumes[..., k]), v
        expected = np.array(GRADIENTS[k]) * np.sqrt(BVALUES[k] / 1000.0)
        qeltest.assert_close(gradients[v], expected, atol=1e-6, what="gradient %d" % v)
    assert len(glob.glob("out/*_4.nrrd")) == 1, "the volume without tags is still written"


def rescaled():
    """A vendor series with a rescale slope: floating-point volumes, declared
    in the header as they are written."""
    volumes = vendor_volumes(2)
    series = fx.new_series(SeriesDescription="DWI scaled", SeriesNumber=402, SequenceName="DwiSE",
                           manufacturer=fx.VENDOR, RescaleSlope="0.5", RescaleIntercept="-3")
    fx.write_vendor_series("dicom", volumes, fx.Geometry(), series, BVALUES, GRADIENTS)
    convert("dicom")
    ours, directions, origin, _, _, header = read_header(glob.glob("out/diffusion*.nhdr")[0])
    assert header["type"] in ("float", "double"), header["type"]
    check_on_grid(ours, directions, origin, nifti_volumes(dcm2niix("dicom", "ref")), "rescaled vendor series")
    assert np.array_equal(ours, volumes * 0.5 - 3)


def without_volume_numbers():
    """A vendor series whose files lack (2005,1413) is one volume, numbered
    0."""
    volumes = vendor_volumes(1, shape=(4, 3, 5))
    series = fx.new_series(SeriesNumber=403, SequenceName="DwiSE", manufacturer=fx.VENDOR)
    fx.write_vendor_series("dicom", volumes, fx.Geometry(), series, [1000], [(0, 0, 1)], omit_volume_number=True)
    p = convert("dicom")
    written = glob.glob("out/*.nrrd")
    assert len(written) == 1 and written[0].endswith("_0.nrrd"), written
    assert re.search(r"^Not writing a diffusion header for series .*: it holds one volume only \(%s, written as it "
                     r"is\)\.$" % re.escape(os.path.basename(written[0])), p.stdout, re.MULTILINE), p.stdout


def missing_gradients():
    """Without gradient tags a b = 0 volume gets "0 0 0"; a weighted one is
    left out with a warning (its file still written). (The series' first
    file carries the tags: they tell the series' kind.)"""
    volumes = vendor_volumes(3)
    series = fx.new_series(SeriesNumber=404, SequenceName="DwiSE", manufacturer=fx.VENDOR)
    fx.write_vendor_series("dicom", volumes, fx.Geometry(), series, [1000, 0, 800], [(1, 0, 0)] * 3,
                           omit_gradient=(1, 2))
    p = convert("dicom")
    assert ("!! WARNING: no gradient direction for this volume; it is left out of the diffusion header."
            in p.stdout), p.stdout
    ours, _, _, bvalues, gradients, _ = read_header(glob.glob("out/diffusion*.nhdr")[0])
    assert np.array_equal(ours, volumes[..., :2])
    assert np.array_equal(gradients, [[1, 0, 0], [0, 0, 0]]), gradients
    assert len(glob.glob("out/*.nrrd")) == 3 + 1, "every volume written (and unu's joined copy)"


def mixed_kinds(order):
    """A mosaic series, a vendor series and another mosaic series: each is
    converted by its own kind whatever the order of the series (the order of
    their identifiers, set here by their series UIDs)."""
    uids = dict(zip(order, ["1.2.826.0.1.3680043.9.7133.1.%d" % i for i in range(1, 4)]))
    fx.write_series("dicom", bvals=[0, 1000], series_uid=uids["M"], series_number=11, file_prefix="m")
    volumes = vendor_volumes(2)
    series = fx.new_series(SeriesNumber=12, SequenceName="DwiSE", manufacturer=fx.VENDOR, series_uid=uids["V"])
    fx.write_vendor_series("dicom", volumes, fx.Geometry(), series, BVALUES, GRADIENTS)
    fx.write_series("dicom", bvals=[0, 700], series_uid=uids["N"], series_number=13, file_prefix="n",
                    shape=(3, 4, 2))
    p = convert("dicom")
    assert p.stdout.count("We are converting a MOSAIC image.") == 2, p.stdout
    headers = sorted(glob.glob("out/diffusion*.nhdr"))
    assert len(headers) == 3, headers
    sizes = sorted(read_header(h)[5]["sizes"] for h in headers)
    # Mosaics untiled (4x3x5 and 3x4x2), the vendor volumes as read.
    assert sizes == ["3 4 2 2", "4 3 5 2", "6 5 4 2"], sizes


CASES = {
    "realistic": realistic,
    "rescaled": rescaled,
    "without_volume_numbers": without_volume_numbers,
    "missing_gradients": missing_gradients,
    "mixed_mosaic_first": lambda: mixed_kinds("MVN"),
    "mixed_vendor_first": lambda: mixed_kinds("VMN"),
    "mixed_vendor_last": lambda: mixed_kinds("MNV"),
}


def main():
    qeltest.workdir()
    CASES[sys.argv[1]]()
    return 0


if __name__ == "__main__":
    sys.exit(main())
