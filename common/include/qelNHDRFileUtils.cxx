/*
 * Moves diffusion data between NRRD headers, metadata dictionaries and plain lists. On the reading
 * side, the string entries of a dictionary become raw gradients and a nominal b-value, which are
 * then split into unit directions and one b-value per volume; the measurement frame is read and
 * set separately. On the writing side, a header is either copied from a reference line by line
 * with parts replaced, or composed from a layout. Both writers keep the convention the reader
 * expects, where the squared length of a gradient scales the nominal b-value. Bad input raises
 * itk::ExceptionObject through one helper.
 */
#include "qelNHDRFileUtils.h"

#include <itkMetaDataObject.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>

namespace qel
{

namespace
{

// ITK's NRRD reader and writer use this key with this exact vector type; an entry of another type
// would not be found by ExposeMetaData.
const char * const MeasurementFrameKey = "NRRD_measurement frame";
using FrameEntryType = std::vector<std::vector<double>>;

[[noreturn]] void
fail(const std::string & description, const char * location)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, description, location);
}

bool
contains(const std::string & line, const char * text)
{
  return line.find(text) != std::string::npos;
}

// A line shorter than the text just compares unequal, so no length check is needed.
bool
startsWith(const std::string & line, const char * text)
{
  return line.compare(0, std::char_traits<char>::length(text), text) == 0;
}

// The four integers of a "sizes:" line, or false when it does not hold them.
bool
parseSizes(const std::string & line, int sizes[4])
{
  return std::sscanf(line.c_str(), "sizes: %d %d %d %d", &sizes[0], &sizes[1], &sizes[2], &sizes[3]) == 4;
}

// The zero padding makes the order of the keys as text match the volume order: volume 2 gives
// DWMRI_gradient_0002, which sorts before DWMRI_gradient_0010. This holds up to volume 9999.
std::string
volumeKey(size_t i)
{
  char number[32];
  std::snprintf(number, sizeof(number), "%04zu", i);
  return "DWMRI_gradient_" + std::string(number);
}

// Inverts the frame as the matrix of an affine transform without translation, so that callers can
// use TransformVector on the result. Raises for a non-finite entry, a singular frame, or an
// inverse too large for a double.
itk::AffineTransform<double, 3>::Pointer
inverseOf(const MeasurementFrameType & frame)
{
  for (unsigned int r = 0; r < 3; ++r)
  {
    for (unsigned int c = 0; c < 3; ++c)
    {
      if (!std::isfinite(frame[r][c]))
      {
        fail("Error. The measurement frame holds a value that is not a finite number.", "NHDR_ApplyMeasurementFrame");
      }
    }
  }
  // ITK's decomposition overflows (and never ends) on entries near
  // the limits of the number range: such a frame is inverted at a scale of a
  // power of two, which changes no digit of the result.
  double largest = 0.0;
  for (unsigned int r = 0; r < 3; ++r)
  {
    for (unsigned int c = 0; c < 3; ++c)
    {
      largest = std::max(largest, std::fabs(frame[r][c]));
    }
  }
  int exponent = 0;
  // frexp splits the largest entry into a fraction in [0.5, 1) and a power of two, so scaling by
  // 2^-exponent brings that entry into [0.5, 1). For a zero matrix the exponent is 0 and nothing
  // is scaled; the inversion then fails as singular.
  std::frexp(largest, &exponent);
  const bool           rescale = largest > 0.0 && std::abs(exponent) > 64;
  MeasurementFrameType scaled = frame;
  if (rescale)
  {
    for (unsigned int r = 0; r < 3; ++r)
    {
      for (unsigned int c = 0; c < 3; ++c)
      {
        scaled[r][c] = std::ldexp(frame[r][c], -exponent);
      }
    }
  }
  auto transform = itk::AffineTransform<double, 3>::New();
  transform->SetMatrix(scaled);
  auto inverse = itk::AffineTransform<double, 3>::New();
  if (!transform->GetInverse(inverse))
  {
    fail("Error. The measurement frame has no inverse.", "NHDR_ApplyMeasurementFrame");
  }
  if (rescale)
  {
    auto matrix = inverse->GetMatrix();
    for (unsigned int r = 0; r < 3; ++r)
    {
      for (unsigned int c = 0; c < 3; ++c)
      {
        // The inverse of s*F is the inverse of F divided by s, so multiplying by the same s =
        // 2^-exponent again undoes the scaling. With 2^100 on the diagonal the exponent is 101,
        // the scaled entry 0.5, its inverse 2, and 2 * 2^-101 gives 2^-100. For a very small frame
        // this step can overflow, hence the check.
        matrix[r][c] = std::ldexp(matrix[r][c], -exponent);
        if (!std::isfinite(matrix[r][c]))
        {
          fail("Error. The measurement frame has no inverse within the range of numbers.",
               "NHDR_ApplyMeasurementFrame");
        }
      }
    }
    inverse->SetMatrix(matrix);
  }
  return inverse;
}

// Writes `text` as the file `path`, all or nothing.
void
writeWholeFile(const std::string & path, const std::string & text, const char * openError, const char * location)
{
  const auto out = nhdr_detail::OpenOutput(path, openError, location);
  out->WriteText(text);
  out->Commit();
}

// The "encoding:" line of a header, with the line skip that reaches the data
// of a compressed volume file: the length of its own attached header. That
// is 13 lines for the files ITK writes, 12 for one-byte samples
// (which have no "endian:" line); 13 when the file cannot be read.
std::string
encodingLines(bool compress, const std::string & firstDataFile)
{
  if (!compress)
  {
    return "encoding: raw\n";
  }
  int           lines = 13;
  std::ifstream in(firstDataFile, std::ios::binary);
  std::string   line;
  if (in && std::getline(in, line) && startsWith(line, "NRRD"))
  {
    // The signature line is already read, so counting starts at 1, and the blank line that ends
    // the header counts too: a signature, ten fields and the blank line give 12. Without a blank
    // line the default stays.
    int n = 1;
    while (std::getline(in, line))
    {
      ++n;
      if (line.empty())
      {
        lines = n;
        break;
      }
    }
  }
  return "encoding: gzip\nline skip: " + std::to_string(lines) + "\n";
}

} // namespace

// Opens the output and, on failure, raises again with the caller's own wording and location in
// front of the original description.
std::unique_ptr<OutputFile>
nhdr_detail::OpenOutput(const std::string & path, const char * openError, const char * location)
{
  try
  {
    return std::make_unique<OutputFile>(path);
  }
  catch (const itk::ExceptionObject & e)
  {
    fail(std::string(openError) + ". " + e.GetDescription(), location);
  }
}

// Reports an unusable header by raising, not by a return value. The scan ends at the first "data
// file:" line, so "sizes:" has to stand before it. A line such as "sizes: 128 128 60 33" gives 33
// volumes; one with fewer than four numbers is passed over and leaves the count at -1.
void
NHDR_IsValid(const std::string & fileName, int & numberOfVolumes)
{
  numberOfVolumes = -1;
  std::ifstream in(fileName);
  if (!in)
  {
    fail("Cannot open the input header file for reading", "NHDR_IsValid");
  }
  std::string line;
  if (!std::getline(in, line) || line.compare(0, 4, "NRRD") != 0)
  {
    fail("Error. Invalid NRRD signature in the input reference header.", "NHDR_IsValid");
  }
  bool dataFileFound = false;
  while (std::getline(in, line))
  {
    int sizes[4];
    if (startsWith(line, "sizes:") && parseSizes(line, sizes))
    {
      numberOfVolumes = sizes[3];
    }
    if (contains(line, "data file:"))
    {
      dataFileFound = true;
      break;
    }
  }
  if (!dataFileFound)
  {
    fail("Error. Cannot find 'data file:' in the input header file", "NHDR_IsValid");
  }
  if (numberOfVolumes == -1)
  {
    fail("Error. Cannot find 'sizes:' in the input header file", "NHDR_IsValid");
  }
}

namespace
{
// " of <file>" when the file is known.
std::string
ofFile(const std::string & fileName)
{
  return fileName.empty() ? std::string() : " of <" + fileName + ">";
}

bool
isFinite(const GradientType & g)
{
  return std::isfinite(g[0]) && std::isfinite(g[1]) && std::isfinite(g[2]);
}

// The frame entry of a dictionary as a matrix; false when there is none.
// Raises when it is not three vectors of three finite numbers.
bool
frameEntry(const itk::MetaDataDictionary & dictionary, const std::string & fileName, MeasurementFrameType & frame)
{
  FrameEntryType entry;
  if (!itk::ExposeMetaData<FrameEntryType>(dictionary, MeasurementFrameKey, entry))
  {
    return false;
  }
  // The shape is checked before any element is indexed below.
  if (entry.size() != 3 || std::any_of(entry.begin(), entry.end(), [](const auto & v) { return v.size() != 3; }))
  {
    fail("Error. The measurement frame" + ofFile(fileName) + " is not three vectors of three numbers.",
         "NHDR_GetMeasurementFrame");
  }
  for (unsigned int r = 0; r < 3; ++r)
  {
    for (unsigned int c = 0; c < 3; ++c)
    {
      if (!std::isfinite(entry[r][c]))
      {
        fail("Error. The measurement frame" + ofFile(fileName) + " holds a value that is not a finite number.",
             "NHDR_GetMeasurementFrame");
      }
      frame[r][c] = entry[r][c];
    }
  }
  return true;
}
} // namespace

// Collects the raw gradients in key order together with the nominal b-value, and checks them so
// that later arithmetic on them stays finite. The gradients are not normalised here, because their
// lengths still carry the b-values. A missing nominal b-value is not an error at this point;
// callers look at HasNominalBValue.
NHDRDiffusionKeys
NHDR_ReadDiffusionKeys(const itk::MetaDataDictionary & dictionary, const std::string & fileName)
{
  NHDRDiffusionKeys        keys;
  std::vector<std::string> gradientKeys;
  std::string              nominalText;
  // The dictionary is ordered by key, so four-digit volume numbers come in order.
  for (const std::string & key : dictionary.GetKeys())
  {
    std::string value;
    // Entries that are not strings, such as the measurement frame, are skipped.
    if (!itk::ExposeMetaData<std::string>(dictionary, key, value))
    {
      continue;
    }
    if (contains(key, "DWMRI_gradient"))
    {
      GradientType g;
      if (std::sscanf(value.c_str(), "%lf %lf %lf", &g[0], &g[1], &g[2]) != 3)
      {
        fail("Error. Cannot read the gradient vector " + key + ofFile(fileName) + " (value '" + value + "').", "");
      }
      // sscanf accepts "nan" and "inf" as numbers, so a successful parse does not prove a finite
      // vector.
      if (!isFinite(g))
      {
        fail("Error. The gradient vector " + key + ofFile(fileName) + " is not finite (value '" + value + "').", "");
      }
      if (g.one_norm() < 1e-8)
      {
        ++keys.Unweighted;
      }
      keys.RawGradients.push_back(g);
      gradientKeys.push_back(key);
    }
    else if (contains(key, "DWMRI_b-value"))
    {
      keys.NominalBValue = std::strtod(value.c_str(), nullptr);
      keys.HasNominalBValue = true;
      nominalText = key + ofFile(fileName) + " (value '" + value + "')";
    }
  }
  // Checked after the loop, once the value is known. Zero passes, which matters because
  // NHDR_WriteHeader writes a nominal value of 0 for a series without b-values.
  if (keys.HasNominalBValue && !(std::isfinite(keys.NominalBValue) && keys.NominalBValue >= 0.0))
  {
    fail("Error. The nominal b-value " + nominalText + " is not a positive finite number.", "");
  }
  // Every volume's b-value, nominal * |g|^2, must be a number too.
  for (size_t i = 0; i < keys.RawGradients.size(); ++i)
  {
    const double length = keys.RawGradients[i].two_norm();
    // The squared length is tested on its own because a nominal value of 0 would hide an overflow:
    // for a length of 1e200 the product is 0, yet length * length is infinite.
    if (!std::isfinite(length * length) || !std::isfinite(keys.NominalBValue * length * length))
    {
      fail("Error. The b-value of " + gradientKeys[i] + ofFile(fileName) +
             " (the nominal b-value times the squared length of the gradient) is not finite.",
           "");
    }
  }
  MeasurementFrameType frame;
  // Called only for its checks, so that a malformed frame raises here; the matrix and the result
  // are dropped.
  frameEntry(dictionary, fileName, frame);
  return keys;
}

// Raises only for a file that starts as NRRD and then ends with neither a blank line nor a data
// file line. An attached header, whose data follow a blank line, passes.
void
NHDR_CheckDetachedHeader(const std::string & fileName)
{
  std::ifstream in(fileName, std::ios::binary);
  std::string   line;
  if (!in || !std::getline(in, line) || line.compare(0, 4, "NRRD") != 0)
  {
    // Not a NRRD header: the reader reports it.
    return;
  }
  while (std::getline(in, line))
  {
    // getline strips the line feed but not a carriage return, so a blank line with Windows line
    // ends arrives as "\r".
    if (line.empty() || line == "\r")
    {
      return; // the data follow the header in the same file
    }
    if (startsWith(line, "data file:") || startsWith(line, "datafile:"))
    {
      return;
    }
  }
  fail("Error. The header <" + fileName + "> has no 'data file:' line: it is cut short or names no data.", "");
}

// Splits each raw gradient into a unit direction and b = nominal * |g|^2. With a nominal value of
// 1000, (0, 0.5, 0) becomes the direction (0, 1, 0) and b = 250. Both lists always have the same
// length. When unweighted volumes are not kept, they are left out of both, so an index into the
// lists is no longer a volume number.
void
NHDR_UnitGradientsAndBValues(const NHDRDiffusionKeys & keys, bool keepUnweighted, GradientListType & gradients,
                             BValueListType & bValues)
{
  gradients.clear();
  bValues.clear();
  for (const GradientType & g : keys.RawGradients)
  {
    // Vectors this short carry no direction; handling them here also keeps the division below away
    // from zero.
    if (g.one_norm() <= 1e-8)
    {
      if (keepUnweighted)
      {
        gradients.push_back(GradientType(0.0, 0.0, 0.0));
        bValues.push_back(0.0);
      }
      continue;
    }
    const double length = g.two_norm();
    gradients.push_back(g / length);
    bValues.push_back(keys.NominalBValue * length * length);
  }
}

void
NHDR_GetGradientVectors(const itk::MetaDataDictionary & dictionary, GradientListType & gradients,
                        BValueListType & bValues, bool keepUnweighted)
{
  // Cleared before the dictionary is read, so that the caller holds no old values if reading
  // raises.
  gradients.clear();
  bValues.clear();
  const NHDRDiffusionKeys keys = NHDR_ReadDiffusionKeys(dictionary);
  if (!keys.HasNominalBValue)
  {
    fail("Nominal B-Value not found in the NHDR file", "");
  }
  std::cout << "- Found " << keys.RawGradients.size() - keys.Unweighted << " gradient vectors, " << keys.Unweighted
            << " B=0 and a nominal B-value of " << keys.NominalBValue << "." << std::endl;
  NHDR_UnitGradientsAndBValues(keys, keepUnweighted, gradients, bValues);
}

// When the dictionary has no frame, this returns false and leaves `frame` as the caller passed it.
bool
NHDR_FindMeasurementFrame(const itk::MetaDataDictionary & dictionary, MeasurementFrameType & frame,
                          const std::string & fileName)
{
  return frameEntry(dictionary, fileName, frame);
}

MeasurementFrameType
NHDR_GetMeasurementFrame(const itk::MetaDataDictionary & dictionary, bool print, const std::string & fileName)
{
  MeasurementFrameType frame;
  // frameEntry leaves the matrix alone when there is no entry, so this identity is what a missing
  // frame returns.
  frame.SetIdentity();
  if (!frameEntry(dictionary, fileName, frame))
  {
    std::cout << "No measurement frame found in NRRD file, assuming identity." << std::endl;
    return frame;
  }
  if (print)
  {
    std::cout << "Measurement frame found in NRRD file:";
    for (unsigned int r = 0; r < 3; ++r)
    {
      std::cout << " (" << frame[r][0] << " " << frame[r][1] << " " << frame[r][2] << ")";
    }
    std::cout << std::endl;
  }
  return frame;
}

// Stores row r of the matrix as vector r, the same layout frameEntry reads, so a frame set here
// reads back unchanged. An existing entry is replaced.
void
NHDR_SetMeasurementFrame(itk::MetaDataDictionary & dictionary, const MeasurementFrameType & frame)
{
  FrameEntryType entry(3, std::vector<double>(3));
  for (unsigned int r = 0; r < 3; ++r)
  {
    for (unsigned int c = 0; c < 3; ++c)
    {
      entry[r][c] = frame[r][c];
    }
  }
  itk::EncapsulateMetaData<FrameEntryType>(dictionary, MeasurementFrameKey, entry);
}

// Inverts the frame on each call; for many vectors, NHDR_ApplyMeasurementFrameToVectorSet inverts
// it once for the whole list.
GradientType
NHDR_ApplyMeasurementFrameToOneVector(const MeasurementFrameType & frame, const GradientType & g)
{
  return inverseOf(frame)->TransformVector(g);
}

// Keeps the order and number of the vectors. An unusable frame raises even when the list is empty,
// because the inversion comes first.
GradientListType
NHDR_ApplyMeasurementFrameToVectorSet(const MeasurementFrameType & frame, const GradientListType & gradients)
{
  const auto       inverse = inverseOf(frame);
  GradientListType result;
  result.reserve(gradients.size());
  for (const GradientType & g : gradients)
  {
    result.push_back(inverse->TransformVector(g));
  }
  return result;
}

// Each row of the frame is transformed as a vector, which uses the matrix of the transform and
// ignores its translation. In matrix terms the result is the frame times the transposed matrix, so
// an identity frame yields the transpose of the transform's matrix.
MeasurementFrameType
NHDR_ApplyTransformToMeasurementFrame(const MeasurementFrameType &                     frame,
                                      const itk::AffineTransform<double, 3>::Pointer & transform)
{
  MeasurementFrameType result;
  for (unsigned int r = 0; r < 3; ++r)
  {
    const GradientType row = transform->TransformVector(GradientType(frame[r][0], frame[r][1], frame[r][2]));
    for (unsigned int c = 0; c < 3; ++c)
    {
      result[r][c] = row[c];
    }
  }
  return result;
}

// An empty gradient list means that the gradient lines of the reference are copied as they are;
// otherwise they are replaced by the given ones, one for each file.
void
NHDR_CopyAndModifyHeader(const std::string & reference, const std::string & output,
                         const std::vector<std::string> & fileNames, const GradientListType & gradients, bool compress)
{
  const char * const location = "NHDR_CopyAndModifyHeader";
  const bool         withGradients = !gradients.empty();
  if (withGradients && gradients.size() != fileNames.size())
  {
    fail("The list of filenames and the list of gradient vectors don't have the same size", location);
  }
  std::ifstream in(reference);
  if (!in)
  {
    fail("Cannot open the input header file for reading", location);
  }
  int volumes = -1;
  NHDR_IsValid(reference, volumes);
  // The copied gradient lines belong to the reference's volumes one by one, so the number of files
  // has to match. With new gradients the count may differ, since the sizes line is rewritten.
  if (!withGradients && static_cast<size_t>(volumes) != fileNames.size())
  {
    fail("Error. The number of images in the reference is not the same. Cannot continue (the gradients will be false)",
         location);
  }

  // The new header is composed first and written whole, so that a failed
  // copy leaves no half-written header (and a header can be rewritten in place).
  std::ostringstream text;
  std::string        line;
  bool               stopped = false;
  while (std::getline(in, line))
  {
    // With new gradients the copy ends at the first old gradient line, so reference lines from
    // there on are not carried over. The new gradients and the file list are appended after the
    // loop.
    if (contains(line, "data file:") || (withGradients && contains(line, "DWMRI_gradient_")))
    {
      stopped = true;
      break;
    }
    if (withGradients && contains(line, "sizes:"))
    {
      int sizes[4];
      if (!parseSizes(line, sizes))
      {
        fail("Error while reading the image sizes (LINE=" + line + ").", location);
      }
      // Only the fourth size changes: "sizes: 128 128 60 33" with 7 gradients becomes "sizes: 128
      // 128 60 7".
      text << "sizes: " << sizes[0] << " " << sizes[1] << " " << sizes[2] << " " << gradients.size() << "\n";
    }
    else if (contains(line, "encoding:"))
    {
      // For compressed output this opens the first data file to count its header lines, so that
      // file should be written before this call. An old "line skip:" line is dropped below,
      // because the encoding text brings its own when one is needed.
      text << encodingLines(compress, fileNames.empty() ? std::string() : fileNames[0]);
    }
    else if (!contains(line, "line skip:"))
    {
      text << line << "\n";
    }
  }
  // The reference is closed before writing because the output may be the same file.
  in.close();
  if (!stopped)
  {
    fail("Error. Cannot find 'data file:' in the input header file", "");
  }
  for (size_t i = 0; i < gradients.size(); ++i)
  {
    text << volumeKey(i) << ":= " << gradients[i][0] << " " << gradients[i][1] << " " << gradients[i][2] << " \n";
  }
  text << "data file: LIST\n";
  for (const std::string & name : fileNames)
  {
    // Only the bare name is listed; NRRD readers look for it in the folder of the header.
    text << FileName(name).getFileNameWithExt() << "\n";
  }
  writeWholeFile(output, text.str(), "Cannot open the output header file for writing", location);
}

void
NHDR_CopyAndModifyHeader(const std::string & reference, const std::string & output,
                         const std::vector<std::string> & fileNames, bool compress)
{
  NHDR_CopyAndModifyHeader(reference, output, fileNames, GradientListType(), compress);
}

// Composes a whole header from the layout and writes it to `out` without committing it. BValues
// needs an entry for each gradient when its largest value is positive, because both are read by
// the same index.
void
NHDR_WriteHeader(const OutputFile & out, const NHDRSeriesLayout & layout)
{
  if (layout.TypeName.empty())
  {
    fail("Unknown file type", "");
  }
  // The largest b-value serves as the nominal one, so the scale factors for the gradients below do
  // not exceed 1.
  const double nominal = layout.BValues.empty() ? 0.0 : *std::max_element(layout.BValues.begin(), layout.BValues.end());

  std::ostringstream text;
  text << "NRRD0005\n"
       << "# Complete NRRD file format specification at:\n"
       << "# http://teem.sourceforge.net/nrrd/format.html\n"
       << "content: epi-dti-asset\n"
       << "dimension: 4\n"
       << "sizes: " << layout.Sizes[0] << " " << layout.Sizes[1] << " " << layout.Sizes[2] << " " << layout.Sizes[3]
       << "\n"
       << "type: " << layout.TypeName << "\n"
       << encodingLines(layout.Compress, layout.DataFiles.empty()
                                           ? std::string()
                                           : out.GetPathFor(FileName(layout.DataFiles[0]).getFileNameWithExt()))
       << "endian: little\n"
       << "byte skip: -1\n"
       << "space: left-posterior-superior\n"
       << "centers: cell cell cell none\n";
  {
    // A separate stream keeps the fixed eight-digit format away from the b-value and the
    // gradients, which use the default format.
    std::ostringstream fixed;
    fixed << std::fixed << std::setprecision(8) << "space directions:";
    for (const auto & d : layout.Directions)
    {
      fixed << " (" << d[0] << "," << d[1] << "," << d[2] << ")";
    }
    fixed << " none\n"
          << "space units: \" mm\" \"mm\" \"mm\"\n"
          << "space origin: ( " << layout.Origin[0] << ", " << layout.Origin[1] << ", " << layout.Origin[2] << ")\n";
    text << fixed.str();
  }
  text << "kinds: space space space list\n"
       << "measurement frame: "
       << (layout.MeasurementFrame.empty() ? std::string("(1,0,0) (0,1,0) (0,0,1)") : layout.MeasurementFrame) << "\n"
       << "modality:=DWMRI\n"
       << "DWMRI_b-value:=" << nominal << "\n";
  for (size_t i = 0; i < layout.Gradients.size(); ++i)
  {
    GradientType g = layout.Gradients[i];
    const double length = g.two_norm();
    // A zero gradient stays zero instead of being divided by its length.
    if (length != 0.0)
    {
      g /= length;
    }
    // Without a positive nominal b-value every volume is unweighted.
    g *= nominal > 0.0 ? std::sqrt(layout.BValues[i] / nominal) : 0.0;
    // The length now encodes the b-value: 250 with a nominal 1000 gives sqrt(0.25) = 0.5, which
    // NHDR_UnitGradientsAndBValues turns back into 1000 * 0.25 = 250.
    text << volumeKey(i) << ":= " << g[0] << " " << g[1] << " " << g[2] << " \n";
  }
  text << "data file: LIST\n";
  for (const std::string & name : layout.DataFiles)
  {
    text << FileName(name).getFileNameWithExt() << "\n";
  }
  out.WriteText(text.str());
}

} // namespace qel
