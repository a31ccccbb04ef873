/*
 * Gathers the attributes that name a series, tell whether it is a mosaic, and give each volume its
 * b-value and gradient. ReadFirstFile must run first: it fills the value table, the private header
 * and the flags that the other methods rely on. FrameDiffusion then reads each acquisition's own
 * file, and chooses its source partly by where the first file's mosaic count was found. Gradients
 * pass between the steps as text of three numbers separated by blanks.
 */
#include "qelMosaicSeriesTags.h"

#include "qelConvertedVolumeOutput.h"

#include <itkFixedArray.h>
#include <itkMatrix.h>
#include <itkSymmetricEigenAnalysis.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

namespace qel
{

namespace
{

// One row of the reported table: `key` is the tag as "group,element" in hexadecimal, `label` the
// text printed for it.
struct TagEntry
{
  const char * key;
  const char * label;
};

// The order is fixed, as m_Values is indexed the same way: entries 0 and 1 form the output name, 2
// is the mosaic count, and 4 followed by 3 make the series key.
const TagEntry seriesTags[6] = { { "0008,103e", "Series Description " },
                                 { "0018,0024", "Sequence Name " },
                                 { "0019,100a", "Number of Images in Mosaic " },
                                 { "0020,0011", "Series Number" },
                                 { "0008,0031", "Series Time" },
                                 { "0008,0032", "Acquisition Time" } };

const gdcm::Tag bValueTag(0x0019, 0x100c);
const gdcm::Tag gradientTag(0x0019, 0x100e);
const gdcm::Tag bMatrixTag(0x0019, 0x1027);

bool
usableCount(const std::string & value)
{
  // strtol yields 0 for an empty text or one without a leading number, so both count as unusable,
  // as does the placeholder of a missing tag.
  return value.find("Not_Found") == std::string::npos && std::strtol(value.c_str(), nullptr, 10) != 0;
}

std::string
withBlanks(std::string text)
{
  // DICOM separates the values of one attribute by backslashes: "0\0\1" becomes "0 0 1".
  std::replace(text.begin(), text.end(), '\\', ' ');
  return text;
}

// Reads the private image header of a file; a damaged one is reported and
// counts as absent.
bool
readHeader(const DICOMFile & file, CSAHeader & header)
{
  bool        damaged = false;
  std::string reason;
  const bool  loaded = file.ReadCSAHeader(header, damaged, reason);
  if (damaged)
  {
    std::cout << "   !! WARNING: the CSA header cannot be read (" << reason << "); it is ignored." << std::endl;
  }
  return loaded;
}

// The six values bxx, bxy, bxz, byy, byz, bzz of a B matrix text.
bool
parseBMatrix(const std::string & text, double b[6])
{
  std::vector<std::string> pieces;
  std::istringstream       in(text);
  std::string              piece;
  while (std::getline(in, piece, '\\'))
  {
    pieces.push_back(piece);
  }
  // Fewer than six pieces leave `b` unset, so the caller must not read it after false. Pieces
  // beyond the sixth are ignored.
  if (pieces.size() < 6)
  {
    return false;
  }
  for (int i = 0; i < 6; ++i)
  {
    // strtod skips leading blanks, so padded values parse, and a piece that holds no number counts
    // as 0.
    b[i] = std::strtod(pieces[i].c_str(), nullptr);
  }
  return true;
}

// The b-value and gradient of a frame from its own (0019,100c) and
// (0019,100e); false (with a warning) when it has no b-value, or a b-value
// above 0 and no gradient: the frame is then left out of the diffusion header.
bool
ownDiffusion(const DICOMFile & frame, DWIData & record)
{
  if (!frame.Has(bValueTag))
  {
    std::cout << "   !! WARNING: no b-value for this frame; it is left out of the diffusion header." << std::endl;
    return false;
  }
  record.bValue = DecimalValue(frame.Text(bValueTag));
  const std::string gradient = frame.Text(gradientTag);
  // A frame with b = 0 needs no direction: its empty text becomes "0 0 0" below.
  if (gradient.empty() && record.bValue != 0)
  {
    std::cout << "   !! WARNING: no gradient direction for this frame; it is left out of the diffusion header."
              << std::endl;
    return false;
  }
  record.gradient = GradientFromText(gradient);
  std::cout << "   B value: " << frame.Text(bValueTag) << std::endl;
  std::cout << "   Gradient directions: " << record.gradient << std::endl;
  return CheckGradient(record);
}

} // namespace

std::string
GradientFromText(const std::string & text)
{
  return text.empty() ? std::string("0 0 0") : withBlanks(text);
}

bool
CheckGradient(const DWIData & record)
{
  double g[3];
  if (ParseGradient(record.gradient, g))
  {
    return true;
  }
  std::cout << "   !! WARNING: the gradient direction \"" << record.gradient
            << "\" is not three numbers of a finite length; this volume is left out of the diffusion header."
            << std::endl;
  return false;
}

void
MosaicSeriesTags::ReadFirstFile(const std::string & fileName, const DICOMSeriesFileNames * scanned)
{
  m_First.Read(fileName, scanned);
  for (unsigned int i = 0; i < 6; ++i)
  {
    gdcm::Tag tag;
    tag.ReadFromCommaSeparatedString(seriesTags[i].key);
    if (!m_First.Has(tag))
    {
      std::cerr << "   " << seriesTags[i].label << " not found in the DICOM header" << std::endl;
      // The placeholder carries the "Not_Found" that usableCount looks for.
      m_Values[i] = std::string(seriesTags[i].label) + "Not_Found";
    }
    else
    {
      m_Values[i] = m_First.Text(tag);
      std::cout << "   " << seriesTags[i].label << " (" << seriesTags[i].key << ") "
                << " : " << m_Values[i] << std::endl;
    }
  }
  // A second pass, so that the table above is reported with the values as read. Only the two
  // entries used in file names pass true here.
  for (unsigned int i = 0; i < 6; ++i)
  {
    m_Values[i] = SanitizeForFileName(m_Values[i], i < 2);
  }

  // Reset for each series so that the object can be reused; m_Header may still hold an earlier
  // series' content and is consulted here only when this flag is set.
  m_HeaderLoaded = false;
  if (m_First.Has(gdcm::Tag(0x0029, 0x1010)))
  {
    std::cout << "   Read the CSA header" << std::endl;
    m_HeaderLoaded = readHeader(m_First, m_Header);
  }

  m_CountFromHeader = false;
  // The private header is only a fallback: a usable count in (0019,100a) wins, and
  // m_CountFromHeader then stays false, which later steers FrameDiffusion.
  if (!usableCount(m_Values[2]) && m_HeaderLoaded)
  {
    if (m_Header.Has("NumberOfImagesInMosaic"))
    {
      m_Values[2] = m_Header.Value("NumberOfImagesInMosaic");
      m_CountFromHeader = true;
    }
    else
    {
      std::cout << "   !! WARNING: CSA header found but not NumberOfImagesInMosaic" << std::endl;
    }
  }
  // Tested again because the count may just have been replaced by the one from the private header.
  m_Mosaic = usableCount(m_Values[2]);
}

std::string
MosaicSeriesTags::OutputName(const std::string & prefix, const std::string & identifier,
                             const std::string & suffix) const
{
  // The two table values are already sanitised; prefix, identifier and suffix go in as given.
  return prefix + m_Values[0] + m_Values[1] + identifier + suffix;
}

unsigned int
MosaicSeriesTags::GetMosaicCount() const
{
  return DecimalValue(m_Values[2]);
}

void
MosaicSeriesTags::FirstFileDiffusion(DWIData & record) const
{
  // The gradient is not checked here; a caller that needs three valid numbers has to call
  // CheckGradient itself.
  record.gradient = GradientFromText(m_First.Text(gradientTag));
  std::cout << "   Gradient directions: " << record.gradient << std::endl;
  record.bValue = DecimalValue(m_First.Text(bValueTag));
  record.seriesKey = SeriesKey();
}

bool
MosaicSeriesTags::PlainDiffusion(DWIData & record) const
{
  std::string vendor = m_First.Text(gdcm::Tag(0x0008, 0x0070));
  for (char & c : vendor)
  {
    // Upper case lets "Siemens" and "SIEMENS" match alike, and the search below also accepts
    // longer names that contain the word. The cast is needed because toupper is undefined for
    // negative char values.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  std::cout << "Vendor = " << vendor << std::endl;
  std::string gradient;
  std::string bValue;
  if (vendor.find("PHILIPS") != std::string::npos)
  {
    gradient = m_First.Text(gdcm::Tag(0x0018, 0x9089));
    bValue = m_First.Text(gdcm::Tag(0x0018, 0x9087));
  }
  else if (vendor.find("SIEMENS") != std::string::npos)
  {
    gradient = m_First.Text(gradientTag);
    bValue = m_First.Text(bValueTag);
  }
  else
  {
    // Leaves before the first assignment to the record, which keeps it unchanged for other
    // manufacturers.
    return false;
  }
  record.gradient = GradientFromText(gradient);
  std::cout << "   Gradient directions: " << record.gradient << std::endl;
  std::cout << "   B value: " << bValue << std::endl;
  record.bValue = DecimalValue(bValue);
  record.seriesKey = SeriesKey();
  // True says only that the manufacturer is a known one; the gradient has not been through
  // CheckGradient.
  return true;
}

bool
MosaicSeriesTags::FrameDiffusion(const std::string & frameFile, DWIData & record, std::string & outputText,
                                 const DICOMSeriesFileNames * scanned) const
{
  std::cout << "Reading " << frameFile << std::endl;
  DICOMFile frame;
  frame.Read(frameFile, scanned);
  // Set before any return, together with the series key, so the caller has both even when the
  // diffusion values turn out unusable. The key is the first file's, which keeps all frames of a
  // series in one group.
  outputText = SanitizeForFileName(frame.Text(gdcm::Tag(0x0008, 0x103e)) + frame.Text(gdcm::Tag(0x0018, 0x0024)), true);
  record.seriesKey = SeriesKey();

  if (!frame.Has(bMatrixTag))
  {
    // The count came from the public attribute, so the frame's (0019,100c) and (0019,100e) are
    // used and its private header is not consulted.
    if (!m_CountFromHeader)
    {
      // The frame's own b-value and gradient, b = 0 only when it has no
      // b-value or one of 0.
      if (DecimalValue(frame.Text(bValueTag)) == 0)
      {
        std::cout << "   No B matrix found, but the image is MOSAIC --> b = 0" << std::endl;
        record.bValue = 0;
        record.gradient = "0 0 0";
        return true;
      }
      std::cout << "   No B matrix found: the frame's own b-value and gradient direction are taken." << std::endl;
      return ownDiffusion(frame, record);
    }
    // The frame's own private header.
    CSAHeader header;
    // A frame whose header is unreadable or lacks B_value is kept as a b = 0 volume rather than
    // left out.
    if (!readHeader(frame, header) || !header.Has("B_value"))
    {
      std::cout << "   !! WARNING: B not found in the CSA. Set to 0." << std::endl;
      record.bValue = 0;
      record.gradient = "0 0 0";
      return true;
    }
    record.bValue = DecimalValue(header.Value("B_value"));
    std::cout << "   B value (from CSA): " << record.bValue << std::endl;
    // Without diffusion weighting a direction has no meaning, so one present in the header is
    // ignored.
    if (record.bValue == 0)
    {
      record.gradient = "0 0 0";
    }
    else if (header.Has("DiffusionGradientDirection"))
    {
      record.gradient = withBlanks(header.Value("DiffusionGradientDirection"));
      std::cout << "   Gradient directions (from CSA): " << record.gradient << std::endl;
    }
    else
    {
      std::cout << "   !! WARNING: Gradient directions not found in the CSA. Set to 0 0 0." << std::endl;
      record.gradient = "0 0 0";
    }
    return CheckGradient(record);
  }

  const std::string matrix = frame.Text(bMatrixTag);
  double            b[6];
  // A matrix that is empty or has fewer than six values falls back to the frame's own attributes,
  // which may still reject the frame.
  if (matrix.empty() || !parseBMatrix(matrix, b))
  {
    std::cout << "   B-Matrix found, but DICOM attribute format is unknown." << std::endl;
    return ownDiffusion(frame, record);
  }

  std::cout << "   B matrix: bxx=" << b[0] << " bxy=" << b[1] << " bxz=" << b[2] << " byy=" << b[3] << " byz=" << b[4]
            << " bzz=" << b[5] << std::endl;
  std::cout << "   B value: " << frame.Text(bValueTag) << std::endl;
  // The b-value is the attribute's, not the trace of the matrix; the matrix supplies the direction
  // only.
  record.bValue = DecimalValue(frame.Text(bValueTag));

  using MatrixType = itk::Matrix<double, 3, 3>;
  using VectorType = itk::FixedArray<double, 3>;
  // The six values are the upper triangle of a symmetric matrix, so each off-diagonal one is
  // stored twice.
  MatrixType m;
  m[0][0] = b[0];
  m[0][1] = m[1][0] = b[1];
  m[0][2] = m[2][0] = b[2];
  m[1][1] = b[3];
  m[1][2] = m[2][1] = b[4];
  m[2][2] = b[5];
  itk::SymmetricEigenAnalysis<MatrixType, VectorType, MatrixType> analysis(3);
  // Ascending order is what puts the main direction in row 2. For a single gradient g the matrix
  // is b times g g^T, whose one non-zero eigenvalue b belongs to g: with bzz = 1000 and the rest 0
  // the eigenvalues are 0, 0, 1000 and the last row lies along the z axis.
  analysis.SetOrderEigenValues(true);
  VectorType eigenValues;
  MatrixType eigenVectors;
  analysis.ComputeEigenValuesAndVectors(m, eigenValues, eigenVectors);
  // Rows are the eigenvectors, the largest eigenvalue last.
  std::ostringstream gradient;
  // The sign of an eigenvector is arbitrary, which does no harm here because g and -g give the
  // same B matrix.
  gradient << eigenVectors[2][0] << " " << eigenVectors[2][1] << " " << eigenVectors[2][2];
  record.gradient = gradient.str();
  std::cout << "   Computed gradient directions: " << record.gradient << std::endl;
  return CheckGradient(record);
}

} // namespace qel
