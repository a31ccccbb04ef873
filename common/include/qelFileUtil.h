#ifndef qelFileUtil_h
#define qelFileUtil_h

#include <string>

namespace qel
{

/** Whether the status of a path can be read: true for existing files and
 *  directories, false for anything the status call refuses. Nothing is opened. */
bool
file_exists(const std::string & path);

} // namespace qel

#endif
