// The probabilistic STAPLE filter for raters stored as unsigned bytes.
#include "itkProbabilisticSTAPLEImageFilter.hxx"

namespace itk
{
template class ProbabilisticSTAPLEImageFilter<VectorImage<unsigned char, 3>>;
} // namespace itk
