#include "qelTrainingData.h"

#include "qelNumberText.h"
#include "qelOutputFile.h"

#include <itkMacro.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace
{

bool
isBlank(char c)
{
  return c == ' ' || c == '\t';
}

// A line that stands between sample lines: empty, of blanks, tabs and a
// CR (the line end of a CRLF file) only, or a "#" comment.
bool
isBlankOrComment(const std::string & line)
{
  if (!line.empty() && line[0] == '#')
  {
    return true;
  }
  for (char c : line)
  {
    if (c != ' ' && c != '\t' && c != '\r')
    {
      return false;
    }
  }
  return true;
}

// Whether a line ends in the coordinate suffix of a values line.
bool
isValuesLine(const std::string & line)
{
  const size_t colon = line.rfind(':');
  if (colon == std::string::npos)
  {
    return false;
  }
  int          x, y, z;
  const char * suffix = line.c_str() + colon;
  return qel::ReadVoxelSuffix(suffix, x, y, z);
}

// The feature values of a values line: the numbers before its last colon,
// separated by blanks or tabs. The scan ends at the first text that is no
// number; a number followed by other text up to the next blank counts as that
// number.
void
parseValues(const std::string & line, size_t colon, std::vector<float> & values)
{
  const char * text = line.c_str();
  size_t       cursor = 0;
  while (true)
  {
    while (cursor < colon && isBlank(text[cursor]))
    {
      ++cursor;
    }
    if (cursor >= colon)
    {
      return;
    }
    float        value;
    const char * number = text + cursor;
    if (!qel::ReadFloat(number, value))
    {
      return;
    }
    values.push_back(value);
    while (cursor < colon && !isBlank(text[cursor]))
    {
      ++cursor;
    }
  }
}

template<class T>
void
appendNumber(std::string & out, T value)
{
  char                 buffer[64];
  std::to_chars_result r;
  if constexpr (std::is_floating_point<T>::value)
  {
    // As a stream's default formatting writes it: "%g", six significant digits.
    r = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value), std::chars_format::general, 6);
  }
  else
  {
    r = std::to_chars(buffer, buffer + sizeof(buffer), value);
  }
  out.append(buffer, r.ptr);
}

} // namespace

bool
TrainingData::read(const char * fileName)
{
  std::ifstream in(fileName, std::ios::binary);
  if (!in.is_open())
  {
    return false;
  }
  // Room for as many samples as the file can hold (at least 28 characters
  // each), so that the list is not moved while it grows; pages that stay
  // unused are never touched.
  std::error_code   error;
  const std::size_t bytes = std::filesystem::file_size(fileName, error);
  if (!error)
  {
    prototypes.reserve(prototypes.size() + bytes / 28);
  }
  return read(in, std::cerr);
}

bool
TrainingData::read(std::istream & in, std::ostream & errors)
{
  std::string        line;
  std::vector<float> values;
  size_t             number = 0; // of the line just read, from 1
  damagedLine = 0;

  // Header: the empty and "#" lines at the very start (an empty line of a
  // file with CRLF line ends holds the CR).
  bool pending = false; // a sample line read by the header scan
  for (int c = in.peek(); c == '#' || c == '\n' || c == '\r'; c = in.peek())
  {
    std::getline(in, line);
    ++number;
    if (c == '\r' && line != "\r")
    {
      pending = true;
      break;
    }
    header.push_back(line);
  }

  auto refuse = [&](const char * what, size_t at, const char * why)
  {
    errors << "Failed parsing " << what << " line " << at << " - " << why << std::endl;
    damagedLine = at;
    return false;
  };

  // The samples: a label line, then a values line, each after any number of
  // blank and "#" lines. A line out of place (a label line that holds no
  // number, or is a values line; a values line without the coordinates) and
  // a label line without its values line refuse the map: the lines after it
  // could no longer be told apart.
  SamplePrototype sample;
  bool            haveLabel = false;
  size_t          labelNumber = 0;
  while (pending || std::getline(in, line))
  {
    if (!pending)
    {
      ++number;
    }
    pending = false;
    if (isBlankOrComment(line))
    {
      continue;
    }
    if (!haveLabel)
    {
      const char * p = line.c_str();
      if (isValuesLine(line))
      {
        return refuse("label", number, "it is a values line, the label and values lines do not pair.");
      }
      if (!qel::ReadInt(p, sample.label))
      {
        return refuse("label", number, "no whole number.");
      }
      haveLabel = true;
      labelNumber = number;
      continue;
    }
    haveLabel = false;

    const size_t colon = line.rfind(':');
    if (colon == std::string::npos)
    {
      return refuse("values", number, "missing colon, the label and values lines do not pair.");
    }
    // Parsed into a buffer that keeps its room, then copied once: one
    // allocation per sample.
    values.clear();
    parseValues(line, colon, values);
    sample.values.assign(values.begin(), values.end());
    const char * suffix = line.c_str() + colon;
    if (!qel::ReadVoxelSuffix(suffix, sample.index[0], sample.index[1], sample.index[2]))
    {
      return refuse("values", number, "missing coordinates.");
    }

    const int n = static_cast<int>(sample.values.size());
    if (dimension == -1)
    {
      dimension = n;
    }
    else if (n != dimension)
    {
      errors << "Prototypes do not have same dimensions." << std::endl;
      return false;
    }
    prototypes.push_back(std::move(sample));
    sample = SamplePrototype();
  }
  if (in.bad())
  {
    // A read error (a directory, a failing device) is no end of file.
    return false;
  }
  if (haveLabel)
  {
    return refuse("label", labelNumber, "no values line follows.");
  }

  if (dimension > 0)
  {
    weights.assign(static_cast<size_t>(dimension), 1.0f);
  }
  return true;
}

void
TrainingData::write(std::ostream & out) const
{
  std::string text;
  for (const std::string & h : header)
  {
    text += h;
    text += '\n';
  }
  constexpr size_t block = 1 << 20;
  for (const SamplePrototype & s : prototypes)
  {
    appendNumber(text, s.label);
    text += '\n';
    for (size_t i = 0; i < s.values.size(); ++i)
    {
      if (i > 0)
      {
        text += ' ';
      }
      appendNumber(text, s.values[i]);
    }
    text += ":row-";
    appendNumber(text, s.index[1]);
    text += "-col-";
    appendNumber(text, s.index[0]);
    text += "-sliceindex-";
    appendNumber(text, s.index[2]);
    text += '\n';
    if (text.size() >= block)
    {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      text.clear();
    }
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void
TrainingData::write(const std::string & fileName) const
{
  qel::OutputStream out(fileName, std::ios::out | std::ios::binary);
  write(out);
  out.Commit();
}

bool
TrainingData::writeOrReport(const std::string & fileName) const
{
  try
  {
    write(fileName);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << e.GetDescription() << std::endl;
    return false;
  }
  return true;
}
