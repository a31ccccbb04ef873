"""Streamline sets for the tests and benchmarks of the tract programs: real
bundles from Debian's python3-dipy, a real label atlas from mricron-data, and
tract files written and read with VTK's Python bindings (never through the
code under test).

Streamlines are numpy arrays of points, one row per point. The bundles come in
RAS millimetres; tract files hold LPS points (x and y negated)."""

import io
import zipfile

import nibabel as nib
import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk, numpy_to_vtkIdTypeArray, vtk_to_numpy

import qeltest
from qelmeshes import cells_of, read_mesh, write_mesh  # noqa: F401

BUNDLES = qeltest.DIPY_DATA + "/minimal_bundles.zip"
ATLAS = "/usr/share/mricron/templates/JHU-WhiteMatter-labels-2mm.nii.gz"


def load_bundles():
    """The 750 streamlines of the three bundles of five subjects (RAS mm),
    in the order of their files."""
    streamlines = []
    with zipfile.ZipFile(BUNDLES) as z:
        for name in sorted(n for n in z.namelist() if n.endswith(".trk")):
            tractogram = nib.streamlines.load(io.BytesIO(z.read(name)))
            streamlines += [np.asarray(s, float) for s in tractogram.streamlines]
    return streamlines


def resample(streamline, step):
    """Points every `step` mm along the polyline (linear interpolation of the
    arc length), the first point kept."""
    arc = np.concatenate([[0.0], np.cumsum(np.linalg.norm(np.diff(streamline, axis=0), axis=1))])
    t = np.arange(0.0, arc[-1] + 1e-9, step)
    return np.stack([np.interp(t, arc, streamline[:, i]) for i in range(3)], axis=1)


def real_bundles(step=1.0):
    """The bundles resampled every `step` mm, as float32 LPS points (what a
    tract file holds)."""
    return [to_lps(resample(s, step)).astype(np.float32) for s in load_bundles()]


def to_lps(points):
    """RAS to LPS and back: x and y negated."""
    return np.asarray(points) * np.array([-1.0, -1.0, 1.0])


def write_atlas_roi(path):
    """The white-matter label atlas as a 16-bit NIfTI file with one transform
    (the file's sform as qform too: the shipped qform disagrees along z).
    Returns (labels, RAS affine)."""
    atlas = nib.load(ATLAS)
    labels = np.asarray(atlas.dataobj).astype(np.int16)
    image = nib.Nifti1Image(labels, atlas.affine)
    image.set_qform(atlas.affine, 1)
    image.set_sform(atlas.affine, 1)
    nib.save(image, path)
    return labels, atlas.affine


def real_data():
    """Writes the label atlas as "roi.nii" and the 1 mm bundles as
    "bundles.vtb" (binary: exact coordinates) into the current directory.
    Returns (labels, RAS affine, LPS streamlines)."""
    labels, affine = write_atlas_roi("roi.nii")
    streamlines = real_bundles(1.0)
    write_tracts("bundles.vtb", streamlines)
    return labels, affine, streamlines


def select_as_options(streamlines_lps, labels, affine_ras, args):
    """select() with the rules given as the options -t, -d, -l and -m of the
    selecting programs."""
    def option(flag, default):
        return args[args.index(flag) + 1] if flag in args else default
    return select(streamlines_lps, labels, affine_ras,
                  touch=[int(v) for v in option("-t", "").split()],
                  donttouch=[int(v) for v in option("-d", "").split()],
                  minimum=int(option("-l", 0)), maximum=int(option("-m", 0)))


def _replica_offsets(copies, streamlines, seed, shift):
    """Per copy of the bundles, the offset of each streamline: none for the
    first, a random one (1.5 mm standard deviation) plus `shift` for the
    others."""
    random = np.random.default_rng(seed)
    for copy in range(copies):
        if copy == 0:
            yield np.zeros((streamlines, 3), np.float32)
        else:
            yield (random.normal(0.0, 1.5, (streamlines, 3)) + np.asarray(shift, float)).astype(np.float32)


def replicated_bundles(copies, seed=1, shift=(0.0, 0.0, 0.0)):
    """The streamlines of write_replicated_bundles (LPS, float32)."""
    bundles = real_bundles(1.0)
    return [s + o for offsets in _replica_offsets(copies, len(bundles), seed, shift)
            for s, o in zip(bundles, offsets)]


def write_replicated_bundles(path, copies, field=None, seed=1, shift=(0.0, 0.0, 0.0)):
    """A large binary legacy tract file made from the 1 mm real bundles: the
    750 streamlines, then `copies` - 1 copies of them, each copy of each
    streamline moved by its own random offset (1.5 mm standard deviation)
    and by `shift` (mm); written here with numpy, copy by copy (no VTK: a few
    hundred MB take a second or two). With `field`, the same file with an
    empty FIELD section before the points (a file the tract programs read
    whole, as before they read streamlines one at a time) is written there
    too. Returns the numbers of streamlines and points."""
    bundles = real_bundles(1.0)
    counts = np.array([len(s) for s in bundles], np.int64)
    base = np.concatenate(bundles).astype(np.float32)
    n = len(base)
    cells = np.empty(n + len(counts), np.int64)
    at = np.concatenate([[0], np.cumsum(counts + 1)[:-1]])  # where each cell's count goes
    cells[at] = counts
    ids = np.ones(len(cells), bool)
    ids[at] = False
    cells[ids] = np.arange(n)
    head = b"# vtk DataFile Version 4.2\nvtk output\nBINARY\nDATASET POLYDATA\n"
    files = [open(path, "wb")] + ([open(field, "wb")] if field else [])
    try:
        for k, f in enumerate(files):
            f.write(head + (b"FIELD FieldData 0\n" if k else b"") + b"POINTS %d float\n" % (copies * n))
        for offsets in _replica_offsets(copies, len(counts), seed, shift):
            chunk = (base + np.repeat(offsets, counts, axis=0)).astype(">f4").tobytes()
            for f in files:
                f.write(chunk)
        for f in files:
            f.write(b"\nLINES %d %d\n" % (copies * len(counts), copies * len(cells)))
        for copy in range(copies):
            shifted = cells.copy()
            shifted[ids] += copy * n
            chunk = shifted.astype(">i4").tobytes()
            for f in files:
                f.write(chunk)
        for f in files:
            f.write(b"\n")
    finally:
        for f in files:
            f.close()
    return copies * len(counts), copies * n


def polydata(streamlines, dtype=np.float32):
    """A vtkPolyData with the streamlines as line cells over one point array
    (the points of all streamlines in order)."""
    counts = [len(s) for s in streamlines]
    points = np.concatenate(streamlines).astype(dtype) if streamlines else np.zeros((0, 3), dtype)
    offsets = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
    cells = vtk.vtkCellArray()
    cells.SetData(numpy_to_vtkIdTypeArray(offsets, deep=1),
                  numpy_to_vtkIdTypeArray(np.arange(offsets[-1], dtype=np.int64), deep=1))
    vtk_points = vtk.vtkPoints()
    vtk_points.SetData(numpy_to_vtk(np.ascontiguousarray(points), deep=1))
    mesh = vtk.vtkPolyData()
    mesh.SetPoints(vtk_points)
    mesh.SetLines(cells)
    return mesh


def write_tracts(path, streamlines, dtype=np.float32):
    write_mesh(path, polydata(streamlines, dtype))


def read_tracts(path):
    """(points, line cells as id arrays, vertex cells as id arrays) of a tract
    file."""
    mesh = read_mesh(path)
    points = mesh.GetPoints()
    points = vtk_to_numpy(points.GetData()) if points is not None else np.zeros((0, 3))
    return points, cells_of(mesh.GetLines()), cells_of(mesh.GetVerts())


def write_tck(path, streamlines_ras):
    """A track file of RAS streamlines for mrtrix3."""
    tractogram = nib.streamlines.Tractogram([np.asarray(s, np.float32) for s in streamlines_ras],
                                            affine_to_rasmm=np.eye(4))
    nib.streamlines.save(tractogram, path)


def voxels(points_lps, affine_ras):
    """The voxel index of every LPS point on the grid of a RAS affine: the
    continuous index rounded half up."""
    inverse = np.linalg.inv(affine_ras)
    ras = to_lps(np.asarray(points_lps, float))
    return np.floor(ras @ inverse[:3, :3].T + inverse[:3, 3] + 0.5).astype(np.int64)


def labels_under(points_lps, labels, affine_ras):
    """The label under every point; None where the point lies outside the
    grid."""
    v = voxels(points_lps, affine_ras)
    inside = np.all((v >= 0) & (v < labels.shape), axis=1)
    result = np.full(len(v), None, dtype=object)
    result[inside] = labels[v[inside, 0], v[inside, 1], v[inside, 2]]
    return result


def entry_counts(streamlines_lps, shape, affine_ras):
    """Per voxel, how often the streamlines enter it (a run of points in one
    voxel counts once; leaving the grid and coming back is an entry); and the
    voxels that some streamline enters more than once."""
    counts = np.zeros(shape)
    reentered = np.zeros(shape, bool)
    for s in streamlines_lps:
        v = voxels(s, affine_ras)
        inside = np.all((v >= 0) & (v < shape), axis=1)
        key = np.where(inside, np.ravel_multi_index(np.where(inside[:, None], v, 0).T, shape), -1)
        change = np.concatenate([[True], key[1:] != key[:-1]])
        entries = key[change & (key >= 0)]
        np.add.at(counts.reshape(-1), entries, 1)
        unique, times = np.unique(entries, return_counts=True)
        reentered.reshape(-1)[unique[times > 1]] = True
    return counts, reentered


# ---------------------------------------------------------------------------
# The rules of the tract programs, written from their description with numpy.

def select(streamlines_lps, labels, affine_ras, touch=(), donttouch=(), minimum=0, maximum=0,
           endpoint=(), startpoint=(), distance=0):
    """The indices of the streamlines that pass the selection rules: at least
    `minimum` points and fewer than `maximum` (0: no maximum); every touch
    label met, no donttouch label met; both ends near an endpoint label and
    every endpoint label near an end; one end near a startpoint label. The
    ends are the first and the last distance + 1 points; points outside the
    grid have no label."""
    chosen = []
    for k, s in enumerate(streamlines_lps):
        n = len(s)
        if n < minimum or (maximum and n >= maximum):
            continue
        under = labels_under(s, labels, affine_ras)
        met = {int(v) for v in under if v is not None}
        if not set(touch) <= met or set(donttouch) & met:
            continue
        index = np.arange(n)
        near_start = {int(v) for v in under[index <= distance] if v is not None}
        near_end = {int(v) for v in under[index >= n - 1 - distance] if v is not None}
        if endpoint and not (near_start & set(endpoint) and near_end & set(endpoint)
                             and set(endpoint) <= near_start | near_end):
            continue
        if startpoint and not (near_start | near_end) & set(startpoint):
            continue
        chosen.append(k)
    return chosen


def clean(streamlines):
    """What a cleaned tract file holds for these streamlines: the distinct
    points in order of first use, and per streamline its point numbers with
    repeats of the point before dropped (a streamline left with one point is
    a vertex). Returns (points, lines, vertices)."""
    number = {}
    points, lines, vertices = [], [], []
    for s in streamlines:
        ids = []
        for p in np.asarray(s):
            key = tuple(float(x) for x in p)
            if key not in number:
                number[key] = len(points)
                points.append(p)
            if not ids or ids[-1] != number[key]:
                ids.append(number[key])
        if len(ids) > 1:
            lines.append(ids)
        elif ids:
            vertices.append(ids)
    return np.array(points).reshape(-1, 3), lines, vertices


def cut(streamline_labels):
    """The pieces of one streamline (lists of point indices) given the
    selected label under each point (0: none): a cut in the middle of every
    labelled stretch, the cut point in both pieces, never in the stretch the
    streamline starts in (up to its first unlabelled point) nor in one still
    open at its end."""
    labels = list(streamline_labels)
    n = len(labels)
    first_unlabelled = next((j for j, g in enumerate(labels) if g == 0), n)
    cuts = []
    j = first_unlabelled + 1
    while j < n:
        if labels[j] == 0:
            j += 1
            continue
        a = j
        while j < n and labels[j] == labels[a]:
            j += 1
        if j < n:
            cuts.append(a + (j - a) // 2)
    bounds = [0] + cuts + [n - 1]
    return [list(range(bounds[i], bounds[i + 1] + 1)) for i in range(len(bounds) - 1)
            if bounds[i] < bounds[i + 1]]
