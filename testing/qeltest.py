"""Helpers for the project's program tests: fixture images in NRRD and NIfTI,
a small NRRD reader, running programs and comparing arrays.

NRRD files are written and read here without any imaging library, so that a
test's expected values never pass through the code under test."""

import gzip
import os
import re
import shutil
import subprocess
import sys

import numpy as np

import nrrdheader

DIPY_DATA = "/usr/lib/python3/dist-packages/dipy/data/files"

_NRRD_TYPES = {np.dtype(name): nrrd for name, nrrd in nrrdheader.TYPE_NAMES.items()}

_NRRD_DTYPES = {
    "signed char": np.int8, "int8": np.int8, "int8_t": np.int8, "char": np.int8,
    "uchar": np.uint8, "unsigned char": np.uint8, "uint8": np.uint8, "uint8_t": np.uint8,
    "short": np.int16, "short int": np.int16, "signed short": np.int16, "int16": np.int16,
    "int16_t": np.int16, "signed short int": np.int16,
    "ushort": np.uint16, "unsigned short": np.uint16, "unsigned short int": np.uint16,
    "uint16": np.uint16, "uint16_t": np.uint16,
    "int": np.int32, "signed int": np.int32, "int32": np.int32, "int32_t": np.int32,
    "uint": np.uint32, "unsigned int": np.uint32, "uint32": np.uint32, "uint32_t": np.uint32,
    "longlong": np.int64, "long long": np.int64, "long long int": np.int64, "int64": np.int64,
    "int64_t": np.int64, "signed long long": np.int64, "signed long long int": np.int64,
    "ulonglong": np.uint64, "unsigned long long": np.uint64, "unsigned long long int": np.uint64,
    "uint64": np.uint64, "uint64_t": np.uint64,
    "float": np.float32, "double": np.float64,
}


def workdir():
    """A fresh working directory for a script test, made current."""
    d = os.environ.get("QEL_WORKDIR", os.path.abspath("qeltest.dir"))
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    os.chdir(d)
    return d


def test_data(name):
    """Path of a file derived once per build tree (see make_testdata.py)."""
    return os.path.join(os.environ["QEL_TEST_DATA"], name)


def write_nrrd(path, data, spacing=None, origin=None, directions=None, kind=None,
               encoding="raw", extra=None, space="left-posterior-superior"):
    """Writes an attached-header NRRD.

    data has the space axes first in index order (x fastest in the file), then
    an optional last axis of components, stored first in the file
    (ITK's pixel layout). kind names that axis: "vector",
    "3D-symmetric-matrix", "list" ... ; None means a scalar image."""
    data = np.asarray(data)
    ndim = data.ndim - (1 if kind else 0)
    spacing = spacing if spacing is not None else [1.0] * ndim
    origin = origin if origin is not None else [0.0] * ndim
    if directions is None:
        directions = np.diag(spacing)
    else:
        directions = np.asarray(directions, float) * np.asarray(spacing, float)[:, None]
    if kind:
        # components first in memory, then x, y, z
        arr = np.moveaxis(data, -1, 0)
        sizes = [data.shape[-1]] + list(data.shape[:-1])
    else:
        arr = data
        sizes = list(data.shape)
    raw = np.asfortranarray(arr).tobytes(order="F")
    header = nrrdheader.header(_NRRD_TYPES[data.dtype], sizes, ndim, spacing, origin, directions, kind,
                               encoding, extra, space).encode()
    with open(path, "wb") as f:
        f.write(header)
        f.write(gzip.compress(raw) if encoding == "gzip" else raw)


def write_dwi_nhdr(path, data, gradients, bvalues, spacing=None, origin=None, directions=None,
                   encoding="raw", measurement_frame=None):
    """Writes a diffusion series as a detached NRRD diffusion header with one
    data file beside it (path with the extension .raw, or .raw.gz for the
    encoding "gzip").

    data has the three space axes first and the volumes last; gradients are
    directions (any length; zero for b=0), written scaled so that their
    squared length is b / max(b). directions holds one unit row per axis; the
    measurement frame (identity by default) one row per vector of the header
    line."""
    data = np.asarray(data)
    spacing = np.asarray(spacing if spacing is not None else [1.0] * 3, float)
    origin = np.asarray(origin if origin is not None else [0.0] * 3, float)
    directions = np.eye(3) if directions is None else np.asarray(directions, float)
    raw = os.path.splitext(path)[0] + (".raw.gz" if encoding == "gzip" else ".raw")
    body = np.asfortranarray(data).tobytes(order="F")
    with open(raw, "wb") as f:
        f.write(gzip.compress(body) if encoding == "gzip" else body)

    def vec(v):
        return "(" + ",".join(repr(float(x)) for x in v) + ")"

    nominal = float(max(bvalues))
    lines = ["NRRD0005", "type: " + _NRRD_TYPES[data.dtype], "dimension: 4",
             "space: left-posterior-superior",
             "sizes: " + " ".join(str(n) for n in data.shape),
             "space directions: " + " ".join(vec(d) for d in directions * spacing[:, None]) + " none",
             "centers: cell cell cell none", "kinds: space space space list",
             "endian: little", "encoding: " + encoding, "space origin: " + vec(origin),
             "measurement frame: " + " ".join(vec(v) for v in (np.eye(3) if measurement_frame is None
                                                                else measurement_frame)),
             "modality:=DWMRI", "DWMRI_b-value:=%r" % nominal]
    for k, (g, b) in enumerate(zip(gradients, bvalues)):
        g = np.asarray(g, float)
        n = np.linalg.norm(g)
        g = g / n * np.sqrt(b / nominal) if n > 0 and b > 0 else np.zeros(3)
        lines.append("DWMRI_gradient_%04d:= %r %r %r" % ((k,) + tuple(float(x) for x in g)))
    lines.append("data file: " + os.path.basename(raw))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def _parse_header(text):
    """The fields of a NRRD header text (after its magic line) as a dict, with
    the key/value pairs under "keys"."""
    header = {}
    keys = {}
    for line in text.splitlines()[1:]:
        if line.startswith("#"):
            continue
        if ":=" in line:
            k, v = line.split(":=", 1)
            keys[k] = v
        elif ": " in line:
            k, v = line.split(": ", 1)
            header[k] = v
    header["keys"] = keys
    return header


def read_dwi_nhdr(path):
    """Reads a NRRD diffusion header with a list of volume files or one data
    file. Returns (array with the volumes last, unit gradients, b-values,
    header dict)."""
    with open(path) as f:
        text = f.read()
    head, _, listed = text.partition("data file: LIST\n")
    header = _parse_header(head)
    keys = header["keys"]
    directory = os.path.dirname(path)
    if listed:
        volumes = [read_nrrd(os.path.join(directory, name))[0] for name in listed.split()]
        data = np.stack(volumes, axis=-1)
    else:
        data = read_nrrd(path)[0]
    nominal = float(keys["DWMRI_b-value"])
    raw = [np.array(keys["DWMRI_gradient_%04d" % k].split(), float) for k in range(data.shape[-1])]
    norms = [np.linalg.norm(g) for g in raw]
    gradients = np.array([g / n if n > 0 else g for g, n in zip(raw, norms)])
    bvalues = np.array([nominal * n * n for n in norms])
    return data, gradients, bvalues, header


def read_nrrd(path):
    """Reads an attached or detached NRRD (raw or gzip). Returns (array,
    header dict); the array has the space axes first and the component axis,
    if any, last, as write_nrrd takes it."""
    with open(path, "rb") as f:
        content = f.read()
    head, sep, body = content.partition(b"\n\n")
    if not sep:
        head, body = content, b""
    header = _parse_header(head.decode())
    sizes = [int(s) for s in header["sizes"].split()]
    dtype = np.dtype(_NRRD_DTYPES[header["type"]])
    if header.get("endian", "little") == "big":
        dtype = dtype.newbyteorder(">")
    datafile = header.get("data file") or header.get("datafile")
    if datafile:
        with open(os.path.join(os.path.dirname(path), datafile), "rb") as f:
            body = f.read()
    if header["encoding"] in ("gzip", "gz"):
        body = gzip.decompress(body)
    count = int(np.prod(sizes))
    body = body[len(body) - count * dtype.itemsize:]
    arr = np.frombuffer(body, dtype=dtype, count=count).reshape(sizes, order="F")
    kinds = header.get("kinds", "").split()
    if kinds and kinds[0] not in ("domain", "space"):
        arr = np.moveaxis(arr, 0, -1)
    return arr, header


def nrrd_vectors(text):
    """The parenthesised vectors of a NRRD field ("none" skipped)."""
    return [[float(x) for x in v.split(",")] for v in re.findall(r"\(([^)]*)\)", text)]


def run(args, expect_status=0, **kwargs):
    """Runs a program; checks its exit status; returns the completed process."""
    p = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)
    if expect_status is not None and p.returncode != expect_status:
        sys.stderr.write("command: %s\nstatus %d, expected %d\nstdout:\n%s\nstderr:\n%s\n"
                         % (" ".join(map(str, args)), p.returncode, expect_status, p.stdout, p.stderr))
        raise AssertionError("unexpected exit status")
    return p


def assert_close(actual, expected, atol=0.0, rtol=0.0, what="values", mask=None):
    """Checks that two arrays agree within atol + rtol*|expected| everywhere
    (or where mask is true); NaN only matches NaN."""
    actual = np.asarray(actual, float)
    expected = np.asarray(expected, float)
    if actual.shape != expected.shape:
        raise AssertionError("%s: shape %s, expected %s" % (what, actual.shape, expected.shape))
    if mask is not None:
        actual, expected = actual[mask], expected[mask]
    both_nan = np.isnan(actual) & np.isnan(expected)
    diff = np.where(both_nan, 0.0, np.abs(actual - expected))
    bad = ~both_nan & ~(diff <= atol + rtol * np.abs(expected))
    if bad.any():
        i = np.argmax(np.where(bad, diff, -1.0))
        raise AssertionError("%s: %d of %d differ; worst: got %r, expected %r"
                             % (what, bad.sum(), bad.size, actual.flat[i], expected.flat[i]))
