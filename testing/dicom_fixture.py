"""Writes small DICOM series for the tests of the DICOM converters.

Volumes are numpy arrays indexed [x, y, z]: x runs along a row (the row
direction of Image Orientation (Patient)), y down the columns, z along the
slice normal (row x column direction). Geometry is given in patient (LPS)
coordinates: `Geometry` holds the two in-plane directions, the spacings and the
position of voxel (0, 0, 0).

Mosaic files tile the slices of one volume row by row into one image of
ceil(sqrt(N)) x ceil(sqrt(N)) tiles; their Image Position (Patient) is that of
the whole tiled image, as the scanner writes it. The private image header is
written in the SV10 layout (see `csa_header`), which nibabel's csareader reads
back.

Used as a module by the test scripts and from the command line by the
program tests:

  dicom_fixture.py mosaic DIR [options]     a diffusion mosaic series
  dicom_fixture.py plain DIR [options]      one file per slice
  dicom_fixture.py vendor DIR [options]     the vendor's private diffusion tags,
                                            every volume in one series
  dicom_fixture.py multiecho DIR [--echoes N]  one series of N echoes
  dicom_fixture.py junk DIR                 a file that is no DICOM file
  dicom_fixture.py damaged-meta DIR         a DICOM file whose meta information
                                            runs past its end
  dicom_fixture.py damage FILE --how HOW    damages FILE in place (see
                                            `damage_file`)

--big-endian writes the files of a series in explicit VR big endian.
"""

import argparse
import math
import os
import struct
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian

MR_IMAGE_STORAGE = "1.2.840.10008.5.1.4.1.1.4"
UID_ROOT = "1.2.826.0.1.3680043.9.7133."

_uid_counter = [0]


def new_uid(tag=""):
    """A unique identifier; deterministic within one run of a script."""
    _uid_counter[0] += 1
    return UID_ROOT + "%d.%d" % (os.getpid() % 100000, _uid_counter[0])


# ---------------------------------------------------------------------------
# The private image header


def csa_header(elements, magic=True):
    """The SV10 layout of the private image header.

    elements: a list of (name, vr, values) with values a list of texts (or
    numbers, written as text). Each element has six items as the scanner
    writes them: the values first, then empty ones; each value is stored with
    a terminating NUL and padded to four bytes."""
    out = bytearray()
    if magic:
        out += b"SV10\x04\x03\x02\x01"
    out += struct.pack("<2I", len(elements), 77)
    for name, vr, values in elements:
        values = [v if isinstance(v, (bytes, str)) else _number_text(v) for v in values]
        nitems = max(6, len(values))
        out += name.encode()[:63].ljust(64, b"\0")
        out += struct.pack("<i4sii", len(values), vr.encode().ljust(4, b"\0"), _SYNGODT.get(vr, 0), nitems)
        out += struct.pack("<i", 77)
        for i in range(nitems):
            if i < len(values):
                value = values[i] if isinstance(values[i], bytes) else values[i].encode() + b"\0"
                n = len(value)
                out += struct.pack("<4i", n, n, 77, n) + value + b"\0" * ((4 - n % 4) % 4)
            else:
                out += struct.pack("<4i", 0, 0, 205, 0)
    return bytes(out)


_SYNGODT = {"IS": 6, "US": 10, "FD": 4, "DS": 3, "LO": 19, "SH": 22, "CS": 16, "UL": 9, "SL": 7}


def _number_text(v):
    if isinstance(v, (int, np.integer)):
        return "%-8d" % v
    return "%.8f" % v


# ---------------------------------------------------------------------------
# Geometry


class Geometry:
    """Patient-space geometry of a volume: unit row and column directions,
    spacing along the row (sx), down the columns (sy) and between slices (sz),
    and the position of voxel (0, 0, 0)."""

    def __init__(self, row=(1, 0, 0), col=(0, 1, 0), spacing=(1.0, 1.0, 1.0), origin=(0.0, 0.0, 0.0)):
        self.row = np.asarray(row, float) / np.linalg.norm(row)
        self.col = np.asarray(col, float) / np.linalg.norm(col)
        self.spacing = np.asarray(spacing, float)
        self.origin = np.asarray(origin, float)

    @property
    def normal(self):
        return np.cross(self.row, self.col)

    def directions(self):
        """Columns: the unit directions of the x, y and z axes."""
        return np.column_stack([self.row, self.col, self.normal])

    def position(self, x, y, z):
        return (self.origin + x * self.spacing[0] * self.row + y * self.spacing[1] * self.col
                + z * self.spacing[2] * self.normal)


def tilted(kind, angle_degrees=10.0):
    """Row and column directions of an axial, coronal or sagittal plane turned
    by a small angle about the row direction."""
    a = math.radians(angle_degrees)
    planes = {
        "axial": ((1, 0, 0), (0, 1, 0)),
        "coronal": ((1, 0, 0), (0, 0, -1)),
        "sagittal": ((0, 1, 0), (0, 0, -1)),
    }
    row, col = (np.asarray(v, float) for v in planes[kind])
    normal = np.cross(row, col)
    col = math.cos(a) * col + math.sin(a) * normal
    return row, col


# ---------------------------------------------------------------------------
# Files


def _ds_text(values):
    return ["%.6f" % v for v in values]


def base_dataset(series, instance, rows, columns, pixel_type=np.uint16):
    """The attributes every fixture file holds. series is a dict with the
    series-level texts (uids, description, number, time ...)."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = MR_IMAGE_STORAGE
    sop = new_uid()
    meta.MediaStorageSOPInstanceUID = sop
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    meta.ImplementationClassUID = UID_ROOT + "1"
    ds = Dataset()
    ds.file_meta = meta
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.ImageType = series.get("image_type", ["ORIGINAL", "PRIMARY", "M", "ND"])
    ds.SOPClassUID = MR_IMAGE_STORAGE
    ds.SOPInstanceUID = sop
    ds.StudyDate = "20240101"
    ds.SeriesDate = "20240101"
    ds.StudyTime = "120000.000000"
    ds.Modality = "MR"
    if series.get("manufacturer") is not None:
        ds.Manufacturer = series["manufacturer"]
    if series.get("patient", "Fixture^Patient") is not None:
        ds.PatientName = series.get("patient", "Fixture^Patient")
    ds.PatientID = "FIX001"
    ds.PatientSex = "O"
    ds.StudyInstanceUID = series["study_uid"]
    ds.SeriesInstanceUID = series["series_uid"]
    ds.FrameOfReferenceUID = series["frame_uid"]
    ds.StudyID = "1"
    for keyword in ("SeriesDescription", "SequenceName", "SeriesNumber", "SeriesTime", "AcquisitionTime",
                    "SliceThickness", "SpacingBetweenSlices", "EchoNumbers", "EchoTime",
                    "RescaleIntercept", "RescaleSlope", "ProtocolName"):
        value = series.get(keyword)
        if value is not None:
            setattr(ds, keyword, value)
    ds.InstanceNumber = instance
    ds.AcquisitionNumber = instance
    ds.MRAcquisitionType = "2D"
    ds.PatientPosition = "HFS"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows = rows
    ds.Columns = columns
    bits = np.dtype(pixel_type).itemsize * 8
    ds.BitsAllocated = bits
    ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = 1 if np.issubdtype(pixel_type, np.signedinteger) else 0
    return ds


def set_geometry(ds, geometry, position, rows, columns):
    ds.ImageOrientationPatient = _ds_text(list(geometry.row) + list(geometry.col))
    ds.ImagePositionPatient = _ds_text(position)
    # Pixel Spacing: between rows (along the columns) first.
    ds.PixelSpacing = _ds_text([geometry.spacing[1], geometry.spacing[0]])
    ds.SliceLocation = "%.6f" % float(np.dot(position, geometry.normal))


def set_pixels(ds, image, pixel_type):
    """image is indexed [row, column]."""
    image = np.ascontiguousarray(np.asarray(image).astype(pixel_type))
    ds.PixelData = image.tobytes()
    ds["PixelData"].VR = "OB" if image.dtype.itemsize == 1 else "OW"


def siemens_diffusion(ds, bvalue=None, gradient=None):
    """The scanner's private b-value and gradient attributes; None leaves one
    out."""
    block = ds.private_block(0x0019, "SIEMENS MR HEADER", create=True)
    if bvalue is not None:
        block.add_new(0x0C, "IS", str(bvalue))
    if gradient is not None:
        block.add_new(0x0E, "FD", [float(g) for g in gradient])


def write(ds, path):
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    pydicom.dcmwrite(path, ds, write_like_original=False)


def to_big_endian(path):
    """Rewrites a file written by `write` in explicit VR big endian (its
    samples byte-swapped as that syntax stores them)."""
    ds = pydicom.dcmread(path)
    if ds.BitsAllocated > 8:
        dtype = np.dtype("<u%d" % (ds.BitsAllocated // 8))
        ds.PixelData = np.frombuffer(ds.PixelData, dtype).astype(dtype.newbyteorder(">")).tobytes()
    ds.file_meta.TransferSyntaxUID = ExplicitVRBigEndian
    ds.is_little_endian = False
    ds.is_implicit_VR = False
    pydicom.dcmwrite(path, ds, write_like_original=False)


def new_series(**fields):
    series = {"study_uid": new_uid(), "series_uid": new_uid(), "frame_uid": new_uid(),
              "SeriesDescription": "DTI test", "SeriesNumber": 5, "SeriesTime": "121500.000000",
              "AcquisitionTime": "121501.000000", "SliceThickness": "2.0", "manufacturer": "SIEMENS"}
    series.update(fields)
    return series


# ---------------------------------------------------------------------------
# Mosaics


def tile(volume, tiles):
    """The mosaic image [row, column] of a volume [x, y, z]."""
    w, h, n = volume.shape
    image = np.zeros((tiles * h, tiles * w), volume.dtype)
    for k in range(n):
        r, c = divmod(k, tiles)
        image[r * h:(r + 1) * h, c * w:(c + 1) * w] = volume[:, :, k].T
    return image


def mosaic_position(geometry, w, h, tiles):
    """Image Position (Patient) of a mosaic whose first tile's voxel (0, 0)
    lies at the geometry's origin."""
    dx = (tiles * w - w) / 2.0
    dy = (tiles * h - h) / 2.0
    return geometry.origin - dx * geometry.spacing[0] * geometry.row - dy * geometry.spacing[1] * geometry.col


def bmatrix_of(bvalue, gradient, digits=None):
    """bxx, bxy, bxz, byy, byz, bzz of b g g^T (rounded to `digits` decimals
    when given, as the scanner stores whole numbers)."""
    g = np.asarray(gradient, float)
    n = np.linalg.norm(g)
    g = g / n if n > 0 else g
    m = bvalue * np.outer(g, g)
    values = [m[0, 0], m[0, 1], m[0, 2], m[1, 1], m[1, 2], m[2, 2]]
    return [round(v, digits) if digits is not None else v for v in values]


def mosaic_csa(count=None, bvalue=None, gradient=None, normal=None, bmatrix=None):
    elements = []
    if count is not None:
        elements.append(("NumberOfImagesInMosaic", "US", [int(count)]))
    if bvalue is not None:
        elements.append(("B_value", "IS", [int(bvalue)]))
    if gradient is not None:
        elements.append(("DiffusionGradientDirection", "FD", [float(g) for g in gradient]))
    if bmatrix is not None:
        elements.append(("B_matrix", "FD", [float(b) for b in bmatrix]))
    if normal is not None:
        elements.append(("SliceNormalVector", "FD", [float(v) for v in normal]))
    return csa_header(elements)


def write_mosaic_frame(path, volume, geometry, series, instance, pixel_type=np.uint16, count=None,
                       count_tag=True, bvalue=None, gradient=None, bmatrix=None, csa=True, sequence_name=None,
                       tiles=None):
    """One mosaic file of a volume [x, y, z].

    count: the mosaic count written (default: the slices). bvalue, gradient,
    bmatrix go to the private attributes (None leaves one out, an empty
    bmatrix writes an empty value; the gradient only for b > 0). csa: True
    writes the private image header with the count, b-value, gradient and
    slice normal, bytes write those bytes, False writes none."""
    w, h, n = volume.shape
    count = n if count is None else count
    tiles = tiles or int(math.ceil(math.sqrt(n)))
    image = tile(volume, tiles)
    fields = dict(series)
    if sequence_name is not None:
        fields["SequenceName"] = sequence_name
    fields.setdefault("image_type", ["ORIGINAL", "PRIMARY", "DIFFUSION", "NONE", "ND", "MOSAIC"])
    ds = base_dataset(fields, instance, image.shape[0], image.shape[1], pixel_type)
    set_geometry(ds, geometry, mosaic_position(geometry, w, h, tiles), *image.shape)
    weighted = gradient is not None and (bvalue or 0) > 0
    if csa is True:
        csa = mosaic_csa(count, bvalue if bvalue is not None else 0, gradient if weighted else None,
                         geometry.normal)
    block = ds.private_block(0x0019, "SIEMENS MR HEADER", create=True)
    if count_tag:
        block.add_new(0x0A, "US", int(count))
    if bvalue is not None:
        block.add_new(0x0C, "IS", str(bvalue))
    if weighted:
        block.add_new(0x0E, "FD", [float(g) for g in gradient])
    if bmatrix is not None:
        block.add_new(0x27, "FD", [float(b) for b in bmatrix] if len(bmatrix) else None)
    if csa:
        header = ds.private_block(0x0029, "SIEMENS CSA HEADER", create=True)
        header.add_new(0x10, "OB", csa)
    set_pixels(ds, image, pixel_type)
    write(ds, path)


# ---------------------------------------------------------------------------
# Plain series


def write_plain_series(directory, volume, geometry, series, pixel_type=np.uint16, first_instance=1,
                       bvalue=None, gradient=None, prefix="slice", file_order=None):
    """One file per slice of a volume [x, y, z]. bvalue and gradient go to the
    manufacturer's attributes: (0019,100c)/(0019,100e) for SIEMENS,
    (0018,9087)/(0018,9089) for PHILIPS."""
    os.makedirs(directory, exist_ok=True)
    w, h, n = volume.shape
    order = file_order if file_order is not None else range(n)
    paths = []
    for k in range(n):
        ds = base_dataset(series, first_instance + k, h, w, pixel_type)
        set_geometry(ds, geometry, geometry.position(0, 0, k), h, w)
        manufacturer = (series.get("manufacturer") or "").upper()
        if bvalue is not None and "SIEMENS" in manufacturer:
            siemens_diffusion(ds, bvalue, gradient)
        elif bvalue is not None and "PHILIPS" in manufacturer:
            ds.add_new(0x00189087, "FD", float(bvalue))
            if gradient is not None:
                ds.add_new(0x00189089, "FD", [float(g) for g in gradient])
        set_pixels(ds, volume[:, :, k].T, pixel_type)
        path = os.path.join(directory, "%s%03d.dcm" % (prefix, order[k]))
        write(ds, path)
        paths.append(path)
    return paths


# ---------------------------------------------------------------------------
# Diffusion series of the vendor whose files carry private diffusion tags

VENDOR = "Philips Medical Systems"


def write_vendor_series(directory, volumes, geometry, series, bvalues, gradients, volume_numbers=None,
                        pixel_type=np.uint16, reversed_instances=False, shuffle=True, omit_diffusion=(),
                        omit_gradient=(), omit_volume_number=False, file_prefix="IM"):
    """One series holding every volume of volumes [x, y, z, v], one file per
    slice, each with its volume's b-value (2001,1003), gradient
    (2005,10B0..10B2, written as given), volume number (2005,1413, default
    v + 1) and slice count (2001,1018). omit_diffusion: volumes written
    without b-value and gradient; omit_gradient: without gradient. reversed_instances numbers each volume's
    slices against their position; shuffle gives the files names out of
    order. Returns the file names in instance order."""
    os.makedirs(directory, exist_ok=True)
    w, h, n, count = volumes.shape
    numbers = volume_numbers if volume_numbers is not None else [v + 1 for v in range(count)]
    names = list(range(count * n))
    if shuffle:
        np.random.default_rng(3).shuffle(names)
    fields = dict(series)
    fields.setdefault("manufacturer", VENDOR)
    paths = []
    for v in range(count):
        for k in range(n):
            slot = v * n + (n - 1 - k if reversed_instances else k)
            ds = base_dataset(fields, slot + 1, h, w, pixel_type)
            set_geometry(ds, geometry, geometry.position(0, 0, k), h, w)
            ds.add_new(0x20010010, "LO", "Philips Imaging DD 001")
            ds.add_new(0x20011018, "SL", n)
            ds.add_new(0x20050010, "LO", "Philips MR Imaging DD 001")
            ds.add_new(0x20050014, "LO", "Philips MR Imaging DD 005")
            if v not in omit_diffusion:
                ds.add_new(0x20011003, "FL", float(bvalues[v]))
            if v not in omit_diffusion and v not in omit_gradient:
                for i, element in enumerate((0x200510B0, 0x200510B1, 0x200510B2)):
                    ds.add_new(element, "FL", float(gradients[v][i]))
            if not omit_volume_number:
                ds.add_new(0x20051413, "IS", str(numbers[v]))
            set_pixels(ds, volumes[:, :, k, v].T, pixel_type)
            path = os.path.join(directory, "%s%04d.dcm" % (file_prefix, names[slot]))
            write(ds, path)
            paths.append((slot, path))
    return [p for _, p in sorted(paths)]


# ---------------------------------------------------------------------------
# Multi-echo acquisitions


def write_multiecho_series(directory, echoes, shape=(5, 4, 3), dtype=np.uint16, geometry=None, series=None,
                           file_prefix="echo"):
    """One series (one series UID) of `echoes` echoes, one file per slice
    and echo, Echo Numbers 1, 2, ..., instance numbers slice-major. Echo e
    holds 1000 e + ramp, negated for a signed type (a phase image). Returns
    the volumes [x, y, z, echo]."""
    os.makedirs(directory, exist_ok=True)
    geometry = geometry or Geometry(*tilted("axial", 4.0), spacing=(1.0, 1.25, 2.0), origin=(-5.0, 3.0, 8.0))
    fields = dict(series or new_series(SeriesDescription="ME GRE", SequenceName="fl3d", SeriesNumber=9))
    w, h, n = shape
    sign = -1 if np.issubdtype(dtype, np.signedinteger) else 1
    volumes = np.stack([(sign * (1000 * e + ramp_volume(shape, np.int64))).astype(dtype)
                        for e in range(1, echoes + 1)], axis=-1)
    for k in range(n):
        for e in range(1, echoes + 1):
            ds = base_dataset(dict(fields, EchoNumbers=e, EchoTime="%g" % (4.0 * e)), k * echoes + e, h, w, dtype)
            set_geometry(ds, geometry, geometry.position(0, 0, k), h, w)
            set_pixels(ds, volumes[:, :, k, e - 1].T, dtype)
            write(ds, os.path.join(directory, "%s%02d_%03d.dcm" % (file_prefix, e, k)))
    return volumes


# ---------------------------------------------------------------------------
# Files whose elements run past their end

DAMAGES = ("appended", "unknown-vr", "meta", "sequence", "cut-header", "big-endian-length")


def damage_file(path, how):
    """Damages a file written by `write` (explicit VR little endian, the
    pixel data last) so that a declared length runs past the end of the file:

      appended    an element of 4 GB (0xfffffff0 bytes) after the pixel data
      unknown-vr  after the pixel data an element whose representation is no
                  DICOM one; read with implicit VR's 32-bit length it declares
                  0x55001600 bytes
      meta        the meta group's second element (0002,0001) declares 4 GB
      sequence    after the pixel data a private sequence of undefined length
                  holding an item of undefined length that the file ends in
                  (no delimiters)
      cut-header  after the pixel data the first six bytes of an element
                  header (a tag and its representation): the file ends
                  inside the header
      big-endian-length
                  the file rewritten in explicit VR big endian (see
                  `to_big_endian`), then one wrong length byte: Manufacturer
                  (0008,0070) declares 6 bytes more than it holds, so that the
                  next element is read from the middle of one"""
    if how == "big-endian-length":
        to_big_endian(path)
    with open(path, "rb") as f:
        data = bytearray(f.read())
    assert data[128:132] == b"DICM", path
    if how == "appended":
        data += struct.pack("<HH2sHI", 0x7FE1, 0x0010, b"OB", 0, 0xFFFFFFF0) + b"\1\2\3\4"
    elif how == "unknown-vr":
        data += struct.pack("<HH", 0x7FE1, 0x0010) + b"\x00\x16\x00\x55" + b"UI\x1a\x001.2.8"
    elif how == "meta":
        # (0002,0000) UL of 4 bytes (12 bytes in all), then (0002,0001) OB
        # with its 32-bit length after two reserved bytes.
        assert data[144:150] == b"\x02\x00\x01\x00OB", path
        data[152:156] = struct.pack("<I", 0xFFFFFFF0)
    elif how == "cut-header":
        data += struct.pack("<HH2s", 0x7FE1, 0x0010, b"OB")
    elif how == "big-endian-length":
        at = data.index(struct.pack(">HH", 0x0008, 0x0070), 132)
        data[at + 7] += 6
    elif how == "sequence":
        data += struct.pack("<HH2sH", 0x7FE1, 0x0010, b"LO", 6) + b"FIXTUR"
        data += struct.pack("<HH2sHI", 0x7FE1, 0x1001, b"SQ", 0, 0xFFFFFFFF)
        data += struct.pack("<HHI", 0xFFFE, 0xE000, 0xFFFFFFFF)
        data += struct.pack("<HH2sH", 0x0008, 0x0100, b"SH", 4) + b"T-01"
    else:
        raise ValueError("unknown damage " + how)
    with open(path, "wb") as f:
        f.write(data)


# ---------------------------------------------------------------------------
# Whole series, as the tests and the command line ask for them


def ramp_volume(shape, dtype, offset=0):
    """offset, offset + 1, ... in file order (x fastest)."""
    n = int(np.prod(shape))
    return (offset + np.arange(n)).reshape(shape[::-1]).T.astype(dtype)


DEFAULT_GRADIENTS = [(1, 0, 0), (0, 1, 0), (0, 0, 1), (0.6, 0.8, 0), (0, 0.6, 0.8), (0.8, 0, 0.6)]


def write_series(directory, kind="mosaic", shape=(4, 3, 5), bvals=(0, 1000), gradients=None,
                 orientation="axial", tilt=0.0, spacing=(2.0, 2.5, 3.0), origin=(-10.0, -20.0, 30.0),
                 dtype=np.uint16, manufacturer="SIEMENS", description="DTI test", sequence="ep_b",
                 series_number=5, series_time="121500.000000", image_type=None, count_tag=True, csa=True,
                 bmatrix=True, empty_bmatrix=(), omit_diffusion=(), count=None, tiles=None,
                 spacing_between_slices=None, rescale_slope=None, series_uid=None, first_instance=1,
                 file_prefix="", patient="Fixture^Patient", slice_thickness="2.0"):
    """A diffusion series with one volume per b-value: for "mosaic" one
    mosaic file per volume, for "plain" one file per slice, each volume a
    series of its own (its own series UID) as one-slice-per-file diffusion
    acquisitions are stored. Volume v holds ramp_volume(shape, dtype, 1000 v
    + 1). Returns (volumes [x, y, z, v], unit gradients, geometry).

    Mosaic options: count_tag (write (0019,100a)), csa (True, False or the
    bytes of the private header), bmatrix (write B matrices of the weighted
    frames, rounded to 3 decimals), empty_bmatrix (frames whose B matrix is an
    empty value), omit_diffusion (frames without (0019,100c)/(0019,100e)),
    count and tiles (mosaic count and tiles per side instead of the slices
    and ceil(sqrt(N)))."""
    os.makedirs(directory, exist_ok=True)
    if gradients is None:
        gradients = [DEFAULT_GRADIENTS[i % len(DEFAULT_GRADIENTS)] for i in range(len(bvals))]
    gradients = [np.asarray(g, float) / np.linalg.norm(g) for g in gradients]
    row, col = tilted(orientation, tilt)
    geometry = Geometry(row, col, spacing, origin)
    series = new_series(SeriesDescription=description, SeriesNumber=series_number, SeriesTime=series_time,
                        manufacturer=manufacturer, patient=patient, SliceThickness=slice_thickness)
    if series_uid is not None:
        series["series_uid"] = series_uid
    if spacing_between_slices is None and kind == "mosaic":
        spacing_between_slices = "%g" % geometry.spacing[2]
    if spacing_between_slices is not None:
        series["SpacingBetweenSlices"] = spacing_between_slices
    if image_type is not None:
        series["image_type"] = list(image_type)
    if rescale_slope is not None:
        series["RescaleSlope"] = rescale_slope
        series["RescaleIntercept"] = "0"
    volumes = np.stack([ramp_volume(shape, dtype, 1000 * v + 1) for v in range(len(bvals))], axis=-1)
    for v, b in enumerate(bvals):
        g = gradients[v]
        if kind == "mosaic":
            matrix = bmatrix_of(b, g, 3) if bmatrix and b > 0 else None
            if v in empty_bmatrix:
                matrix = []
            plain_tags = v not in omit_diffusion
            write_mosaic_frame(os.path.join(directory, "%sframe%03d.dcm" % (file_prefix, v)), volumes[..., v],
                               geometry, series, first_instance + v, dtype, count=count, count_tag=count_tag,
                               bvalue=b if plain_tags else None, gradient=g if plain_tags else None,
                               bmatrix=matrix, csa=csa, sequence_name=sequence, tiles=tiles)
        else:
            fields = dict(series, SequenceName=sequence)
            if series_uid is None:
                fields["series_uid"] = new_uid()
            write_plain_series(directory, volumes[..., v], geometry, fields, dtype,
                               first_instance=first_instance + v * shape[2],
                               bvalue=None if v in omit_diffusion else b,
                               gradient=g if b > 0 and v not in omit_diffusion else None,
                               prefix="%svol%02d_" % (file_prefix, v))
    return volumes, gradients, geometry


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("kind", choices=["mosaic", "plain", "vendor", "multiecho", "junk", "damaged-meta", "damage"])
    p.add_argument("directory")
    p.add_argument("--shape", default="4,3,5", help="x,y,z of each volume")
    p.add_argument("--bvals", default="0,1000", help="one b-value per volume")
    p.add_argument("--orientation", default="axial", choices=["axial", "coronal", "sagittal"])
    p.add_argument("--tilt", type=float, default=0.0)
    p.add_argument("--type", default="uint16")
    p.add_argument("--manufacturer", default="SIEMENS")
    p.add_argument("--description", default="DTI test")
    p.add_argument("--sequence", default="ep_b")
    p.add_argument("--image-type", default="", help="backslash-separated Image Type")
    p.add_argument("--no-count-tag", action="store_true", help="mosaic count only in the private header")
    p.add_argument("--no-csa", action="store_true")
    p.add_argument("--csa-bytes", default="", help="file whose bytes replace the private header")
    p.add_argument("--count", type=int, default=0, help="mosaic count to write instead of the slices")
    p.add_argument("--one-series", action="store_true", help="plain: all volumes share one series UID")
    p.add_argument("--echoes", type=int, default=3)
    p.add_argument("--omit", default="", help="plain: attributes left out (no-patient-name, no-slice-thickness)")
    p.add_argument("--no-preamble", action="store_true", help="damaged-meta: without preamble and DICM")
    p.add_argument("--how", choices=DAMAGES, default="appended", help="damage: what to damage")
    p.add_argument("--big-endian", action="store_true", help="the files in explicit VR big endian")
    a = p.parse_args(argv)
    status = write_kind(a)
    if a.big_endian and a.kind not in ("damage", "junk", "damaged-meta"):
        for name in sorted(os.listdir(a.directory)):
            if name.endswith(".dcm"):
                to_big_endian(os.path.join(a.directory, name))
    return status


def write_kind(a):
    """Writes (or damages) what the command line `a` asks for."""
    if a.kind == "damage":
        damage_file(a.directory, a.how)
        return 0

    os.makedirs(a.directory, exist_ok=True)
    if a.kind == "junk":
        with open(os.path.join(a.directory, "junk.dcm"), "w") as f:
            f.write("no DICOM file here\n" * 100)
        return 0
    if a.kind == "damaged-meta":
        with open(os.path.join(a.directory, "damaged.dcm"), "wb") as f:
            f.write(b"" if a.no_preamble else b"\0" * 128 + b"DICM")
            f.write(b"\x02\x00\x10\x00UI\xff\x7fbroken")
        return 0
    if a.kind == "multiecho":
        write_multiecho_series(a.directory, a.echoes, dtype=np.dtype(a.type))
        return 0
    if a.kind == "vendor":
        bvals = [int(v) for v in a.bvals.split(",")]
        shape = [int(v) for v in a.shape.split(",")]
        volumes = np.stack([ramp_volume(shape, np.dtype(a.type), 1000 * v + 1) for v in range(len(bvals))], -1)
        gradients = [DEFAULT_GRADIENTS[i % len(DEFAULT_GRADIENTS)] if b else (0, 0, 0) for i, b in enumerate(bvals)]
        write_vendor_series(a.directory, volumes, Geometry(*tilted(a.orientation, a.tilt)),
                            new_series(SeriesDescription=a.description, SequenceName=a.sequence, manufacturer=VENDOR),
                            bvals, gradients, pixel_type=np.dtype(a.type))
        return 0
    csa = not a.no_csa
    if a.csa_bytes:
        with open(a.csa_bytes, "rb") as f:
            csa = f.read()
    omit = set(a.omit.split(",")) - {""}
    write_series(a.directory, a.kind, shape=[int(v) for v in a.shape.split(",")],
                 bvals=[int(v) for v in a.bvals.split(",")], orientation=a.orientation, tilt=a.tilt,
                 dtype=np.dtype(a.type), manufacturer=a.manufacturer or None, description=a.description,
                 sequence=a.sequence, image_type=a.image_type.split("\\") if a.image_type else None,
                 count_tag=not a.no_count_tag, csa=csa, count=a.count or None,
                 series_uid=new_uid() if a.one_series else None,
                 patient=None if "no-patient-name" in omit else "Fixture^Patient",
                 slice_thickness=None if "no-slice-thickness" in omit else "2.0")
    return 0


if __name__ == "__main__":
    sys.exit(main())
