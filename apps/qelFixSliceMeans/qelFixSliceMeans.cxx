// Removes slice-to-slice intensity differences from a 3-D image: every slice
// along the slice axis is scaled so that its mean over the counted voxels
// (inside a mask, or not 0 without one) equals the mean of the middle slices.

#include "qelScalarImageIO.h"

#include <itkImage.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace
{

using ImageType = itk::Image<float, 3>;

struct SliceMeans
{
  std::vector<double>        Mean;
  std::vector<std::uint64_t> Count;
};

// The mean of every slice along `sliceAxis` over its counted voxels: those
// where the mask is not 0, or without a mask those that are not 0 themselves
// (NaN counts). A slice without counted voxels has the mean 0.
SliceMeans
computeSliceMeans(const ImageType * image, const ImageType * mask, unsigned int sliceAxis)
{
  const auto          size = image->GetBufferedRegion().GetSize();
  const std::size_t   slices = size[sliceAxis];
  std::vector<double> sum(slices, 0.0);
  SliceMeans          result{ std::vector<double>(slices, 0.0), std::vector<std::uint64_t>(slices, 0) };

  const float * value = image->GetBufferPointer();
  const float * inside = mask ? mask->GetBufferPointer() : value;
  std::size_t   n = 0;
  for (std::size_t z = 0; z < size[2]; ++z)
  {
    for (std::size_t y = 0; y < size[1]; ++y)
    {
      for (std::size_t x = 0; x < size[0]; ++x, ++n)
      {
        if (inside[n] != 0.0f)
        {
          const std::size_t slice = sliceAxis == 0 ? x : (sliceAxis == 1 ? y : z);
          sum[slice] += value[n];
          ++result.Count[slice];
        }
      }
    }
  }
  for (std::size_t s = 0; s < slices; ++s)
  {
    std::cerr << "processing slice0 " << s << std::endl;
    if (result.Count[s] != 0)
    {
      result.Mean[s] = sum[s] / static_cast<double>(result.Count[s]);
    }
  }
  return result;
}

// Every zero factor takes the factor of the nearest slice whose factor is
// above 0, the lower slice on equal distance, the lower slices' factors taken
// as already filled; 1 when no slice has one.
void
fillFactors(std::vector<double> & factor)
{
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(factor.size());
  for (std::ptrdiff_t n = 0; n < count; ++n)
  {
    if (factor[n] != 0.0)
    {
      continue;
    }
    double fill = 1.0;
    for (std::ptrdiff_t d = 1; d < count; ++d)
    {
      if (n - d >= 0 && factor[n - d] > 0.0)
      {
        fill = factor[n - d];
        break;
      }
      if (n + d < count && factor[n + d] > 0.0)
      {
        fill = factor[n + d];
        break;
      }
    }
    factor[n] = fill;
  }
}

void
usage(const char * program)
{
  std::cerr << "Missing parameters. " << std::endl;
  std::cerr << "Usage: " << std::endl;
  std::cerr << program << " "
            << "inputImageFile axisDir1 axisDir2 [maskImageFile] ouptutImageFile" << std::endl
            << std::endl;
  std::cerr << "axisDir1 and axisDir2 are usually between 0 and 2 (for a 3D image)" << std::endl;
  std::cerr << "and define the axes WITHIN a slice." << std::endl;
  std::cerr << "For now, if a mask image is not offered, then flat 0.0 is the background " << std::endl;
  std::cerr << "and the image is assumed to have been previously masked." << std::endl;
  std::cerr << "Note that the output is always LAST" << std::endl;
}

int
reportException(const itk::ExceptionObject & e)
{
  std::cout << "ExceptionObject caught !" << std::endl << e << std::endl;
  return 1;
}

} // namespace

int
main(int argc, char * argv[])
{
  if (argc != 5 && argc != 6)
  {
    usage(argv[0]);
    return 1;
  }
  const std::string inputFile = argv[1];
  const long        axisA = std::strtol(argv[2], nullptr, 10);
  const long        axisB = std::strtol(argv[3], nullptr, 10);
  const std::string maskFile = argc == 6 ? argv[4] : "";
  const std::string outputFile = argv[argc - 1];
  if (axisA < 0 || axisA > 2 || axisB < 0 || axisB > 2 || axisA == axisB)
  {
    std::cerr << "axisDir1 and axisDir2 must be two different axes among 0, 1 and 2, not " << argv[2] << " and "
              << argv[3] << "." << std::endl;
    return 1;
  }
  const unsigned int sliceAxis = static_cast<unsigned int>(3 - axisA - axisB);

  std::cerr << "infile=" << inputFile << std::endl;
  std::cerr << "axes = " << axisA << "," << axisB << std::endl;
  std::cerr << "slice axis = " << sliceAxis << std::endl;
  std::cerr << "outfile=" << outputFile << std::endl;
  if (!maskFile.empty())
  {
    std::cerr << "maskfile=" << maskFile << std::endl;
  }

  ImageType::Pointer image;
  ImageType::Pointer mask;
  try
  {
    image = qel::ReadImageWithoutLoss<ImageType>(inputFile);
    if (!maskFile.empty())
    {
      mask = qel::ReadImageWithoutLoss<ImageType>(maskFile);
    }
  }
  catch (const itk::ExceptionObject & e)
  {
    return reportException(e);
  }
  if (mask && mask->GetBufferedRegion().GetSize() != image->GetBufferedRegion().GetSize())
  {
    std::cerr << "image size and mask size are not the same " << std::endl;
    return 1;
  }
  const std::size_t slices = image->GetBufferedRegion().GetSize()[sliceAxis];
  if (slices < 2)
  {
    std::cerr << "The image has a single slice along axis " << sliceAxis << ": there are no reference slices."
              << std::endl;
    return 1;
  }

  std::cerr << "generating slice means" << std::endl;
  const SliceMeans means = computeSliceMeans(image, mask, sliceAxis);
  std::cerr << "slice means: ";
  for (const double m : means.Mean)
  {
    std::cerr << m << " ";
  }
  std::cerr << std::endl;

  // The reference: the mean of all voxels counted in the middle slices (three,
  // or both of two).
  const std::size_t half = slices / 2;
  const std::size_t first = half - 1;
  const std::size_t last = std::min(half + 1, slices - 1);
  double            weighted = 0.0;
  std::uint64_t     counted = 0;
  for (std::size_t s = first; s <= last; ++s)
  {
    weighted += static_cast<double>(means.Count[s]) * means.Mean[s];
    counted += means.Count[s];
  }
  if (counted == 0)
  {
    std::cerr << "The reference slices " << first << " to " << last << " hold no counted voxel." << std::endl;
    return 1;
  }
  const double reference = weighted / static_cast<double>(counted);
  std::cerr << "mean of middle three slices is " << reference << std::endl;

  std::vector<double> factor(slices, 0.0);
  for (std::size_t s = 0; s < slices; ++s)
  {
    if (means.Mean[s] > 0.0)
    {
      factor[s] = reference / means.Mean[s];
    }
  }
  fillFactors(factor);
  std::cerr << "slice corrections: ";
  for (const double f : factor)
  {
    std::cerr << f << ", ";
  }
  std::cerr << std::endl;

  // Every voxel of a slice is scaled, counted or not.
  const auto  size = image->GetBufferedRegion().GetSize();
  float *     value = image->GetBufferPointer();
  std::size_t n = 0;
  for (std::size_t z = 0; z < size[2]; ++z)
  {
    for (std::size_t y = 0; y < size[1]; ++y)
    {
      for (std::size_t x = 0; x < size[0]; ++x, ++n)
      {
        const std::size_t slice = sliceAxis == 0 ? x : (sliceAxis == 1 ? y : z);
        value[n] = static_cast<float>(value[n] * factor[slice]);
      }
    }
  }

  try
  {
    qel::WriteImage(image.GetPointer(), outputFile, false);
  }
  catch (const itk::ExceptionObject & e)
  {
    return reportException(e);
  }
  return 0;
}
