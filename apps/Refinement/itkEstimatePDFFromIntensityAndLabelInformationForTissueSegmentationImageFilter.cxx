// The one instantiation of the tissue label-probability filter: images of
// double to a vector image of double, every label a candidate.
#include "itkEstimatePDFFromIntensityAndLabelInformationForTissueSegmentationImageFilter.h"
#include "itkEstimatePDFFromIntensityAndLabelInformationImageFilter.hxx"

namespace itk
{
template class EstimatePDFFromIntensityAndLabelInformationImageFilter<Image<double, 3>, VectorImage<double, 3>,
                                                                      qel::EveryLabelCandidates>;
template class EstimatePDFFromIntensityAndLabelInformationForTissueSegmentationImageFilter<Image<double, 3>,
                                                                                           VectorImage<double, 3>>;
} // namespace itk
