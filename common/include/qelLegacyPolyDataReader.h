#ifndef qelLegacyPolyDataReader_h
#define qelLegacyPolyDataReader_h

#include <vtkSmartPointer.h>

#include <string>

class vtkPolyData;

namespace qel
{

/** \brief Reads a legacy poly-data file (".vtk"/".vtb", ASCII or big-endian
 *  binary, file versions before 5) with bulk reads and byte swaps, into the
 *  poly data the toolkit's legacy reader gives for it: the same point, cell,
 *  point-data, cell-data and field-data arrays (names, types, values) and
 *  the same active scalars, vectors and normals.
 *
 *  It takes POINTS (float or double), VERTICES, LINES, POLYGONS and
 *  TRIANGLE_STRIPS, FIELD data, and POINT_DATA / CELL_DATA with SCALARS,
 *  VECTORS, NORMALS and FIELD arrays of the plain numeric types, all
 *  written in full. Every count is checked against what is left of the file
 *  before anything is allocated for it, every cell against its list and
 *  every point index against the points.
 *
 *  Returns null for every file it does not take as it stands: a damaged one,
 *  or one with other sections, types, spellings or version; the caller then
 *  reads (or refuses) it as before. Prints nothing. */
vtkSmartPointer<vtkPolyData>
ReadLegacyPolyData(const std::string & fileName);

} // namespace qel

#endif
