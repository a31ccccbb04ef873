// The probabilistic STAPLE filter for raters stored as unsigned 16-bit integers.
#include "itkProbabilisticSTAPLEImageFilter.hxx"

namespace itk
{
template class ProbabilisticSTAPLEImageFilter<VectorImage<unsigned short, 3>>;
} // namespace itk
