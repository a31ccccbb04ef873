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
OpenMeshFormats(const char * path, std::string & error)
{
  void * library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library)
  {
    return library;
  }
  error = dlerror();
  char              self[4096];
  const ssize_t     length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  const std::string configured = path;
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
Find(void * library, const char * path, const char * name)
{
  auto function = reinterpret_cast<TFunction>(dlsym(library, name));
  if (!function)
  {
    itkGenericExceptionMacro("The mesh format library " << path << " has no " << name);
  }
  return function;
}

// Kept for the life of the process (deliberately never closed).
void *
Open(const char * path)
{
  std::string error;
  void *      library = OpenMeshFormats(path, error);
  if (!library)
  {
    itkGenericExceptionMacro("Could not load the mesh format library " << path << ": " << error);
  }
  return library;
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
    void *       library = Open(QEL_MESH_FORMATS_LIBRARY);
    const char * path = QEL_MESH_FORMATS_LIBRARY;
    formats.NewSTLReader = Find<decltype(formats.NewSTLReader)>(library, path, "qelNewSTLReader");
    formats.WriteSTL = Find<decltype(formats.WriteSTL)>(library, path, "qelWriteSTLMesh");
    formats.WriteSQLite = Find<decltype(formats.WriteSQLite)>(library, path, "qelWriteSQLiteMesh");
    loaded = true;
  }
  return formats;
}

const XMLMeshFormats &
LoadXMLMeshFormats()
{
  static std::mutex           mutex;
  static XMLMeshFormats       formats{};
  static bool                 loaded = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (!loaded)
  {
    void *       library = Open(QEL_MESH_XML_LIBRARY);
    const char * path = QEL_MESH_XML_LIBRARY;
    formats.WriteXML = Find<decltype(formats.WriteXML)>(library, path, "qelWriteXMLMesh");
    formats.WriteParallelXML = Find<decltype(formats.WriteParallelXML)>(library, path, "qelWriteParallelXMLMesh");
    formats.NewXMLReader = Find<decltype(formats.NewXMLReader)>(library, path, "qelNewXMLMeshReader");
    formats.SurfaceOf = Find<decltype(formats.SurfaceOf)>(library, path, "qelSurfaceOfDataSet");
    loaded = true;
  }
  return formats;
}

} // namespace qel
