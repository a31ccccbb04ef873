// Rewrites a NRRD diffusion header so that its measurement frame is the
// identity: every gradient line is replaced by the gradient in world
// coordinates, M^-1 g. Only the header text is read and written; the data files
// are left where they are, so the new header belongs beside the old one.

#include "qelNHDRFileUtils.h"

#include <tclap/CmdLine.h>

#include <cstdio>
#include <fstream>
#include <iostream>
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

// The header text with an identity frame. The frame is read first, so that it
// applies to every gradient line wherever the frame line stands.
std::string
identityFrameHeader(std::istream & in)
{
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
  {
    lines.push_back(line);
  }
  if (lines.empty() || !startsWith(lines[0], "NRRD"))
  {
    fail("Error. The input is not a NRRD header (its first line does not begin with NRRD).");
  }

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

} // namespace

int
main(int argc, char * argv[])
{
  TCLAP::CmdLine                        cmd("Mervale", ' ', "1.0");
  TCLAP::UnlabeledValueArg<std::string> input("inputImageFile", "has to be a 4D DWI image.", true, "",
                                              "input DWI image file", cmd);
  TCLAP::UnlabeledValueArg<std::string> output("outputImageFile", "result is written here.", true, "",
                                               "output DWI image file", cmd);
  cmd.parse(argc, argv);

  std::ifstream in(input.getValue());
  if (!in)
  {
    std::cerr << "Error. Cannot open the input header file <" << input.getValue() << "> for reading." << std::endl;
    return 1;
  }
  std::string text;
  try
  {
    text = identityFrameHeader(in);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << e.GetDescription() << std::endl;
    return 1;
  }
  in.close();

  std::ofstream out(output.getValue(), std::ios::binary | std::ios::trunc);
  if (!out.is_open())
  {
    std::cerr << "Error. Cannot open the output header file <" << output.getValue() << "> for writing." << std::endl;
    return 1;
  }
  out << text;
  out.close();
  if (!out)
  {
    // Not left half-written as if it had succeeded.
    std::remove(output.getValue().c_str());
    std::cerr << "Error. Cannot write the output header file <" << output.getValue() << ">." << std::endl;
    return 1;
  }
  return 0;
}
