// Compares two images voxel by voxel within an absolute tolerance, and their
// geometry (size, origin, spacing, direction, components). NaN matches only
// NaN. Exit status 0 when they agree, 1 when they differ, 2 on a usage or read
// error.

#include "qelCommandLine.h"
#include "qelImageIORegistration.h"

#include <itkImageFileReader.h>
#include <itkImageIOFactory.h>
#include <itkImageRegionConstIterator.h>
#include <itkVectorImage.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

namespace
{

// Absolute slack for each origin, spacing and direction entry, separate from the voxel tolerance
// given on the command line.
constexpr double kGeometryTolerance = 1e-5;

// Reads both files as vector images of double, so a scalar file is compared as one component.
// Returns 0 or 1; a read failure leaves as an ITK exception, which main turns into 2.
template<unsigned int VDimension>
int
compare(const std::string & testFile, const std::string & expectedFile, double tolerance)
{
  using ImageType = itk::VectorImage<double, VDimension>;
  auto readImage = [](const std::string & name)
  {
    auto reader = itk::ImageFileReader<ImageType>::New();
    reader->SetFileName(name);
    qel::SelectImageIOForReading(reader.GetPointer());
    reader->Update();
    // The smart pointer keeps the image alive once the local reader is gone.
    return typename ImageType::Pointer(reader->GetOutput());
  };
  const auto test = readImage(testFile);
  const auto expected = readImage(expectedFile);

  int  status = 0;
  auto fail = [&status](const std::string & what)
  {
    std::cout << "geometry differs: " << what << std::endl;
    status = 1;
  };
  // Must return at once: the voxel loop steps both iterators together but tests only the first for
  // its end.
  if (test->GetLargestPossibleRegion().GetSize() != expected->GetLargestPossibleRegion().GetSize())
  {
    fail("size");
    return status;
  }
  // Also ends the comparison, since the loop below indexes both pixels by the test image's
  // component count.
  if (test->GetNumberOfComponentsPerPixel() != expected->GetNumberOfComponentsPerPixel())
  {
    fail("number of components");
    return status;
  }
  // A mismatch here only sets the status, so the voxel values are still compared and reported too.
  for (unsigned int i = 0; i < VDimension; ++i)
  {
    if (std::abs(test->GetOrigin()[i] - expected->GetOrigin()[i]) > kGeometryTolerance)
      fail("origin");
    if (std::abs(test->GetSpacing()[i] - expected->GetSpacing()[i]) > kGeometryTolerance)
      fail("spacing");
    for (unsigned int j = 0; j < VDimension; ++j)
      if (std::abs(test->GetDirection()[i][j] - expected->GetDirection()[i][j]) > kGeometryTolerance)
        fail("direction");
  }

  const unsigned int                       nc = test->GetNumberOfComponentsPerPixel();
  itk::ImageRegionConstIterator<ImageType> it(test, test->GetLargestPossibleRegion());
  itk::ImageRegionConstIterator<ImageType> ie(expected, expected->GetLargestPossibleRegion());
  double                                   worst = 0.0;
  // Counts components, not voxels: a voxel with three differing components adds 3.
  size_t                                   bad = 0;
  typename ImageType::IndexType            worstIndex{};
  for (; !it.IsAtEnd(); ++it, ++ie)
  {
    const auto a = it.Get();
    const auto b = ie.Get();
    for (unsigned int c = 0; c < nc; ++c)
    {
      const bool   bothNaN = std::isnan(a[c]) && std::isnan(b[c]);
      const double d = bothNaN ? 0.0 : std::abs(a[c] - b[c]);
      // The negated test also catches a NaN on one side only, where d is NaN and `d > tolerance`
      // would be false. With tolerance 0.1, values 1.0 and 1.25 give d = 0.25 and count as bad.
      if (!(d <= tolerance))
      {
        ++bad;
        if (!(d <= worst))
        {
          worst = d;
          worstIndex = it.GetIndex();
        }
      }
    }
  }
  if (bad > 0)
  {
    std::cout << bad << " values differ by more than " << tolerance << "; largest difference " << worst << " at index "
              << worstIndex << std::endl;
    status = 1;
  }
  return status;
}

} // namespace

int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "<test image> <expected image> <absolute tolerance>",
                   "Compares two images voxel by voxel within an absolute tolerance, and their\n"
                   "geometry (size, origin, spacing, direction, components); NaN matches only\n"
                   "NaN. Ends with status 0 when they agree, 1 when they differ (the differences\n"
                   "printed), 2 on a usage or read error.\n");
    return 0;
  }
  if (argc != 4)
  {
    std::cerr << "Usage: " << argv[0] << " <test image> <expected image> <absolute tolerance>" << std::endl;
    return 2;
  }
  // Has to come before CreateImageIO below, which picks a reader from the registered factories.
  qel::RegisterImageIOFactories();
  const std::string testFile = argv[1];
  const std::string expectedFile = argv[2];
  char *            end = nullptr;
  const double      tolerance = std::strtod(argv[3], &end);
  // Rejects text with no number, trailing characters (for "0.1mm" end stops at the m), negative
  // values and, through the negated comparison, NaN.
  if (end == argv[3] || *end != '\0' || !(tolerance >= 0))
  {
    std::cerr << "Invalid tolerance: " << argv[3] << std::endl;
    return 2;
  }
  // ITK exceptions from the header read and from compare both end as status 2, which keeps 1 for
  // real differences.
  try
  {
    // The image dimension is a template argument, so the test file's header is read first to
    // choose the instantiation; the expected file is then read with that same dimension.
    auto io = itk::ImageIOFactory::CreateImageIO(testFile.c_str(), itk::IOFileModeEnum::ReadMode);
    if (!io)
    {
      std::cerr << "Cannot read " << testFile << std::endl;
      return 2;
    }
    io->SetFileName(testFile);
    io->ReadImageInformation();
    switch (io->GetNumberOfDimensions())
    {
      case 1:
        return compare<1>(testFile, expectedFile, tolerance);
      case 2:
        return compare<2>(testFile, expectedFile, tolerance);
      case 3:
        return compare<3>(testFile, expectedFile, tolerance);
      case 4:
        return compare<4>(testFile, expectedFile, tolerance);
      default:
        std::cerr << "Unsupported dimension " << io->GetNumberOfDimensions() << std::endl;
        return 2;
    }
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << e << std::endl;
    return 2;
  }
}
