// The probabilistic STAPLE filter for raters stored as floats.
#include "itkProbabilisticSTAPLEImageFilter.hxx"

namespace itk
{
template class ProbabilisticSTAPLEImageFilter<VectorImage<float, 3>>;
} // namespace itk
