/*
 * Drives a pass over a tract file in the order Begin, points, streamlines, End. Files with a
 * legacy extension are first tried as a stream; if the reader gives up on that, the pass is reset
 * and the file is loaded whole and run through the second overload. Both ways hand the pass the
 * same kind of view.
 */
#include "qelStreamlinePass.h"

#include "qelFileName.h"
#include "qelLegacyPolyDataReader.h"
#include "qelVtkMeshIO.h"

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

namespace qel
{
namespace tract
{

namespace
{

// The streamed reading of a legacy file; false when the file must be read
// whole instead (nothing of the pass is left then).
bool
RunStreamed(const std::string & fileName, StreamlinePass & pass, PassResult & result)
{
  const std::string extension = FileName(fileName).getExtension();
  if (extension != "vtk" && extension != "vtb")
  {
    return false;
  }
  try
  {
    LegacyStreamlineReader::PointSink sink;
    if (pass.TakesAllPoints())
    {
      sink = [&pass](const void * coordinates, std::size_t count) { pass.Points(coordinates, count); };
    }
    // Construction may already raise NotStreamed, so Restart must also work on a pass whose Begin
    // has not run.
    LegacyStreamlineReader reader(fileName, sink);
    if (!pass.Begin(reader.GetPointDataType(), reader.GetNumberOfPoints(), reader.GetNumberOfStreamlines()))
    {
      // True means the run is settled: a pass that refused to begin is not tried again on the
      // whole file.
      result = PassResult::Failed;
      return true;
    }
    LegacyStreamlineReader::Streamline streamline;
    // Ids stays null, so the view numbers its points from FirstId.
    StreamlineView                     view;
    while (reader.Next(streamline))
    {
      view.NumberOfPoints = streamline.NumberOfPoints;
      view.FirstId = streamline.FirstId;
      view.Float = streamline.Float;
      view.Double = streamline.Double;
      pass.Streamline(view);
    }
    // Stays inside the try block, and End after it, so that no outputs are made while a restart is
    // still possible.
    reader.Finish();
  }
  catch (const LegacyStreamlineReader::NotStreamed &)
  {
    pass.Restart();
    return false;
  }
  result = pass.End() ? PassResult::Done : PassResult::Failed;
  return true;
}

} // namespace

PassResult
RunStreamlinePass(const std::string & fileName, StreamlinePass & pass)
{
  PassResult result = PassResult::Failed;
  if (RunStreamed(fileName, pass, result))
  {
    return result;
  }
  // Take adopts the reference that ReadMesh returns, without adding another.
  const auto tracts = vtkSmartPointer<vtkPolyData>::Take(qelVtkMeshIO::ReadMesh(fileName));
  if (!tracts)
  {
    return PassResult::Unreadable;
  }
  const Streamlines streamlines(tracts);
  return RunStreamlinePass(streamlines, pass);
}

PassResult
RunStreamlinePass(const Streamlines & streamlines, StreamlinePass & pass)
{
  // Passes the stored type: integer points are announced as such, though their coordinates then
  // arrive as double.
  if (!pass.Begin(streamlines.GetPoints()->GetDataType(), streamlines.GetPoints()->GetNumberOfPoints(),
                  streamlines.GetNumberOfStreamlines()))
  {
    return PassResult::Failed;
  }
  if (pass.TakesAllPoints())
  {
    const auto count = static_cast<std::size_t>(streamlines.GetPoints()->GetNumberOfPoints());
    if (streamlines.GetFloatCoordinates())
    {
      pass.Points(streamlines.GetFloatCoordinates(), count);
    }
    else if (count > 0)
    {
      pass.Points(streamlines.GetDoubleCoordinates(), count);
    }
  }
  // The coordinates lie in a buffer reused for the next streamline, so a pass must copy what it
  // keeps.
  ForEachStreamline(streamlines, [&pass](const StreamlineView & view) { pass.Streamline(view); });
  return pass.End() ? PassResult::Done : PassResult::Failed;
}

} // namespace tract
} // namespace qel
