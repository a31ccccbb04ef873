#ifndef qelMeshFormats_h
#define qelMeshFormats_h

#include <string>

class vtkAbstractPolyDataReader;
class vtkAlgorithm;
class vtkDataObject;
class vtkPolyData;

/** \brief The mesh formats whose VTK libraries cost a program more to
 *  load than they are used: binary STL (the geometry readers and writers pull
 *  in the image readers and the rendering core), SQLite databases, and the
 *  XML formats with the filters that only they need (the XML libraries, the
 *  parallel writer and the dicer of its pieces, the surface of an
 *  unstructured grid: a third of the libraries a mesh program loads).
 *  The XML formats are a library of their own, `qelmeshxml`, so that they do
 *  not load the STL libraries.
 *
 *  STL and SQLite live in a library of their own, `qelmeshformats`, that qelVtkMeshIO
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

  /** Writes the mesh as an XML poly-data file, binary and compressed with
   *  LZ4; `header64` non-zero for 64-bit block headers (the vtp64 form).
   *  Writes go through a checked buffer: the first failed one is told in
   *  `reason`. Non-zero on success. */
  int
  qelWriteXMLMesh(vtkPolyData * mesh, const char * fileName, int header64, std::string * reason);

  /** Writes the mesh as a parallel XML poly-data file, its points diced into
   *  pieces of about 500; the first failed write is told in `reason`.
   *  Non-zero on success. */
  int
  qelWriteParallelXMLMesh(vtkPolyData * mesh, const char * fileName, std::string * reason);

  /** A new reader of the XML data-set file `fileName`, of whatever data-set
   *  type it holds; owned by the caller. */
  vtkAlgorithm *
  qelNewXMLMeshReader(const char * fileName);

  /** The outer surface of a data set as poly data, owned by the caller. */
  vtkPolyData *
  qelSurfaceOfDataSet(vtkDataObject * data);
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

/** The entry points of the XML mesh-format library (`qelmeshxml`), loaded on
 *  first use like the one above. */
struct XMLMeshFormats
{
  decltype(&qelWriteXMLMesh)         WriteXML;
  decltype(&qelWriteParallelXMLMesh) WriteParallelXML;
  decltype(&qelNewXMLMeshReader)     NewXMLReader;
  decltype(&qelSurfaceOfDataSet)     SurfaceOf;
};

const XMLMeshFormats &
LoadXMLMeshFormats();

const MeshFormats &
LoadMeshFormats();

} // namespace qel

#endif
