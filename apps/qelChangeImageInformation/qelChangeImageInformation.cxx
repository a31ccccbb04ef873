// Rewrites the geometry of an image header (spacing, direction, origin,
// region index), from a reference image or to the defaults, without touching
// the voxels.

#include "qelChangeImageInformation.h"
#include "qelInstantiator.h"
#include "qelVersion.h"

#include <tclap/CmdLine.h>

#include <iostream>

namespace
{

using WorkerPointer = qel::ChangeImageInformationBase::Pointer;

} // namespace

int
main(int argc, char * argv[])
{
  TCLAP::CmdLine cmd("Writes the input image with a new header and the same voxels, compressed where the output's "
                     "format allows. Each property whose switch is given (spacing, direction, origin, region index) "
                     "is taken from the reference image, or without one set to its default: spacing 1, identity "
                     "direction, origin 0, index unchanged. Properties whose switch is not given stay as in the "
                     "input.",
                     ' ', qel::VersionText);
  // Passing cmd to its constructor registers each argument with the parser, so all of them must be
  // declared before cmd.parse runs.
  TCLAP::ValueArg<std::string> output("o", "outputImage", "Output Image File Name", true, "", "Output image file name",
                                      cmd);
  TCLAP::SwitchArg             changeRegion("c", "changeRegion", "Change region (default: off)", cmd, false);
  TCLAP::SwitchArg             changeDirection("d", "changeDirection", "Change direction (default: off)", cmd, false);
  TCLAP::SwitchArg             changeSpacing("s", "changeSpacing", "Change spacing (default: off)", cmd, false);
  TCLAP::SwitchArg             changeOrigin("x", "changeOrigin", "Change origin (default: off)", cmd, false);
  // A reference alone changes nothing: it only supplies the values for the properties whose
  // switches are given. With -s and -r the spacing comes from the reference, with -s alone it
  // becomes 1.
  TCLAP::ValueArg<std::string> reference("r", "referenceImage",
                                         "Reference Image File Name (default: none; the defaults above)", false, "",
                                         "Reference image file name", cmd);
  TCLAP::ValueArg<std::string> input("i", "inputImage", "Input Image File Name", true, "", "Input image file name",
                                     cmd);
  // On a missing required argument or a malformed command line TCLAP prints the problem and ends
  // the program here, so the code below can rely on both file names being given.
  cmd.parse(argc, argv);
  if (reference.isSet())
  {
    std::cout << "Using reference image " << reference.getValue() << std::endl;
  }

  // GetImageType fills these four from the input file, and a nonzero return means that it failed.
  // They decide which class is created below, since pixel type and dimension are template
  // parameters there but known only at run time.
  itk::IOPixelEnum          kind;
  itk::IOComponentEnum      componentType;
  itk::ImageIOBase::Pointer io;
  unsigned int              dimension = 0;
  if (GetImageType(input.getValue(), kind, componentType, io, dimension))
  {
    // The probe has printed why.
    return 1;
  }
  // Picks the instantiation that fits the file: a 3-D image of short pixels gets
  // ChangeImageInformation<3, short>. The base class pointer lets the rest of main set the options
  // without knowing the pixel type or dimension.
  const WorkerPointer worker =
    qel::InstantiateScalarImage<qel::ChangeImageInformationBase, qel::ChangeImageInformation, 2, 6>(kind, componentType,
                                                                                                    dimension);
  // A null worker means that no class matches this pixel type and dimension, so it must be ruled
  // out before any field is set.
  if (!worker)
  {
    std::cout << argv[0] << " not implemented for pixel type " << itk::ImageIOBase::GetPixelTypeAsString(kind)
              << " with dimensions " << dimension << std::endl;
    return 1;
  }

  worker->m_InputFileName = input.getValue();
  std::cout << "Set input file name to be " << worker->m_InputFileName << std::endl;
  if (reference.isSet())
  {
    // The name and the flag are set together; without a reference the flag keeps its initial
    // false.
    worker->m_ReferenceFileName = reference.getValue();
    worker->m_UseReference = true;
  }
  worker->m_OutputFileName = output.getValue();
  worker->m_ChangeSpacing = changeSpacing.getValue();
  worker->m_ChangeDirection = changeDirection.getValue();
  worker->m_ChangeOrigin = changeOrigin.getValue();
  worker->m_ChangeRegion = changeRegion.getValue();
  // Execute takes no arguments and works from the fields, so every one of them has to be set
  // before this call.
  const int result = worker->Execute();
  if (result != 0)
  {
    // The worker's own code appears only in this message; the exit status is 1 for any failure.
    std::cerr << argv[0] << " return error code " << result << std::endl;
    return 1;
  }
  return 0;
}
