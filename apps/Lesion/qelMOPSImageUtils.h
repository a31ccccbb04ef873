#ifndef qelMOPSImageUtils_h
#define qelMOPSImageUtils_h

#include "qelMaskedSlabSplit.h"

#include <itkMacro.h>
#include <itkImageBase.h>
#include <itkSmartPointer.h>

#include <cmath>
#include <cstddef>
#include <string>

namespace qel
{
namespace mops
{

/** Raises an itk::ExceptionObject with `what` as description. */
[[noreturn]] inline void
Fail(const std::string & what, const char * location = "MOPS")
{
  throw itk::ExceptionObject(__FILE__, __LINE__, what, location);
}

/** Whether `image` lies on the grid of `reference`: the same index range,
 *  and spacing, origin and direction within ITK's default tolerances
 *  (1e-6 of the first spacing for coordinates, 1e-6 for directions). */
template<unsigned int VDimension>
bool
OnSameGrid(const itk::ImageBase<VDimension> * reference, const itk::ImageBase<VDimension> * image)
{
  if (reference->GetLargestPossibleRegion() != image->GetLargestPossibleRegion())
  {
    return false;
  }
  const double coordinateTolerance = 1e-6 * std::abs(reference->GetSpacing()[0]);
  for (unsigned int i = 0; i < VDimension; ++i)
  {
    if (std::abs(reference->GetSpacing()[i] - image->GetSpacing()[i]) > coordinateTolerance ||
        std::abs(reference->GetOrigin()[i] - image->GetOrigin()[i]) > coordinateTolerance)
    {
      return false;
    }
    for (unsigned int j = 0; j < VDimension; ++j)
    {
      if (std::abs(reference->GetDirection()[i][j] - image->GetDirection()[i][j]) > 1e-6)
      {
        return false;
      }
    }
  }
  return true;
}

/** Raises "<what> is not on the grid of the subject image" unless `image`
 *  lies on the grid of `reference`. */
template<unsigned int VDimension>
void
RequireSameGrid(const itk::ImageBase<VDimension> * reference, const itk::ImageBase<VDimension> * image,
                const std::string & what)
{
  if (!OnSameGrid(reference, image))
  {
    Fail(what + " is not on the grid of the subject image");
  }
}

/** Raises unless the image holds its whole grid in memory. */
template<unsigned int VDimension>
void
RequireWholeBuffer(const itk::ImageBase<VDimension> * image, const std::string & what)
{
  if (image->GetBufferedRegion() != image->GetLargestPossibleRegion())
  {
    Fail(what + " does not hold its whole grid in memory");
  }
}

/** The raw pointer held by a smart pointer or a plain pointer. */
template<class T>
const T *
RawPointer(const itk::SmartPointer<T> & p)
{
  return p.GetPointer();
}
template<class T>
const T *
RawPointer(T * p)
{
  return p;
}

/** A slab of whole slices of an image held whole in memory, as a run of
 *  voxel numbers (first axis fastest): slice i of the slab holds the voxels
 *  Begin + i SliceSize .. Begin + (i + 1) SliceSize - 1. */
struct LinearSlab
{
  std::size_t Begin = 0;
  std::size_t SliceSize = 0;
  std::size_t Slices = 0;
  std::size_t FirstSlice = 0; // number of the slab's first slice along the split axis

  std::size_t
  End() const
  {
    return Begin + SliceSize * Slices;
  }
};

/** The run of voxel numbers of `slab`, a slab of `split` cut from the whole
 *  grid `grid` (the lesion filters always cut the whole grid). */
template<unsigned int VDimension>
LinearSlab
ToLinearSlab(const itk::ImageRegion<VDimension> & grid, const SlabSplit<VDimension> & split, unsigned int k)
{
  LinearSlab   s;
  const auto & slab = split.GetSlab(k);
  std::size_t  stride = 1;
  for (unsigned int d = 0; d < split.Axis; ++d)
  {
    stride *= grid.GetSize(d);
  }
  s.SliceSize = stride;
  s.FirstSlice = static_cast<std::size_t>(slab.GetIndex(split.Axis) - grid.GetIndex(split.Axis));
  s.Slices = slab.GetSize(split.Axis);
  s.Begin = s.FirstSlice * stride;
  return s;
}

} // namespace mops
} // namespace qel

#endif
