#ifndef qelLegacyPolyDataReader_h
#define qelLegacyPolyDataReader_h

#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class vtkPolyData;

namespace qel
{

/** \brief Reads a legacy poly-data file (".vtk"/".vtb", ASCII or big-endian
 *  binary, file versions before 5) with bulk reads and byte swaps, into the
 *  poly data VTK's legacy reader gives for it: the same point, cell,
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

/** \brief Reads the streamlines of a legacy tract file one after the other,
 *  holding only the points of the streamline at hand: the points and lines
 *  that ReadLegacyPolyData gives for the file, in bounded memory.
 *
 *  It takes the files of ReadLegacyPolyData that hold POINTS (float or
 *  double) and LINES and nothing else, whose lines each run through
 *  consecutive points (ids first, first + 1, ...), the first points of the
 *  lines never decreasing: the tract files of the tract generator and tract
 *  tools. Binary files are read at two places at once, the lines and the
 *  points; the points of an ASCII file go first to a work file in the
 *  system's temporary directory.
 *
 *  Everything ReadLegacyPolyData checks is checked as the file is read,
 *  and also that every coordinate is a finite number (as qelVtkMeshIO does).
 *  A file that this reader does not take, or that fails a check, raises
 *  NotStreamed, at its opening or at any later call: the caller then drops
 *  what it made of the file and reads it whole (qelVtkMeshIO::ReadMesh),
 *  which refuses it with its reason or reads it as before. The file has
 *  proved whole only when Finish() returns. */
class LegacyStreamlineReader
{
public:
  /** The file is not read here (see above). */
  struct NotStreamed
  {
  };

  /** One streamline: its number of points, the id of its first point and
   *  its coordinates (x, y, z of each point), as float or as double (the
   *  other null), valid until the next call. */
  struct Streamline
  {
    vtkIdType      FirstId{ 0 };
    vtkIdType      NumberOfPoints{ 0 };
    const float *  Float{ nullptr };
    const double * Double{ nullptr };
  };

  /** Receives every point of the file once, in order: coordinates of the
   *  file's point type, `count` points. */
  using PointSink = std::function<void(const void * coordinates, std::size_t count)>;

  /** Opens the file and reads its layout (for an ASCII file, its points);
   *  `sink`, when given, receives the points as they are read. */
  explicit LegacyStreamlineReader(const std::string & fileName, PointSink sink = PointSink());
  ~LegacyStreamlineReader();
  LegacyStreamlineReader(const LegacyStreamlineReader &) = delete;
  LegacyStreamlineReader &
  operator=(const LegacyStreamlineReader &) = delete;

  /** VTK_FLOAT or VTK_DOUBLE. */
  int
  GetPointDataType() const;
  vtkIdType
  GetNumberOfPoints() const;
  vtkIdType
  GetNumberOfStreamlines() const;

  /** The next streamline, in the file's order; false after the last. */
  bool
  Next(Streamline & streamline);

  /** After the last streamline: reads and checks the rest of the file. */
  void
  Finish();

  class Implementation;

private:
  std::unique_ptr<Implementation> m_Implementation;
};

} // namespace qel

#endif
