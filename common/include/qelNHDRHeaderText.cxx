/*
 * Turns the text of a NRRD header into a vector of lines and returns rewritten copies of it, with
 * no state kept between calls. Reading from a stream comes first and settles whether the data
 * follow the header in the same file. The identity-frame and data-file rewrites then take such
 * lines and return new ones, leaving their input untouched. The prefix for the data file names is
 * worked out from two paths, without looking at the lines. Unusable input ends in an ITK
 * exception.
 */
#include "qelNHDRHeaderText.h"

#include "qelNHDRFileUtils.h"

#include <itkMacro.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace qel
{

namespace
{

[[noreturn]] void
fail(const std::string & description)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, description, "qel::NHDR header text");
}

bool
startsWith(const std::string & line, const char * text)
{
  return line.compare(0, std::char_traits<char>::length(text), text) == 0;
}

// The length of the key of a data file line ("data file:" or "datafile:"),
// 0 for any other line.
std::size_t
dataFileKeyLength(const std::string & line)
{
  for (const char * key : { "data file:", "datafile:" })
  {
    if (startsWith(line, key))
    {
      return std::char_traits<char>::length(key);
    }
  }
  return 0;
}

// Whether a line of the rest of `in` names a data file; `in` is left where
// it was.
bool
restNamesDataFile(std::istream & in)
{
  const std::streampos start = in.tellg();
  const std::string    keys[] = { "\ndata file:", "\ndatafile:" };
  std::string          window = "\n"; // the rest starts a line
  std::vector<char>    buffer(1 << 20);
  bool                 found = false;
  // The last, short read sets the fail state but still has bytes in gcount, so it is searched too;
  // the read after it yields none and ends the loop.
  while (!found && (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0))
  {
    window.append(buffer.data(), static_cast<size_t>(in.gcount()));
    found = window.find(keys[0]) != std::string::npos || window.find(keys[1]) != std::string::npos;
    // Sixteen characters are carried over so that a key split between two reads is still found:
    // the longer key has 11, of which at most 10 can lie in the earlier piece.
    window.erase(0, window.size() > 16 ? window.size() - 16 : 0);
  }
  // Reading to the end leaves the stream in a failed state, in which seekg would do nothing, so
  // the state is cleared first.
  in.clear();
  in.seekg(start);
  return found;
}

// The folder of a file as the file system resolves it.
fs::path
folderOf(const std::string & file)
{
  fs::path folder = fs::path(file).parent_path();
  if (folder.empty())
  {
    folder = ".";
  }
  return fs::weakly_canonical(fs::absolute(folder));
}

// A relative name with the prefix in front; absolute names stay.
std::string
prefixed(const std::string & prefix, const std::string & name)
{
  return name.empty() || name[0] == '/' ? name : prefix + name;
}

} // namespace

std::vector<std::string>
NHDR_ReadHeaderLines(std::istream & in, bool & attached)
{
  std::vector<std::string> lines;
  attached = false;
  bool dataFile = false;
  bool checked = false;
  for (std::string line; std::getline(in, line);)
  {
    if (lines.empty() && !startsWith(line, "NRRD"))
    {
      break;
    }
    if (line.empty() || line == "\r")
    {
      // An empty line met before a data file line may end an attached header or merely stand
      // inside a detached one, so the rest is searched. One search settles it: once it has found a
      // data file line, later empty lines are skipped without another.
      if (!dataFile && !checked)
      {
        checked = true;
        if (!restNamesDataFile(in))
        {
          attached = true;
          break;
        }
      }
      continue;
    }
    dataFile = dataFile || dataFileKeyLength(line) > 0;
    lines.push_back(line);
  }
  if (lines.empty())
  {
    fail("Error. The input is not a NRRD header (its first line does not begin with NRRD).");
  }
  return lines;
}

std::vector<std::string>
NHDR_IdentityFrameLines(const std::vector<std::string> & lines)
{
  // The frame is read first, so that it applies to every gradient line
  // wherever the frame line stands.
  MeasurementFrameType frame;
  frame.SetIdentity();
  bool frameFound = false;
  for (const std::string & line : lines)
  {
    if (!startsWith(line, "measurement frame"))
    {
      continue;
    }
    if (frameFound)
    {
      fail("Error. The header has more than one measurement frame line.");
    }
    frameFound = true;
    double m[9];
    if (std::sscanf(line.c_str(), "measurement frame: (%lf,%lf,%lf) (%lf,%lf,%lf) (%lf,%lf,%lf)", &m[0], &m[1], &m[2],
                    &m[3], &m[4], &m[5], &m[6], &m[7], &m[8]) != 9)
    {
      fail("Error. Cannot read the measurement frame (LINE=" + line + ").");
    }
    for (unsigned int i = 0; i < 9; ++i)
    {
      frame[i / 3][i % 3] = m[i];
    }
  }

  // Gradients in line order, with their volume numbers as written.
  std::vector<int> volumes;
  GradientListType gradients;
  for (const std::string & line : lines)
  {
    if (startsWith(line, "DWMRI_gradient"))
    {
      int          k = 0;
      GradientType g;
      if (std::sscanf(line.c_str(), "DWMRI_gradient_%d:= %lf %lf %lf", &k, &g[0], &g[1], &g[2]) != 4)
      {
        fail("Error. Cannot read the gradient vector (LINE=" + line + ").");
      }
      // The conversion accepts inf and nan as numbers, so a count of four does not rule them out.
      if (!std::isfinite(g[0]) || !std::isfinite(g[1]) || !std::isfinite(g[2]))
      {
        fail("Error. The gradient vector is not finite (LINE=" + line + ").");
      }
      volumes.push_back(k);
      gradients.push_back(g);
    }
  }
  gradients = NHDR_ApplyMeasurementFrameToVectorSet(frame, gradients);

  std::vector<std::string> out;
  // Counts gradient lines with the same test as the pass that collected them, so entry next of
  // both vectors belongs to the line at hand; applying the frame keeps the order and so this
  // match.
  std::size_t              next = 0;
  for (const std::string & line : lines)
  {
    if (startsWith(line, "measurement frame"))
    {
      out.emplace_back("measurement frame: (1,0,0) (0,1,0) (0,0,1)");
    }
    else if (startsWith(line, "DWMRI_gradient"))
    {
      char key[40];
      // The longest int takes 11 characters, so the key needs 15 + 11 + 3 and the closing null, 30
      // of the 40 bytes. Four digits are a minimum: 7 becomes 0007, 12345 stays as it is.
      std::snprintf(key, sizeof(key), "DWMRI_gradient_%04d:= ", volumes[next]);
      const GradientType & g = gradients[next++];
      std::ostringstream   text;
      text << key << g[0] << " " << g[1] << " " << g[2];
      out.push_back(text.str());
    }
    else if (!line.empty())
    {
      out.push_back(line);
    }
  }
  return out;
}

std::string
NHDR_DataFilePrefix(const std::string & from, const std::string & to)
{
  const fs::path fromFolder = folderOf(from);
  const fs::path toFolder = folderOf(to);
  // With from in /a/b and to in /a/c the relative path is ../b, so dwi.raw will be named
  // ../b/dwi.raw.
  const fs::path relative = fromFolder.lexically_relative(toFolder);
  if (relative.empty())
  {
    return fromFolder.string() + "/";
  }
  return relative == "." ? std::string() : relative.string() + "/";
}

std::vector<std::string>
NHDR_PrefixDataFiles(const std::vector<std::string> & lines, const std::string & prefix)
{
  // A pattern holds a conversion of an integer: "%d", "%03d", ...
  static const std::regex  pattern("%[-+ #0-9]*d");
  std::vector<std::string> out;
  // Once set it stays set, since the file list runs to the end of the header.
  bool                     list = false;
  for (const std::string & line : lines)
  {
    if (list)
    {
      // After "data file: LIST" every line names one file.
      out.push_back(prefixed(prefix, line));
      continue;
    }
    const std::size_t key = dataFileKeyLength(line);
    if (key == 0 || prefix.empty())
    {
      out.push_back(line);
      continue;
    }
    // For "data file: dwi_%03d.raw 0 64 1" the value starts at 11, after the key and its blank,
    // and first is dwi_%03d.raw. With nothing after the key the head is the whole line and the
    // value is empty, which takes no prefix.
    const std::size_t start = line.find_first_not_of(" \t", key);
    const std::string value = start == std::string::npos ? std::string() : line.substr(start);
    const std::string head = line.substr(0, start == std::string::npos ? line.size() : start);
    const std::string first = value.substr(0, value.find_first_of(" \t"));
    if (first == "LIST")
    {
      list = true;
      out.push_back(line);
    }
    else if (std::regex_search(first, pattern))
    {
      if (prefix.find_first_of(" \t") != std::string::npos && first[0] != '/')
      {
        fail("Error. The data files <" + first + "> cannot be named from the new header's folder: the way there, <" +
             prefix + ">, holds a blank, which would end the file name pattern.");
      }
      std::string escaped;
      for (const char c : prefix)
      {
        escaped += c == '%' ? std::string("%%") : std::string(1, c);
      }
      out.push_back(head + prefixed(escaped, value));
    }
    else
    {
      out.push_back(head + prefixed(prefix, value));
    }
  }
  return out;
}

} // namespace qel
