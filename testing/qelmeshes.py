"""Meshes for the tests of the mesh programs, written and read with VTK's
Python bindings (never through the code under test), by file extension as
the system names them: .vtk legacy ASCII, .vtb legacy binary, .vtp and .vtp64
XML, .pvtp parallel XML, .stl."""

import numpy as np
import vtk
from vtk.util.numpy_support import vtk_to_numpy

from meshwriter import write_mesh  # noqa: F401


def read_mesh(path):
    """Reads a mesh file by its extension."""
    if path.endswith((".vtp", ".vtp64")):
        reader = vtk.vtkXMLPolyDataReader()
    elif path.endswith(".pvtp"):
        reader = vtk.vtkXMLPPolyDataReader()
    elif path.endswith(".stl"):
        reader = vtk.vtkSTLReader()
    else:
        reader = vtk.vtkPolyDataReader()
    reader.SetFileName(path)
    reader.Update()
    return reader.GetOutput()


def cells_of(cell_array):
    """The point ids of each cell of a vtkCellArray."""
    if cell_array is None or cell_array.GetNumberOfCells() == 0:
        return []
    offsets = vtk_to_numpy(cell_array.GetOffsetsArray()).astype(np.int64)
    ids = vtk_to_numpy(cell_array.GetConnectivityArray()).astype(np.int64)
    return [ids[offsets[i]:offsets[i + 1]] for i in range(len(offsets) - 1)]


# ---------------------------------------------------------------------------
# Surfaces of a real brain mask

BRAIN = "/usr/share/mricron/templates/ch2bet.nii.gz"
LPS = np.diag([-1.0, -1.0, 1.0])


def brain_mask():
    """The brain of mricron-data's skull-stripped template as a mask: values
    above 20 (the background is 0), holes filled, the largest component.
    Returns (mask as uint8, RAS affine); 1 mm voxels, 181x217x181."""
    import nibabel as nib
    from scipy import ndimage

    image = nib.load(BRAIN)
    mask = ndimage.binary_fill_holes(np.asarray(image.dataobj) > 20)
    labels, _ = ndimage.label(mask)
    largest = np.argmax(np.bincount(labels.ravel())[1:]) + 1
    return (labels == largest).astype(np.uint8), image.affine


def rotation(degrees, axis):
    """The rotation by an angle about an axis (RAS)."""
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    a = np.radians(degrees)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + np.sin(a) * k + (1 - np.cos(a)) * k @ k


def oblique_grid(mask, affine, direction, spacing, margin=3):
    """The mask resampled (nearest voxel) on a grid with the given direction
    (RAS; columns are the axes) and spacing, covering the mask with `margin`
    voxels to spare. Returns (data, RAS affine of the grid)."""
    from scipy import ndimage

    axes = np.asarray(direction, float) * np.asarray(spacing, float)
    inside = np.argwhere(mask)
    corners = np.array([[x, y, z, 1] for x in (inside[:, 0].min(), inside[:, 0].max())
                        for y in (inside[:, 1].min(), inside[:, 1].max())
                        for z in (inside[:, 2].min(), inside[:, 2].max())]) @ affine.T
    continuous = corners[:, :3] @ np.linalg.inv(axes).T
    low = np.floor(continuous.min(axis=0)) - margin
    shape = tuple(int(n) for n in np.ceil(continuous.max(axis=0)) - low + margin + 1)
    grid = np.eye(4)
    grid[:3, :3] = axes
    grid[:3, 3] = axes @ low
    to_source = np.linalg.inv(affine) @ grid
    data = ndimage.affine_transform(mask, to_source, output_shape=shape, order=0)
    return data, grid


def write_grid_image(path, data, affine_ras):
    """An image on a RAS grid: NRRD (LPS, as the programs read it) or NIfTI."""
    import nibabel as nib

    import qeltest

    if path.endswith((".nii", ".nii.gz")):
        image = nib.Nifti1Image(data, affine_ras)
        image.set_qform(affine_ras, 1)
        image.set_sform(affine_ras, 1)
        nib.save(image, path)
        return
    axes = LPS @ affine_ras[:3, :3]
    spacing = np.linalg.norm(axes, axis=0)
    qeltest.write_nrrd(path, data, spacing=spacing, origin=LPS @ affine_ras[:3, 3],
                       directions=(axes / spacing).T, kind="RGB-color" if data.ndim == 4 else None)


def points_of(mesh):
    return vtk_to_numpy(mesh.GetPoints().GetData()).astype(float)


def triangles(mesh):
    """The mesh's polygons and strips as triangles."""
    f = vtk.vtkTriangleFilter()
    f.SetInputData(mesh)
    f.Update()
    return f.GetOutput()


def area_and_volume(mesh):
    properties = vtk.vtkMassProperties()
    properties.SetInputData(triangles(mesh))
    properties.Update()
    return properties.GetSurfaceArea(), properties.GetVolume()


def distances_to(points, surface):
    """The distance of every point to a surface."""
    distance = vtk.vtkImplicitPolyDataDistance()
    distance.SetInput(triangles(surface))
    return np.abs(np.array([distance.EvaluateFunction(p) for p in points]))


def surface_chain(image, threshold):
    """The surface model's filter chain run here on a vtkImageData: contour at
    the threshold, decimation (0.1, topology kept), windowed-sinc smoothing
    (feature edges, 60 degrees, 10 iterations), normals (60 degrees) and
    triangle strips. Returns the strips' filter, updated."""
    contour = vtk.vtkContourFilter()
    contour.SetInputData(image)
    contour.SetValue(0, threshold)
    decimate = vtk.vtkDecimatePro()
    decimate.SetInputConnection(contour.GetOutputPort())
    decimate.SetTargetReduction(0.1)
    decimate.PreserveTopologyOn()
    smooth = vtk.vtkWindowedSincPolyDataFilter()
    smooth.SetInputConnection(decimate.GetOutputPort())
    smooth.FeatureEdgeSmoothingOn()
    smooth.SetFeatureAngle(60.0)
    smooth.SetNumberOfIterations(10)
    normals = vtk.vtkPolyDataNormals()
    normals.SetInputConnection(smooth.GetOutputPort())
    normals.SetFeatureAngle(60.0)
    strips = vtk.vtkStripper()
    strips.SetInputConnection(normals.GetOutputPort())
    strips.Update()
    return strips


def image_data(data, spacing, origin=(0.0, 0.0, 0.0)):
    """A vtkImageData of an array (x fastest in VTK's order) as 32-bit
    floats."""
    from vtk.util.numpy_support import numpy_to_vtk

    image = vtk.vtkImageData()
    image.SetDimensions(*data.shape)
    image.SetSpacing(*spacing)
    image.SetOrigin(*origin)
    # No copy: the VTK array keeps a reference to the numpy one.
    image.GetPointData().SetScalars(numpy_to_vtk(np.asarray(data, np.float32).ravel(order="F"), deep=0))
    return image
