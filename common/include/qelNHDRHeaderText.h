#ifndef qelNHDRHeaderText_h
#define qelNHDRHeaderText_h

#include <istream>
#include <string>
#include <vector>

/** \file
 *  A NRRD header as text, line by line: read from a file, rewritten with an
 *  identity measurement frame, and its data file names rewritten for a header
 *  written into another folder. Nothing here reads the data. */

namespace qel
{

/** The lines of a NRRD header. A detached header runs to the end of its file
 *  (its empty lines are dropped); an attached one ends at its first empty line
 *  and names no data file, and `attached` is then set and `in` left at the
 *  first byte of its data. Raises itk::ExceptionObject when the first line
 *  does not begin with "NRRD". */
std::vector<std::string>
NHDR_ReadHeaderLines(std::istream & in, bool & attached);

/** The header lines with the identity as measurement frame: every
 *  "DWMRI_gradient_NNNN:=" line holds M^-1 g, M the frame of the header (the
 *  identity without a frame line), its volume number written in four digits
 *  and its numbers with six significant digits. Raises itk::ExceptionObject on
 *  a frame line or a gradient line that does not hold its numbers, a gradient
 *  that is not finite, a second frame line and a frame without an inverse. */
std::vector<std::string>
NHDR_IdentityFrameLines(const std::vector<std::string> & lines);

/** What a data file name relative to the header `from` needs in front of it
 *  to name the same file from the header `to`: the path from the folder of
 *  `to` to the folder of `from` followed by "/", empty when the two folders
 *  are one. Folders are compared as the file system resolves them (links
 *  followed); `to`'s folder need not exist yet. When no relative path leads
 *  there, the absolute path of `from`'s folder. */
std::string
NHDR_DataFilePrefix(const std::string & from, const std::string & to);

/** The header lines with every relative data file name given `prefix` in
 *  front, in each form the "data file:" (or "datafile:") field takes: one
 *  file; a printf pattern with its numbers ("dwi_%03d.raw 0 64 1", a "%" of
 *  the prefix then written "%%"); "LIST", whose file names are the lines
 *  after it. Absolute names stay. Raises itk::ExceptionObject when a pattern
 *  would take a blank of the prefix for the end of the pattern. */
std::vector<std::string>
NHDR_PrefixDataFiles(const std::vector<std::string> & lines, const std::string & prefix);

} // namespace qel

#endif
