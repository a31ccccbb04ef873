#ifndef qelDICOMLayoutCheck_h
#define qelDICOMLayoutCheck_h

#include <cstdint>
#include <istream>
#include <memory>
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

/** \brief A file opened once, walked as `CheckDICOMLayout` walks it, and
 *  handed to the DICOM library as a stream over the same open file: the
 *  library parses the very file that was checked, without opening its name
 *  again (a scan of thousands of files spends much of its time opening,
 *  seeking and reading them). */
class CheckedDICOMFile
{
public:
  explicit CheckedDICOMFile(const std::string & fileName);
  ~CheckedDICOMFile();
  CheckedDICOMFile(const CheckedDICOMFile &) = delete;
  CheckedDICOMFile &
  operator=(const CheckedDICOMFile &) = delete;

  /** The walk's finding (unjudged for a file that is no regular file or
   *  cannot be opened). */
  const DICOMLayoutCheck &
  GetCheck() const
  {
    return m_Check;
  }

  /** As `DICOMFileLengthsFit`. */
  bool
  Fits(std::string & message) const;

  /** The file from its start, for the DICOM library; null for a file that
   *  is no regular file or could not be opened (the library may then open
   *  it by name). Valid while this object lives. */
  std::istream *
  Stream();

private:
  class Buffer;
  std::string                   m_FileName;
  int                           m_Descriptor{ -1 };
  uint64_t                      m_Size{ 0 };
  bool                          m_Regular{ false };
  DICOMLayoutCheck              m_Check;
  std::unique_ptr<Buffer>       m_Buffer;
  std::unique_ptr<std::istream> m_Stream;
};

} // namespace qel

#endif
