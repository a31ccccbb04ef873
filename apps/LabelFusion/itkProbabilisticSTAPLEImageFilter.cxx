// The one instantiation of the probabilistic STAPLE filter, compiled once for
// every program that fuses class probability images.
#include "itkProbabilisticSTAPLEImageFilter.hxx"

namespace itk
{
template class ProbabilisticSTAPLEImageFilter<VectorImage<double, 3>>;
} // namespace itk
