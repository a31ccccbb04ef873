// The probabilistic STAPLE filter for raters stored as signed bytes.
#include "itkProbabilisticSTAPLEImageFilter.hxx"

namespace itk
{
template class ProbabilisticSTAPLEImageFilter<VectorImage<char, 3>>;
} // namespace itk
