/*
 * Parses a file's attributes, or borrows those a scan already parsed, and hands them out as text.
 * Attach and the parsing Read set m_File, m_Filter and m_Read together, and the accessors go
 * through Has first, so after a failed read every attribute counts as absent.
 */
#include "qelDICOMFile.h"

#include "qelDICOMLayoutCheck.h"

#include <gdcmDataSet.h>

namespace qel
{

std::string
UpToNul(const std::string & text)
{
  const size_t nul = text.find('\0');
  return nul == std::string::npos ? text : text.substr(0, nul);
}

DICOMFile::DICOMFile() = default;

bool
DICOMFile::Read(const std::string & fileName)
{
  // The pixel data are read through the image IO; only the attributes here:
  // the reader stops at the pixel data element without reading its value.
  const gdcm::Tag  pixelData(0x7fe0, 0x0010);
  CheckedDICOMFile checked(fileName);
  std::string      damaged;
  // Only a regular file gives a stream, which reuses the descriptor opened for the layout check;
  // otherwise the library opens the file by name.
  if (std::istream * stream = checked.Stream())
  {
    m_Reader.SetStream(*stream);
  }
  else
  {
    m_Reader.SetFileName(fileName.c_str());
  }
  // The order matters: a file whose layout is judged damaged never reaches the parser.
  m_Read = checked.Fits(damaged) && m_Reader.ReadUpToTag(pixelData, { pixelData });
  if (!m_Read)
  {
    // A parse that fails midway can leave elements behind.
    m_Reader.GetFile().GetDataSet().Clear();
  }
  // An earlier Attach may have left both pointing at another file. They must agree, since Has
  // looks in m_File while Text converts through m_Filter.
  m_File = &m_Reader.GetFile();
  m_Filter.SetFile(*m_File);
  return m_Read;
}

bool
DICOMFile::Read(const std::string & fileName, const DICOMSeriesFileNames * scanned)
{
  const gdcm::File * attributes = scanned != nullptr ? scanned->GetFile(fileName) : nullptr;
  if (attributes == nullptr)
  {
    return Read(fileName);
  }
  // The attributes stay the generator's own, so it must keep them alive while this object is in
  // use.
  Attach(*attributes);
  return true;
}

void
DICOMFile::Attach(const gdcm::File & file)
{
  m_File = &file;
  m_Filter.SetFile(file);
  m_Read = true;
}

bool
DICOMFile::Has(const gdcm::Tag & tag) const
{
  return m_Read && m_File->GetDataSet().FindDataElement(tag);
}

std::string
DICOMFile::Text(const gdcm::Tag & tag) const
{
  if (!Has(tag))
  {
    return std::string();
  }
  return UpToNul(m_Filter.ToString(tag));
}

std::string
DICOMFile::RawText(const gdcm::Tag & tag) const
{
  if (!Has(tag))
  {
    return std::string();
  }
  const gdcm::ByteValue * value = m_File->GetDataSet().GetDataElement(tag).GetByteValue();
  // Sequences and empty elements have no byte value.
  if (value == nullptr || value->GetPointer() == nullptr)
  {
    return std::string();
  }
  // The length is passed because stored values need not end in a NUL.
  return UpToNul(std::string(value->GetPointer(), value->GetLength()));
}

bool
DICOMFile::ReadCSAHeader(CSAHeader & header, bool & damaged, std::string & reason) const
{
  damaged = false;
  const gdcm::Tag tag(0x0029, 0x1010);
  if (!Has(tag))
  {
    return false;
  }
  const gdcm::ByteValue * value = m_File->GetDataSet().GetDataElement(tag).GetByteValue();
  if (value == nullptr || value->GetPointer() == nullptr)
  {
    // Present but empty counts as damaged, whereas a missing element returned above with the flag
    // still false.
    damaged = true;
    reason = "it holds no bytes";
    return false;
  }
  if (!header.Parse(value->GetPointer(), value->GetLength(), reason))
  {
    damaged = true;
    return false;
  }
  return true;
}

} // namespace qel
