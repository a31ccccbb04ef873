// Rewrites a NRRD diffusion header so that its measurement frame is the
// identity: every gradient line is replaced by the gradient in world
// coordinates, M^-1 g. Only the header text is rewritten: the data files of a
// detached header are left where they are, so the new header belongs beside
// the old one; the data of a file with an attached header are copied byte for
// byte after the new header.

#include "qelNHDRFileUtils.h"
#include "qelOutputFile.h"

#include <tclap/CmdLine.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

bool
startsWith(const std::string & line, const char * text)
{
  return line.compare(0, std::char_traits<char>::length(text), text) == 0;
}

[[noreturn]] void
fail(const std::string & description)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, description, "qelIdentityMeasurementFrame");
}

bool
isDataFileLine(const std::string & line)
{
  return startsWith(line, "data file:") || startsWith(line, "datafile:");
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
  while (!found && (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0))
  {
    window.append(buffer.data(), static_cast<size_t>(in.gcount()));
    found = window.find(keys[0]) != std::string::npos || window.find(keys[1]) != std::string::npos;
    window.erase(0, window.size() > 16 ? window.size() - 16 : 0);
  }
  in.clear();
  in.seekg(start);
  return found;
}

/** The lines of a header. A detached header runs to the end of the file (its
 *  empty lines are dropped). An attached one ends at its first empty line and
 *  names no data file; `in` is then left at the first byte of its data. */
std::vector<std::string>
readHeader(std::istream & in, bool & attached)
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
    dataFile = dataFile || isDataFileLine(line);
    lines.push_back(line);
  }
  if (lines.empty())
  {
    fail("Error. The input is not a NRRD header (its first line does not begin with NRRD).");
  }
  return lines;
}

// The header text with an identity frame. The frame is read first, so that it
// applies to every gradient line wherever the frame line stands.
std::string
identityFrameHeader(const std::vector<std::string> & lines)
{

  qel::MeasurementFrameType frame;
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
  std::vector<int>      volumes;
  qel::GradientListType gradients;
  for (const std::string & line : lines)
  {
    if (startsWith(line, "DWMRI_gradient"))
    {
      int               k = 0;
      qel::GradientType g;
      if (std::sscanf(line.c_str(), "DWMRI_gradient_%d:= %lf %lf %lf", &k, &g[0], &g[1], &g[2]) != 4)
      {
        fail("Error. Cannot read the gradient vector (LINE=" + line + ").");
      }
      if (!std::isfinite(g[0]) || !std::isfinite(g[1]) || !std::isfinite(g[2]))
      {
        fail("Error. The gradient vector is not finite (LINE=" + line + ").");
      }
      volumes.push_back(k);
      gradients.push_back(g);
    }
  }
  gradients = qel::NHDR_ApplyMeasurementFrameToVectorSet(frame, gradients);

  std::ostringstream out;
  size_t             next = 0;
  for (const std::string & line : lines)
  {
    if (startsWith(line, "measurement frame"))
    {
      out << "measurement frame: (1,0,0) (0,1,0) (0,0,1)\n";
    }
    else if (startsWith(line, "DWMRI_gradient"))
    {
      char key[40];
      std::snprintf(key, sizeof(key), "DWMRI_gradient_%04d:= ", volumes[next]);
      const qel::GradientType & g = gradients[next++];
      out << key << g[0] << " " << g[1] << " " << g[2] << "\n";
    }
    else if (!line.empty())
    {
      out << line << "\n";
    }
  }
  return out.str();
}

// Copies the rest of `in` to `out` byte for byte.
void
copyRest(std::istream & in, std::ostream & out)
{
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
  {
    out.write(buffer.data(), in.gcount());
  }
}

} // namespace

int
main(int argc, char * argv[])
{
  TCLAP::CmdLine cmd("Rewrites a NRRD diffusion header with the identity as its measurement frame, every gradient "
                     "turned into world coordinates (the inverse of the frame applied to it). Only the header is "
                     "written: its data files stay where they are, named from the new header's folder.",
                     ' ', "1.0");
  TCLAP::UnlabeledValueArg<std::string> input("inputImageFile", "has to be a 4D DWI image.", true, "",
                                              "input DWI image file", cmd);
  TCLAP::UnlabeledValueArg<std::string> output("outputImageFile", "result is written here.", true, "",
                                               "output DWI image file", cmd);
  cmd.parse(argc, argv);

  std::ifstream in(input.getValue(), std::ios::binary);
  if (!in)
  {
    std::cerr << "Error. Cannot open the input header file <" << input.getValue() << "> for reading." << std::endl;
    return 1;
  }
  try
  {
    qel::NHDR_CheckDetachedHeader(input.getValue());
    bool                           attached = false;
    const std::vector<std::string> lines = readHeader(in, attached);
    const std::string              text = identityFrameHeader(lines);

    std::unique_ptr<qel::OutputStream> out;
    try
    {
      out = std::make_unique<qel::OutputStream>(output.getValue(), std::ios::binary);
    }
    catch (const itk::ExceptionObject &)
    {
      std::cerr << "Error. Cannot open the output header file <" << output.getValue() << "> for writing." << std::endl;
      return 1;
    }
    *out << text;
    if (attached)
    {
      *out << "\n";
      copyRest(in, *out);
      if (in.bad())
      {
        fail("Error. Cannot read the data of <" + input.getValue() + ">.");
      }
    }
    out->Commit();
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << e.GetDescription() << std::endl;
    return 1;
  }
  return 0;
}
