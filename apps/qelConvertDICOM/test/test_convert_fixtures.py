"""qelConvertDICOM on small fixture series, one case per run:

  test_convert_fixtures.py <case>

Each case writes its DICOM files with dicom_fixture, converts them and checks
the diffusion header (read back by teem's unu), the volume files and the
console. Where a volume is checked for its place in the world the reference
is dcm2niix's conversion of the same files."""

import glob
import os
import re
import shutil
import sys

import numpy as np
import pydicom

import dicom_fixture as fx
import qeltest
from dicomtest import check_on_grid, dcm2niix, nifti_volumes, read_header


def convert(directory, *args, status=0, prefix="out/"):
    os.makedirs(prefix, exist_ok=True)
    return qeltest.run(["qelConvertDICOM", "-d", directory, "-p", prefix] + list(args), expect_status=status)


def only_header():
    headers = glob.glob("out/*.nhdr")
    assert len(headers) == 1, headers
    return read_header(headers[0])


def written_volumes():
    return [f for f in glob.glob("out/*.nrrd") if not f.endswith(".joined.nrrd")]


def acquisitions(ours, volumes):
    """The fixture volume (last index) held by each of our volumes; the
    header lists the series in the order they were found."""
    found = []
    for v in range(ours.shape[-1]):
        k = [a for a in range(volumes.shape[-1]) if np.array_equal(ours[..., v], volumes[..., a])]
        assert len(k) == 1, "volume %d holds fixture volumes %s" % (v, k)
        found.append(k[0])
    return found


def check_gradients(ours, bvalues, gradients, volumes, expected_bvalues, expected_gradients, what):
    """Our b-values and gradients against those written for the fixture
    volume each of our volumes holds."""
    order = acquisitions(ours, volumes)
    expected_bvalues = np.asarray(expected_bvalues)[order]
    expected_gradients = [expected_gradients[k] for k in order]
    # Six significant digits in the header.
    qeltest.assert_close(bvalues, expected_bvalues, atol=0.01, what=what + " b-values")
    for g, b, e in zip(gradients, expected_bvalues, expected_gradients):
        if b == 0:
            assert not np.any(g), (what, g)
            continue
        unit = np.asarray(g) / np.linalg.norm(g)
        # B matrices with three decimals give eigenvectors within 1e-5; the
        # sign of an eigenvector is free.
        error = min(np.abs(unit - e).max(), np.abs(unit + e).max())
        assert error < 1e-4, (what, unit, e)


# ---------------------------------------------------------------------------
# Cases


def count_in_private_header():
    """Without (0019,100a) the count comes from the private header, and
    frames without B matrix take b-value and gradient from their own private
    header."""
    bvals = [0, 700, 1000]
    volumes, gradients, _ = fx.write_series("dicom", bvals=bvals, count_tag=False, bmatrix=False)
    p = convert("dicom")
    assert "   B value (from CSA): 700" in p.stdout, p.stdout
    ours, _, _, bvalues, header_gradients, _ = only_header()
    assert np.array_equal(ours, volumes)
    check_gradients(ours, bvalues, header_gradients, volumes, bvals, gradients, "private header")


def no_bmatrix_count_tag():
    """With the count tag (0019,100a), frames without B matrix take their own
    (0019,100c)/(0019,100e); b = 0 only for the frame whose b-value is 0. The
    b-values are those dcm2niix reads."""
    bvals = [0, 700, 1000]
    volumes, gradients, _ = fx.write_series("dicom", bvals=bvals, bmatrix=False)
    p = convert("dicom")
    assert p.stdout.count("No B matrix found, but the image is MOSAIC --> b = 0") == 1, p.stdout
    assert p.stdout.count("No B matrix found: the frame's own b-value and gradient direction are taken.") == 2
    ours, _, _, bvalues, header_gradients, _ = only_header()
    assert np.array_equal(ours, volumes)
    check_gradients(ours, bvalues, header_gradients, volumes, bvals, gradients, "no B matrix")
    dcm2niix("dicom", "ref")
    with open(glob.glob("ref/*.bval")[0]) as f:
        peer = sorted(float(b) for b in f.read().split())
    qeltest.assert_close(sorted(bvalues), peer, atol=0.01, what="b-values against dcm2niix")


def empty_bmatrix():
    """An empty B matrix: the frame's own (0019,100c)/(0019,100e); without
    them the frame is left out of the header (its volume still written)."""
    bvals = [0, 1000, 1000, 1000]
    volumes, gradients, _ = fx.write_series("dicom", bvals=bvals, empty_bmatrix=(1, 3), omit_diffusion=(3,))
    p = convert("dicom")
    assert p.stdout.count("B-Matrix found, but DICOM attribute format is unknown.") == 2, p.stdout
    assert "!! WARNING: no b-value for this frame; it is left out of the diffusion header." in p.stdout
    ours, _, _, bvalues, header_gradients, _ = only_header()
    assert np.array_equal(ours, volumes[..., :3])
    check_gradients(ours, bvalues, header_gradients, volumes, bvals, gradients, "empty B matrix")
    assert len(written_volumes()) == 4, "the left-out frame is still written"


def damaged_private_header():
    """A damaged private header is reported and ignored: with the count tag
    the series is still a mosaic, without it the series is plain."""
    csa = fx.csa_header([("NumberOfImagesInMosaic", "US", [5])])
    # The element's item count (after the 16 bytes of the header and the
    # name, vm, vr and type fields) far beyond the data.
    broken = csa[:92] + b"\xff\xff\xff\x7f" + csa[96:]
    volumes, _, _ = fx.write_series("with_count", csa=broken)
    p = convert("with_count")
    assert ("!! WARNING: the CSA header cannot be read (an item of element NumberOfImagesInMosaic runs past its "
            "end); it is ignored.") in p.stdout, p.stdout
    ours = only_header()[0]
    assert np.array_equal(ours, volumes)

    fx.write_series("without_count", csa=broken[:30], count_tag=False, file_prefix="x")
    p = convert("without_count", prefix="plain/")
    assert "It is not a MOSAIC image" in p.stdout, p.stdout


def mosaic_count_beyond_tiles():
    """A count whose tiles would be narrower than a pixel: the series is
    converted as it is, with a warning."""
    volumes, _, _ = fx.write_series("dicom", bvals=[0], shape=(4, 3, 5), count=1000)
    p = convert("dicom", "-o", "1")
    assert "!! WARNING: a mosaic of 1000 images does not fit in an image of 12 x 9 pixels" in p.stdout, p.stdout
    written = written_volumes()
    assert len(written) == 1, written
    image = qeltest.read_nrrd(written[0])[0]
    assert image.shape == (12, 9, 1), image.shape
    assert np.array_equal(image[..., 0], fx.tile(volumes[..., 0], 3).T)


def odd_tiles():
    """Tiles 9 pixels wide in a mosaic of 2 x 2 tiles: the first tile starts
    4.5 pixels from the mosaic's position, a half pixel the integer halving
    of the difference would lose. On dcm2niix's grid."""
    volumes, _, _ = fx.write_series("dicom", bvals=[0, 1000], shape=(9, 7, 4), orientation="coronal", tilt=6.0)
    convert("dicom")
    ours, directions, origin, _, _, _ = only_header()
    assert sorted(acquisitions(ours, volumes)) == [0, 1]
    check_on_grid(ours, directions, origin, nifti_volumes(dcm2niix("dicom", "ref")), "odd tiles")


def plain(orientation):
    """A plain series of two volumes (one series each, one key): the header
    lists both, sizes in axis order, origin at the first slice, on
    dcm2niix's grid."""
    bvals = [0, 1000]
    volumes, gradients, geometry = fx.write_series("dicom", kind="plain", bvals=bvals, shape=(5, 4, 6),
                                                   orientation=orientation, tilt=8.0, spacing=(1.5, 2.0, 2.5))
    p = convert("dicom")
    assert "Orientation is %s." % orientation.capitalize() in p.stdout, p.stdout
    ours, directions, origin, bvalues, header_gradients, header = only_header()
    assert header["sizes"] == "5 4 6 2", header["sizes"]
    # The first slice's position, written with six digits.
    qeltest.assert_close(origin, geometry.origin, atol=1e-4, what="origin")
    check_gradients(ours, bvalues, header_gradients, volumes, bvals, gradients, "plain")
    check_on_grid(ours, directions, origin, nifti_volumes(dcm2niix("dicom", "ref")), "plain " + orientation)


def fmri():
    """A functional mosaic series: one NIfTI file per frame in a directory
    named after the series, on dcm2niix's grid; no diffusion header."""
    volumes, _, _ = fx.write_series("dicom", bvals=[0, 0, 0], shape=(6, 5, 3), orientation="coronal", tilt=5.0,
                                    image_type=["ORIGINAL", "PRIMARY", "FMRI", "NONE", "ND", "MOSAIC"])
    p = convert("dicom")
    assert "4D fMRI volume detected" in p.stdout, p.stdout
    frames = sorted(glob.glob("out/*/fmri_*.nii"))
    assert [os.path.basename(f) for f in frames] == ["fmri_001.nii", "fmri_002.nii", "fmri_003.nii"], frames
    assert not glob.glob("out/*.nhdr")
    references = nifti_volumes(dcm2niix("dicom", "ref"))
    for f, reference in zip(frames, references):
        image = nifti_volumes([f])[0]
        # Our frame in LPS, from its NIfTI affine (RAS).
        affine = np.diag([-1.0, -1.0, 1.0, 1.0]) @ image[1]
        check_on_grid(image[0], affine[:3, :3].T, affine[:3, 3], [reference], f)


def float_series():
    """A rescaled series read as floating point: the header declares the
    volumes' own type."""
    volumes, _, _ = fx.write_series("dicom", kind="plain", bvals=[0, 1000], rescale_slope="0.5")
    convert("dicom")
    ours, directions, origin, _, _, header = only_header()
    types = {qeltest.read_nrrd(f)[1]["type"] for f in written_volumes()}
    assert types == {header["type"]} and header["type"] in ("float", "double"), (types, header["type"])
    acquisitions(ours, volumes * 0.5)


def mixed_types():
    """Two volumes of one key in different sample types get no header."""
    fx.write_series("dicom", kind="plain", bvals=[0], rescale_slope="0.5")
    fx.write_series("dicom", kind="plain", bvals=[1000], file_prefix="b")
    p = convert("dicom", status=1)
    assert re.search(r"Not writing a diffusion header for series .*: its volumes differ in sample type or size",
                     p.stdout), p.stdout
    assert not glob.glob("out/*.nhdr")


def suffix(name):
    """Volumes written as .nii can be listed; .nii.gz cannot (compressed):
    no header, a message, status 1."""
    volumes, _, _ = fx.write_series("dicom", kind="plain", bvals=[0, 1000])
    if name == ".nii":
        convert("dicom", "-s", ".nii")
        ours = only_header()[0]
        assert sorted(acquisitions(ours, volumes)) == [0, 1]
    else:
        p = convert("dicom", "-s", name, status=1)
        assert "does not end in its raw samples (only .nrrd and .nii volumes can be listed)." in p.stdout, p.stdout
        assert not glob.glob("out/*.nhdr")
        assert len(glob.glob("out/*" + name)) == 2


def damaged_direction():
    """A direction of the scanner's own tag whose length is not finite (a
    damaged file): that volume is left out of the diffusion header with a
    warning, the others stay."""
    volumes, _, _ = fx.write_series("dicom", kind="plain", bvals=[0, 1000, 1000], shape=(3, 2, 2))
    for path in glob.glob("dicom/vol02_*.dcm"):
        ds = pydicom.dcmread(path)
        ds[0x0019, 0x100E].value = [-5e303, 1.0, 0.0]
        ds.save_as(path)
    p = convert("dicom")
    assert ('!! WARNING: the gradient direction "-5e+303 1 0" is not three numbers of a finite length; this volume is '
            "left out of the diffusion header." in p.stdout), p.stdout
    ours, _, _, bvalues, gradients, _ = only_header()
    assert sorted(acquisitions(ours, volumes)) == [0, 1]
    assert np.all(np.isfinite(bvalues)) and np.all(np.isfinite(gradients)), (bvalues, gradients)


def colour():
    """-l converts through the colour worker: grey values in all three
    components; a colour volume has no place in a diffusion header."""
    volumes, _, _ = fx.write_series("dicom", kind="plain", bvals=[0, 1000], shape=(3, 2, 2))
    p = convert("dicom", "-l", "1", status=1)
    assert "its volumes hold no scalar samples." in p.stdout, p.stdout
    written = sorted(written_volumes())
    assert len(written) == 2, written
    image = qeltest.read_nrrd(written[0])[0]
    assert image.shape == (3, 2, 2, 3), image.shape
    for c in range(3):
        assert np.array_equal(image[..., c], volumes[..., 0]), c


def coinciding_names():
    """Two mosaic series whose frame names coincide: one series UID, mosaics
    of 12 x 12 and of 21 columns by 121 rows, so that the identifiers end in
    "1212" and "12121" and frame 10 of the first and frame 0 of the second get
    one name. The second write is refused."""
    uid = fx.new_uid()
    fx.write_series("dicom", bvals=[0] * 11, shape=(6, 6, 4), series_uid=uid)
    fx.write_series("dicom", bvals=[0, 0], shape=(21, 121, 1), series_uid=uid, file_prefix="b", first_instance=20)
    p = convert("dicom", status=1)
    assert re.search(r"Could not write out/.*121210.nrrd: this run has written a file of that name already",
                     p.stdout), p.stdout
    assert not glob.glob("out/*.nhdr")


def series_name():
    """-n converts exactly the series named (identifiers as the scan gives
    them), even when the directory holds more."""
    fx.write_series("dicom", bvals=[0, 1000])
    fx.write_series("dicom", kind="plain", bvals=[0], description="T1", file_prefix="t1")
    p = convert("dicom", prefix="all/")
    identifiers = re.findall(r"^Finding names for (.*)$", p.stdout, re.MULTILINE)
    assert len(identifiers) == 2, p.stdout
    plain = [i for i in identifiers if "epb" in i and len(glob.glob("all/T1*" + i + ".nrrd")) == 1]
    assert len(plain) == 1, (identifiers, glob.glob("all/*"))
    p = convert("dicom", "-n", plain[0], prefix="one/")
    assert p.stdout.count("Now reading series:") == 1, p.stdout
    assert sorted(os.listdir("one")) == ["T1ep_b" + plain[0] + ".nrrd"], os.listdir("one")


def boolean_values():
    """The boolean options take whole numbers, 0 for off; anything else is
    refused by the parser, nothing written."""
    fx.write_series("dicom", bvals=[0, 1000])
    cases = [("", False), ("1.5", False), ("abc", False), ("-1", False), ("99999999999", False), ("0x1", False),
             (" 2", True), ("0", True)]
    for option in ("-o", "-c", "-f", "-l"):
        for value, accepted in cases:
            shutil.rmtree("out", ignore_errors=True)
            p = convert("dicom", option, value, status=None if accepted else 1)
            assert ("PARSE ERROR" in p.stderr) != accepted, (option, value, p.stderr)
            if not accepted:
                assert "Couldn't read argument value from string '%s'" % value in p.stderr, (option, value, p.stderr)
                assert not os.listdir("out"), (option, value)


CASES = {
    "count_in_private_header": count_in_private_header,
    "no_bmatrix_count_tag": no_bmatrix_count_tag,
    "empty_bmatrix": empty_bmatrix,
    "damaged_private_header": damaged_private_header,
    "mosaic_count_beyond_tiles": mosaic_count_beyond_tiles,
    "odd_tiles": odd_tiles,
    "plain_axial": lambda: plain("axial"),
    "plain_coronal": lambda: plain("coronal"),
    "plain_sagittal": lambda: plain("sagittal"),
    "fmri": fmri,
    "float_series": float_series,
    "mixed_types": mixed_types,
    "suffix_nii": lambda: suffix(".nii"),
    "suffix_nii_gz": lambda: suffix(".nii.gz"),
    "colour": colour,
    "damaged_direction": damaged_direction,
    "coinciding_names": coinciding_names,
    "series_name": series_name,
    "boolean_values": boolean_values,
}


def main():
    qeltest.workdir()
    CASES[sys.argv[1]]()
    return 0


if __name__ == "__main__":
    sys.exit(main())
