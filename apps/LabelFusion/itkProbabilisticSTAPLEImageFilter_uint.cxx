// The probabilistic STAPLE filter for raters stored as unsigned 32-bit integers.
#include "itkProbabilisticSTAPLEImageFilter.hxx"

namespace itk
{
template class ProbabilisticSTAPLEImageFilter<VectorImage<unsigned int, 3>>;
} // namespace itk
