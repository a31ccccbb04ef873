#ifndef qelImageListFile_h
#define qelImageListFile_h

/** \file
 *  Image list files: plain text, one image file name per line.
 *
 *  - A line ends at a newline; the last line needs none. Lines of any length
 *    are read whole.
 *  - The line is the name, without the blanks, tabs and carriage returns at
 *    its end: a list saved with CRLF line ends, or with blanks after a name,
 *    names the same files. Blanks at the start and inside a name are kept.
 *  - A line that is empty once they are gone is skipped.
 *  - The images are numbered from 0 in the order of the names.
 *
 *  How a program uses it: `ReadImageListOrReport` (or, with messages of its
 *  own, `ReadImageListFile`), then for each name i print
 *  "Loading image " << i << " " << name << "..." and read the image; with no
 *  name print `NoImageInListMessage` on standard output and end with status 1;
 *  two lists read in pairs that differ in length print `ImageListsDifferMessage`
 *  on the error stream and end with `ImageListMissingStatus`. */

#include "qelReadImage.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace qel
{

/** The image names of a list read from `in`. Sets the stream's bad bit and
 *  stops when reading fails. */
std::vector<std::string>
ParseImageList(std::istream & in);

/** Reads the list file `fileName` into `names`; false when it cannot be
 *  opened or read (a directory, say). */
bool
ReadImageListFile(const std::string & fileName, std::vector<std::string> & names);

/** Exit status of a program whose list file cannot be opened (255 for the shell). */
constexpr int ImageListMissingStatus = -1;

/** "Input file list <fileName> does not exist... Exiting..." */
std::string
ImageListMissingMessage(const std::string & fileName);

/** Printed when a list names no image. */
constexpr const char * NoImageInListMessage = "Error: There is no template!";

/** Printed when two lists read in pairs differ in length. */
constexpr const char * ImageListsDifferMessage = "Input file lists do not match!";

/** `ReadImageListFile` for a program: when the list cannot be opened, prints
 *  `ImageListMissingMessage` and an end of line on `err` and returns false. */
bool
ReadImageListOrReport(const std::string & fileName, std::vector<std::string> & names, std::ostream & err);

/** `ReadImageFile` for a name read from the list `listFile`. */
template<class TImage>
typename TImage::Pointer
ReadListedImage(const std::string & name, const std::string & /*listFile*/)
{
  return ReadImageFile<TImage>(name);
}

} // namespace qel

#endif
