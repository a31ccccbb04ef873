#ifndef qelDICOMFile_h
#define qelDICOMFile_h

#include "qelCSAHeader.h"
#include "qelDICOMSeriesFileNames.h"

#include <gdcmReader.h>
#include <gdcmStringFilter.h>
#include <gdcmTag.h>

#include <string>

namespace qel
{

/** \brief The attributes of one DICOM file, parsed up to its pixel data, as
 *  text.
 *
 *  Attribute values come from outside: every text is cut at its first NUL. */
class DICOMFile
{
public:
  DICOMFile();
  DICOMFile(const DICOMFile &) = delete;
  DICOMFile &
  operator=(const DICOMFile &) = delete;

  /** Parses the file; false when the DICOM library cannot read it or its
   *  elements run past its end (not handed to the library), in which case no
   *  attribute is present. */
  bool
  Read(const std::string & fileName);

  /** The attributes the generator's scan kept of the file, else (a file it
   *  did not keep, or no generator) those parsed here. */
  bool
  Read(const std::string & fileName, const DICOMSeriesFileNames * scanned);

  /** Uses the attributes of a file parsed elsewhere, which must outlive
   *  this object (and be held by the DICOM library's smart pointers). */
  void
  Attach(const gdcm::File & file);

  /** Whether the top-level data set holds the attribute. */
  bool
  Has(const gdcm::Tag & tag) const;

  /** The attribute as text (binary values converted by the DICOM library),
   *  up to its first NUL; empty when absent. */
  std::string
  Text(const gdcm::Tag & tag) const;

  /** The attribute's stored bytes, up to the first NUL; empty when absent. */
  std::string
  RawText(const gdcm::Tag & tag) const;

  /** Parses the private image header (0029,1010). Returns false when the
   *  file has none; `damaged` is set (with the reason) when it has one that
   *  cannot be parsed, which then counts as absent. */
  bool
  ReadCSAHeader(CSAHeader & header, bool & damaged, std::string & reason) const;

private:
  gdcm::Reader       m_Reader;
  const gdcm::File * m_File{ &m_Reader.GetFile() };
  gdcm::StringFilter m_Filter;
  bool               m_Read{ false };
};

/** The text up to its first NUL. */
std::string
UpToNul(const std::string & text);

} // namespace qel

#endif
