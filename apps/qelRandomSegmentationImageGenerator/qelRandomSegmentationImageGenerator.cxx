// Simulates one rater's segmentation of a synthetic image whose right half
// along the first axis is the structure: each voxel is labelled correctly
// with probability p inside the structure and q in the background. Every run
// is seeded from the clock, so runs give independent raters.

#include "qelCommandLine.h"
#include "qelScalarImageIO.h"
#include "qelUtilityArguments.h"

#include <itkImage.h>
#include <itkMersenneTwisterRandomVariateGenerator.h>

#include <sys/time.h>

#include <cstdint>
#include <iostream>
#include <new>

// Arguments are parsed and checked in full before the clock is read, memory is taken or a file is
// written, so a refused command line leaves no output behind. A refusal or failure that is caught
// here returns 1; 0 means that the help was shown or the image was written.
int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "ncol nrow nslice p q imageout",
                   "Simulates one rater's segmentation of an ncol x nrow x nslice image whose\n"
                   "right half along the first axis (columns x >= ncol / 2) is the structure:\n"
                   "every structure voxel is labelled 1 with probability p and every background\n"
                   "voxel 0 with probability q, otherwise the other way. Each run seeds its\n"
                   "random numbers from the clock, so runs give independent raters and cannot be\n"
                   "repeated.\n"
                   "\n"
                   "  ncol, nrow, nslice  the image size along the three axes: whole numbers of\n"
                   "                      at least 1\n"
                   "  p                   sensitivity, a number from 0 to 1\n"
                   "  q                   specificity, a number from 0 to 1\n"
                   "  imageout            output image of 0 and 1: 32-bit floats, spacing 1,\n"
                   "                      origin 0, uncompressed\n");
    return 0;
  }
  if (argc != 7)
  {
    std::cout << "Usage: qelRandomSegmentationImageGenerator ncol nrow nslice p q imageout " << std::endl;
    return 1;
  }

  // The sizes, then the probabilities: whole numbers and numbers from 0 to 1.
  int          sizes[3] = { 0, 0, 0 };
  const char * sizeNames[3] = { "ncol", "nrow", "nslice" };
  // The sign is not tested in this loop: it settles only that each argument is a whole number, and
  // the test for sizes of at least 1 follows further down.
  for (int k = 0; k < 3; ++k)
  {
    if (!qel::ParseWholeNumber(argv[1 + k], sizes[k]))
    {
      qel::imageutils::RefuseArgument(sizeNames[k], "a whole number", argv[1 + k]);
      return 1;
    }
  }
  float        probabilities[2] = { 0.0f, 0.0f };
  const char * probabilityNames[2] = { "p", "q" };
  for (int k = 0; k < 2; ++k)
  {
    // The parse has to come first, because it fills probabilities[k] for the two range tests after
    // it. Both ends, 0 and 1, are accepted.
    if (!qel::ParseFiniteNumber(argv[4 + k], probabilities[k]) || probabilities[k] < 0.0f || probabilities[k] > 1.0f)
    {
      qel::imageutils::RefuseArgument(probabilityNames[k], "a number from 0 to 1", argv[4 + k]);
      return 1;
    }
  }
  const int   ncol = sizes[0];
  const int   nrow = sizes[1];
  const int   nslice = sizes[2];
  const float p = probabilities[0];
  const float q = probabilities[1];

  timeval now{};
  gettimeofday(&now, nullptr);
  using GeneratorType = itk::Statistics::MersenneTwisterRandomVariateGenerator;
  auto generator = GeneratorType::New();
  // The seed is the microsecond part of the time alone, a whole number from 0 to 999999. It has to
  // be set before the first draw, since it fixes the whole sequence.
  generator->Initialize(static_cast<GeneratorType::IntegerType>(now.tv_usec));

  using ImageType = itk::Image<float, 3>;
  // This test guards the arithmetic below: a negative size would turn into a huge unsigned number,
  // and nslice = 0 would divide by zero.
  if (ncol <= 0 || nrow <= 0 || nslice <= 0)
  {
    std::cerr << "ncol, nrow and nslice must be positive, not " << argv[1] << ", " << argv[2] << " and " << argv[3]
              << "." << std::endl;
    return 1;
  }
  // Each size is below 2^31, so the product of two fits in 64 bits.
  const std::uint64_t plane = std::uint64_t(ncol) * std::uint64_t(nrow);
  // Dividing the limit, instead of multiplying the sizes, keeps the test itself from overflowing.
  // With a 64-bit size_t the limit is 2^62 - 1 voxels, so for nslice = 1048576 (2^20) a plane of
  // 2^42 voxels or more is refused.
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
  // The regions have to be set before Allocate, which takes the buffer's length from them.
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

  // Kept as a double so that an odd width is not rounded: ncol = 5 gives 2.5, so columns 3 and 4
  // are structure and 0 to 2 background. With ncol = 1 the only column is background.
  const double half = ncol / 2.0;
  // The pointer advances once per x step and is not reset, which matches the buffer's order only
  // while x is the innermost loop and z the outermost.
  float *      voxel = image->GetBufferPointer();
  for (int z = 0; z < nslice; ++z)
  {
    for (int y = 0; y < nrow; ++y)
    {
      for (int x = 0; x < ncol; ++x, ++voxel)
      {
        // One draw per voxel, also where the outcome is certain.
        const double u = generator->GetVariate();
        // The two branches give opposite labels for a successful draw. With p = 0.9 and q = 0.8, u
        // = 0.35 labels a structure voxel 1 and a background voxel 0, both correct; u = 0.95 gives
        // 0 and 1, both wrong.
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
