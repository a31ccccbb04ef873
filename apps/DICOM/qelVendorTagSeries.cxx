/*
 * Sorts the files of a series into volumes and reads each volume's descriptive and diffusion
 * values. SplitIntoVolumes turns position and orientation texts into numbers, orders each group
 * along its slice normal and returns the names alone. ReadTagTable works on an image dictionary
 * and ReadDiffusion on a single file; both print what they find, and ReadDiffusion leaves the last
 * check to CheckGradient. Apart from constant tables, no state is shared between calls.
 */
#include "qelVendorTagSeries.h"

#include "qelConvertedVolumeOutput.h"
#include "qelDICOMFile.h"
#include "qelMosaicSeriesTags.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace qel
{

namespace VendorTagSeries
{

namespace
{

// The numbers of a backslash-separated text.
std::vector<double>
numbers(const std::string & text)
{
  std::vector<double> values;
  std::istringstream  in(text);
  std::string         piece;
  // The result is the whole list or nothing: "1\2" gives {1, 2}, while "1\x" gives {} because one
  // piece holds no number. Text after a number, such as padding blanks, is ignored.
  while (std::getline(in, piece, '\\'))
  {
    char *       end = nullptr;
    const double v = std::strtod(piece.c_str(), &end);
    if (end == piece.c_str())
    {
      return {};
    }
    values.push_back(v);
  }
  return values;
}

struct SliceFile
{
  std::string         name;
  std::vector<double> position;
  std::vector<double> orientation;
};

void
sortAlongNormal(std::vector<SliceFile> & files)
{
  for (const auto & f : files)
  {
    // One file without three position and six orientation values leaves the whole volume in its
    // given order, as it could not be compared with the others. The check also makes the fixed
    // indices below valid.
    if (f.position.size() != 3 || f.orientation.size() != 6)
    {
      return;
    }
  }
  // The group must not be empty; SplitIntoVolumes creates each one by adding a file. The first
  // file's orientation serves for the whole volume.
  const auto & o = files.front().orientation;
  // Cross product of the row and column directions. For 1\0\0\0\1\0 it is (0, 0, 1), so a file at
  // 0\0\3 sorts before one at 0\0\6.
  const double n[3] = { o[1] * o[5] - o[2] * o[4], o[2] * o[3] - o[0] * o[5], o[0] * o[4] - o[1] * o[3] };
  const auto   along = [&n](const SliceFile & f)
  { return n[0] * f.position[0] + n[1] * f.position[1] + n[2] * f.position[2]; };
  // A stable sort keeps files at the same position in their given order.
  std::stable_sort(files.begin(), files.end(),
                   [&along](const SliceFile & a, const SliceFile & b) { return along(a) < along(b); });
}

struct TagEntry
{
  const char * key;
  const char * label;
};

const TagEntry volumeTags[5] = { { "0008|103e", "Series Description " },
                                 { "0018|0024", "Sequence Name " },
                                 { "0020|0011", "Series Number" },
                                 { "0008|0031", "Series Time" },
                                 { "2001|1018", "Number of slices" } };

} // namespace

std::map<unsigned int, std::vector<std::string>>
SplitIntoVolumes(const std::vector<std::string> & names, const DICOMSeriesFileNames & scanned)
{
  std::map<unsigned int, std::vector<SliceFile>> volumes;
  for (const auto & name : names)
  {
    DICOMFile file;
    file.Read(name, &scanned);
    const unsigned int number = DecimalValue(file.Text(gdcm::Tag(0x2005, 0x1413)));
    volumes[number].push_back(
      { name, numbers(file.RawText(gdcm::Tag(0x0020, 0x0032))), numbers(file.RawText(gdcm::Tag(0x0020, 0x0037))) });
  }
  std::map<unsigned int, std::vector<std::string>> result;
  for (auto & volume : volumes)
  {
    sortAlongNormal(volume.second);
    for (const auto & f : volume.second)
    {
      result[volume.first].push_back(f.name);
    }
  }
  return result;
}

std::vector<std::string>
ReadTagTable(const itk::MetaDataDictionary & dictionary)
{
  std::vector<std::string> values(5);
  for (unsigned int i = 0; i < 5; ++i)
  {
    const TagEntry & entry = volumeTags[i];
    if (!dictionary.HasKey(entry.key))
    {
      std::cerr << "   " << entry.label << " not found in the DICOM header" << std::endl;
      values[i] = std::string(entry.label) + "Not_Found";
    }
    else if (DictionaryText(dictionary, entry.key, values[i]))
    {
      std::cout << "   " << entry.label << " (" << entry.key << ") "
                << " : " << values[i] << std::endl;
    }
    // The flag is set for the first two entries, which are free text. The substitute text passes
    // through here too, so a missing description becomes "Series_Description_Not_Found".
    values[i] = SanitizeForFileName(values[i], i < 2);
  }
  return values;
}

bool
ReadDiffusion(const std::string & firstFile, const DICOMSeriesFileNames & scanned, DWIData & record)
{
  static const struct
  {
    gdcm::Tag    tag;
    const char * key;
    const char * label;
  } tags[4] = { { gdcm::Tag(0x2001, 0x1003), "2001|1003", "B value" },
                { gdcm::Tag(0x2005, 0x10b0), "2005|10b0", "Diffusion direction R/L" },
                { gdcm::Tag(0x2005, 0x10b1), "2005|10b1", "Diffusion direction A/P" },
                { gdcm::Tag(0x2005, 0x10b2), "2005|10b2", "Diffusion direction S/I" } };
  DICOMFile file;
  file.Read(firstFile, &scanned);
  std::string text[4];
  bool        gradient = true;
  for (int i = 0; i < 4; ++i)
  {
    text[i] = file.Text(tags[i].tag);
    std::cout << "   " << tags[i].label << " (" << tags[i].key << ") "
              << " : " << text[i] << std::endl;
    // Entry 0 is the b-value and does not count here; a single empty component makes the gradient
    // missing.
    gradient = gradient && (i == 0 || !text[i].empty());
  }
  // The record is changed before the checks, so after a return of false its bValue may be new
  // while its gradient is still the old one.
  record.bValue = DecimalValue(text[0]);
  if (!file.Has(tags[0].tag) || text[0].empty())
  {
    std::cout << "   !! WARNING: no b-value for this volume; it is left out of the diffusion header." << std::endl;
    return false;
  }
  if (!gradient)
  {
    if (record.bValue != 0)
    {
      std::cout << "   !! WARNING: no gradient direction for this volume; it is left out of the diffusion header."
                << std::endl;
      return false;
    }
    record.gradient = "0 0 0";
    return true;
  }
  record.gradient = text[1] + " " + text[2] + " " + text[3];
  return CheckGradient(record);
}

} // namespace VendorTagSeries

} // namespace qel
