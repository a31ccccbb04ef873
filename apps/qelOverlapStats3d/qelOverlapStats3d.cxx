// Binary overlap of two 3-D images on one foreground value: intersection,
// union, Jaccard and Dice coefficients, and the background and foreground
// counts of each image.

#include "qelCommandLine.h"
#include "qelScalarImageIO.h"
#include "qelUtilityArguments.h"

#include <itkImage.h>

#include <cstdint>
#include <iostream>

// Classifies every voxel of both images as foreground or not by one equality test and derives all
// printed figures from the counts of a single pass. The value is parsed first, then both images
// are read, then their sizes compared, because the pass walks the two buffers with one shared
// index. A wrong argument count or a failed read ends with -1, an unusable value or differing
// sizes with 1.
int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "inputImageFile1 inputImageFile2 foregroundValue",
                   "Measures the binary overlap of two 3-D images of the same size on one\n"
                   "foreground value, and prints on one line the number of voxels that equal it\n"
                   "in both images (intersection) and in either (union), the Jaccard and Dice\n"
                   "coefficients, and the background and foreground counts of each image.\n"
                   "\n"
                   "  inputImageFile1  first image, read as 32-bit floats\n"
                   "  inputImageFile2  second image, of the same size\n"
                   "  foregroundValue  a number, compared with every voxel as a 32-bit float\n"
                   "\n"
                   "When neither image holds the foreground value the union is 0 and both\n"
                   "coefficients are nan.\n");
    return 0;
  }
  if (argc != 4)
  {
    std::cerr << "Usage: " << std::endl;
    std::cerr << argv[0] << " inputImageFile1 inputImageFile2 "
              << " foregroundValue " << std::endl;
    std::cerr << "Compute binary spatial overlap measures." << std::endl;
    return -1;
  }
  using ImageType = itk::Image<float, 3>;
  // Compared with the voxels as a float.
  float foreground = 0.0f;
  if (!qel::ParseFiniteNumber(argv[3], foreground))
  {
    qel::imageutils::RefuseArgument("foregroundValue", "a number", argv[3]);
    return 1;
  }

  ImageType::Pointer image1;
  ImageType::Pointer image2;
  try
  {
    image1 = qel::ReadImageWithoutLoss<ImageType>(argv[1]);
    image2 = qel::ReadImageWithoutLoss<ImageType>(argv[2]);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cout << "ExceptionObject caught !" << std::endl << e << std::endl;
    return -1;
  }
  const auto size1 = image1->GetBufferedRegion().GetSize();
  const auto size2 = image2->GetBufferedRegion().GetSize();
  // Without this check a smaller second image would be read past its end, since count comes from
  // the first. Sizes alone are compared; spacing and origin play no part.
  if (size1 != size2)
  {
    std::cerr << "The images have different sizes: " << size1 << " in " << argv[1] << " and " << size2 << " in "
              << argv[2] << "." << std::endl;
    return 1;
  }

  // Voxel n of one image pairs with voxel n of the other, in index order.
  // Equality is exact float equality: NaN never matches.
  std::uint64_t     intersection = 0, unionCount = 0;
  // For each image, background and foreground add up to count.
  std::uint64_t     background1 = 0, foreground1 = 0, background2 = 0, foreground2 = 0;
  // These pointers stay valid because image1 and image2 keep the buffers alive to the end of main.
  const float *     a = image1->GetBufferPointer();
  const float *     b = image2->GetBufferPointer();
  const std::size_t count = image1->GetBufferedRegion().GetNumberOfPixels();
  for (std::size_t n = 0; n < count; ++n)
  {
    const bool in1 = a[n] == foreground;
    const bool in2 = b[n] == foreground;
    // A bool adds as 0 or 1, so each voxel raises exactly one of the two counters of its image.
    foreground1 += in1;
    background1 += !in1;
    foreground2 += in2;
    background2 += !in2;
    unionCount += in1 || in2;
    intersection += in1 && in2;
  }
  // An empty union gives 0/0: NaN for both coefficients.
  const double jaccard = static_cast<double>(intersection) / static_cast<double>(unionCount);
  // Equals twice the intersection over the sum of both foreground counts. With 3 and 4 foreground
  // voxels sharing 2, the union is 5, jaccard 0.4 and dice 0.8 / 1.4 = 0.571, the same as 4 / 7.
  const double dice = 2.0 * jaccard / (jaccard + 1.0);

  std::cout << " intersection " << intersection << " union " << unionCount << " jaccard " << jaccard << " dice " << dice
            << " im1background " << background1 << " im1foreground " << foreground1 << " im2background " << background2
            << " im2foreground " << foreground2 << std::endl;
  return 0;
}
