/*
 * Wraps mesh and tract output, turning failures into console messages and a false or null result.
 * A mesh is written in one call, while a tract file is opened, filled by the caller through the
 * returned writer and then committed.
 */
#include "qelMeshOutput.h"

#include "qelVtkMeshIO.h"

#include <itkMacro.h>

#include <iostream>

namespace qel
{

bool
CheckMeshOutputName(const std::string & fileName, const std::string & what)
{
  if (qelVtkMeshIO::CanWriteMesh(fileName))
  {
    return true;
  }
  std::cerr << "Error. Cannot write the " << what << " <" << fileName << ">: unknown extension "
            << qelVtkMeshIO::supportedFileExtension << "." << std::endl;
  return false;
}

namespace
{
void
reportFailedFile(const std::string & fileName, const std::string & what)
{
  std::cerr << "Error. Failed to write the " << what << " <" << fileName << ">." << std::endl;
}
} // namespace

bool
WriteMeshFile(vtkPolyData * mesh, const std::string & fileName, const std::string & what, bool flag)
{
  if (qelVtkMeshIO::WriteMesh(mesh, fileName, flag))
  {
    return true;
  }
  reportFailedFile(fileName, what);
  return false;
}

void
ReportMeshWriteFailure(const std::string & reason)
{
  std::cerr << reason << std::endl;
  std::cout << "Writing model failed." << std::endl;
}

std::unique_ptr<TractFileWriter>
OpenTractFile(const std::string & fileName, int pointType, const std::string & what,
              TractFileWriter::PointAccess access)
{
  try
  {
    // Only ITK exceptions become messages and a null result; others, such as std::bad_alloc, pass
    // through to the caller.
    return std::make_unique<TractFileWriter>(fileName, pointType, TractFileWriter::LineIdType::Int64, access);
  }
  catch (const itk::ExceptionObject & e)
  {
    // Control leaves the handler and goes on to reportFailedFile, so the reason is printed before
    // the line that names the file.
    ReportMeshWriteFailure(e.GetDescription());
  }
  reportFailedFile(fileName, what);
  return nullptr;
}

bool
CommitTractFile(TractFileWriter & writer, const std::string & fileName, const std::string & what)
{
  if (writer.Commit())
  {
    return true;
  }
  reportFailedFile(fileName, what);
  return false;
}

} // namespace qel
