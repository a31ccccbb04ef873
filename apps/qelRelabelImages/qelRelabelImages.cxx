// Maps the values of a first image through a table of label pairs: voxels
// equal to an input label take the output label of the same position; the
// others take a fixed no-match value, when one is given, or the value of the
// same voxel of a second image.

#include "qelCommandLine.h"
#include "qelInstantiator.h"
#include "qelRelabelImages.h"
#include "qelUtilityArguments.h"

#include <iostream>

namespace
{

using WorkerPointer = qel::RelabelImagesBase::Pointer;

} // namespace

// The work is split in two: main checks the arguments and picks a worker for the pixel type and
// dimension of the first image, then the worker's Execute reads both images, relabels and writes.
// The second image has no say in the choice of the worker.
int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0],
                   "inputImageFile1 inputImageFile2 inputlabels outputlabels outputImageFile [nomatchoutputvalue]",
                   "Relabels inputImageFile1: every voxel that equals one of the input labels\n"
                   "takes the output label at the same position (the last match wins); every\n"
                   "other voxel takes the no-match value when one is given, else the value of the\n"
                   "same voxel of inputImageFile2. The output has the grid of inputImageFile2 and\n"
                   "the pixel type of inputImageFile1, and is written compressed where its format\n"
                   "allows.\n"
                   "\n"
                   "  inputImageFile1     scalar image (1-D to 6-D) whose values are matched\n"
                   "  inputImageFile2     image of the same size: the values of voxels that\n"
                   "                      match no label\n"
                   "  inputlabels         the input labels: numbers separated by blanks, in one\n"
                   "                      argument (quoted: \"1 2 3\")\n"
                   "  outputlabels        as many output labels, in the same form\n"
                   "  outputImageFile     output image\n"
                   "  nomatchoutputvalue  a number: the value of every voxel that matches no\n"
                   "                      label (default: none; inputImageFile2's values)\n"
                   "\n"
                   "In an integer image, output labels and the no-match value are rounded toward\n"
                   "zero and held within the range of the type.\n");
    return 0;
  }
  // Five arguments make argc 6; the optional no-match value makes it 7.
  if (argc != 6 && argc != 7)
  {
    std::cerr << "Missing parameters. " << std::endl;
    std::cerr << "Usage: " << std::endl;
    std::cerr << argv[0] << " inputImageFile1 inputImageFile2 "
              << " inputlabels outputlabels "
              << " outputImageFile"
              << " ?nomatchoutputvalue?" << std::endl;
    std::cerr << "change the values of inputImage1 that match the inputlabels to the corresponding labels of "
                 "outputlabels and use the values of inputImage2 when there are no matches in inputlabels UNLESS a "
                 "default nomatch value is supplied in which case use that."
              << std::endl;
    return 1;
  }

  // The label lists and the no-match value, before anything is read.
  std::vector<double> labels[2];
  const char *        listNames[2] = { "inputlabels", "outputlabels" };
  // Each list is parsed by itself here. That both have the same length is checked later by
  // CheckLabelLists, which Execute calls once the images are read.
  for (int k = 0; k < 2; ++k)
  {
    if (!qel::imageutils::ParseNumberList(argv[3 + k], labels[k]))
    {
      qel::imageutils::RefuseArgument(listNames[k], "numbers separated by blanks", argv[3 + k]);
      return 1;
    }
  }
  double noMatch = 0.0;
  // The test of argc comes first because argv[6] is a null pointer when argc is 6. In that case
  // noMatch stays 0 and is not handed to the worker.
  if (argc == 7 && !qel::ParseFiniteNumber(argv[6], noMatch))
  {
    qel::imageutils::RefuseArgument("nomatchoutputvalue", "a number", argv[6]);
    return 1;
  }

  itk::IOPixelEnum          kind;
  itk::IOComponentEnum      componentType;
  unsigned int              components = 0;
  itk::ImageIOBase::Pointer io;
  unsigned int              dimension = 0;
  // A true result means failure here, the reverse of the parse functions above.
  if (GetImageType(argv[1], kind, componentType, components, io, dimension))
  {
    // The probe has printed "ExceptionObject caught!" and the exception.
    return -1;
  }
  // The template range 1 to 6 has to agree with the instantiations listed in qelRelabelImages.h. A
  // null worker is reported below as an unsupported type or dimension.
  const WorkerPointer worker =
    qel::InstantiateScalarImage<qel::RelabelImagesBase, qel::RelabelImages, 1, 6>(kind, componentType, dimension);
  if (!worker)
  {
    std::cout << "qelRelabelImages not implemented for pixel type " << itk::ImageIOBase::GetPixelTypeAsString(kind)
              << " with dimensions " << dimension << std::endl;
    return 1;
  }

  // Execute takes no arguments and reads these fields, so they all have to be set before the call.
  worker->m_Input1FileName = argv[1];
  worker->m_Input2FileName = argv[2];
  worker->m_InputLabels = labels[0];
  worker->m_OutputLabels = labels[1];
  worker->m_OutputFileName = argv[5];
  if (argc == 7)
  {
    // The flag, not the value, tells Execute that a no-match value was given, so 0 can be used as
    // one. With labels "1 2" to "10 20" and a no-match value of 0, voxels 1, 2 and 3 become 10, 20
    // and 0; without it the third takes the second image's value.
    worker->m_NoMatchValue = noMatch;
    worker->m_UseNoMatchValue = true;
  }
  // Execute prints its own message for the failures it detects and returns 1; the line below only
  // adds the code.
  const int result = worker->Execute();
  if (result != 0)
  {
    std::cerr << "qelRelabelImages returned an error code " << result << std::endl;
    return 1;
  }
  return 0;
}
