// Maps the values of a first image through a table of label pairs: voxels
// equal to an input label take the output label of the same position; the
// others take a fixed no-match value, when one is given, or the value of the
// same voxel of a second image.

#include "qelInstantiator.h"
#include "qelRelabelImages.h"

#include <cstdlib>
#include <iostream>

namespace
{

using WorkerPointer = qel::RelabelImagesBase::Pointer;

// A label argument; a blank one is an empty list.
std::vector<double>
labelList(const char * text)
{
  const auto numbers = qel::RelabelImagesBase::getFloatString(text);
  return numbers ? *numbers : std::vector<double>();
}

} // namespace

int
main(int argc, char * argv[])
{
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

  itk::IOPixelEnum          kind;
  itk::IOComponentEnum      componentType;
  unsigned int              components = 0;
  itk::ImageIOBase::Pointer io;
  unsigned int              dimension = 0;
  if (GetImageType(argv[1], kind, componentType, components, io, dimension))
  {
    // The probe has printed "ExceptionObject caught!" and the exception.
    return -1;
  }
  const WorkerPointer worker =
    qel::InstantiateScalarImage<qel::RelabelImagesBase, qel::RelabelImages, 1, 6>(kind, componentType, dimension);
  if (!worker)
  {
    std::cout << "qelRelabelImages not implemented for pixel type " << itk::ImageIOBase::GetPixelTypeAsString(kind)
              << " with dimensions " << dimension << std::endl;
    return 1;
  }

  worker->m_Input1FileName = argv[1];
  worker->m_Input2FileName = argv[2];
  worker->m_InputLabels = labelList(argv[3]);
  worker->m_OutputLabels = labelList(argv[4]);
  worker->m_OutputFileName = argv[5];
  if (argc == 7)
  {
    worker->m_NoMatchValue = std::strtod(argv[6], nullptr);
    worker->m_UseNoMatchValue = true;
  }
  const int result = worker->Execute();
  if (result != 0)
  {
    std::cerr << "qelRelabelImages returned an error code " << result << std::endl;
    return 1;
  }
  return 0;
}
