// The one instantiation of the voting filter: vector images of double to a
// label map of double.
#include "itkProbabilisticVotingImageFilter.hxx"

namespace itk
{
template class ProbabilisticVotingImageFilter<VectorImage<double, 3>, Image<double, 3>>;
} // namespace itk
