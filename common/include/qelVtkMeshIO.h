#ifndef qelVtkMeshIO_h
#define qelVtkMeshIO_h

#include <string>

class vtkPolyData;

/** \brief Reads and writes polygonal meshes in the file format that the
 *  file-name extension names.
 *
 *  | Extension | Format |
 *  |-----------|--------|
 *  | vtp       | XML poly data, 32-bit binary headers, LZ4-compressed |
 *  | vtp64     | XML poly data, 64-bit binary headers, LZ4-compressed |
 *  | pvtp      | parallel XML poly data: the mesh diced into pieces of about 500 points |
 *  | vtk       | legacy file (version 4.2), ASCII |
 *  | vtb       | legacy file (version 4.2), binary |
 *
 *  Legacy files of polylines on single-precision points (tract files) are
 *  written straight from the mesh's arrays, byte for byte as VTK's
 *  legacy writer writes them, without its copy of the cells. Legacy poly-data
 *  files of the usual sections are read in bulk into the mesh VTK's
 *  legacy reader gives (qelLegacyPolyDataReader.h); other legacy files go
 *  through the damaged-file checks and that reader.
 *  | stl       | binary STL of the triangulated polygons |
 *  | sql       | SQLite database; written only |
 *
 *  The extension is matched exactly (case-sensitive). An unstructured grid
 *  found in a vtp, vtp64, pvtp, vtk or vtb file reads as its outer surface.
 *  Messages go to standard output; errors that VTK
 *  reports are printed by VTK and turn the result into a failure.
 *  Reading and writing are serialised within a process. */
class qelVtkMeshIO
{
public:
  /** Appended by programs to the help text of their mesh-file options. */
  static std::string supportedFileExtension;

  /** The mesh read from a file, with one reference owned by the caller
   *  (release it with Delete()); null when the file cannot be read. */
  static vtkPolyData *
  ReadMesh(const std::string & fileName);

  /** Writes the mesh in the format of the file name's extension; false (after
   *  a message) when the extension is unknown or the file was not written
   *  whole. The third argument has no effect: the extension alone fixes the
   *  format. */
  static bool
  WriteMesh(vtkPolyData * mesh, const std::string & fileName, bool binary = true);

  /** Whether WriteMesh knows the format of the file name's extension; lets a
   *  program refuse an output name before its work. Prints nothing. */
  static bool
  CanWriteMesh(const std::string & fileName);
};

#endif
