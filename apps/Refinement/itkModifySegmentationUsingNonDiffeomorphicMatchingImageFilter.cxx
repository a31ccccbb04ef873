// The one instantiation of the block-matching relabelling filter: images of
// double in and out.
#include "itkModifySegmentationUsingNonDiffeomorphicMatchingImageFilter.hxx"

namespace itk
{
template class ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter<Image<double, 3>, Image<double, 3>>;
} // namespace itk
