"""qelViewer's pictures beside what numpy computes from the same files.

  test_viewer.py slices|overlays|volume|mesh|glyphs|movies|points|exports|save_model|save_roi|export_failures

The pictures are written headless (the suite runs under a virtual X server).
A slice's placement in a screenshot is found from its opaque pixels (the
background is transparent in the RGBA capture): the slice spans, edge to edge,
its first to its last voxel centre; every pixel then maps to a continuous
voxel index."""

import colorsys
import os
import sys

import nibabel as nib
import numpy as np
import skimage.io
from scipy import ndimage

import qeltest

TEMPLATES = "/usr/share/mricron/templates"
CH2 = os.path.join(TEMPLATES, "ch2.nii.gz")
JHU2 = os.path.join(TEMPLATES, "JHU-WhiteMatter-labels-2mm.nii.gz")
AAL = os.path.join(TEMPLATES, "aal.nii.gz")

# ch2 at 2 x 2 x 3 mm as 16-bit values (x 100) with a non-zero origin.
SPACING = np.array([2.0, 2.0, 3.0])
ORIGIN = np.array([-90.5, -126.25, -72.0])


def ch2_fixture(path="ch2.nrrd"):
    t1 = np.asarray(nib.load(CH2).dataobj)[::2, ::2, ::3].astype(np.uint16) * 100
    qeltest.write_nrrd(path, t1, spacing=SPACING, origin=ORIGIN)
    return t1.astype(float)


def viewer(*args, status=0):
    return qeltest.run(["qelViewer"] + [str(a) for a in args], expect_status=status)


def picture(path):
    a = skimage.io.imread(path)
    assert a.ndim == 3 and a.shape[2] == 4, "RGBA: %s" % (a.shape,)
    return a.astype(float)


# The axes shown across (right) and down the picture per orientation, and
# whether they run upward (z up) in it.
AXES = {"XY": (0, 1, False), "YZ": (1, 2, True), "XZ": (0, 2, True)}
SLICE_AXIS = {"XY": 2, "YZ": 0, "XZ": 1}


def placement(rgba, n_across, n_down, spacing_across, spacing_down):
    """Left, top (pixels) and pixels per mm of a slice shown opaque. An axis
    that fills the picture is cut off at its ends: its placement follows
    from the other axis's scale and the view's centre (the camera looks at
    the slice's centre)."""
    rows, cols = np.nonzero(rgba[..., 3] == 255)
    height, width = rgba.shape[:2]
    left, right, top, bottom = cols.min(), cols.max() + 1, rows.min(), rows.max() + 1
    cut_x = left == 0 and right == width
    cut_y = top == 0 and bottom == height
    assert not (cut_x and cut_y), "the slice is cut off on every side"
    scale_x = (right - left) / ((n_across - 1) * spacing_across)
    scale_y = (bottom - top) / ((n_down - 1) * spacing_down)
    if cut_x:
        scale = scale_y
        left = width / 2.0 - scale * (n_across - 1) * spacing_across / 2.0
    elif cut_y:
        scale = scale_x
        top = height / 2.0 - scale * (n_down - 1) * spacing_down / 2.0
    else:
        # one pixel of 2-3 per voxel: the two scales agree within that
        assert abs(scale_x - scale_y) / scale_x < 0.03, (scale_x, scale_y)
        scale = (scale_x + scale_y) / 2
    return left, top, scale


def sample_slice(rgba, plane, spacing_across, spacing_down, up):
    """The picture's grey (red channel) at every opaque pixel and the
    continuous (across, down) voxel index there."""
    n_across, n_down = plane.shape
    left, top, scale = placement(rgba, n_across, n_down, spacing_across, spacing_down)
    rows, cols = np.nonzero(rgba[..., 3] == 255)
    u = (cols + 0.5 - left) / scale / spacing_across
    v = (rows + 0.5 - top) / scale / spacing_down
    if up:
        v = (n_down - 1) - v
    return rgba[rows, cols, 0], u, v


def grey(values, window, level):
    return 255.0 * np.clip((values - level + window / 2.0) / window, 0.0, 1.0)


def slice_plane(volume, orientation, k):
    """Slice k; its axes are the remaining two in increasing order (those
    AXES names)."""
    return np.take(volume, k, axis=SLICE_AXIS[orientation])


def compare_slice(path, volume, orientation, k, window, level):
    rgba = picture(path)
    a, b, up = AXES[orientation]
    plane = grey(slice_plane(volume, orientation, k), window, level)
    shown, u, v = sample_slice(rgba, plane, SPACING[a], SPACING[b], up)
    # the slice is drawn with linear interpolation between voxel centres
    expected = ndimage.map_coordinates(plane, [u, v], order=1, mode="nearest")
    r = np.corrcoef(shown, expected)[0, 1]
    slope = np.polyfit(expected, shown, 1)[0]
    median = np.median(np.abs(shown - expected))
    return r, slope, median


def slices():
    volume = ch2_fixture()
    lo, hi = volume.min(), volume.max()
    cases = [
        # orientation, slice, window/level options (None: the initial ones)
        ("XY", 30, None),
        ("XY", 30, (9000.0, 7000.0)),
        ("YZ", 45, (12000.0, 9000.0)),
        ("XZ", 60, (9000.0, 7000.0)),
        ("YZ", 40, None),
        ("XZ", 50, (4000.0, 8000.0)),
    ]
    for orientation, k, wl in cases:
        args = ["-i", "ch2.nrrd", "--orientation", orientation, "--slice", k, "--size", "600x400",
                "--screenshot", "slice.png"]
        window, level = (hi - lo, (hi + lo) / 2.0) if wl is None else wl
        if wl is not None:
            args += ["--window", wl[0], "--level", wl[1]]
        viewer(*args)
        rgba = picture("slice.png")
        assert rgba.shape[:2] == (400, 600), "the render area's size: %s" % (rgba.shape,)
        r, slope, median = compare_slice("slice.png", volume, orientation, k, window, level)
        # a faithful picture gives 0.998-1.000; one slice off or a flipped view
        # at most 0.96, a second window/level on top 0.989
        assert r >= 0.99 and abs(slope - 1.0) <= 0.05 and median <= 3.0, (orientation, k, wl, r, slope, median)
        # the neighbouring slice is told apart
        r_next, _, _ = compare_slice("slice.png", volume, orientation, k + 1, window, level)
        assert r_next < r, (orientation, k, r, r_next)
        print(orientation, k, wl, "r=%.4f slope=%.3f median=%.1f next=%.4f" % (r, slope, median, r_next))


def label_colour(label):
    """Label L shows in hue ((30 L) mod 360) / 360, full saturation and value."""
    return 255.0 * np.array(colorsys.hsv_to_rgb(((30 * int(label)) % 360) / 360.0, 1.0, 1.0))


def physical_to_index(affine, points):
    """Continuous voxel indices of RAS points under a NIfTI affine."""
    inverse = np.linalg.inv(affine)
    return points @ inverse[:3, :3].T + inverse[:3, 3]


def overlays():
    """JHU's 2 mm white-matter labels over the 1 mm ch2 are resampled onto
    ch2's grid (nearest voxel by origin and spacing); aal, on ch2's grid, is
    not. The labels shown are the ones at the same physical position, and with
    blend v a labelled voxel shows (1 - v) grey + v colour."""
    ch2 = nib.load(CH2)
    t1 = np.asarray(ch2.dataobj).astype(float)
    window, level = t1.max() - t1.min(), (t1.max() + t1.min()) / 2.0
    k = 90
    size = 1200

    # Labels resampled: every voxel-centre pixel shows the colour of the label
    # numpy finds at that voxel's physical position (either one where the
    # position lies halfway between two label voxels).
    # The atlas file's qform turns z over against its sform (ITK reads
    # the qform): the fixture keeps the sform, which lays the atlas on ch2.
    jhu = nib.load(JHU2)
    labels = np.asarray(jhu.dataobj)
    lps = np.diag([-1.0, -1.0, 1.0])
    qeltest.write_nrrd("jhu.nrrd", labels, spacing=np.diag(jhu.affine)[:3],
                       origin=lps @ jhu.affine[:3, 3], directions=lps)
    p = viewer("-i", CH2, "--labels", "jhu.nrrd", "--blend", 1.0, "--slice", k, "--size", "%dx%d" % (size, size),
               "--screenshot", "jhu.png")
    assert "Overlay image will be automatically resampled." in p.stdout, p.stdout
    assert "If the voxel dimensions are different, this is a problem." in p.stdout, p.stdout
    assert "direction" not in p.stdout, p.stdout
    rgba = picture("jhu.png")
    nx, ny = t1.shape[:2]
    left, top, scale = placement(rgba, nx, ny, 1.0, 1.0)
    i, j = np.meshgrid(np.arange(nx), np.arange(ny), indexing="ij")
    # the pixel whose centre lies nearest the voxel centre; the last voxel
    # centre is the slice's edge: its pixel is the last opaque one
    opaque_rows, opaque_cols = np.nonzero(rgba[..., 3] == 255)
    x, y = left + i * scale, top + j * scale
    inside = (x >= 0) & (x <= opaque_cols.max() + 1) & (y >= 0) & (y <= opaque_rows.max() + 1)
    cols = np.minimum(np.floor(x), opaque_cols.max()).astype(int)
    rows = np.minimum(np.floor(y), opaque_rows.max()).astype(int)
    i, j, cols, rows = i[inside], j[inside], cols[inside], rows[inside]
    ras = np.stack([i, j, np.full_like(i, k)], axis=1).astype(float) @ ch2.affine[:3, :3].T + ch2.affine[:3, 3]
    c = physical_to_index(jhu.affine, ras)
    shown = rgba[rows, cols, :3]
    grey_value = grey(t1[i, j, k], window, level)
    agree = 0
    for n in range(len(i)):
        candidates = set()
        for corner in np.ndindex(2, 2, 2):
            index = []
            for axis in range(3):
                x = c[n, axis]
                # halfway between two voxels either one may be taken
                index.append(int(np.floor(x)) + corner[axis] if abs(x - np.floor(x) - 0.5) < 1e-6
                             else int(np.floor(x + 0.5)))
            candidates.add(int(labels[tuple(index)]) if all(0 <= index[a] < labels.shape[a] for a in range(3))
                           else 0)
        colours = [label_colour(L) if L else np.full(3, grey_value[n]) for L in candidates]
        if min(np.abs(shown[n] - col).max() for col in colours) <= 51:
            agree += 1
    # a voxel-centre pixel lies up to half a pixel (0.08 voxel) off the
    # centre along each axis: at label corners the interpolated colour moves by
    # up to 0.2 of a step (51 levels), while two label colours differ by at
    # least 127 levels: no pixel may show another label
    assert agree == len(i), "%d of %d voxels show numpy's label" % (agree, len(i))

    # Labels on the image's grid: no resampling; blend 0.4.
    aal = np.asarray(nib.load(AAL).dataobj)
    v = 0.4
    p = viewer("-i", CH2, "--labels", AAL, "--blend", v, "--slice", k, "--size", "%dx%d" % (size, size),
               "--screenshot", "aal.png")
    assert "resampled" not in p.stdout, p.stdout
    rgba = picture("aal.png")
    left, top, scale = placement(rgba, nx, ny, 1.0, 1.0)
    expected = np.repeat(grey(t1[:, :, k], window, level)[..., None], 3, axis=2)
    plane = aal[:, :, k]
    palette = np.array([label_colour(L) for L in range(256)])
    labelled = plane > 0
    expected[labelled] = (1 - v) * expected[labelled] + v * palette[plane[labelled]]
    rows, cols = np.nonzero(rgba[..., 3] == 255)
    u = (cols + 0.5 - left) / scale
    w = (rows + 0.5 - top) / scale
    nearest = plane[np.clip(np.rint(u).astype(int), 0, nx - 1), np.clip(np.rint(w).astype(int), 0, ny - 1)]
    for channel in range(3):
        want = ndimage.map_coordinates(expected[..., channel], [u, w], order=1, mode="nearest")
        error = np.abs(rgba[rows, cols, channel] - want)
        for name, mask in (("labelled", nearest > 0), ("unlabelled", nearest == 0)):
            # the colours are drawn with linear interpolation: the median pixel
            # is within 3 levels of the mix
            assert np.median(error[mask]) <= 3.0, (name, channel, np.median(error[mask]))


def bbox(mask):
    rows, cols = np.nonzero(mask)
    return cols.min(), cols.max() + 1, rows.min(), rows.max() + 1


def volume():
    """Volume rendering seen along z, slices hidden on black: the lit pixels
    are numpy's projection of the voxels above the first opacity point (40)."""
    t1 = ch2_fixture()
    viewer("-i", "ch2.nrrd", "--volume", "--size", "600x600", "--screenshot", "volume.png")
    rgba = picture("volume.png")
    shown = rgba[..., :3].max(axis=2) > 0
    height, width = shown.shape
    # the orientation cube's corner (a fifth of the view, lower left) is left out
    corner = np.zeros_like(shown)
    corner[int(0.8 * height):, : int(0.2 * width)] = True
    shown &= ~corner
    projection = (t1 > 40).any(axis=2)
    i0, i1, j0, j1 = bbox(projection.T)
    c0, c1, r0, r1 = bbox(shown)
    # pixel centres to voxel indices through the two boxes (the volume spans
    # voxel centre to voxel centre as the slices do)
    cols = np.arange(width) + 0.5
    rows = np.arange(height) + 0.5
    i = np.rint(i0 + (cols - c0) * (i1 - 1 - i0) / (c1 - c0 - 1)).astype(int)
    j = np.rint(j0 + (rows - r0) * (j1 - 1 - j0) / (r1 - r0 - 1)).astype(int)
    valid = (i[None, :] >= 0) & (i[None, :] < projection.shape[0]) & (j[:, None] >= 0) & (j[:, None] < projection.shape[1])
    ii = np.clip(i, 0, projection.shape[0] - 1)
    jj = np.clip(j, 0, projection.shape[1] - 1)
    expected = projection[ii[None, :], jj[:, None]] & valid & ~corner
    dice = 2.0 * (shown & expected).sum() / (shown.sum() + expected.sum())
    print("dice %.4f" % dice)
    # a faithful rendering gives 0.996; a flipped or shifted one far less
    assert dice >= 0.95, dice
    flipped = expected[::-1, :]
    assert 2.0 * (shown & flipped).sum() / (shown.sum() + flipped.sum()) < dice


def small_image(path, shape, directions=None, origin=(0.0, 0.0, 0.0), marker=None):
    """Zeros with one voxel of 100 (marker), so that the initial window shows
    0 as black."""
    a = np.zeros(shape, np.int16)
    if marker is not None:
        a[marker] = 100
    qeltest.write_nrrd(path, a, origin=list(origin), directions=directions)


def write_mesh(path, mesh):
    import vtk
    writer = vtk.vtkPolyDataWriter()
    writer.SetFileName(path)
    writer.SetInputData(mesh)
    assert writer.Write() == 1


def mesh():
    """A sphere in physical coordinates over an image of direction
    diag(-1, -1, 1) lies on the voxel at its centre."""
    import vtk
    directions = np.diag([-1.0, -1.0, 1.0])
    origin = np.array([10.0, 20.0, 0.0])
    small_image("image.nrrd", (20, 20, 5), directions=directions, origin=origin, marker=(19, 19, 0))
    voxel = np.array([5, 7, 2])
    centre = origin + directions @ voxel
    sphere = vtk.vtkSphereSource()
    sphere.SetCenter(*centre)
    sphere.SetRadius(0.45)
    sphere.Update()
    write_mesh("sphere.vtk", sphere.GetOutput())
    viewer("-i", "image.nrrd", "--model", "sphere.vtk", "--slice", 2, "--size", "600x400", "--screenshot", "mesh.png")
    rgba = picture("mesh.png")
    left, top, scale = placement(rgba, 20, 20, 1.0, 1.0)
    lit = (rgba[..., :3].max(axis=2) > 30) & (rgba[..., 3] == 255)
    rows, cols = np.nonzero(lit)
    assert len(rows) > 0, "the sphere is drawn"
    x = (cols.mean() + 0.5 - left) / scale
    y = (rows.mean() + 0.5 - top) / scale
    # within one voxel of the voxel the sphere's centre lies in
    assert abs(x - voxel[0]) < 1.0 and abs(y - voxel[1]) < 1.0, (x, y)


def horizontal_components(mask):
    labels, n = ndimage.label(mask)
    assert n > 0, "something drawn"
    for box in ndimage.find_objects(labels):
        h = box[0].stop - box[0].start
        w = box[1].stop - box[1].start
        assert w >= 3 * h, "a drawn part %d wide, %d high" % (w, h)
    return n


def glyphs():
    """A tensor phantom along x: the glyphs of the XY slice and the tracts the
    generator traces from the same tensors both lie horizontally."""
    shape = (20, 20, 3)
    small_image("image.nrrd", shape, marker=(0, 0, 0))
    u = np.array([1.0, 0.0, 0.0])
    m = 0.9 * np.outer(u, u) + 0.1 * np.eye(3)
    t = np.broadcast_to(np.array([m[0, 0], m[0, 1], m[0, 2], m[1, 1], m[1, 2], m[2, 2]]), shape + (6,))
    qeltest.write_nrrd("tensors.nrrd", t.astype(np.float32), kind="3D-symmetric-matrix")
    viewer("-i", "image.nrrd", "--tensors", "tensors.nrrd", "--slice", 2, "--size", "400x400",
           "--screenshot", "glyphs.png")
    rgba = picture("glyphs.png")
    # the glyphs of a tensor along x are coloured by that axis: red
    red = (rgba[..., 0] > 150) & (rgba[..., 1] < 60) & (rgba[..., 2] < 60)
    horizontal_components(red)

    seeds = np.zeros(shape, np.uint8)
    seeds[10, 4:16:3, 1] = 1
    qeltest.write_nrrd("seeds.nrrd", seeds)
    qeltest.run(["qelMFMTractGenerator", "-i", "tensors.nrrd", "-r", "seeds.nrrd", "-l", "1", "-o", "tracts.vtk",
                 "-f", "0.15", "-a", "80", "--noprogress"])
    viewer("-i", "image.nrrd", "--model", "tracts.vtk", "--slice", 2, "--size", "400x400",
           "--screenshot", "tracts.png")
    rgba = picture("tracts.png")
    lit = (rgba[..., :3].max(axis=2) > 60) & (rgba[..., 3] == 255)
    horizontal_components(lit)


def movies():
    """A slice movie writes 001-060, frame s + 1 showing slice s (each slice
    holds its own number: grey 255 s / 59 under the initial window); every
    frame is RGBA of the render area's size with the slice opaque."""
    a = np.broadcast_to(np.arange(60, dtype=np.int16)[None, None, :], (8, 6, 60))
    qeltest.write_nrrd("slices.nrrd", np.ascontiguousarray(a))
    viewer("-i", "slices.nrrd", "--size", "200x100", "--movie", "frame")
    names = sorted(n for n in os.listdir(".") if n.startswith("frame"))
    assert names == ["frame%03d.png" % (s + 1) for s in range(60)], names
    for s in range(60):
        rgba = picture("frame%03d.png" % (s + 1))
        assert rgba.shape == (100, 200, 4), rgba.shape
        opaque = rgba[..., 3] == 255
        c0, c1, r0, r1 = bbox(opaque)
        assert opaque[r0:r1, c0:c1].all(), "the slice is opaque"
        value = np.median(rgba[..., 0][opaque])
        # neighbouring slices differ by 4.3 levels
        assert abs(value - 255.0 * s / 59) <= 1.5, (s, value)


def points():
    """--point adds a voxel's point as a click does (again with the same label
    removes it), --save-points writes them with the values numpy reads there,
    --load-points shows a list again: loading and saving give the same file."""
    t1 = ch2_fixture()
    viewer("-i", "ch2.nrrd", "--point", "10,20,30", "--point", "40,50,31,2", "--point", "10,20,30",
           "--point", "10,20,30,1", "--orientation", "XY", "--save-points", "points.txt")
    expected = "".join("%d\n%g 0 :row-%d-col-%d-sliceindex-%d\n" % (label, t1[i, j, k], j, i, k)
                       for label, (i, j, k) in ((2, (40, 50, 31)), (1, (10, 20, 30))))
    with open("points.txt") as f:
        assert f.read() == expected, expected
    p = viewer("-i", "ch2.nrrd", "--load-points", "points.txt", "--save-points", "again.txt")
    assert "2 points added." in p.stdout, p.stdout
    with open("again.txt") as f:
        assert f.read() == expected
    # a training-data map (no space before the colon, three values) reads the
    # first two values and the coordinates
    with open("map.txt", "w") as f:
        f.write("# header\n5\n0.5 12 7:row-3-col-4-sliceindex-6\n")
    viewer("-i", "ch2.nrrd", "--load-points", "map.txt", "--save-points", "map_again.txt")
    with open("map_again.txt") as f:
        assert f.read() == "5\n0.5 12 :row-3-col-4-sliceindex-6\n"


def count_lines(path, *words):
    with open(path) as f:
        return sum(1 for line in f if line.split(" ", 1)[0] in words)


def exports():
    """--obj and --rib export the shown polygonal actors: a model of triangle
    strips and the marker of a point (a sphere of radius 2 about its voxel),
    not the slice.
    The OBJ holds their points where they are shown (the model turned into
    the image's frame by its direction); the RIB their polygons."""
    import vtk
    directions = np.diag([-1.0, -1.0, 1.0])
    origin = np.array([10.0, 20.0, 0.0])
    small_image("image.nrrd", (20, 20, 5), directions=directions, origin=origin, marker=(19, 19, 0))
    sphere = vtk.vtkSphereSource()
    sphere.SetCenter(*(origin + directions @ np.array([5.0, 7.0, 2.0])))
    sphere.SetRadius(0.45)
    sphere.SetThetaResolution(12)
    # triangle strips with normals, as qelCreateTriangleModel writes surfaces
    strips = vtk.vtkStripper()
    strips.SetInputConnection(sphere.GetOutputPort())
    strips.Update()
    assert strips.GetOutput().GetNumberOfStrips() > 0 and strips.GetOutput().GetPointData().GetNormals()
    write_mesh("sphere.vtk", strips.GetOutput())
    # the points as the file holds them (six significant digits)
    reader = vtk.vtkPolyDataReader()
    reader.SetFileName("sphere.vtk")
    reader.Update()
    model = np.array([reader.GetOutput().GetPoint(i) for i in range(reader.GetOutput().GetNumberOfPoints())])
    # the marker: VTK's default sphere (8 x 8)
    marker = vtk.vtkSphereSource()
    marker.Update()
    viewer("-i", "image.nrrd", "--model", "sphere.vtk", "--point", "3,4,2", "--obj", "scene", "--rib", "scene")

    with open("scene.obj") as f:
        vertices = np.array([[float(x) for x in line.split()[1:4]] for line in f if line.startswith("v ")])
    assert len(vertices) == len(model) + marker.GetOutput().GetNumberOfPoints(), len(vertices)
    # shown in the frame of the voxel indices: D^T p (the image's origin
    # D^T o, spacing 1)
    shown = model @ directions
    distance = np.abs(vertices[:, None, :] - shown[None, :, :]).max(axis=2).min(axis=0)
    # the turn by +-1 is exact and the OBJ file keeps every digit: only the
    # file's float points round
    assert distance.max() < 1e-5, distance.max()
    # the remaining vertices lie on the marker's sphere about voxel (3, 4, 2)
    centre = directions @ origin + np.array([3.0, 4.0, 2.0])
    others = vertices[np.abs(vertices[:, None, :] - shown[None, :, :]).max(axis=2).min(axis=1) > 1e-5]
    assert len(others) == marker.GetOutput().GetNumberOfPoints(), len(others)
    radii = np.linalg.norm(others - centre, axis=1)
    assert np.allclose(radii, 2.0, atol=1e-5), radii
    assert os.path.exists("scene.mtl")

    # the strips' triangles: those of the sphere before stripping
    polygons = sphere.GetOutput().GetNumberOfPolys() + marker.GetOutput().GetNumberOfPolys()
    assert count_lines("scene.obj", "f") == polygons, count_lines("scene.obj", "f")
    assert count_lines("scene.rib", "Polygon") == polygons, count_lines("scene.rib", "Polygon")
    with open("scene.rib") as f:
        rib = f.read()
    assert 'Display "scene.tif"' in rib, rib[:300]
    assert rib.endswith("WorldEnd\nFrameEnd\n")
    leftovers = sorted(n for n in os.listdir(".") if n.startswith(".qeltmp"))
    assert not leftovers, leftovers


def save_model():
    """--save-model writes the first --model: its points carried back by the
    inverse of the view's pose (R = D^T, T = 0: D p), grey (192, 192, 192)
    without scalars; the second model is not in it."""
    import vtk
    directions = np.diag([-1.0, -1.0, 1.0])
    small_image("image.nrrd", (20, 20, 5), directions=directions, origin=(10.0, 20.0, 0.0), marker=(19, 19, 0))
    first = vtk.vtkSphereSource()
    first.SetCenter(3.0, -4.0, 2.0)
    first.Update()
    write_mesh("first.vtk", first.GetOutput())
    second = vtk.vtkConeSource()
    second.Update()
    write_mesh("second.vtk", second.GetOutput())
    viewer("-i", "image.nrrd", "--model", "first.vtk", "--model", "second.vtk", "--save-model", "model.vtk")
    reader = vtk.vtkPolyDataReader()
    reader.SetFileName("model.vtk")
    reader.Update()
    written = reader.GetOutput()
    points = np.array([first.GetOutput().GetPoint(i) for i in range(first.GetOutput().GetNumberOfPoints())])
    assert written.GetNumberOfPoints() == len(points), written.GetNumberOfPoints()
    got = np.array([written.GetPoint(i) for i in range(written.GetNumberOfPoints())])
    # the legacy file keeps six significant digits
    qeltest.assert_close(got, points @ directions.T, atol=1e-5, what="points")
    colours = written.GetPointData().GetScalars()
    assert colours is not None and colours.GetNumberOfComponents() == 3
    values = np.array([colours.GetTuple3(i) for i in range(colours.GetNumberOfTuples())])
    assert (values == 192).all(), values[:3]


def save_roi():
    """--save-roi writes the region of the box as it starts (VTK's place factor
    0.5: half the image's extent, centred), each face in the voxel whose
    centre lies nearest: numpy's crop, with its placement in "Talvex_ROI"."""
    shape = np.array([13, 10, 8])
    spacing = np.array([2.0, 2.0, 3.0])
    origin = np.array([-10.0, 5.0, 7.0])
    rng = np.random.default_rng(29)
    a = rng.integers(0, 1000, size=tuple(shape)).astype(np.int16)
    qeltest.write_nrrd("image.nrrd", a, spacing=spacing, origin=origin)
    low, high = origin, origin + (shape - 1) * spacing
    centre, quarter = (low + high) / 2.0, (high - low) / 4.0
    first = np.floor((centre - quarter - origin) / spacing + 0.5).astype(int)
    last = np.floor((centre + quarter - origin) / spacing + 0.5).astype(int)
    placement = " ".join(str(v) for v in list(first) + list(last - first + 1))
    # by hand: x faces at voxels 3 and 9, y at 2.25 and 6.75, z at 1.75 and 5.25
    assert placement == "3 2 2 7 6 4", placement
    p = viewer("-i", "image.nrrd", "--save-roi", "roi.nrrd")
    assert placement + "\n" in p.stdout, p.stdout
    roi, header = qeltest.read_nrrd("roi.nrrd")
    assert header["keys"]["Talvex_ROI"] == placement, header["keys"]
    assert header["encoding"] in ("gzip", "gz"), header["encoding"]
    assert header["type"] == "float", header["type"]
    expected = a[first[0]:last[0] + 1, first[1]:last[1] + 1, first[2]:last[2] + 1].astype(np.float32)
    assert roi.shape == expected.shape and (roi == expected).all(), (roi.shape, expected.shape)


def export_failures():
    """An export that cannot be written ends with status 1 and a message naming
    the file; nothing is left, and the outputs after it are not written."""
    import vtk
    small_image("image.nrrd", (8, 8, 8), marker=(1, 1, 1))
    sphere = vtk.vtkSphereSource()
    sphere.Update()
    write_mesh("sphere.vtk", sphere.GetOutput())
    cases = [
        (["--obj", "missing/scene"], "Could not write missing/scene.obj", "stderr"),
        (["--rib", "missing/scene"], "Could not write missing/scene.rib", "stderr"),
        (["--model", "sphere.vtk", "--save-model", "missing/model.vtk"], "Could not write missing/model.vtk", "stderr"),
        (["--save-model", "model.vtk"], "--save-model writes the first --model", "stderr"),
        # the region is printed, then the write fails
        (["--save-roi", "missing/roi.nrrd"], "Writing of ROI failed.", "stdout"),
    ]
    for options, message, stream in cases:
        p = viewer("-i", "image.nrrd", *options, "--point", "1,1,1", "--save-points", "points.txt", status=1)
        text = p.stdout if stream == "stdout" else p.stderr
        assert message in text, (options, p.stdout, p.stderr)
        assert not os.path.exists("points.txt"), options
        assert set(os.listdir(".")) == {"image.nrrd", "sphere.vtk"}, os.listdir(".")


def main():
    qeltest.workdir()
    {"slices": slices, "overlays": overlays, "volume": volume, "mesh": mesh, "glyphs": glyphs,
     "movies": movies, "points": points, "exports": exports, "save_model": save_model, "save_roi": save_roi,
     "export_failures": export_failures}[sys.argv[1]]()


if __name__ == "__main__":
    main()
