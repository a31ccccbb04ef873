// The probabilistic STAPLE filter for raters stored as doubles (and those the
// programs hold in no narrower type).
#include "itkProbabilisticSTAPLEImageFilter.hxx"

namespace itk
{
template class ProbabilisticSTAPLEImageFilter<VectorImage<double, 3>>;
} // namespace itk
