#ifndef qelMeshOutput_h
#define qelMeshOutput_h

#include <string>

class vtkPolyData;

namespace qel
{

/** Whether qelVtkMeshIO::WriteMesh knows the format of an output file name;
 *  when not, prints "Error. Cannot write the <what> <name>: unknown
 *  extension ..." on standard error. Programs call it before their work, so
 *  that a name they cannot write stops them at once. */
bool
CheckMeshOutputName(const std::string & fileName, const std::string & what);

/** Writes a mesh through qelVtkMeshIO::WriteMesh (`flag` is its third
 *  argument); false after "Error. Failed to write the <what> <name>." on
 *  standard error when the file was not written. */
bool
WriteMeshFile(vtkPolyData * mesh, const std::string & fileName, const std::string & what, bool flag = false);

} // namespace qel

#endif
