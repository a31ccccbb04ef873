// The one instantiation of the disagreement mask filter: unsigned 32-bit label
// maps to an unsigned 8-bit mask.
#include "itkGenerateMaskFromInputImagesImageFilter.hxx"

namespace itk
{
template class GenerateMaskFromInputImagesImageFilter<Image<unsigned int, 3>, Image<unsigned char, 3>>;
} // namespace itk
