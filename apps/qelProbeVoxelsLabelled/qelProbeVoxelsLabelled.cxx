// Prints the values of an image at every voxel where a label image holds a
// given label, in index order, first axis fastest.

#include "qelCommandLine.h"
#include "qelScalarImageIO.h"
#include "qelUtilityArguments.h"

#include <itkImage.h>

#include <iomanip>
#include <iostream>

int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "inimage labelimage labelvalue",
                   "Prints the values of inimage at every voxel where labelimage holds\n"
                   "labelvalue: a heading line, then one value per line with 15 decimals, in\n"
                   "index order (first axis fastest).\n"
                   "\n"
                   "  inimage     3-D image of values, read as 32-bit floats\n"
                   "  labelimage  3-D label image of the same size, read as 32-bit floats\n"
                   "  labelvalue  a number, compared with the labels as a 32-bit float\n");
    return 0;
  }
  if (argc != 4)
  {
    std::cout << "Usage: qelProbeVoxelsLabelled inimage labelimage labelvalue" << std::endl;
    std::cout << "Report the values of all of the voxel corresponding to "
              << "the label value in the labelimage." << std::endl;
    return 1;
  }
  using ImageType = itk::Image<float, 3>;
  // Compared with the labels as a float.
  float label = 0.0f;
  if (!qel::ParseFiniteNumber(argv[3], label))
  {
    qel::imageutils::RefuseArgument("labelvalue", "a number", argv[3]);
    return 1;
  }

  ImageType::Pointer values;
  ImageType::Pointer labels;
  try
  {
    values = qel::ReadImageWithoutLoss<ImageType>(argv[1]);
    labels = qel::ReadImageWithoutLoss<ImageType>(argv[2]);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cout << "ExceptionObject caught!" << std::endl << e << std::endl;
    return 1;
  }
  const auto valueSize = values->GetBufferedRegion().GetSize();
  const auto labelSize = labels->GetBufferedRegion().GetSize();
  if (valueSize != labelSize)
  {
    std::cerr << "The images have different sizes: " << valueSize << " in " << argv[1] << " and " << labelSize << " in "
              << argv[2] << "." << std::endl;
    return 1;
  }

  std::cout << std::fixed << std::setprecision(15);
  std::cout << "Voxel values for label : " << label << '\n';
  // Both images are whole files of one size: voxel n of one is voxel n of the
  // other, in index order.
  const float *     value = values->GetBufferPointer();
  const float *     inLabel = labels->GetBufferPointer();
  const std::size_t count = labels->GetBufferedRegion().GetNumberOfPixels();
  for (std::size_t n = 0; n < count; ++n)
  {
    if (inLabel[n] == label)
    {
      std::cout << value[n] << '\n';
    }
  }
  std::cout << std::flush;
  if (!std::cout)
  {
    std::cerr << "Could not write the voxel values to standard output." << std::endl;
    return 1;
  }
  return 0;
}
