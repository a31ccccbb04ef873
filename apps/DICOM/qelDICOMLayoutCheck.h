#ifndef qelDICOMLayoutCheck_h
#define qelDICOMLayoutCheck_h

#include <string>

namespace qel
{

/** What a walk over a DICOM file's data elements found. */
enum class DICOMLayout
{
  /** Every element lies within the file. */
  Sound,
  /** The walk cannot tell (no preamble, a deflated or unknown transfer
   *  syntax, an element it does not expect, a file it cannot open): the
   *  DICOM library decides. */
  Unjudged,
  /** An element, sequence or item runs past the end of the file. */
  Damaged
};

struct DICOMLayoutCheck
{
  DICOMLayout layout{ DICOMLayout::Unjudged };
  /** Why the file is damaged (empty otherwise). */
  std::string reason;
};

/** Walks the data elements of a file with a preamble and "DICM": the file
 *  meta group (explicit VR little endian), then the data set in the transfer
 *  syntax the meta group names (explicit or implicit VR little endian,
 *  explicit VR big endian, encapsulated pixel data), sequences and items of
 *  undefined length through their delimiters. The DICOM library allocates
 *  an element's declared length before it finds the file too short (up to
 *  4 GB, zero-filled: minutes for a file of a few bytes), so files found
 *  damaged here must not reach it.
 *
 *  Reads the file through a small window (the values themselves are skipped,
 *  not read); nesting is limited (deeper files are left unjudged). */
DICOMLayoutCheck
CheckDICOMLayout(const std::string & fileName);

/** Whether the file may be handed to the DICOM library: false, with the
 *  message "<file>: <reason>", only when the walk finds it damaged. */
bool
DICOMFileLengthsFit(const std::string & fileName, std::string & message);

} // namespace qel

#endif
