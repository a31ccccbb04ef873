// The one instantiation of the template label-probability filter: images of
// double to a vector image of double, candidates from the search window.
#include "itkEstimatePDFFromIntensityAndLabelInformationImageFilter.hxx"

namespace itk
{
template class EstimatePDFFromIntensityAndLabelInformationImageFilter<Image<double, 3>, VectorImage<double, 3>>;
} // namespace itk
