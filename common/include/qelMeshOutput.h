#ifndef qelMeshOutput_h
#define qelMeshOutput_h

#include "qelTractFileWriter.h"

#include <memory>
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

/** Prints why a mesh file was not written as qelVtkMeshIO::WriteMesh does:
 *  the reason on standard error, "Writing model failed." on standard
 *  output. */
void
ReportMeshWriteFailure(const std::string & reason);

/** A writer of the tract file `fileName` (see TractFileWriter); null after
 *  the messages of a failed write (ReportMeshWriteFailure, then "Error.
 *  Failed to write the <what> <name>.") when it cannot be written there. */
std::unique_ptr<TractFileWriter>
OpenTractFile(const std::string & fileName, int pointType, const std::string & what,
              TractFileWriter::PointAccess access = TractFileWriter::PointAccess::ReadBack);

/** Commits a tract file; false after "Error. Failed to write the <what>
 *  <name>." (beside the writer's own messages) when it was not written. */
bool
CommitTractFile(TractFileWriter & writer, const std::string & fileName, const std::string & what);

} // namespace qel

#endif
