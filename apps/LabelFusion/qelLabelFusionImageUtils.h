#ifndef qelLabelFusionImageUtils_h
#define qelLabelFusionImageUtils_h

/** \file
 *  Small helpers of the label-fusion filters: checks that images share a grid,
 *  and walks over the voxels of a region one row (x line) at a time through
 *  linear buffer offsets, so that inner loops run over plain arrays; the
 *  default computation mask of the filters that compute the whole image. */

#include "qelMaskedSlabSplit.h"

#include <itkImageBase.h>
#include <itkMacro.h>

#include <cmath>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace qel
{

/** "10x12x7": the size of a region as text. */
template<unsigned int VDimension>
std::string
SizeText(const itk::Size<VDimension> & size)
{
  std::ostringstream os;
  for (unsigned int i = 0; i < VDimension; ++i)
  {
    os << (i ? "x" : "") << size[i];
  }
  return os.str();
}

/** Raises an itk::ExceptionObject "<what> is not on the grid of <reference
 *  name>: ..." unless `image` has the largest possible region (size and start),
 *  origin, spacing and direction of `reference`. Origins and spacings are
 *  compared within 1e-6 of the reference's first spacing and directions within
 *  1e-6, ITK's own tolerances for the inputs of one filter. */
template<unsigned int VDimension>
void
CheckSameGrid(const itk::ImageBase<VDimension> * reference, const std::string & referenceName,
              const itk::ImageBase<VDimension> * image, const std::string & what)
{
  std::ostringstream reason;
  const auto &       refRegion = reference->GetLargestPossibleRegion();
  const auto &       region = image->GetLargestPossibleRegion();
  const double       coordinateTolerance = 1e-6 * std::abs(reference->GetSpacing()[0]);
  if (region.GetSize() != refRegion.GetSize())
  {
    reason << "it has " << SizeText(region.GetSize()) << " voxels, " << referenceName << " "
           << SizeText(refRegion.GetSize());
  }
  else if (region.GetIndex() != refRegion.GetIndex())
  {
    reason << "its voxels start at index " << region.GetIndex() << ", those of " << referenceName << " at "
           << refRegion.GetIndex();
  }
  else
  {
    for (unsigned int i = 0; i < VDimension && reason.str().empty(); ++i)
    {
      if (!(std::abs(image->GetOrigin()[i] - reference->GetOrigin()[i]) <= coordinateTolerance))
      {
        reason << "its origin is " << image->GetOrigin() << ", that of " << referenceName << " "
               << reference->GetOrigin();
      }
      else if (!(std::abs(image->GetSpacing()[i] - reference->GetSpacing()[i]) <= coordinateTolerance))
      {
        reason << "its spacing is " << image->GetSpacing() << ", that of " << referenceName << " "
               << reference->GetSpacing();
      }
      for (unsigned int j = 0; j < VDimension && reason.str().empty(); ++j)
      {
        if (!(std::abs(image->GetDirection()[i][j] - reference->GetDirection()[i][j]) <= 1e-6))
        {
          reason << "its direction differs from that of " << referenceName;
        }
      }
    }
  }
  if (!reason.str().empty())
  {
    throw itk::ExceptionObject(__FILE__, __LINE__,
                               what + " is not on the grid of " + referenceName + ": " + reason.str(), ITK_LOCATION);
  }
}

/** Raises an itk::ExceptionObject "<what> holds no voxel data" unless the
 *  image's buffer covers its whole largest possible region. */
template<unsigned int VDimension>
void
CheckWholeImageBuffered(const itk::ImageBase<VDimension> * image, const std::string & what)
{
  if (image->GetBufferedRegion() != image->GetLargestPossibleRegion())
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, what + " holds no voxel data for its whole grid", ITK_LOCATION);
  }
}

/** The checks of a filter's named inputs: raises "<names[i]> (input <i>) is
 *  missing" for a missing one and `CheckSameGrid` against input 0 (called
 *  `referenceName`) for the others. */
template<unsigned int VDimension>
void
CheckNamedInputs(const std::vector<const itk::ImageBase<VDimension> *> & inputs, const char * const * names,
                 const std::string & referenceName)
{
  for (unsigned int i = 0; i < inputs.size(); ++i)
  {
    if (!inputs[i])
    {
      throw itk::ExceptionObject(__FILE__, __LINE__,
                                 std::string(names[i]) + " (input " + std::to_string(i) + ") is missing",
                                 "qel::CheckNamedInputs");
    }
  }
  for (unsigned int i = 1; i < inputs.size(); ++i)
  {
    CheckSameGrid<VDimension>(inputs[0], referenceName, inputs[i], names[i]);
  }
}

/** Raises "The block and search half sizes must not be negative (<h>)" for
 *  the first negative one. */
inline void
CheckHalfSizes(std::initializer_list<int> halfSizes)
{
  for (const int h : halfSizes)
  {
    if (h < 0)
    {
      throw itk::ExceptionObject(__FILE__, __LINE__,
                                 "The block and search half sizes must not be negative (" + std::to_string(h) + ")",
                                 "qel::CheckHalfSizes");
    }
  }
}

/** A caller's computation mask must lie on the grid of `reference` and hold
 *  its voxels in full. */
template<unsigned int VDimension>
void
CheckComputationMask(const itk::ImageBase<VDimension> * reference, const std::string & referenceName,
                     const itk::ImageBase<VDimension> * mask)
{
  CheckSameGrid<VDimension>(reference, referenceName, mask, "The computation mask");
  CheckWholeImageBuffered<VDimension>(mask, "The computation mask");
}

/** Calls rows(offset, length) for every row of `region`, in index order: the
 *  row's first voxel is the pixel `offset` of `image`'s buffer and the row
 *  holds `length` voxels along x. The region must lie inside the buffer; an
 *  empty region has no row. */
template<unsigned int VDimension, class TRows>
void
ForEachRow(const itk::ImageBase<VDimension> * image, const itk::ImageRegion<VDimension> & region, TRows && rows)
{
  const itk::SizeValueType length = region.GetSize(0);
  itk::SizeValueType       count = 1;
  for (unsigned int i = 0; i < VDimension; ++i)
  {
    count *= region.GetSize(i);
  }
  if (count == 0)
  {
    return;
  }
  itk::Index<VDimension> index = region.GetIndex();
  for (itk::SizeValueType row = 0; row < count / length; ++row)
  {
    rows(image->ComputeOffset(index), length);
    for (unsigned int i = 1; i < VDimension; ++i)
    {
      if (++index[i] < region.GetIndex(i) + static_cast<itk::IndexValueType>(region.GetSize(i)))
      {
        break;
      }
      index[i] = region.GetIndex(i);
    }
  }
}

} // namespace qel

#endif
