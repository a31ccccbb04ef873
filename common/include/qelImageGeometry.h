#ifndef qelImageGeometry_h
#define qelImageGeometry_h

#include <itkContinuousIndex.h>
#include <itkImageBase.h>
#include <itkMacro.h>

#include <cmath>
#include <limits>
#include <string>

namespace qel
{

/** Raises itk::ExceptionObject when the geometry of an image read from
 *  `fileName` places a voxel nowhere: an origin, spacing or direction that is
 *  no finite number, or a corner of the grid beyond the range of single
 *  precision (where meshes and most programs keep positions), e.g. an origin
 *  of -1e308. */
template<unsigned int VDimension>
void
CheckImageGeometry(const itk::ImageBase<VDimension> * image, const std::string & fileName)
{
  const auto & region = image->GetLargestPossibleRegion();
  bool         sound = true;
  for (unsigned int corner = 0; corner < (1u << VDimension) && sound; ++corner)
  {
    itk::ContinuousIndex<double, VDimension> index;
    for (unsigned int d = 0; d < VDimension; ++d)
    {
      const auto last = region.GetIndex(d) + static_cast<itk::IndexValueType>(region.GetSize(d)) - 1;
      index[d] = static_cast<double>((corner >> d) & 1u ? last : region.GetIndex(d));
    }
    itk::Point<double, VDimension> point;
    image->TransformContinuousIndexToPhysicalPoint(index, point);
    for (unsigned int d = 0; d < VDimension; ++d)
    {
      sound = sound && std::isfinite(image->GetSpacing()[d]) && std::isfinite(image->GetOrigin()[d]) &&
              std::fabs(point[d]) <= std::numeric_limits<float>::max();
      for (unsigned int e = 0; e < VDimension; ++e)
      {
        sound = sound && std::isfinite(image->GetDirection()[d][e]);
      }
    }
  }
  if (!sound)
  {
    throw itk::ExceptionObject(__FILE__, __LINE__,
                               "Error. The image <" + fileName +
                                 "> places its voxels nowhere: its origin, spacing or directions are no finite "
                                 "numbers or put the grid beyond any position.",
                               "CheckImageGeometry");
  }
}

} // namespace qel

#endif
