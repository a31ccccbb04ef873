/*
 * Turns a module's file name into a loaded handle, and a handle plus a C name into an address.
 * Both steps throw when they fail, so callers need not test for null. The program's own folder is
 * tried before $QEL_MODULE_DIR.
 */
#include "qelModules.h"

#include <itkMacro.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qel
{

namespace
{

// The folder of the running program, with its separator; empty when it
// cannot be told.
std::string
programFolder()
{
  std::vector<char> path(4096);
  // readlink writes no terminating null, so the string below is built from the returned length.
  const ssize_t     length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0)
  {
    return std::string();
  }
  const std::string program(path.data(), static_cast<std::size_t>(length));
  return program.substr(0, program.rfind('/') + 1);
}

} // namespace

void *
OpenModule(const std::string & fileName)
{
  std::vector<std::string> places;
  const std::string        beside = programFolder();
  if (!beside.empty())
  {
    places.push_back(beside + fileName);
  }
  if (const char * folder = std::getenv("QEL_MODULE_DIR"); folder != nullptr && *folder != '\0')
  {
    places.push_back(std::string(folder) + "/" + fileName);
  }
  std::string errors;
  for (const std::string & path : places)
  {
    // Each path holds a slash, so dlopen skips its library search. RTLD_NOW makes an unresolved
    // symbol fail here, not at a later call.
    if (void * module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
      return module;
    }
    errors += std::string("\n  ") + ::dlerror();
  }
  itkGenericExceptionMacro("Could not load the module " << fileName
                                                        << " beside the program or in $QEL_MODULE_DIR:" << errors);
}

void *
ModuleSymbol(void * module, const std::string & fileName, const char * name)
{
  void * symbol = ::dlsym(module, name);
  if (!symbol)
  {
    itkGenericExceptionMacro("The module " << fileName << " has no " << name);
  }
  return symbol;
}

} // namespace qel
