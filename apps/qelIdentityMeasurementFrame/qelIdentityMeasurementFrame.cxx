// Rewrites a NRRD diffusion header so that its measurement frame is the
// identity: every gradient line is replaced by the gradient in world
// coordinates, M^-1 g. Only the header text is rewritten: the data files of a
// detached header are left where they are, and the new header names them from
// its own folder; the data of a file with an attached header are copied byte
// for byte after the new header.

#include "qelNHDRFileUtils.h"
#include "qelNHDRHeaderText.h"
#include "qelOutputFile.h"

#include <tclap/CmdLine.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace
{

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
    const std::vector<std::string> lines =
      qel::NHDR_PrefixDataFiles(qel::NHDR_IdentityFrameLines(qel::NHDR_ReadHeaderLines(in, attached)),
                                qel::NHDR_DataFilePrefix(input.getValue(), output.getValue()));
    std::string text;
    for (const std::string & line : lines)
    {
      text += line + "\n";
    }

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
        throw itk::ExceptionObject(__FILE__, __LINE__, "Error. Cannot read the data of <" + input.getValue() + ">.",
                                   "qelIdentityMeasurementFrame");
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
