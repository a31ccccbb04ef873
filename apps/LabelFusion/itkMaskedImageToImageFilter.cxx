// The masked filter base for the vector images of continuous STAPLE.
#include "itkMaskedImageToImageFilter.hxx"

namespace itk
{
template class MaskedImageToImageFilter<VectorImage<float, 3>, VectorImage<float, 3>>;
} // namespace itk
