"""Mutation fuzzing of the file parsers: small valid input files are damaged
at random (fixed seed, so every run damages them alike) and given to the
programs that read them. Each run is classed by how it ends:

  status 0     the program accepted the file; its outputs must then read back
               ("unreadable" counts those whose outputs do not)
  non-zero     refused, with a status between 1 and 127 (or one a command
               declares as its own)
  signal       ended by a signal (a crash), or a status of 128 or more
  hang         still running after the time limit
  too large    the instrumented allocator's own abort on a buffer it cannot
               give (a damaged header announcing an image of terabytes):
               where the normal runtime throws std::bad_alloc, which the
               programs refuse, the sanitizer's operator new aborts
  report       any other sanitizer report on the error stream (a build
               configured with -DQEL_SANITIZE=address,undefined or thread)
  left         work files of an unfinished output left behind

  fuzz_parsers.py [--build DIR] [--mutations N] [--seed S] [--jobs J]
                  [--timeout SECONDS] [--only NAME ...] [--keep DIR]

--build is the build tree whose programs run (default: build). Cases with a
signal, hang, report, unreadable output or left-over work files are copied to
--keep (default: <build>/fuzz-cases) with the command line and the output, to
be run again by hand. The exit status is 1 when any such case was found.

To cover a new parser, add a Target to TARGETS below: a function that writes
the valid input files into a directory, the names of the files to damage
(as text, line by line, or as bytes) and the commands that read them, each
with a check of the outputs it writes on success."""

import argparse
import concurrent.futures
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np
import vtk

import dicom_fixture as fx
import mapfiles
import qeltest

SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|Memory)Sanitizer|runtime error:|WARNING: ThreadSanitizer")
ALLOCATOR_LIMIT = re.compile(r"ERROR: AddressSanitizer: (out of memory: allocator is trying to allocate"
                             r"|allocator is out of memory trying to allocate"
                             r"|requested allocation size 0x[0-9a-f]+ .* exceeds maximum supported size)")
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# ---------------------------------------------------------------- fixtures

def dwi_series(directory):
    """A detached NRRD diffusion header of three 10x10x8 volumes (two
    weighted) with its raw data file, in a rotated measurement frame."""
    x, y, z = np.meshgrid(np.arange(10), np.arange(10), np.arange(8), indexing="ij")
    blob = 200 * np.exp(-((x - 5.0) ** 2 + (y - 4.5) ** 2 + (z - 4.0) ** 2) / 8.0) + 20
    data = np.stack([blob, blob * 0.5, blob * 0.4], axis=-1).astype(np.int16)
    frame = [[0.0, 1.0, 0.0], [-1.0, 0.0, 0.0], [0.0, 0.0, 1.0]]
    qeltest.write_dwi_nhdr(os.path.join(directory, "dwi.nhdr"), data, [[0, 0, 0], [1, 0, 0], [0.6, 0.8, 0]],
                           [0, 1000, 1000], spacing=[2.0, 2.0, 2.0], measurement_frame=frame)


def tensor_image(directory):
    """A tensor image (gzip-encoded NRRD) of a bundle curving in the
    xy-plane, with a seed image for the tract generator."""
    shape = (8, 8, 4)
    x, y, z = np.meshgrid(*[np.arange(n, dtype=float) for n in shape], indexing="ij")
    u = np.stack([8 - y, x + 1, np.full_like(x, 2.0)], axis=-1)
    u /= np.linalg.norm(u, axis=-1, keepdims=True)
    d = 0.0009 * np.einsum("...i,...j->...ij", u, u) + 0.0001 * np.eye(3)
    t = np.stack([d[..., 0, 0], d[..., 0, 1], d[..., 0, 2], d[..., 1, 1], d[..., 1, 2], d[..., 2, 2]], axis=-1)
    qeltest.write_nrrd(os.path.join(directory, "tensors.nrrd"), t.astype(np.float32), kind="3D-symmetric-matrix",
                       encoding="gzip", extra={"measurement frame": "(1,0,0) (0,0,1) (0,-1,0)"})
    seeds = np.zeros(shape, np.uint8)
    seeds[3:5, 1:3, 1:3] = 1
    qeltest.write_nrrd(os.path.join(directory, "seeds.nrrd"), seeds)


def gmm_templates(directory):
    """Three small templates (label maps and images, NRRD) with their two
    image lists and a target, for the mixture-model STAPLE program."""
    subprocess.run([sys.executable, os.path.join(SOURCE, "apps", "qelProbabilisticGMMSTAPLE", "test",
                                                 "small_templates.py"), "--shape", "8,8,6"],
                   cwd=directory, check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "testing")))


def class_probabilities(directory):
    """A small 4-D image of class probabilities (x, y, z, class; NRRD) and the
    mean-field program's two numbers on lines of their own."""
    subprocess.run([sys.executable, os.path.join(SOURCE, "testing", "fixture.py"), "in.nrrd", "--type", "float64",
                    "--shape", "4,3,3,2", "--ramp"], cwd=directory, check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "testing")))
    with open(os.path.join(directory, "numbers.txt"), "w") as f:
        f.write("0.7\n2\n")


def vector_raters(directory):
    """Three small 2-component raters (NRRD, one gzip-encoded), their list and a
    mask, for the continuous STAPLE program."""
    rng = np.random.RandomState(16)
    names = []
    for r in range(3):
        data = (rng.uniform(1, 5, (5, 4, 3, 2)) + r).astype(np.float32)
        names.append("rater%d.nrrd" % r)
        qeltest.write_nrrd(os.path.join(directory, names[-1]), data, kind="vector",
                           encoding="gzip" if r == 2 else "raw")
    with open(os.path.join(directory, "raters.txt"), "w") as f:
        f.write("\n".join(names) + "\n")
    mask = np.zeros((5, 4, 3), np.uint8)
    mask[1:4, 1:3, :] = 1
    qeltest.write_nrrd(os.path.join(directory, "cmask.nrrd"), mask)


def dicom_vendor_series(directory):
    """A diffusion series of the vendor whose files carry private diffusion
    tags: two volumes of two slices, one file per slice (IM0000..IM0003)."""
    volumes = np.stack([fx.ramp_volume((4, 3, 2), np.uint16, 1000 * v + 1) for v in range(2)], axis=-1)
    series = fx.new_series(SeriesNumber=21, SequenceName="DwiSE", manufacturer=fx.VENDOR)
    fx.write_vendor_series(directory, volumes, fx.Geometry(), series, [0, 1000], [(0, 0, 0), (0.6, 0.8, 0)])


def dicom_mosaic_series(directory):
    """Two mosaic frames (b = 0 and 1000) with B matrices and private image
    headers: frame000.dcm and frame001.dcm."""
    fx.write_series(directory, bvals=[0, 1000])


def dicom_big_endian_series(directory):
    """Explicit VR big endian files: two mosaic frames (b = 0 and 1000) with
    B matrices and private image headers (frame000.dcm, frame001.dcm) and a
    plain series of the same manufacturer, two volumes of two slices
    (pvol00_000.dcm ... pvol01_001.dcm)."""
    fx.write_series(directory, bvals=[0, 1000])
    fx.write_series(directory, "plain", shape=(4, 3, 2), bvals=[0, 1000], file_prefix="p", series_number=7)
    for name in os.listdir(directory):
        fx.to_big_endian(os.path.join(directory, name))


def training_map(directory):
    """A training-data map of eight samples (three values each, labels 0 to
    2) with header lines and a comment between samples, on a 6x5x4 grid, with
    the images its programs read: three feature images, class probabilities,
    a 4-D truth, a displacement field and a target grid."""
    rng = np.random.default_rng(26)
    shape = (6, 5, 4)
    index = np.array([[0, 0, 0], [5, 4, 3], [1, 2, 3], [2, 2, 2], [3, 1, 0], [4, 4, 1], [1, 3, 2], [5, 0, 2]])
    labels = [0, 1, 2, 0, 1, 2, 1, 0]
    lines = ["# training map", ""]
    for i, (label, (x, y, z)) in enumerate(zip(labels, index)):
        if i == 4:
            lines.append("# between samples")
        values = rng.uniform(0, 7, size=3)
        lines += ["%d" % label, "%.6g %.6g %.6g:row-%d-col-%d-sliceindex-%d" % (*values, y, x, z)]
    with open(os.path.join(directory, "in.map"), "w") as f:
        f.write("\n".join(lines) + "\n")
    qeltest.write_nrrd(os.path.join(directory, "features.nrrd"),
                       rng.uniform(-100, 100, size=shape + (3,)).astype(np.float32), kind="vector")
    p = rng.uniform(0.1, 1, size=shape + (3,)).astype(np.float32)
    qeltest.write_nrrd(os.path.join(directory, "weights.nrrd"), p / p.sum(axis=-1, keepdims=True), kind="vector")
    qeltest.write_nrrd(os.path.join(directory, "truth.nrrd"), rng.uniform(0, 1, size=shape + (3,)), space=None)
    qeltest.write_nrrd(os.path.join(directory, "field.nrrd"),
                       rng.uniform(-1, 1, size=shape + (3,)).astype(np.float32), kind="vector")
    qeltest.write_nrrd(os.path.join(directory, "target.nrrd"), np.ones(shape, np.float32))


def map_reads(name, samples_of=None):
    """A written map file reads back: label lines and values lines in pairs
    (header lines, which the truth edit copies byte for byte, are skipped).
    With `samples_of`, the program keeps every sample: the output holds as
    many samples as that (damaged) input map holds by the pairing rule, read
    without the programs (mapfiles.count_samples)."""
    def check(directory):
        with open(os.path.join(directory, name), encoding="latin-1") as f:
            lines = [line for line in f.read().split("\n") if line and not line.startswith("#")]
        if len(lines) % 2 or not all(re.fullmatch(r"-?\d+", label) for label in lines[0::2]) or \
                not all(re.search(r":row-(-?\d+)-col-(-?\d+)-sliceindex-(-?\d+)$", v) for v in lines[1::2]):
            raise ValueError("%s is no map file" % name)
        if samples_of:
            expected = mapfiles.count_samples(os.path.join(directory, samples_of))
            if expected is None:
                raise ValueError("%s was accepted, but its sample lines do not pair" % samples_of)
            if len(lines) // 2 != expected:
                raise ValueError("%s holds %d samples of the %d of %s" % (name, len(lines) // 2, expected, samples_of))
    return check


def mesh(extension):
    def write(directory):
        subprocess.run([sys.executable, os.path.join(SOURCE, "testing", "mesh_fixture.py"),
                        os.path.join(directory, "mesh." + extension)], check=True)
    return write


def tracts_and_images(directory):
    """A legacy ASCII streamline mesh (three polylines with float point
    scalars) with a 16-bit label image and an RGB image on a grid around it:
    the inputs of the tract and surface programs."""
    mesh("vtk")(directory)
    labels = np.zeros((4, 4, 6), np.int16)
    labels[1, 1:3, 0:3] = 3
    labels[2, :, 3:] = 5
    qeltest.write_nrrd(os.path.join(directory, "roi.nrrd"), labels)
    rgb = np.stack(np.meshgrid(*[np.arange(n) * 40 for n in labels.shape], indexing="ij"), axis=-1)
    qeltest.write_nrrd(os.path.join(directory, "rgb.nrrd"), rgb.astype(np.uint8), kind="RGB-color")


def lesion_population(directory):
    """A small 2-D lesion-segmentation subject (two modalities) with its
    population scans, label images and their two list files."""
    subprocess.run([sys.executable, os.path.join(SOURCE, "apps", "qelMOPS", "test", "mops_fixture.py"), directory,
                    "--dims", "2"], check=True, env=dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "testing")))


def crlf_lists(directory):
    """The image lists of the label-fusion, voting and lesion programs, saved
    with CRLF line ends and blanks after some names, beside the images they
    name: the templates and target of gmm_templates, the raters of
    vector_raters and the population of lesion_population."""
    gmm_templates(directory)
    vector_raters(directory)
    lesion_population(directory)
    for name in ("seglist.txt", "imlist.txt", "raters.txt", "scans.txt", "labels.txt"):
        path = os.path.join(directory, name)
        with open(path) as f:
            names = [line for line in f.read().split("\n") if line]
        with open(path, "w", newline="") as f:
            f.write("".join(n + (" \t" if i % 2 else "") + "\r\n" for i, n in enumerate(names)))


def relabel_table(directory):
    """A small 3-D label image, a second image and a table of label pairs
    (input labels, output labels, no-match value: one line each)."""
    qeltest.write_nrrd(os.path.join(directory, "first.nrrd"), np.arange(24, dtype=np.int16).reshape(4, 3, 2))
    qeltest.write_nrrd(os.path.join(directory, "second.nrrd"), np.full((4, 3, 2), 9, dtype=np.int16))
    with open(os.path.join(directory, "table.txt"), "w") as f:
        f.write("1 2 3 5 8 3\n10 20 30 50 80 -30\n-7\n")


def nifti_voxels(directory):
    """Small single-file NIfTI images whose voxels the image utilities take
    as stored: floats (with values that are no numbers) uncompressed, 16-bit
    integers compressed."""
    import nibabel as nib
    floats = np.arange(24, dtype=np.float32).reshape(4, 3, 2) - 5.5
    floats[0, 0, 0], floats[1, 0, 0] = np.nan, np.inf
    nib.save(nib.Nifti1Image(floats, np.diag([1.5, 2.0, 2.5, 1.0])), os.path.join(directory, "floats.nii"))
    nib.save(nib.Nifti1Image((np.arange(24, dtype=np.int16) * 7 - 80).reshape(4, 3, 2), np.eye(4)),
             os.path.join(directory, "shorts.nii.gz"))


ALGEBRA_SCRIPTS = ["(v1>0.05 && v1<0.95)?v1:0",
                   "Math.log(1+v1)*Math.pow(v2,2)-Math.max(v1,v2,3)%7",
                   "v1*v2+v1/v2-(v1<<2)+(v2>>>1)^~v1 !== -0.5e+2",
                   "vi==1||vj==0||vk==1?Math.round(v1*1e3)/1e-3:Math.atan2(-v2, .25) /* c */ // d"]


def algebra_scripts(directory):
    """Scripts of the scalar algebra, one a line (expressions that are
    computed without the script engine), over a float image and a 32-bit
    integer image of edge values (NaN, infinities, -0, -2147483648, -1)."""
    qeltest.write_nrrd(os.path.join(directory, "a.nrrd"), np.array(
        [0.0, -0.0, 1.5, -2.5, np.nan, np.inf, -np.inf, 1e30, -1, 0.25, 3, -7], np.float32).reshape(3, 2, 2))
    qeltest.write_nrrd(os.path.join(directory, "b.nrrd"), np.array(
        [-2147483648, -1, 0, 2147483647, 2, -2, 65536, 7, -7, 1, 3, -4], np.int32).reshape(3, 2, 2))
    with open(os.path.join(directory, "scripts.txt"), "w") as f:
        f.write("\n".join(ALGEBRA_SCRIPTS) + "\n")


def nifti_images(directory):
    """An 8x8x8 cube image (unsigned bytes, 2 mm voxels, quaternion and affine
    both given) as NIfTI-1 in both byte orders, little.nii and big.nii: the
    headers whose geometry the mutations damage."""
    for name, options in (("little.nii", []), ("big.nii", ["--big-endian"])):
        subprocess.run([sys.executable, os.path.join(SOURCE, "testing", "damaged_geometry.py"),
                        os.path.join(directory, name)] + options, check=True,
                       env=dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "testing")))


# ------------------------------------------------------------ output checks

def nrrd_reads(*names):
    """The named NRRD files (or diffusion headers) read back whole."""
    def check(directory):
        for name in names:
            path = os.path.join(directory, name)
            if name.endswith(".nhdr"):
                data, gradients, bvalues, _ = qeltest.read_dwi_nhdr(path)
                if len(gradients) != data.shape[-1] or not np.all(np.isfinite(bvalues)):
                    raise ValueError("%s: gradients do not match the volumes" % name)
            else:
                qeltest.read_nrrd(path)
    return check


def nifti_reads(name):
    """A written NIfTI file reads back whole, its geometry finite."""
    def check(directory):
        import nibabel as nib
        image = nib.load(os.path.join(directory, name))
        image.get_fdata()
        if not np.all(np.isfinite(image.affine)):
            raise ValueError("%s: its geometry is not finite" % name)
    return check


def header_as_readable_as_input(directory):
    """A rewritten header reads as well as the header it came from."""
    try:
        qeltest.read_dwi_nhdr(os.path.join(directory, "dwi.nhdr"))
    except Exception:
        return
    qeltest.read_dwi_nhdr(os.path.join(directory, "out.nhdr"))


def dicom_headers_read(directory):
    """Every diffusion header the converter wrote reads back whole."""
    for name in os.listdir(directory):
        if name.startswith("o_diffusion") and name.endswith(".nhdr"):
            nrrd_reads(name)(directory)


def mesh_reads(name):
    def check(directory):
        errors = []
        reader = vtk.vtkXMLPolyDataReader()
        reader.AddObserver("ErrorEvent", lambda caller, event: errors.append(event))
        reader.SetFileName(os.path.join(directory, name))
        reader.Update()
        if errors or reader.GetErrorCode() != 0 or reader.GetOutput().GetNumberOfPoints() == 0 and \
                os.path.getsize(os.path.join(directory, name)) == 0:
            raise ValueError("%s does not read back" % name)
    return check


def legacy_tracts(directory):
    """The streamline mesh of the program tests as legacy binary and ASCII
    files (point and cell scalars), beside the ROI of the tract programs."""
    for extension in ("vtb", "vtk"):
        mesh(extension)(directory)
    tracts_and_images(directory)


def bulk_reader_agrees(directory):
    """The legacy files read in bulk only where VTK's reader (after
    the damaged-file checks) reads them, and then as the same mesh."""
    with open(os.path.join(directory, "agreement.txt")) as f:
        verdict = f.read()
    if verdict != "agreed\n":
        raise ValueError(verdict)


# ----------------------------------------------------------------- targets

class Command:
    def __init__(self, argv, check=None, own_statuses=()):
        self.argv = argv
        self.check = check
        # Statuses of 128 or more that the program itself ends with (the -1
        # of the label-fusion programs' list files), refusals rather than signals.
        self.own_statuses = own_statuses


class LineOf:
    """A command-line argument read from line `index` of a (damaged) file of
    the work directory: a table the program takes on its command line. The
    line ends at a NUL byte, as the program would see it; a missing line is
    an empty argument."""
    def __init__(self, name, index):
        self.name = name
        self.index = index

    def read(self, directory):
        with open(os.path.join(directory, self.name), "rb") as f:
            lines = f.read().split(b"\n")
        return (lines[self.index] if self.index < len(lines) else b"").split(b"\0")[0]


class Target:
    def __init__(self, name, fixture, damaged, kind, commands, write_as=None):
        self.name = name
        self.fixture = fixture
        self.damaged = damaged  # files to damage, one chosen per mutation
        # "text": line and number mutations as well as bytes; "nifti": the
        # geometry fields of a NIfTI-1 header
        self.kind = kind
        self.commands = commands
        self.write_as = write_as  # the damaged file's name, if not its own


def point_list(directory):
    """A viewer point list (two values, a space before the colon,
    descriptions) followed by map-file lines, over a small image; read and
    written again by qelViewer (which needs a display: run under xvfb-run)."""
    qeltest.write_nrrd(os.path.join(directory, "image.nrrd"), np.arange(6 * 5 * 4, dtype=np.int16).reshape(6, 5, 4))
    lines = ["# points", "1", "12 0 :row-2-col-3-sliceindex-1 ;first", "2", "7.5 1 :row-0-col-0-sliceindex-3",
             "3", "0.5 12 7:row-4-col-5-sliceindex-2", "#", "1", "4 4 :row-1-col-1-sliceindex-1 ;last"]
    with open(os.path.join(directory, "points.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def points_read(name):
    """A written point list: label lines and values lines in pairs."""
    def check(directory):
        with open(os.path.join(directory, name), encoding="latin-1") as f:
            lines = [line for line in f.read().split("\n") if line]
        if len(lines) % 2 or not all(re.fullmatch(r"\d+", label) for label in lines[0::2]) or \
                not all(re.search(r" :row-(-?\d+)-col-(-?\d+)-sliceindex-(-?\d+)( ;\S+)?$", v) for v in lines[1::2]):
            raise ValueError("%s is no point list" % name)
    return check


def mesh_target(extension, kind):
    return Target("mesh-" + extension, mesh(extension), ["mesh." + extension], kind,
                  [Command(["@qelMeshIOTestTool", "mesh." + extension, "out.vtp"], mesh_reads("out.vtp"))])


TARGETS = [
    Target("point-list", point_list, ["points.txt"], "text", [
        Command(["qelViewer", "-i", "image.nrrd", "--load-points", "points.txt", "--save-points", "out.txt"],
                points_read("out.txt")),
    ]),
    Target("dwi-header", dwi_series, ["dwi.nhdr", "dwi.nhdr", "dwi.nhdr", "dwi.raw"], "text", [
        Command(["qelDWIRobustB0", "-i", "dwi.nhdr", "-o", "b0.nrrd", "--newraw", "new.nhdr"],
                nrrd_reads("b0.nrrd", "new.nhdr")),
        Command(["qelIdentityMeasurementFrame", "dwi.nhdr", "out.nhdr"], header_as_readable_as_input),
        Command(["qelDWIMotionCorrection", "-i", "dwi.nhdr", "-o", "mc.nhdr", "--multireslevels", "1",
                 "--maxiter", "3", "-a", "powell", "--nbins", "8", "-p", "1", "--noz"], nrrd_reads("mc.nhdr")),
    ]),
    Target("tensor-image", tensor_image, ["tensors.nrrd"], "text", [
        Command(["qelTensorScalarParameter", "tensors.nrrd", "-f", "fa.nrrd", "-c", "comp"],
                nrrd_reads("fa.nrrd", "comp-c000.nrrd", "comp-c005.nrrd")),
        Command(["qelTensorLog", "-i", "tensors.nrrd", "-o", "log.nrrd"], nrrd_reads("log.nrrd")),
        Command(["qelMFMTractGenerator", "-i", "tensors.nrrd", "-r", "seeds.nrrd", "-l", "1", "-f", "0.1", "-a", "80",
                 "-m", "300", "-o", "tracts.vtp", "--noprogress"], mesh_reads("tracts.vtp")),
    ]),
    Target("image-lists", gmm_templates, ["seglist.txt", "imlist.txt", "seg1.nrrd", "im2.nrrd"], "text", [
        Command(["qelProbabilisticGMMSTAPLE", "-T", "target.nrrd", "-S", "seglist.txt", "-I", "imlist.txt",
                 "-x", "1", "-y", "1", "-z", "1", "-O", "labels.nrrd"], nrrd_reads("labels.nrrd"), own_statuses=(255,)),
    ]),
    Target("tissue-voting", gmm_templates, ["seglist.txt", "imlist.txt", "seg1.nrrd", "im2.nrrd", "target.nrrd"],
           "text", [
        Command(["qelProbabilisticVotingForTissueSegmentation", "-T", "target.nrrd", "-S", "seglist.txt",
                 "-I", "imlist.txt", "-x", "1", "-y", "1", "-z", "1", "-O", "labels.nrrd"], nrrd_reads("labels.nrrd"),
                own_statuses=(255,)),
        Command(["qelModifySegmentationUsingNonDiffeomorphicMatching", "-T", "target.nrrd", "-L", "seg1.nrrd",
                 "-A", "im2.nrrd", "-x", "1", "-y", "1", "-z", "1", "-X", "1", "-Y", "1", "-Z", "1",
                 "-o", "result.nrrd", "-O", "relabelled.nrrd"], nrrd_reads("result.nrrd", "relabelled.nrrd")),
    ]),
    Target("mrf-numbers", class_probabilities, ["numbers.txt", "numbers.txt", "in.nrrd"], "text", [
        Command(["qelMeanFieldMRF", "in.nrrd", "matrix.txt", "0.01", LineOf("numbers.txt", 0),
                 LineOf("numbers.txt", 1), "out.nrrd"], nrrd_reads("out.nrrd"), own_statuses=(255,)),
    ]),
    Target("vector-raters", vector_raters, ["raters.txt", "rater0.nrrd", "rater1.nrrd", "rater2.nrrd", "cmask.nrrd"],
           "text", [
        Command(["qelContinuousSTAPLE", "-l", "raters.txt", "-o", "est.nrrd", "-i", "3", "-G", "-p", "2",
                 "-O", "report.m", "-r", "maskout.nrrd"], nrrd_reads("est.nrrd", "maskout.nrrd"), own_statuses=(255,)),
        Command(["qelContinuousSTAPLE", "-l", "raters.txt", "-m", "cmask.nrrd", "-o", "est.nrrd", "-i", "3"],
                nrrd_reads("est.nrrd"), own_statuses=(255,)),
    ]),
    Target("lesion-lists", lesion_population, ["scans.txt", "labels.txt", "label_1.nrrd"], "text", [
        Command(["qelMOPS", "-i", "subject_1.nrrd", "-i", "subject_2.nrrd", "-M", "mask.nrrd", "-P", "scans.txt",
                 "-L", "labels.txt", "-t", "1e-4", "-I", "2", "-o", "out"],
                nrrd_reads("out-LesionProbability.nrrd", "out-LesionSegmentation.nrrd", "out-TissueProbability.nrrd",
                           "out-TissueSegmentation.nrrd")),
    ]),
    Target("algebra-scripts", algebra_scripts, ["scripts.txt"], "text", [
        Command(["qelScalarImageAlgebra", "-i", "a.nrrd", "-i", "b.nrrd", "-s", LineOf("scripts.txt", k), "--sum",
                 "--otype", "double", "-o", "out.nrrd"], nrrd_reads("out.nrrd"))
        for k in range(len(ALGEBRA_SCRIPTS))
    ]),
    Target("crlf-lists", crlf_lists, ["seglist.txt", "imlist.txt", "raters.txt", "scans.txt", "labels.txt"], "text", [
        Command(["qelProbabilisticSTAPLE", "-l", "raters.txt", "-i", "3", "-O", "labels.nrrd"], nrrd_reads("labels.nrrd"),
                own_statuses=(255,)),
        Command(["qelProbabilisticGMMSTAPLE", "-T", "target.nrrd", "-S", "seglist.txt", "-I", "imlist.txt",
                 "-x", "1", "-y", "1", "-z", "1", "-O", "labels.nrrd"], nrrd_reads("labels.nrrd"), own_statuses=(255,)),
        Command(["qelProbabilisticVotingForTissueSegmentation", "-T", "target.nrrd", "-S", "seglist.txt",
                 "-I", "imlist.txt", "-x", "1", "-y", "1", "-z", "1", "-O", "labels.nrrd"], nrrd_reads("labels.nrrd"),
                own_statuses=(255,)),
        Command(["qelContinuousSTAPLE", "-l", "raters.txt", "-o", "est.nrrd", "-i", "3"], nrrd_reads("est.nrrd"),
                own_statuses=(255,)),
        Command(["qelMOPS", "-i", "subject_1.nrrd", "-i", "subject_2.nrrd", "-M", "mask.nrrd", "-P", "scans.txt",
                 "-L", "labels.txt", "-t", "1e-4", "-I", "2", "-o", "out"],
                nrrd_reads("out-LesionProbability.nrrd", "out-LesionSegmentation.nrrd", "out-TissueProbability.nrrd",
                           "out-TissueSegmentation.nrrd")),
    ]),
    Target("relabel-table", relabel_table, ["table.txt"], "text", [
        Command(["qelRelabelImages", "first.nrrd", "second.nrrd", LineOf("table.txt", 0), LineOf("table.txt", 1),
                 "out.nrrd"], nrrd_reads("out.nrrd")),
        Command(["qelRelabelImages", "first.nrrd", "second.nrrd", LineOf("table.txt", 0), LineOf("table.txt", 1),
                 "out.nrrd", LineOf("table.txt", 2)], nrrd_reads("out.nrrd")),
    ]),
    Target("nifti-geometry", nifti_images, ["little.nii", "big.nii"], "nifti", [
        Command(["qelImageAlgebra", "image.nii", "add", "image.nii", "out.nii"], nifti_reads("out.nii")),
        Command(["qelScalarImageAlgebra", "-i", "image.nii", "-s", "v1", "-o", "out.nii"], nifti_reads("out.nii")),
        Command(["qelHistogram", "image.nii", "-b", "4"]),
        Command(["qelOverlapStats3d", "image.nii", "image.nii", "1"], own_statuses=(255,)),
        Command(["qelChangeImageInformation", "-i", "image.nii", "-o", "out.nii"], nifti_reads("out.nii")),
        Command(["qelFixSliceMeans", "image.nii", "0", "1", "out.nii"], nifti_reads("out.nii")),
        Command(["qelCreateTriangleModel", "image.nii", "0.5", "out.vtp"], mesh_reads("out.vtp")),
        Command(["qelRelabelImages", "image.nii", "image.nii", "1", "2", "out.nii"], nifti_reads("out.nii"),
                own_statuses=(255,)),
    ], write_as="image.nii"),
    Target("nifti-stored-voxels", nifti_voxels, ["floats.nii", "shorts.nii.gz"], "bytes", [
        Command(["qelHistogram", "floats.nii", "-b", "4"]),
        Command(["qelHistogram", "shorts.nii.gz", "-s", "10"]),
        Command(["qelChangeImageInformation", "-i", "floats.nii", "-o", "changed.nrrd", "-s"],
                nrrd_reads("changed.nrrd")),
        Command(["qelImageAlgebra", "floats.nii", "multiply", "shorts.nii.gz", "product.nrrd"],
                nrrd_reads("product.nrrd")),
        Command(["qelOverlapStats3d", "shorts.nii.gz", "floats.nii", "-5.5"], own_statuses=(255,)),
    ]),
    Target("dicom-vendor", dicom_vendor_series, ["IM%04d.dcm" % i for i in range(4)], "bytes", [
        Command(["qelConvertDICOM", "-d", ".", "-p", "o_"], dicom_headers_read),
        Command(["qelDICOMSeriesTags", "."]),
        Command(["qelDICOMPrintPatientInfo", "IM0000.dcm", "2005|1413"]),
    ]),
    Target("dicom-mosaic", dicom_mosaic_series, ["frame000.dcm", "frame001.dcm"], "bytes", [
        Command(["qelConvertDICOM", "-d", ".", "-p", "o_"], dicom_headers_read),
        Command(["qelMultiEchoDicomToITK", ".", "e.nrrd"], nrrd_reads("e.nrrd")),
    ]),
    Target("dicom-big-endian", dicom_big_endian_series,
           ["frame000.dcm", "frame001.dcm", "pvol00_000.dcm", "pvol00_001.dcm", "pvol01_000.dcm", "pvol01_001.dcm"],
           "bytes", [
        Command(["qelConvertDICOM", "-d", ".", "-p", "o_"], dicom_headers_read),
        Command(["qelDICOMSeriesTags", "."]),
        Command(["qelDICOMPrintPatientInfo", "frame001.dcm", "0019|100c"]),
        Command(["qelDICOMPrintPatientInfo", "pvol00_000.dcm", "0008|0070"]),
    ]),
    Target("training-map", training_map, ["in.map"], "text", [
        Command(["qelRelabelTrainingData", "in.map", "out.map", "1", "3"], map_reads("out.map", "in.map")),
        Command(["qelTruthEditMapFile", "in.map", "truth.nrrd", "out.map"], map_reads("out.map")),
        Command(["qelTrainingDataResampleImages", "in.map", "out.map", "features.nrrd"],
                map_reads("out.map", "in.map")),
        Command(["qelWarpTrainingDataMapFile", "in.map", "field.nrrd", "target.nrrd", "out.map"], map_reads("out.map")),
        Command(["qeldeformtrainingdata", "in.map", "field.nrrd", "target.nrrd", "out.map"], map_reads("out.map")),
        Command(["qelOrderKVoronoiDiagram", "in.map", "7", "7", "7", "2", "table.nrrd"], nrrd_reads("table.nrrd")),
        Command(["qelSpectralSpatialSegmentation", "in.map", "weights.nrrd", "seg.nrrd", "dist.nrrd", "index.nrrd"],
                nrrd_reads("seg.nrrd", "dist.nrrd", "index.nrrd")),
    ]),
    mesh_target("vtk", "text"),
    mesh_target("vtb", "bytes"),
    mesh_target("vtp", "text"),
    Target("legacy-tracts", legacy_tracts, ["mesh.vtb", "mesh.vtb", "mesh.vtk"], "text", [
        Command(["@qelLegacyReaderCheckTool", "--agree", "agreement.txt", "mesh.vtb", "mesh.vtk"],
                bulk_reader_agrees),
        Command(["qelTractDensity", "mesh.vtb", "roi.nrrd", "density.nrrd", "out.vtp", "-t", "3"],
                lambda d: (mesh_reads("out.vtp")(d), nrrd_reads("density.nrrd")(d))),
        Command(["qelTractKnife", "-i", "mesh.vtk", "-r", "roi.nrrd", "-o", "out.vtp"], mesh_reads("out.vtp")),
    ]),
    Target("tracts-surfaces", tracts_and_images, ["mesh.vtk"], "text", [
        Command(["qelTractSelector", "mesh.vtk", "roi.nrrd", "-t", "3", "out.vtp"], mesh_reads("out.vtp")),
        Command(["qelTractDensity", "mesh.vtk", "roi.nrrd", "density.nrrd", "out.vtp"],
                lambda d: (mesh_reads("out.vtp")(d), nrrd_reads("density.nrrd")(d))),
        Command(["qelFascicleStreamlineRatio", "--input", "mesh.vtk", "--roiFileName", "roi.nrrd",
                 "--fascicleStreamlineRatioOutputFileName", "ratio.nrrd", "--selectedTracts", "out.vtp",
                 "-e", "3 5", "-u", "1"], lambda d: (mesh_reads("out.vtp")(d), nrrd_reads("ratio.nrrd")(d))),
        Command(["qelTractKnife", "-i", "mesh.vtk", "-r", "roi.nrrd", "-o", "out.vtp"], mesh_reads("out.vtp")),
        Command(["qelColorSurfaceModelWithRGBImage", "mesh.vtk", "rgb.nrrd", "out.vtp"], mesh_reads("out.vtp")),
        Command(["qelColorSurfaceModelWithSingleValue", "mesh.vtk", "out.vtp", "1", "2", "3"], mesh_reads("out.vtp")),
        Command(["qelClampModelScalars", "mesh.vtk", "0.2", "0.9", "out.vtp"], mesh_reads("out.vtp")),
        Command(["qelHistogram", "mesh.vtk", "-m", "-b", "4"]),
        Command(["qelConvertGIFTI", "mesh.vtk", "out.vtp"], mesh_reads("out.vtp")),
    ]),
]


# --------------------------------------------------------------- mutations

INTERESTING_NUMBERS = ["-1", "0", "1", "-0", "nan", "inf", "-inf", "1e308", "-1e308", "1e-320", "2147483647",
                       "2147483648", "-2147483649", "4294967296", "9223372036854775807",
                       "99999999999999999999999", "3.5", "0x10", ""]
INTERESTING_BYTES = [0x00, 0xFF, 0x7F, 0x80, 0x0A, 0x20, ord("-"), ord("9")]


def mutate_bytes(data, rng):
    data = bytearray(data)
    choice = rng.randrange(6)
    if not data or choice == 0:
        data += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 64)))
    elif choice == 1:  # a few bits
        for _ in range(rng.randrange(1, 5)):
            i = rng.randrange(len(data))
            data[i] ^= 1 << rng.randrange(8)
    elif choice == 2:  # a few bytes
        for _ in range(rng.randrange(1, 5)):
            data[rng.randrange(len(data))] = rng.choice(INTERESTING_BYTES)
    elif choice == 3:  # cut
        del data[rng.randrange(len(data)):]
    elif choice == 4:  # a range removed
        i = rng.randrange(len(data))
        del data[i:i + rng.randrange(1, 32)]
    else:  # a range repeated
        i = rng.randrange(len(data))
        data[i:i] = data[i:i + rng.randrange(1, 64)]
    return bytes(data)


def mutate_text(data, rng):
    # Only the text part of the file: up to the first empty line (an
    # attached header) or a NUL byte.
    end = len(data)
    for marker in (b"\n\n", b"\0"):
        at = data.find(marker)
        if at >= 0:
            end = min(end, at + 1)
    head, tail = data[:end], data[end:]
    lines = head.split(b"\n")
    choice = rng.randrange(5)
    numbers = [(i, m) for i, line in enumerate(lines) for m in re.finditer(rb"-?[0-9][0-9.e+-]*", line)]
    if choice <= 1 and numbers:
        for _ in range(rng.randrange(1, 3)):
            i, m = rng.choice(numbers)
            line = lines[i]
            lines[i] = line[:m.start()] + rng.choice(INTERESTING_NUMBERS).encode() + line[m.end():]
            numbers = [(j, n) for j, line in enumerate(lines) for n in re.finditer(rb"-?[0-9][0-9.e+-]*", line)]
            if not numbers:
                break
    elif choice == 2 and len(lines) > 1:
        del lines[rng.randrange(len(lines))]
    elif choice == 3 and lines:
        i = rng.randrange(len(lines))
        lines.insert(rng.randrange(len(lines) + 1), lines[i])
    else:
        return mutate_bytes(data, rng)
    return b"\n".join(lines) + tail


# The geometry fields of a NIfTI-1 header: (offset, name) of pixdim[0..7],
# quatern_b, c, d and qoffset_x, y, z, and srow_x, y, z (four each), all
# 32-bit floats, then the two transform codes (16-bit integers).
NIFTI_GEOMETRY = [(76 + 4 * i, "pixdim") for i in range(8)] + [(256 + 4 * i, "quatern") for i in range(6)] + \
    [(280 + 4 * i, "srow") for i in range(12)]
NIFTI_CODES = [252, 254]
INTERESTING_FLOATS = [float("nan"), float("inf"), float("-inf"), 0.0, -0.0, 1e-45, 1e-38, 3.4e38, -3.4e38, 1e20,
                      -1.0, 1.0, 0.5, -2.0]


def mutate_nifti_geometry(data, rng):
    """Damages the geometry of a NIfTI-1 header: numbers set to values that
    are not finite or barely are, bits flipped in the fields, or the codes
    that say which transforms are given changed along with a number."""
    data = bytearray(data)
    order = "<" if struct.unpack_from("<i", data, 0)[0] == 348 else ">"
    choice = rng.randrange(4)
    if choice <= 1:
        for _ in range(rng.randrange(1, 4)):
            struct.pack_into(order + "f", data, rng.choice(NIFTI_GEOMETRY)[0], rng.choice(INTERESTING_FLOATS))
    elif choice == 2:
        for _ in range(rng.randrange(1, 5)):
            offset = rng.choice(NIFTI_GEOMETRY)[0] + rng.randrange(4)
            data[offset] ^= 1 << rng.randrange(8)
    else:
        struct.pack_into(order + "h", data, rng.choice(NIFTI_CODES), rng.randrange(-1, 5))
        struct.pack_into(order + "f", data, rng.choice(NIFTI_GEOMETRY)[0], rng.choice(INTERESTING_FLOATS))
    return bytes(data)


# --------------------------------------------------------------------- runs

def programs(build):
    found = {"@qelMeshIOTestTool": os.path.join(build, "common", "test", "qelMeshIOTestTool"),
             "@qelLegacyReaderCheckTool": os.path.join(build, "common", "test", "qelLegacyReaderCheckTool")}
    return lambda name: found.get(name, os.path.join(build, "bin", name))


# Whether the programs run are built with the thread sanitizer (set by main).
THREAD_SANITIZER = False


# Programs that open a window: as in the suite, they run without the leak
# check, since Qt unloads its plugins at exit and the blocks
# they leave can no longer be told from the project's.
WINDOWED_PROGRAMS = {"qelViewer"}


def environment(program_name=""):
    env = dict(os.environ)
    # Too large an allocation fails as std::bad_alloc, as without the sanitizer.
    leaks = 0 if program_name in WINDOWED_PROGRAMS else 1
    env.setdefault("ASAN_OPTIONS", "detect_leaks=%d:allocator_may_return_null=1" % leaks)
    env.setdefault("LSAN_OPTIONS", "suppressions=%s:print_suppressions=0"
                   % os.path.join(SOURCE, "testing", "sanitizers", "leaks.supp"))
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
    if THREAD_SANITIZER:
        # As the tests of a thread build: ITK's pool waits through its
        # own uninstrumented atomics, which the thread sanitizer cannot see.
        env.setdefault("ITK_GLOBAL_DEFAULT_THREADER", "Platform")
    return env


def run_case(target, index, pristine, seed, program, timeout, keep):
    rng = random.Random("%s/%d/%d" % (target.name, seed, index))
    results = []
    with tempfile.TemporaryDirectory(prefix="qelfuzz-") as work:
        name = rng.choice(target.damaged)
        for command in target.commands:
            for f in os.listdir(work):
                path = os.path.join(work, f)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
            for f in os.listdir(pristine):
                shutil.copy(os.path.join(pristine, f), work)
            with open(os.path.join(work, name), "rb") as f:
                data = f.read()
            case_rng = random.Random("%s/%d/%d/file" % (target.name, seed, index))
            text = target.kind == "text" and not name.endswith(".raw")
            if target.kind == "nifti":
                mutated = mutate_nifti_geometry(data, case_rng)
            else:
                mutated = mutate_text(data, case_rng) if text else mutate_bytes(data, case_rng)
            with open(os.path.join(work, target.write_as or name), "wb") as f:
                f.write(mutated)
            argv = [program(command.argv[0])] + [a.read(work) if isinstance(a, LineOf) else a
                                                 for a in command.argv[1:]]
            outcome, detail = "non-zero", ""
            started = time.time()
            try:
                p = subprocess.run(argv, cwd=work, capture_output=True,
                                   env=environment(command.argv[0]), timeout=timeout)
                stderr = p.stderr.decode(errors="replace")
                reports = SANITIZER_REPORT.findall(stderr)
                if reports and len(reports) == len(ALLOCATOR_LIMIT.findall(stderr)):
                    outcome, detail = "too large", ALLOCATOR_LIMIT.search(stderr).group(0)
                elif reports:
                    outcome, detail = "report", SANITIZER_REPORT.search(stderr).group(0)
                elif p.returncode < 0 or (p.returncode >= 128 and p.returncode not in command.own_statuses):
                    outcome, detail = "signal", "status %d" % p.returncode
                elif any(".qeltmp-" in f for f in os.listdir(work)):
                    outcome = "left"
                elif p.returncode == 0:
                    outcome = "status 0"
                    if command.check:
                        try:
                            command.check(work)
                        except Exception as e:  # any failure to read back
                            outcome, detail = "unreadable", str(e)[:200]
            except subprocess.TimeoutExpired as e:
                p = e
                outcome = "hang"
            results.append((command.argv[0], outcome))
            if outcome not in ("status 0", "non-zero", "too large"):
                case = os.path.join(keep, "%s-%04d-%s" % (target.name, index, os.path.basename(command.argv[0])))
                shutil.rmtree(case, ignore_errors=True)
                shutil.copytree(work, case)
                with open(os.path.join(case, "README"), "w") as f:
                    f.write("%s (%s) after %.1f s, %s damaged\ncommand: %s\n\nstdout:\n%s\nstderr:\n%s\n"
                            % (outcome, detail, time.time() - started, name, " ".join(os.fsdecode(a) for a in argv),
                               (p.stdout or b"").decode(errors="replace")[-5000:],
                               (p.stderr or b"").decode(errors="replace")[-20000:]))
                results[-1] = (command.argv[0], outcome, case)
    return results


OUTCOMES = ["status 0", "non-zero", "too large", "signal", "hang", "report", "unreadable", "left"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--mutations", type=int, default=300)
    parser.add_argument("--seed", type=int, default=12)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--only", nargs="*")
    parser.add_argument("--keep")
    a = parser.parse_args()
    build = os.path.abspath(a.build)
    global THREAD_SANITIZER
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        THREAD_SANITIZER = any(re.match(r"QEL_SANITIZE:STRING=.*thread", line) for line in f)
    keep = os.path.abspath(a.keep or os.path.join(build, "fuzz-cases"))
    os.makedirs(keep, exist_ok=True)
    program = programs(build)
    # The format modules of this build, for its test tools that do not live
    # beside them.
    os.environ.setdefault("QEL_MODULE_DIR", os.path.join(build, "bin"))
    targets = [t for t in TARGETS if not a.only or t.name in a.only]

    counts = {}
    problems = []
    with tempfile.TemporaryDirectory(prefix="qelfuzz-fixtures-") as fixtures:
        jobs = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            for target in targets:
                pristine = os.path.join(fixtures, target.name)
                os.makedirs(pristine)
                target.fixture(pristine)
                for index in range(a.mutations):
                    jobs.append(pool.submit(run_case, target, index, pristine, a.seed, program, a.timeout, keep))
            for job in concurrent.futures.as_completed(jobs):
                for result in job.result():
                    key = os.path.basename(result[0])
                    counts.setdefault(key, dict.fromkeys(OUTCOMES, 0))[result[1]] += 1
                    if len(result) > 2:
                        problems.append(result)

    width = max(len(k) for k in counts) if counts else 10
    print("%-*s %6s " % (width, "program", "runs") + " ".join("%10s" % o for o in OUTCOMES))
    total = dict.fromkeys(OUTCOMES, 0)
    for key in sorted(counts):
        row = counts[key]
        print("%-*s %6d " % (width, key, sum(row.values())) + " ".join("%10d" % row[o] for o in OUTCOMES))
        for o in OUTCOMES:
            total[o] += row[o]
    print("%-*s %6d " % (width, "all", sum(total.values())) + " ".join("%10d" % total[o] for o in OUTCOMES))
    for program_name, outcome, case in sorted(problems):
        print("%s: %s, kept in %s" % (os.path.basename(program_name), outcome, case))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
