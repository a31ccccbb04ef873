#include "qelMeshOutput.h"

#include "qelVtkMeshIO.h"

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

bool
WriteMeshFile(vtkPolyData * mesh, const std::string & fileName, const std::string & what, bool flag)
{
  if (qelVtkMeshIO::WriteMesh(mesh, fileName, flag))
  {
    return true;
  }
  std::cerr << "Error. Failed to write the " << what << " <" << fileName << ">." << std::endl;
  return false;
}

} // namespace qel
