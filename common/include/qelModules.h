#ifndef qelModules_h
#define qelModules_h

#include <string>

/** \file
 *  The project's modules: shared libraries that the programs load when they
 *  first need them (the image and transform file formats, the STL, SQLite and
 *  XML mesh formats), so that a program does not pay at every start for the
 *  libraries of formats a run does not touch. Each module exports functions
 *  by their C names, declared in a header that the module and its loader
 *  share. */

namespace qel
{

/** Opens the module `fileName` (a file name without folder): the one beside
 *  the running program, as the build puts and installs them, or else the one
 *  in the folder the environment variable QEL_MODULE_DIR names, which the
 *  build's own tests set for test programs that live elsewhere. Nothing else
 *  is searched, so that a program never loads a module of another build. The
 *  module stays loaded for the life of the process: the objects it creates
 *  run its code until the end. Raises itk::ExceptionObject when the module
 *  cannot be loaded. Thread-safe. */
void *
OpenModule(const std::string & fileName);

/** The address of the function `name` that the module exports; raises
 *  itk::ExceptionObject when it has none. */
void *
ModuleSymbol(void * module, const std::string & fileName, const char * name);

} // namespace qel

/** The function `function`, declared extern "C" in a module's header, as the
 *  module `module` (opened from `fileName`) exports it, with its declared
 *  type. */
#define QEL_MODULE_FUNCTION(module, fileName, function)                                                                \
  reinterpret_cast<decltype(&function)>(qel::ModuleSymbol((module), (fileName), #function))

#endif
