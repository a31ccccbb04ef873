#ifndef qelMeshFormats_h
#define qelMeshFormats_h

class vtkAbstractPolyDataReader;
class vtkPolyData;

/** \brief The mesh formats whose toolkit libraries cost a program more to
 *  load than they are used: binary STL (the geometry readers and writers pull
 *  in the image readers and the rendering core) and SQLite databases.
 *
 *  They live in a library of their own, `qelmeshformats`, that qelVtkMeshIO
 *  loads when a program first reads or writes one of these files, so that
 *  tract and surface programs start without them. The functions below are
 *  the library's entry points, looked up by name; their C names keep them
 *  unmangled. */
extern "C"
{
  /** A new reader of STL files, owned by the caller (Delete it). */
  vtkAbstractPolyDataReader *
  qelNewSTLReader();

  /** Writes the mesh, triangulated, as a binary STL file; non-zero on
   *  success. */
  int
  qelWriteSTLMesh(vtkPolyData * mesh, const char * fileName);

  /** Stores the mesh as one row of the table "Mesh": column "format" holds
   *  "vtp" and column "mesh" the mesh as an XML poly-data document (binary
   *  arrays inline, base64 encoded). An existing file is replaced. Non-zero
   *  on success. */
  int
  qelWriteSQLiteMesh(vtkPolyData * mesh, const char * fileName);
}

namespace qel
{

/** The entry points of the mesh-format library, loaded on first use (thread
 *  safe). Raises an itk::ExceptionObject naming the library when it cannot
 *  be loaded. */
struct MeshFormats
{
  decltype(&qelNewSTLReader)    NewSTLReader;
  decltype(&qelWriteSTLMesh)    WriteSTL;
  decltype(&qelWriteSQLiteMesh) WriteSQLite;
};

const MeshFormats &
LoadMeshFormats();

} // namespace qel

#endif
