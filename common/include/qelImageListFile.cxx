/*
 * Turns a text list into file names in three layers: parsing a stream, opening the file, and
 * reporting a failure to the user.
 */
#include "qelImageListFile.h"

#include <fstream>
#include <istream>
#include <ostream>
#include <utility>

namespace qel
{

std::vector<std::string>
ParseImageList(std::istream & in)
{
  std::vector<std::string> names;
  std::string              line;
  while (std::getline(in, line))
  {
    // For a line of blanks the search gives npos, and npos + 1 wraps to 0, so the whole line is
    // erased.
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (!line.empty())
    {
      names.push_back(line);
    }
  }
  return names;
}

bool
ReadImageListFile(const std::string & fileName, std::vector<std::string> & names)
{
  std::ifstream in(fileName, std::ios::binary);
  if (!in.is_open())
  {
    return false;
  }
  std::vector<std::string> read = ParseImageList(in);
  if (in.bad())
  {
    return false;
  }
  // Assigned only after the read succeeded, so a failure leaves the caller's names as they were.
  names = std::move(read);
  return true;
}

std::string
ImageListMissingMessage(const std::string & fileName)
{
  return "Input file list " + fileName + " does not exist... Exiting...";
}

bool
ReadImageListOrReport(const std::string & fileName, std::vector<std::string> & names, std::ostream & err)
{
  if (ReadImageListFile(fileName, names))
  {
    return true;
  }
  err << ImageListMissingMessage(fileName) << std::endl;
  return false;
}

} // namespace qel
