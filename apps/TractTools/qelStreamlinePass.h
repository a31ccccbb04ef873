#ifndef qelStreamlinePass_h
#define qelStreamlinePass_h

#include "qelStreamlines.h"

#include <cstddef>
#include <string>

namespace qel
{
namespace tract
{

/** \brief What a tract program does with the streamlines of a tract file,
 *  one streamline at a time.
 *
 *  RunStreamlinePass reads the file streamline by streamline where it can
 *  (legacy files, see qel::LegacyStreamlineReader) and whole otherwise, and
 *  may find only late that the file must be read whole after all: the pass
 *  then drops all it made of the file (Restart) and is run again from the
 *  start. */
class StreamlinePass
{
public:
  virtual ~StreamlinePass() = default;

  /** Whether the pass takes every point of the file, in order (Points). */
  virtual bool
  TakesAllPoints() const
  {
    return false;
  }

  /** Before the first streamline and the first point: the file's point type
   *  (as ITK names it) and numbers of points and streamlines. False
   *  stops the run (the pass has said why). */
  virtual bool
  Begin(int pointType, vtkIdType numberOfPoints, vtkIdType numberOfStreamlines) = 0;

  /** `count` points of the file, next in order: coordinates of the file's
   *  type when it is float, double otherwise. */
  virtual void
  Points(const void * coordinates, std::size_t count)
  {
    (void)coordinates;
    (void)count;
  }

  virtual void
  Streamline(const StreamlineView & streamline) = 0;

  /** After the last streamline, the file having proved whole: the pass's
   *  outputs and messages; false when they fail. */
  virtual bool
  End() = 0;

  /** Drops all that the pass made of the file before the file is read again
   *  from its start. */
  virtual void
  Restart() = 0;
};

/** How a run of a pass ended. */
enum class PassResult
{
  Done,
  /** The tract file could not be read (qelVtkMeshIO::ReadMesh has said why). */
  Unreadable,
  /** Begin or End of the pass failed (the pass has said why). */
  Failed
};

/** Runs a pass over the streamlines of a tract file. Cells that name points
 *  the file does not have raise itk::ExceptionObject; so may the pass. */
PassResult
RunStreamlinePass(const std::string & fileName, StreamlinePass & pass);

/** Runs a pass over streamlines held whole. */
PassResult
RunStreamlinePass(const Streamlines & streamlines, StreamlinePass & pass);

} // namespace tract
} // namespace qel

#endif
