"""Writing meshes with VTK's Python bindings, importing only the modules the
writers need (the whole of VTK takes a second to import), for the fixture
scripts that program tests run many times."""

from vtkmodules.vtkIOGeometry import vtkSTLWriter
from vtkmodules.vtkIOLegacy import vtkPolyDataWriter
from vtkmodules.vtkIOXML import vtkXMLPolyDataWriter


def write_mesh(path, mesh):
    """Writes a polydata: .vtk legacy ASCII, .vtb legacy binary, .vtp XML,
    .stl binary STL."""
    if path.endswith(".stl"):
        writer = vtkSTLWriter()
        writer.SetFileTypeToBinary()
    elif path.endswith(".vtp"):
        writer = vtkXMLPolyDataWriter()
        writer.SetDataModeToBinary()
    else:
        writer = vtkPolyDataWriter()
        writer.SetFileVersion(42)
        if path.endswith(".vtb"):
            writer.SetFileTypeToBinary()
    writer.SetFileName(path)
    writer.SetInputData(mesh)
    if writer.Write() != 1:
        raise RuntimeError("could not write " + path)
