// The probabilistic STAPLE filter for raters stored as signed 32-bit integers.
#include "itkProbabilisticSTAPLEImageFilter.hxx"

namespace itk
{
template class ProbabilisticSTAPLEImageFilter<VectorImage<int, 3>>;
} // namespace itk
