"""Mesh files of every supported extension against independent readers and
writers: VTK's Python bindings, meshio (STL, unstructured grids) and
mrtrix3 (legacy files of streamlines and surfaces).

The converter given as first argument reads a mesh and writes it again, both
through qelVtkMeshIO. Meshes are built here with numpy and the Python bindings."""

import os
import re
import shutil
import sqlite3
import sys

import meshio
import nibabel as nib
import numpy as np
from vtkmodules.util.numpy_support import numpy_to_vtk, numpy_to_vtkIdTypeArray, vtk_to_numpy
import vtk

import qeltest

TOOL = sys.argv[1]
KINDS = ("verts", "lines", "polys", "strips")
# The legacy ASCII writer prints 6 significant digits of a float.
ASCII_RTOL = 1e-5


def cell_array(cells):
    """A vtkCellArray from a list of point-id lists."""
    offsets = np.cumsum([0] + [len(c) for c in cells])
    conn = np.concatenate([np.asarray(c, np.int64) for c in cells]) if cells else np.zeros(0, np.int64)
    ca = vtk.vtkCellArray()
    ca.SetData(numpy_to_vtkIdTypeArray(offsets.astype(np.int64), deep=True),
               numpy_to_vtkIdTypeArray(conn, deep=True))
    return ca


def add_array(attributes, name, values, active=False):
    a = numpy_to_vtk(np.ascontiguousarray(values), deep=True)
    a.SetName(name)
    attributes.AddArray(a)
    if active:
        attributes.SetActiveScalars(name)


def make_mesh(points, cells, point_data=(), cell_data=()):
    """cells: {kind: [[ids], ...]}; data: [(name, array, active)]."""
    pd = vtk.vtkPolyData()
    p = vtk.vtkPoints()
    p.SetData(numpy_to_vtk(np.ascontiguousarray(points), deep=True))
    pd.SetPoints(p)
    setters = dict(verts=pd.SetVerts, lines=pd.SetLines, polys=pd.SetPolys, strips=pd.SetStrips)
    for kind, cs in cells.items():
        setters[kind](cell_array(cs))
    for name, values, active in point_data:
        add_array(pd.GetPointData(), name, values, active)
    for name, values, active in cell_data:
        add_array(pd.GetCellData(), name, values, active)
    return pd


def tracts():
    """Streamlines as the tract generator writes them: one polyline per
    streamline, float points, no shared points; 1001 points in all."""
    rng = np.random.default_rng(7)
    lengths = [2, 3, 96, 400, 500]
    points = (rng.random((sum(lengths), 3)) * 180 - 90).astype(np.float32)
    starts = np.cumsum([0] + lengths)
    lines = [list(range(starts[i], starts[i + 1])) for i in range(len(lengths))]
    return make_mesh(points, {"lines": lines},
                     point_data=[("FA", rng.random(len(points)).astype(np.float32), True),
                                 ("direction", rng.standard_normal((len(points), 3)).astype(np.float32), False)],
                     cell_data=[("streamline", np.arange(len(lengths), dtype=np.int32), False)])


def surface():
    """A closed triangulated surface (shared points) with a vertex and a
    line, double points and data."""
    sphere = vtk.vtkSphereSource()
    sphere.SetThetaResolution(40)
    sphere.SetPhiResolution(30)
    sphere.SetRadius(40.5)
    sphere.Update()
    s = sphere.GetOutput()
    points = vtk_to_numpy(s.GetPoints().GetData()).astype(np.float64) + [1.25, -3.5, 7.0]
    conn = vtk_to_numpy(s.GetPolys().GetConnectivityArray()).reshape(-1, 3)
    n = len(points)
    rng = np.random.default_rng(3)
    return make_mesh(points, {"verts": [[0]], "lines": [[1, 2, 3]], "polys": conn.tolist()},
                     point_data=[("thickness", rng.random(n), True)],
                     cell_data=[("label", np.arange(2 + len(conn), dtype=np.int16), False)])


def write_vtk(writer, mesh, path, **settings):
    writer.SetFileName(path)
    writer.SetInputData(mesh)
    for name, value in settings.items():
        getattr(writer, name)(*([] if value is None else [value]))
    assert writer.Write() == 1 and writer.GetErrorCode() == 0, path


def read_vtk(reader, path):
    reader.SetFileName(path)
    reader.Update()
    assert reader.GetErrorCode() == 0, path
    return reader.GetOutput()


def convert(pairs):
    """Converts (input, output) pairs through qelVtkMeshIO, in one run."""
    return qeltest.run([TOOL] + [name for pair in pairs for name in pair])


def read_ours_back(paths):
    """Files read by qelVtkMeshIO, written by it as XML and read here."""
    backs = ["back%d.vtp" % i for i in range(len(paths))]
    convert(zip(paths, backs))
    return [read_vtk(vtk.vtkXMLPolyDataReader(), b) for b in backs]


def content(pd):
    """Points, cells by kind, point and cell data of a vtkPolyData as numpy."""
    c = {"points": vtk_to_numpy(pd.GetPoints().GetData()) if pd.GetPoints() else np.zeros((0, 3))}
    for kind in KINDS:
        ca = getattr(pd, "Get" + kind.capitalize())()
        c[kind] = (vtk_to_numpy(ca.GetOffsetsArray()).copy(), vtk_to_numpy(ca.GetConnectivityArray()).copy())
    for where, attributes in (("point", pd.GetPointData()), ("cell", pd.GetCellData())):
        for i in range(attributes.GetNumberOfArrays()):
            a = attributes.GetArray(i)
            c[where + ":" + a.GetName()] = vtk_to_numpy(a).copy()
    return c


def assert_same_mesh(actual, expected, what, rtol=0.0, exact_types=True):
    a, e = content(actual), content(expected)
    assert sorted(a) == sorted(e), "%s: holds %s, expected %s" % (what, sorted(a), sorted(e))
    for key in e:
        if key in KINDS:
            for got, want in zip(a[key], e[key]):
                assert np.array_equal(got, want), "%s: %s differ" % (what, key)
            continue
        if exact_types:
            assert a[key].dtype == e[key].dtype, "%s: %s is %s, expected %s" % (what, key, a[key].dtype, e[key].dtype)
        qeltest.assert_close(a[key], e[key], rtol=rtol, what="%s: %s" % (what, key))


def cell_records(pd):
    """Every cell as (kind, its points' coordinates and point data, its cell
    data): what a mesh is, whatever the numbering of its points and cells."""
    c = content(pd)
    point_keys = sorted(k for k in c if k.startswith("point:"))
    cell_keys = sorted(k for k in c if k.startswith("cell:"))
    records, cell_id = [], 0
    for kind in KINDS:
        offsets, conn = c[kind]
        for i in range(len(offsets) - 1):
            ids = conn[offsets[i]:offsets[i + 1]]
            pts = tuple(map(tuple, c["points"][ids].tolist()))
            pdata = tuple(tuple(np.asarray(c[k][ids]).reshape(len(ids), -1).ravel().tolist()) for k in point_keys)
            cdata = tuple(tuple(np.atleast_1d(c[k][cell_id]).tolist()) for k in cell_keys)
            records.append((kind, pts, pdata, cdata))
            cell_id += 1
    return sorted(records)


def check_ours_read_by_vtk(meshes):
    """Files written by qelVtkMeshIO: read by the Python bindings, with the
    header and file type each extension asks for, and read back by us."""
    formats = [("vtp", vtk.vtkXMLPolyDataReader, 0.0), ("vtp64", vtk.vtkXMLPolyDataReader, 0.0),
               ("vtk", vtk.vtkPolyDataReader, ASCII_RTOL), ("vtb", vtk.vtkPolyDataReader, 0.0)]
    for name, mesh in meshes.items():
        write_vtk(vtk.vtkXMLPolyDataWriter(), mesh, name + ".vtp")
        outs = ["%s_out.%s" % (name, ext) for ext, _, _ in formats]
        convert((name + ".vtp", out) for out in outs)
        for (ext, reader, rtol), out, back in zip(formats, outs, read_ours_back(outs)):
            what = "%s written as %s" % (name, ext)
            assert_same_mesh(read_vtk(reader(), out), mesh, what + ", read by the bindings", rtol)
            assert_same_mesh(back, mesh, what + ", read back", rtol)
        with open(name + "_out.vtp", "rb") as f:
            assert b'header_type="UInt32"' in f.read(400), "vtp header words are 32-bit"
        with open(name + "_out.vtp64", "rb") as f:
            assert b'header_type="UInt64"' in f.read(400), "vtp64 header words are 64-bit"
        for ext, kind in (("vtk", b"ASCII"), ("vtb", b"BINARY")):
            with open("%s_out.%s" % (name, ext), "rb") as f:
                head = f.read(200).split(b"\n")
            assert head[0] == b"# vtk DataFile Version 4.2" and head[2] == kind, (ext, head[:3])


def check_vtk_read_by_ours(meshes):
    """Files written by the Python bindings in each format (XML with either
    header, appended or inline data; legacy of both versions and types), read
    by qelVtkMeshIO."""
    variants = [
        ("vtp", vtk.vtkXMLPolyDataWriter, dict()),
        ("vtp", vtk.vtkXMLPolyDataWriter, dict(SetDataModeToAscii=None)),
        ("vtp64", vtk.vtkXMLPolyDataWriter, dict(SetHeaderTypeToUInt64=None, SetDataModeToBinary=None)),
        ("vtk", vtk.vtkPolyDataWriter, dict(SetFileVersion=42, SetFileTypeToBinary=None)),
        ("vtk", vtk.vtkPolyDataWriter, dict(SetFileTypeToBinary=None)),  # version 5.1
        ("vtb", vtk.vtkPolyDataWriter, dict(SetFileVersion=42, SetFileTypeToBinary=None)),
    ]
    for name, mesh in meshes.items():
        paths = []
        for i, (ext, writer, settings) in enumerate(variants):
            paths.append("%s_vtk%d.%s" % (name, i, ext))
            write_vtk(writer(), mesh, paths[-1], **settings)
        for (ext, _, settings), back in zip(variants, read_ours_back(paths)):
            assert_same_mesh(back, mesh, "%s written by the bindings as %s %s" % (name, ext, settings))


def check_pieces(meshes):
    """pvtp: every piece holds only its own cells, and the pieces together
    are the mesh."""
    for name, mesh in meshes.items():
        n = mesh.GetNumberOfPoints()
        out = name + "_out.pvtp"
        p = convert([(name + ".vtp", out)])
        assert p.stdout == "  PVTP: writes %d pieces\n" % -(-n // 500), p.stdout
        with open(out) as f:
            sources = re.findall(r'<Piece Source="([^"]+)"', f.read())
        assert len(sources) > 1, "%s should be diced into several pieces" % name
        piece_cells = [read_vtk(vtk.vtkXMLPolyDataReader(), s).GetNumberOfCells() for s in sources]
        assert sum(piece_cells) == mesh.GetNumberOfCells(), (name, piece_cells)
        whole = read_vtk(vtk.vtkXMLPPolyDataReader(), out)
        assert cell_records(whole) == cell_records(mesh), "%s: the pieces are not the mesh" % name
        assert cell_records(read_ours_back([out])[0]) == cell_records(mesh), "%s: pvtp read back" % name
    # Streamlines share no points: the pieces hold each point once.
    assert read_vtk(vtk.vtkXMLPPolyDataReader(), "tracts_out.pvtp").GetNumberOfPoints() == 1001


def check_stl(mesh):
    """stl: the polygons as binary triangles, read by meshio and the
    bindings; vertices and lines are not part of the format."""
    write_vtk(vtk.vtkXMLPolyDataWriter(), mesh, "stl_in.vtp")
    convert([("stl_in.vtp", "out.stl")])
    c = content(mesh)
    triangles = c["points"][c["polys"][1].reshape(-1, 3)].astype(np.float32)
    assert os.path.getsize("out.stl") == 84 + 50 * len(triangles), "binary STL of every triangle"
    m = meshio.read("out.stl")
    qeltest.assert_close(m.points[m.cells_dict["triangle"]], triangles, what="STL read by meshio")
    meshio.write("meshio.stl", meshio.Mesh(c["points"], [("triangle", c["polys"][1].reshape(-1, 3))]))
    for path, back in zip(["out.stl", "meshio.stl"], read_ours_back(["out.stl", "meshio.stl"])):
        ours = content(back)
        qeltest.assert_close(ours["points"][ours["polys"][1].reshape(-1, 3)], triangles, what=path + " read back")


def check_sqlite(mesh):
    """sql: an existing file is replaced by one table "Mesh" whose column
    "mesh" holds the whole mesh."""
    with sqlite3.connect("out.sql") as db:
        db.execute("CREATE TABLE Other (a)")
        db.execute("INSERT INTO Other VALUES (1)")
    db.close()
    convert([("tracts.vtp", "out.sql")])
    db = sqlite3.connect("out.sql")
    tables = [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type='table'")]
    assert tables == ["Mesh"], tables
    columns = [r[1] for r in db.execute("PRAGMA table_info(Mesh)")]
    assert columns[1] == "mesh", columns
    rows = db.execute("SELECT format, mesh FROM Mesh").fetchall()
    db.close()
    assert len(rows) == 1 and rows[0][0] == "vtp", [r[0] for r in rows]
    reader = vtk.vtkXMLPolyDataReader()
    reader.ReadFromInputStringOn()
    reader.SetInputString(rows[0][1])
    reader.Update()
    assert_same_mesh(reader.GetOutput(), mesh, "mesh in the database")


def check_unstructured_grid():
    """An unstructured grid reads as its outer surface: 2x2x2 unit cubes give
    6 faces of 4 squares on the 26 points other than the centre."""
    grid = vtk.vtkUnstructuredGrid()
    pts = vtk.vtkPoints()
    index = {}
    for k in range(3):
        for j in range(3):
            for i in range(3):
                index[i, j, k] = pts.InsertNextPoint(i, j, k)
    grid.SetPoints(pts)
    for k in range(2):
        for j in range(2):
            for i in range(2):
                corners = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
                grid.InsertNextCell(vtk.VTK_HEXAHEDRON, 8, [index[i + a, j + b, k + c] for a, b, c in corners])
    add_array(grid.GetPointData(), "height", np.array([float(k) for (i, j, k) in sorted(index, key=index.get)]))
    write_vtk(vtk.vtkUnstructuredGridWriter(), grid, "cubes.vtk", SetFileVersion=42)
    write_vtk(vtk.vtkXMLUnstructuredGridWriter(), grid, "cubes.vtp")
    # and a triangle grid that meshio wrote (legacy version 5.1), which is its own surface
    points = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], float)
    triangles = np.array([[0, 1, 2], [0, 1, 3], [1, 2, 3]])
    meshio.write("meshio.vtk", meshio.Mesh(points, [("triangle", triangles)]), binary=False)
    backs = read_ours_back(["cubes.vtk", "cubes.vtp", "meshio.vtk"])
    for path, back in zip(("cubes.vtk", "cubes.vtp"), backs):
        c = content(back)
        offsets, conn = c["polys"]
        assert len(offsets) - 1 == 24 and np.all(np.diff(offsets) == 4), "%s: 24 squares" % path
        pts = c["points"]
        assert len(pts) == 26 and not np.any(np.all(pts == 1, axis=1)), "%s: the 26 outer points" % path
        faces = pts[conn.reshape(-1, 4)]
        # each square lies in one outer plane
        assert all(np.any(np.all((f == f[0]) & ((f == 0) | (f == 2)), axis=0)) for f in faces), path
        qeltest.assert_close(c["point:height"], pts[:, 2], what="%s: point data on the surface" % path)
    c = content(backs[2])
    assert sorted(map(tuple, c["points"][c["polys"][1].reshape(-1, 3)].tolist())) == \
        sorted(map(tuple, points[triangles].tolist())), "meshio triangles"


def check_mrtrix(meshes):
    """mrtrix3: tckconvert reads the streamlines of a binary legacy file (it
    reads no ASCII ones); a surface that meshconvert wrote as a legacy file
    reads as its triangles. (meshconvert itself reads legacy files neither in
    the standard big-endian binary nor with several points on a line, as
    VTK writes them.)"""
    t = content(meshes["tracts"])
    offsets, conn = t["lines"]
    expected = [t["points"][conn[offsets[i]:offsets[i + 1]]] for i in range(len(offsets) - 1)]
    shutil.copy("tracts_out.vtb", "mrtrix_tracts.vtk")
    qeltest.run(["tckconvert", "-quiet", "-force", "mrtrix_tracts.vtk", "tracts.tck"])
    streamlines = list(nib.streamlines.load("tracts.tck").streamlines)
    assert len(streamlines) == len(expected), "tckconvert: %d streamlines" % len(streamlines)
    for got, want in zip(streamlines, expected):
        qeltest.assert_close(got, want, what="tckconvert of a vtb file")

    s = content(meshes["surface"])
    polys = s["polys"][1].reshape(-1, 3)
    with open("sphere.obj", "w") as f:
        f.writelines("v %r %r %r\n" % tuple(p) for p in s["points"].tolist())
        f.writelines("f %d %d %d\n" % tuple(t + 1) for t in polys)
    qeltest.run(["meshconvert", "-quiet", "-force", "sphere.obj", "mrtrix_sphere.vtk"])
    c = content(read_ours_back(["mrtrix_sphere.vtk"])[0])
    # mrtrix3 keeps vertices in single precision, with one or two units of
    # the last place lost on its way
    qeltest.assert_close(c["points"][c["polys"][1].reshape(-1, 3)], s["points"][polys], rtol=1e-6,
                         what="legacy surface written by meshconvert")


def main():
    qeltest.workdir()
    meshes = {"tracts": tracts(), "surface": surface()}
    check_ours_read_by_vtk(meshes)
    check_vtk_read_by_ours(meshes)
    check_pieces(meshes)
    check_stl(meshes["surface"])
    check_sqlite(meshes["tracts"])
    check_unstructured_grid()
    check_mrtrix(meshes)
    print("mesh files: all checks passed")


if __name__ == "__main__":
    main()
