/*
 * Fills two tables of function pointers, one per mesh-format library, by opening the library and
 * looking up its entry points by name. Each table has its own once flag, so using one library does
 * not load the other.
 */
#include "qelMeshFormats.h"

#include "qelMeshFormatsLibrary.h"
#include "qelModules.h"

#include <mutex>

namespace qel
{

const MeshFormats &
LoadMeshFormats()
{
  static std::once_flag once;
  static MeshFormats    formats{};
  // Threads that arrive during the first call wait here until the table is full. If the lambda
  // throws, the flag stays unset and the next call starts again from OpenModule.
  std::call_once(once,
                 []
                 {
                   void * module = OpenModule(QEL_MESH_FORMATS_MODULE);
                   formats.NewSTLReader = QEL_MODULE_FUNCTION(module, QEL_MESH_FORMATS_MODULE, qelNewSTLReader);
                   formats.WriteSTL = QEL_MODULE_FUNCTION(module, QEL_MESH_FORMATS_MODULE, qelWriteSTLMesh);
                   formats.WriteSQLite = QEL_MODULE_FUNCTION(module, QEL_MESH_FORMATS_MODULE, qelWriteSQLiteMesh);
                 });
  return formats;
}

const XMLMeshFormats &
LoadXMLMeshFormats()
{
  static std::once_flag once;
  static XMLMeshFormats formats{};
  std::call_once(once,
                 []
                 {
                   void * module = OpenModule(QEL_MESH_XML_MODULE);
                   formats.WriteXML = QEL_MODULE_FUNCTION(module, QEL_MESH_XML_MODULE, qelWriteXMLMesh);
                   formats.WriteParallelXML = QEL_MODULE_FUNCTION(module, QEL_MESH_XML_MODULE, qelWriteParallelXMLMesh);
                   formats.NewXMLReader = QEL_MODULE_FUNCTION(module, QEL_MESH_XML_MODULE, qelNewXMLMeshReader);
                   formats.SurfaceOf = QEL_MODULE_FUNCTION(module, QEL_MESH_XML_MODULE, qelSurfaceOfDataSet);
                 });
  // The static table is not written again after a successful fill, so callers may keep the
  // reference and read it without a lock.
  return formats;
}

} // namespace qel
