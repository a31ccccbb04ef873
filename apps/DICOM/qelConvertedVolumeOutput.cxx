/*
 * Converts between tag values or image geometry and the text used in file names, messages and the
 * diffusion header. The functions share no state; those that parse or look up a value and return
 * bool report unusable input as false. OrientationMessage words the class that ClassifyOrientation
 * chooses, and SliceSpacingOfDictionary reads its text through DictionaryText.
 */
#include "qelConvertedVolumeOutput.h"

#include <itkMetaDataObject.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace qel
{

std::string
SanitizeForFileName(const std::string & value, bool commas)
{
  std::string result = value;
  for (char & c : result)
  {
    // The cast matters: isspace is undefined for negative values, which bytes from 0x80 up have
    // where char is signed. Each character is replaced singly, so "A/B: 1" becomes "A_B__1".
    const bool replace = std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '\\' || c == ';' || c == ':' ||
                         c == '*' || c == '"' || c == '\0' || c == '\'' || (commas && c == ',');
    if (replace)
    {
      c = '_';
    }
  }
  return result;
}

std::string
RemoveLastExtension(const std::string & name)
{
  // Only the last extension goes: "vol.nii.gz" becomes "vol.nii".
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

OrientationClass
ClassifyOrientation(const itk::Matrix<double, 3, 3> & direction)
{
  // The identity first, then for each first axis i the permutations
  // (i, i+1, i+2) and (i, i+2, i+1); a later one wins only when strictly
  // closer.
  int    best[3] = { 0, 1, 2 };
  // Below any sum of absolute values, so the identity is accepted first even for an all-zero
  // matrix.
  double bestSum = -1.0;
  int    candidates[7][3] = { { 0, 1, 2 } };
  for (int i = 0; i < 3; ++i)
  {
    // For i = 1 this fills row 3 with 1, 2, 0 and row 4 with 1, 0, 2. Row 1 repeats the identity,
    // which cannot win again under the strict comparison.
    candidates[1 + 2 * i][0] = i;
    candidates[1 + 2 * i][1] = (i + 1) % 3;
    candidates[1 + 2 * i][2] = (i + 2) % 3;
    candidates[2 + 2 * i][0] = i;
    candidates[2 + 2 * i][1] = (i + 2) % 3;
    candidates[2 + 2 * i][2] = (i + 1) % 3;
  }
  for (const auto & c : candidates)
  {
    // c[r] is the image axis matched to physical axis r. Absolute values make a flipped axis count
    // like an unflipped one.
    const double sum = std::fabs(direction[0][c[0]]) + std::fabs(direction[1][c[1]]) + std::fabs(direction[2][c[2]]);
    if (sum > bestSum)
    {
      bestSum = sum;
      best[0] = c[0];
      best[1] = c[1];
      best[2] = c[2];
    }
  }
  // Image axis 2 matched to left-right means sagittal. With direction rows (0,0,1), (1,0,0),
  // (0,1,0), the candidate 2, 0, 1 scores 3 and wins.
  if (best[0] == 2)
  {
    return OrientationClass::Sagittal;
  }
  if (best[1] == 2)
  {
    return OrientationClass::Coronal;
  }
  return OrientationClass::Axial;
}

const char *
OrientationMessage(OrientationClass orientation)
{
  switch (orientation)
  {
    case OrientationClass::Sagittal:
      return "   Orientation is Sagittal.";
    case OrientationClass::Coronal:
      return "   Orientation is Coronal.";
    default:
      return "   Orientation is Axial.";
  }
}

std::string
FormatNumber(double value)
{
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string
SizesText(const itk::Size<3> & size)
{
  std::ostringstream out;
  out << size[0] << " " << size[1] << " " << size[2];
  return out.str();
}

std::string
SpaceDirectionsText(const itk::Matrix<double, 3, 3> & direction, const itk::Vector<double, 3> & spacing)
{
  std::ostringstream out;
  for (unsigned int a = 0; a < 3; ++a)
  {
    // The identity with spacing 2, 2, 3 gives "(2, 0, 0) (0, 2, 0) (0, 0, 3)".
    out << "(" << direction[0][a] * spacing[a] << ", " << direction[1][a] * spacing[a] << ", "
        << direction[2][a] * spacing[a] << (a < 2 ? ") " : ")");
  }
  return out.str();
}

std::string
OriginText(const itk::Point<double, 3> & origin)
{
  std::ostringstream out;
  out << "(" << origin[0] << "," << origin[1] << "," << origin[2] << ")";
  return out.str();
}

bool
ParseGradient(const std::string & text, double gradient[3])
{
  std::istringstream in(text);
  for (int i = 0; i < 3; ++i)
  {
    // "0 0" fails here at the third number. The caller's array may already be partly overwritten
    // when false is returned.
    if (!(in >> gradient[i]) || !std::isfinite(gradient[i]))
    {
      return false;
    }
  }
  std::string rest;
  // A damaged tag can hold numbers so large that the direction's length is
  // not finite: no b-value can be given for it.
  return !(in >> rest) &&
         std::isfinite(gradient[0] * gradient[0] + gradient[1] * gradient[1] + gradient[2] * gradient[2]);
}

unsigned int
DecimalValue(const std::string & text)
{
  // Reading stops at the first character that is no digit, so "1000.5" gives 1000; text without a
  // number gives 0.
  return static_cast<unsigned int>(std::strtol(text.c_str(), nullptr, 10));
}

bool
DictionaryText(const itk::MetaDataDictionary & dictionary, const std::string & key, std::string & value)
{
  if (!itk::ExposeMetaData<std::string>(dictionary, key, value))
  {
    return false;
  }
  const size_t nul = value.find('\0');
  if (nul != std::string::npos)
  {
    value.resize(nul);
  }
  return true;
}

bool
SliceSpacingOfDictionary(const itk::MetaDataDictionary & dictionary, double & spacing)
{
  std::string text;
  if (!DictionaryText(dictionary, "0018|0088", text))
  {
    return false;
  }
  char *       end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Text after the number is accepted, such as a padding blank. On failure spacing is left
  // untouched, so a caller's preset value survives.
  if (end == text.c_str() || !std::isfinite(value) || value <= 0.0)
  {
    return false;
  }
  spacing = value;
  return true;
}

} // namespace qel
