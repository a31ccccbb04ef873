#ifndef qelMeshFileCheck_h
#define qelMeshFileCheck_h

#include <cstdint>
#include <string>

namespace qel
{

/** What a legacy mesh file holds, as far as its structure tells. */
enum class LegacyMeshKind
{
  PolyData,
  UnstructuredGrid,
  OtherDataSet, // a data set of another kind (image, grid, field only)
  Damaged
};

/** \brief Walks a legacy (".vtk"/".vtb", ASCII or binary) mesh file the way
 *  VTK's legacy readers will, before they do: every
 *  count must be non-negative and fit in what is left of the file, every
 *  value must be a number of its type, cell sizes and point indices must lie
 *  within the cell lists and the point count (and match the size a cell type
 *  has), attribute arrays must hold one tuple per point or cell, and binary
 *  lengths must fit. Those readers trust the file: a damaged count or index
 *  makes them read or write outside their buffers.
 *
 *  Returns `Damaged` with the reason in `reason` for a file that fails a
 *  check (or cannot be read), the kind of data set otherwise. The walk stops
 *  at the data set's kind for kinds other than poly data and unstructured
 *  grids. */
LegacyMeshKind
CheckLegacyMeshFile(const std::string & fileName, std::string & reason);

/** \brief Checks the counts that VTK's XML readers
 *  allocate by before they read a file (".vtp", ".vtp64", and ".pvtp" with the
 *  piece files it names): the numbers of points, cells and tuples of every
 *  piece and array must be whole numbers from 0 up that the file's size can
 *  hold (compressed data shrink at most about a thousand times), and every
 *  array must have from 1 to 65536 components. Those readers crash on
 *  negative or huge counts and loop for hours over a huge number of
 *  components. The values themselves are checked in the mesh read.
 *
 *  Returns false, with the reason in `reason`, for a file that fails. */
bool
CheckXMLMeshFile(const std::string & fileName, std::string & reason);

/** Whether a cell of VTK's cell type `type` may have `points`
 *  points: exactly its number for the linear and quadratic cells of fixed
 *  size, at least 1, 2, 3 and 3 for poly-vertices, polylines, triangle strips
 *  and polygons. Other types (polyhedra, higher-order cells) are not taken. */
bool
CellSizeFitsType(std::int64_t type, std::int64_t points);

} // namespace qel

#endif
