// The probabilistic STAPLE filter for raters stored as signed 16-bit integers.
#include "itkProbabilisticSTAPLEImageFilter.hxx"

namespace itk
{
template class ProbabilisticSTAPLEImageFilter<VectorImage<short, 3>>;
} // namespace itk
