#ifndef qelLegacyMeshCheck_h
#define qelLegacyMeshCheck_h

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
 *  the visualisation toolkit's legacy readers will, before they do: every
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

} // namespace qel

#endif
