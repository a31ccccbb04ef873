/*
 * Asks stat about a path; a dangling symbolic link counts as missing.
 */
#include "qelFileUtil.h"

#include <sys/stat.h>

namespace qel
{

bool
file_exists(const std::string & path)
{
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

} // namespace qel
