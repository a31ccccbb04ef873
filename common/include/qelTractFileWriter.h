#ifndef qelTractFileWriter_h
#define qelTractFileWriter_h

#include <vtkType.h>

#include <cstddef>
#include <memory>
#include <string>

namespace qel
{

/** \brief A tract file written as its points and streamlines come, never
 *  held whole in memory: the file qelVtkMeshIO::WriteMesh writes for a mesh
 *  of these points, lines and vertices, byte for byte.
 *
 *  Legacy files (".vtk", ".vtb") and XML files (".vtp", ".vtp64") are
 *  streamed: points and cells go to unnamed work files beside the output as
 *  they are added, and Commit() writes the file from them, all or nothing
 *  (qel::OutputFile). The other formats of qelVtkMeshIO (".pvtp", ".stl",
 *  ".sql") need the whole mesh: for them the mesh is kept in memory and
 *  handed to qelVtkMeshIO::WriteMesh by Commit().
 *
 *  Points are numbered in the order they are added; lines and vertices name
 *  them by number. Every call is made from one thread. Failures are raised
 *  as itk::ExceptionObject whose description begins "Could not write
 *  <file>"; nothing is left of the file then, nor when the writer is
 *  destroyed without a commit. */
class TractFileWriter
{
public:
  /** How an XML file stores the point ids and offsets of its lines. */
  enum class LineIdType
  {
    /** As 64-bit integers (ITK's default cell storage). */
    Int64,
    /** As 32-bit integers while every id fits, else 64-bit (cells stored in
     *  32 bits while they can). */
    Int32WhileTheyFit
  };

  /** Whether the points added are read back (GetPoint, GetPoints). Points
   *  never read back are encoded as they come (compressed for an XML file,
   *  formatted for an ASCII one), which leaves less to do at the end. */
  enum class PointAccess
  {
    ReadBack,
    WriteOnly
  };

  /** A writer of `fileName` (format by extension, as qelVtkMeshIO) with
   *  points of `pointType` (ITK's type: VTK_FLOAT or VTK_DOUBLE are
   *  streamed; points of other types are kept in memory). Raises when the
   *  file cannot be written there (an unknown extension, a missing
   *  directory). */
  TractFileWriter(const std::string & fileName, int pointType, LineIdType lineIds = LineIdType::Int64,
                  PointAccess access = PointAccess::ReadBack);
  ~TractFileWriter();
  TractFileWriter(const TractFileWriter &) = delete;
  TractFileWriter &
  operator=(const TractFileWriter &) = delete;

  /** Whether the format of the file name's extension is written as the
   *  points and cells come (vtk, vtb, vtp, vtp64). */
  static bool
  IsStreamed(const std::string & fileName);

  /** Appends points (three coordinates each), converted to the writer's
   *  point type. Raises on a coordinate that is not a finite number: files of
   *  such points do not read back. */
  void
  AddPoints(const float * coordinates, std::size_t numberOfPoints);
  void
  AddPoints(const double * coordinates, std::size_t numberOfPoints);

  /** The coordinates of point `id` as added (0 <= id < GetNumberOfPoints());
   *  not for a writer of PointAccess::WriteOnly. */
  void
  GetPoint(vtkIdType id, float p[3]) const;
  void
  GetPoint(vtkIdType id, double p[3]) const;

  /** The coordinates of the points first, first + 1, ... (`count` points,
   *  all added before) into `p`, three values each. */
  void
  GetPoints(vtkIdType first, std::size_t count, float * p) const;
  void
  GetPoints(vtkIdType first, std::size_t count, double * p) const;

  /** Appends a line through the given points, in order. */
  void
  AddLine(const vtkIdType * ids, vtkIdType numberOfIds);
  /** Appends a line through the points firstId, firstId + 1, ... */
  void
  AddConsecutiveLine(vtkIdType firstId, vtkIdType numberOfIds);
  /** Appends a vertex cell of one point. */
  void
  AddVertex(vtkIdType id);

  vtkIdType
  GetNumberOfPoints() const;
  vtkIdType
  GetNumberOfLines() const;

  /** Writes the file and moves it into place. False after the messages of
   *  qelVtkMeshIO::WriteMesh (the reason on standard error, "Writing model
   *  failed." on standard output) when it cannot be written; nothing is
   *  left of it then. Call once; the writer takes nothing after it. */
  bool
  Commit();

  class Implementation;

private:
  std::unique_ptr<Implementation> m_Implementation;
};

} // namespace qel

#endif
