#include "qelMeshFormats.h"

#include "qelMeshFormatsLibrary.h"

#include <itkMacro.h>

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace qel
{
namespace
{

// The library's path as configured; when the build tree has moved, the
// library beside the running program.
void *
OpenMeshFormats(std::string & error)
{
  void * library = dlopen(QEL_MESH_FORMATS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library)
  {
    return library;
  }
  error = dlerror();
  char              self[4096];
  const ssize_t     length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  const std::string configured = QEL_MESH_FORMATS_LIBRARY;
  if (length > 0)
  {
    std::string beside(self, static_cast<std::size_t>(length));
    beside = beside.substr(0, beside.rfind('/') + 1) + configured.substr(configured.rfind('/') + 1);
    library = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  return library;
}

template<class TFunction>
TFunction
Find(void * library, const char * name)
{
  auto function = reinterpret_cast<TFunction>(dlsym(library, name));
  if (!function)
  {
    itkGenericExceptionMacro("The mesh format library " << QEL_MESH_FORMATS_LIBRARY << " has no " << name);
  }
  return function;
}

} // namespace

const MeshFormats &
LoadMeshFormats()
{
  static std::mutex           mutex;
  static MeshFormats          formats{};
  static bool                 loaded = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (!loaded)
  {
    std::string error;
    // Kept for the life of the process (deliberately never closed).
    void * library = OpenMeshFormats(error);
    if (!library)
    {
      itkGenericExceptionMacro("Could not load the mesh format library " << QEL_MESH_FORMATS_LIBRARY << ": " << error);
    }
    formats.NewSTLReader = Find<decltype(formats.NewSTLReader)>(library, "qelNewSTLReader");
    formats.WriteSTL = Find<decltype(formats.WriteSTL)>(library, "qelWriteSTLMesh");
    formats.WriteSQLite = Find<decltype(formats.WriteSQLite)>(library, "qelWriteSQLiteMesh");
    formats.WriteXML = Find<decltype(formats.WriteXML)>(library, "qelWriteXMLMesh");
    formats.WriteParallelXML = Find<decltype(formats.WriteParallelXML)>(library, "qelWriteParallelXMLMesh");
    formats.NewXMLReader = Find<decltype(formats.NewXMLReader)>(library, "qelNewXMLMeshReader");
    formats.SurfaceOf = Find<decltype(formats.SurfaceOf)>(library, "qelSurfaceOfDataSet");
    loaded = true;
  }
  return formats;
}

} // namespace qel
