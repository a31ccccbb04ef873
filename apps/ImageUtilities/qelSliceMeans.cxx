/*
 * Measures the mean of each slice of a float volume and turns the means into multipliers that
 * bring slices to a common reference. The caller carries the data between the steps: slice means,
 * a reference pooled over the middle slices, one factor per slice, gaps filled, then scaling in
 * place. Filling has to come before scaling, since a factor left at 0 would blank its slice.
 */
#include "qelSliceMeans.h"

namespace qel
{
namespace imageutils
{

namespace
{

// Calls f(n, slice) for every voxel n of the image's buffer, in order, with
// the index of its slice along `sliceAxis`.
template<class F>
void
forEachVoxel(const SliceImageType * image, unsigned int sliceAxis, F && f)
{
  const auto  size = image->GetBufferedRegion().GetSize();
  std::size_t n = 0;
  for (std::size_t z = 0; z < size[2]; ++z)
  {
    for (std::size_t y = 0; y < size[1]; ++y)
    {
      // x runs fastest to match the buffer's layout, so n can simply count up across rows and
      // slices.
      for (std::size_t x = 0; x < size[0]; ++x, ++n)
      {
        f(n, sliceAxis == 0 ? x : (sliceAxis == 1 ? y : z));
      }
    }
  }
}

} // namespace

SliceMeans
ComputeSliceMeans(const SliceImageType * image, const SliceImageType * mask, unsigned int sliceAxis)
{
  const std::size_t   slices = image->GetBufferedRegion().GetSize()[sliceAxis];
  std::vector<double> sum(slices, 0.0);
  SliceMeans          result{ std::vector<double>(slices, 0.0), std::vector<std::uint64_t>(slices, 0) };
  const float *       value = image->GetBufferPointer();
  // Without a mask the image serves as its own. NaN differs from 0, so it is counted and makes its
  // slice's mean NaN.
  const float *       inside = mask ? mask->GetBufferPointer() : value;
  forEachVoxel(image, sliceAxis,
               [&](std::size_t n, std::size_t slice)
               {
                 if (inside[n] != 0.0f)
                 {
                   sum[slice] += value[n];
                   ++result.Count[slice];
                 }
               });
  for (std::size_t s = 0; s < slices; ++s)
  {
    if (result.Count[s] != 0)
    {
      result.Mean[s] = sum[s] / static_cast<double>(result.Count[s]);
    }
  }
  return result;
}

std::pair<std::size_t, std::size_t>
ReferenceSlices(std::size_t slices)
{
  const std::size_t half = slices / 2;
  // 5 slices give 1 to 3, 2 give 0 to 1; below 2, the unsigned half - 1 would wrap.
  return { half - 1, std::min(half + 1, slices - 1) };
}

bool
ReferenceMean(const SliceMeans & means, std::size_t first, std::size_t last, double & mean)
{
  double        weighted = 0.0;
  std::uint64_t counted = 0;
  for (std::size_t s = first; s <= last; ++s)
  {
    // Mean times count restores the slice's sum: means 10 and 2 with counts 1 and 3 give 16 / 4 =
    // 4, not 6.
    weighted += static_cast<double>(means.Count[s]) * means.Mean[s];
    counted += means.Count[s];
  }
  if (counted == 0)
  {
    return false;
  }
  mean = weighted / static_cast<double>(counted);
  return true;
}

std::vector<double>
SliceFactors(const std::vector<double> & means, double reference)
{
  std::vector<double> factors(means.size(), 0.0);
  for (std::size_t s = 0; s < means.size(); ++s)
  {
    // A NaN mean fails this test too and leaves 0 for FillFactors.
    if (means[s] > 0.0)
    {
      factors[s] = reference / means[s];
    }
  }
  return factors;
}

void
FillFactors(std::vector<double> & factors)
{
  // Signed, so that n - d can go below 0 and be tested.
  const auto count = static_cast<std::ptrdiff_t>(factors.size());
  for (std::ptrdiff_t n = 0; n < count; ++n)
  {
    if (factors[n] != 0.0)
    {
      continue;
    }
    double fill = 1.0;
    for (std::ptrdiff_t d = 1; d < count; ++d)
    {
      if (n - d >= 0 && factors[n - d] > 0.0)
      {
        fill = factors[n - d];
        break;
      }
      if (n + d < count && factors[n + d] > 0.0)
      {
        fill = factors[n + d];
        break;
      }
    }
    // Stored at once, so later gaps see it: {0, 2, 0, 0, 4} becomes {2, 2, 2, 2, 4}.
    factors[n] = fill;
  }
}

void
ScaleSlices(SliceImageType * image, unsigned int sliceAxis, const std::vector<double> & factors)
{
  float * value = image->GetBufferPointer();
  forEachVoxel(image, sliceAxis,
               [&](std::size_t n, std::size_t slice) { value[n] = static_cast<float>(value[n] * factors[slice]); });
}

} // namespace imageutils
} // namespace qel
