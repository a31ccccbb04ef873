"""qelConvertDICOM on realistic and real DICOM data, against dcm2niix.

1. A mosaic diffusion series written here from dipy's real small_64D volumes:
   one unweighted acquisition with its own sequence name, six weighted ones
   sharing another (one multi-file series, B matrices rounded to whole
   numbers as the scanner stores them), tilted coronal slices, tiles of
   10 x 8 pixels, 7 slices in a grid of 3 x 3 tiles, three different
   spacings. The header, read by teem's unu and placed in the world by its
   own geometry, must hold dcm2niix's voxels at the same places, dcm2niix's
   b-values and the gradients written (up to sign). The series then loads in
   qelDWIRobustB0.
2. nibabel's real diffusion pair (one mosaic each, b = 0 and 1000): one
   header, b-values 0 and 1000, the file's gradient, dcm2niix's grid.
3. nibabel's real rescaled image keeps its negative values as dcm2niix
   reads them."""

import glob
import gzip
import os
import shutil
import sys

import nibabel as nib
import numpy as np

import dicom_fixture as fx
import qeltest
from dicomtest import check_on_grid, check_volume_files, dcm2niix, nifti_volumes, read_header

NIBABEL_DICOM = "/usr/lib/python3/dist-packages/nibabel/nicom/tests/data"


def realistic_mosaic_series(directory):
    """Writes the series; returns the volumes [x, y, z, acquisition] with the
    b-value and unit gradient of each acquisition."""
    src = qeltest.DIPY_DATA
    data = np.asarray(nib.load(os.path.join(src, "small_64D.nii")).dataobj)
    bvals = np.loadtxt(os.path.join(src, "small_64D.bval"))
    bvecs = np.nan_to_num(np.loadtxt(os.path.join(src, "small_64D.bvec")).reshape(-1, 3))
    assert bvals[0] == 0 and (bvals[1:7] > 900).all()
    volumes = data[:10, 1:9, 2:9, :7]  # tiles of 10 x 8, 7 slices
    assert volumes.min() >= 0
    volumes = volumes.astype(np.uint16)

    row, col = fx.tilted("coronal", 12.0)
    geometry = fx.Geometry(row, col, spacing=(1.8, 2.2, 2.6), origin=(-9.3, 14.1, 22.7))
    series = fx.new_series(SeriesDescription="DTI 64D", SeriesNumber=7, SeriesTime="101500.250000",
                           SpacingBetweenSlices="2.6", SliceThickness="2.4")
    os.makedirs(directory)
    acquisitions = []
    for k in range(7):
        b = int(round(bvals[k]))
        g = bvecs[k] / np.linalg.norm(bvecs[k]) if b > 0 else np.zeros(3)
        # File names run against the acquisition order.
        fx.write_mosaic_frame(os.path.join(directory, "IM%04d.dcm" % (7 - k)), volumes[..., k], geometry, series,
                              instance=k + 1, bvalue=b, gradient=g if b > 0 else None,
                              bmatrix=fx.bmatrix_of(b, g, 0) if b > 0 else None,
                              sequence_name="ep_b0" if b == 0 else "ep_b1000t")
        acquisitions.append((b, g))
    return volumes, acquisitions


def check_realistic_mosaic():
    volumes, acquisitions = realistic_mosaic_series("mosaic")
    os.makedirs("out")
    p = qeltest.run(["qelConvertDICOM", "-d", "mosaic", "-p", "out/"])
    assert "Orientation is Coronal." in p.stdout, p.stdout
    headers = glob.glob("out/diffusion*.nhdr")
    assert len(headers) == 1, headers
    ours, directions, origin, bvalues, gradients, header = read_header(headers[0])
    assert header["type"] == "unsigned short", header["type"]
    assert ours.shape == (10, 8, 7, 7), ours.shape

    references = dcm2niix("mosaic", "ref")
    assert len(references) == 1, references
    matches = check_on_grid(ours, directions, origin, nifti_volumes(references), "realistic mosaic")
    check_volume_files(headers[0], directions, origin)
    ref_bvals = np.loadtxt(references[0][:-4] + ".bval")
    # Six significant digits of the scaled gradients.
    qeltest.assert_close(bvalues, ref_bvals[matches], atol=0.01, what="b-values")

    for v in range(ours.shape[-1]):
        k = [a for a in range(volumes.shape[-1]) if np.array_equal(ours[..., v], volumes[..., a])]
        assert len(k) == 1, "volume %d holds acquisitions %s" % (v, k)
        b, g = acquisitions[k[0]]
        if b == 0:
            assert not gradients[v].any(), gradients[v]
            continue
        unit = gradients[v] / np.linalg.norm(gradients[v])
        # Eigenvectors of B matrices rounded to whole numbers (b about 1000).
        error = min(np.abs(unit - g).max(), np.abs(unit + g).max())
        assert error < 0.01, (v, unit, g)

    qeltest.run(["qelDWIRobustB0", "-i", headers[0], "-o", "b0.nrrd"])
    b0 = qeltest.read_nrrd("b0.nrrd")[0]
    assert np.array_equal(b0, volumes[..., 0]), "the one b=0 volume is its own robust mean"


def check_real_pair():
    os.makedirs("pair")
    for name in ("siemens_dwi_0", "siemens_dwi_1000"):
        with gzip.open(os.path.join(NIBABEL_DICOM, name + ".dcm.gz")) as f, \
                open(os.path.join("pair", name + ".dcm"), "wb") as out:
            out.write(f.read())
    os.makedirs("pair_out")
    qeltest.run(["qelConvertDICOM", "-d", "pair", "-p", "pair_out/"])
    headers = glob.glob("pair_out/diffusion*.nhdr")
    assert len(headers) == 1, headers
    ours, directions, origin, bvalues, gradients, _ = read_header(headers[0])
    assert ours.shape == (128, 128, 48, 2), ours.shape
    # Whole numbers: the nominal b-value times the squared length of its own
    # gradient, written with six digits.
    qeltest.assert_close(bvalues, [0, 1000], atol=0.01, what="b-values")
    # (0019,100e) as the file holds it, printed with six digits.
    qeltest.assert_close(gradients[1], [0.99997449, 0.00505012, -0.00505012], atol=1e-5, what="gradient")
    assert not gradients[0].any()
    # The pixels are blank: only the grid is checked.
    check_on_grid(ours, directions, origin, nifti_volumes(dcm2niix("pair", "pair_ref")), "real pair",
                  match_data=False)


def check_rescaled():
    os.makedirs("rescaled")
    shutil.copy(os.path.join(NIBABEL_DICOM, "decimal_rescale.dcm"), "rescaled")
    os.makedirs("rescaled_out")
    qeltest.run(["qelConvertDICOM", "-d", "rescaled", "-p", "rescaled_out/"])
    written = glob.glob("rescaled_out/*.nrrd")
    assert len(written) == 1, written
    ours, h = qeltest.read_nrrd(written[0])
    assert ours.min() < 0, "negative values are kept"
    directions = np.array(qeltest.nrrd_vectors(h["space directions"]))
    origin = np.array(qeltest.nrrd_vectors(h["space origin"])[0])
    check_on_grid(ours, directions, origin, nifti_volumes(dcm2niix("rescaled", "rescaled_ref")), "rescaled")


def main():
    qeltest.workdir()
    check_realistic_mosaic()
    check_real_pair()
    check_rescaled()
    return 0


if __name__ == "__main__":
    sys.exit(main())
