#ifndef qelMosaicSeriesTags_h
#define qelMosaicSeriesTags_h

#include "qelCSAHeader.h"
#include "qelConvertDICOMMOSAICBase.h"
#include "qelDICOMFile.h"

#include <string>

namespace qel
{

/** \brief What the mosaic worker reads of a series' DICOM attributes (all
 *  but the pixels): the reported tag table of its first file, the private
 *  image header, the mosaic count, and the b-value and gradient of each
 *  acquisition. Everything here is independent of the pixel type. */
class MosaicSeriesTags
{
public:
  /** Reads the first file of a series, reports its tag table (Series
   *  Description, Sequence Name, mosaic count, Series Number, Series Time,
   *  Acquisition Time) and its private image header, and decides whether the
   *  series is a mosaic. A file the DICOM library cannot read shows no tag.
   *  The attributes come from the generator's scan where it holds the file. */
  void
  ReadFirstFile(const std::string & fileName, const DICOMSeriesFileNames * scanned = nullptr);

  /** The sanitised value of the tag table's entry i. */
  const std::string &
  Value(unsigned int i) const
  {
    return m_Values[i];
  }

  /** prefix + Series Description + Sequence Name + identifier + suffix. */
  std::string
  OutputName(const std::string & prefix, const std::string & identifier, const std::string & suffix) const;

  /** Series Time followed by Series Number. */
  std::string
  SeriesKey() const
  {
    return m_Values[4] + m_Values[3];
  }

  /** Whether the count (from (0019,100a), else from the private header) reads
   *  as a number other than 0. */
  bool
  IsMosaic() const
  {
    return m_Mosaic;
  }

  /** The mosaic count. */
  unsigned int
  GetMosaicCount() const;

  /** Image Type (0008,0008) of the first file. */
  std::string
  GetImageType() const
  {
    return m_First.Text(gdcm::Tag(0x0008, 0x0008));
  }

  /** The b-value and gradient of the first file from (0019,100c) and
   *  (0019,100e), reported. */
  void
  FirstFileDiffusion(DWIData & record) const;

  /** The plain path: the b-value and gradient from the manufacturer's
   *  attributes (PHILIPS: (0018,9087)/(0018,9089), SIEMENS:
   *  (0019,100c)/(0019,100e)). False for any other manufacturer, the record
   *  then unchanged. */
  bool
  PlainDiffusion(DWIData & record) const;

  /** The b-value and gradient of one acquisition (mosaic frame) from its own
   *  file: from its B matrix, else from its private image header when the
   *  count came from there, else from its (0019,100c) and (0019,100e) (b = 0
   *  when it has no b-value or one of 0). Returns false (with a warning) when
   *  the frame's values cannot be known; the frame is then left out of the
   *  diffusion header. `outputText` becomes the frame's Series Description
   *  and Sequence Name, sanitised for a file name. The attributes come from
   *  the generator's scan where it holds the file. */
  bool
  FrameDiffusion(const std::string & frameFile, DWIData & record, std::string & outputText,
                 const DICOMSeriesFileNames * scanned = nullptr) const;

private:
  DICOMFile   m_First;
  std::string m_Values[6];
  CSAHeader   m_Header;
  bool        m_HeaderLoaded{ false };
  bool        m_CountFromHeader{ false };
  bool        m_Mosaic{ false };
};

/** A gradient text with backslashes turned into blanks, "0 0 0" when empty. */
std::string
GradientFromText(const std::string & text);

/** Checks that the record's gradient is three numbers; warns otherwise (the
 *  volume is then left out of the diffusion header). */
bool
CheckGradient(const DWIData & record);

} // namespace qel

#endif
