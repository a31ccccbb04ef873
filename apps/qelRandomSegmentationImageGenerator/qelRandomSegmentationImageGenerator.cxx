// Simulates one rater's segmentation of a synthetic image whose right half
// along the first axis is the structure: each voxel is labelled correctly
// with probability p inside the structure and q in the background. Every run
// is seeded from the clock, so runs give independent raters.

#include "qelScalarImageIO.h"

#include <itkImage.h>
#include <itkMersenneTwisterRandomVariateGenerator.h>

#include <sys/time.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>

namespace
{

// The leading decimal integer of `text` as a 32-bit value; text without one
// is 0, and a value beyond 32 bits is clamped to the nearest limit.
int
parseSize(const char * text)
{
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX)
  {
    return INT_MAX;
  }
  if (value < INT_MIN)
  {
    return INT_MIN;
  }
  return static_cast<int>(value);
}

} // namespace

int
main(int argc, char * argv[])
{
  if (argc != 7)
  {
    std::cout << "Usage: qelRandomSegmentationImageGenerator ncol nrow nslice p q imageout " << std::endl;
    return 1;
  }

  timeval now{};
  gettimeofday(&now, nullptr);
  using GeneratorType = itk::Statistics::MersenneTwisterRandomVariateGenerator;
  auto generator = GeneratorType::New();
  generator->Initialize(static_cast<GeneratorType::IntegerType>(now.tv_usec));

  using ImageType = itk::Image<float, 3>;
  const int ncol = parseSize(argv[1]);
  const int nrow = parseSize(argv[2]);
  const int nslice = parseSize(argv[3]);
  if (ncol <= 0 || nrow <= 0 || nslice <= 0)
  {
    std::cerr << "ncol, nrow and nslice must be positive, not " << argv[1] << ", " << argv[2] << " and " << argv[3]
              << "." << std::endl;
    return 1;
  }
  // Each size is below 2^31, so the product of two fits in 64 bits.
  const std::uint64_t plane = std::uint64_t(ncol) * std::uint64_t(nrow);
  if (plane > SIZE_MAX / sizeof(float) / std::uint64_t(nslice))
  {
    std::cerr << "An image of " << ncol << " x " << nrow << " x " << nslice << " voxels is too large." << std::endl;
    return 1;
  }

  auto image = ImageType::New();
  image->SetSpacing(1.0);
  image->SetOrigin(0.0);
  ImageType::SizeType size;
  size[0] = ncol;
  size[1] = nrow;
  size[2] = nslice;
  image->SetRegions(size);
  try
  {
    image->Allocate(true);
  }
  catch (const std::bad_alloc &)
  {
    std::cerr << "Not enough memory for an image of " << ncol << " x " << nrow << " x " << nslice << " voxels."
              << std::endl;
    return 1;
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Exception caught !" << std::endl << e << std::endl;
    return 1;
  }

  const float  p = static_cast<float>(std::strtod(argv[4], nullptr));
  const float  q = static_cast<float>(std::strtod(argv[5], nullptr));
  const double half = ncol / 2.0;
  float *      voxel = image->GetBufferPointer();
  for (int z = 0; z < nslice; ++z)
  {
    for (int y = 0; y < nrow; ++y)
    {
      for (int x = 0; x < ncol; ++x, ++voxel)
      {
        // One draw per voxel, also where the outcome is certain.
        const double u = generator->GetVariate();
        if (x >= half)
        {
          *voxel = static_cast<double>(p) > u ? 1.0f : 0.0f;
        }
        else
        {
          *voxel = static_cast<double>(q) > u ? 0.0f : 1.0f;
        }
      }
    }
  }

  try
  {
    qel::WriteImage(image.GetPointer(), argv[6], false);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Exception caught !" << std::endl << e << std::endl;
    return 1;
  }
  return 0;
}
