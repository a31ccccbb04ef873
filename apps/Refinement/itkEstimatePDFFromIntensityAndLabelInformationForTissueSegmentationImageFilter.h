#ifndef itkEstimatePDFFromIntensityAndLabelInformationForTissueSegmentationImageFilter_h
#define itkEstimatePDFFromIntensityAndLabelInformationForTissueSegmentationImageFilter_h

#include "itkEstimatePDFFromIntensityAndLabelInformationImageFilter.h"

namespace itk
{

/** \brief Tissue-label probabilities of one registered template for a target:
 *  the template label-probability filter with every label a candidate.
 *
 *  At every voxel of the computation mask each label 0 .. NbLabels - 1
 *  competes with weight 1, scored only by how well the target's standardised
 *  intensity fits the label's standardised intensities in the template block
 *  around the voxel (a label absent from the block gets 0). There is no search
 *  window: the search half sizes, Threshold and Var are kept and returned by
 *  their accessors but do not change the result. Inputs, output, mask, the
 *  one-hot labels outside the mask and the refusals are those of
 *  EstimatePDFFromIntensityAndLabelInformationImageFilter. */
template<typename TInputImage, typename TOutputImage>
class ITK_TEMPLATE_EXPORT EstimatePDFFromIntensityAndLabelInformationForTissueSegmentationImageFilter
  : public EstimatePDFFromIntensityAndLabelInformationImageFilter<TInputImage, TOutputImage, qel::EveryLabelCandidates>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(EstimatePDFFromIntensityAndLabelInformationForTissueSegmentationImageFilter);

  using Self = EstimatePDFFromIntensityAndLabelInformationForTissueSegmentationImageFilter;
  using Superclass =
    EstimatePDFFromIntensityAndLabelInformationImageFilter<TInputImage, TOutputImage, qel::EveryLabelCandidates>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(EstimatePDFFromIntensityAndLabelInformationForTissueSegmentationImageFilter, ImageToImageFilter);

protected:
  EstimatePDFFromIntensityAndLabelInformationForTissueSegmentationImageFilter() = default;
  ~EstimatePDFFromIntensityAndLabelInformationForTissueSegmentationImageFilter() override = default;
};

extern template class EstimatePDFFromIntensityAndLabelInformationImageFilter<Image<double, 3>, VectorImage<double, 3>,
                                                                             qel::EveryLabelCandidates>;
extern template class EstimatePDFFromIntensityAndLabelInformationForTissueSegmentationImageFilter<
  Image<double, 3>, VectorImage<double, 3>>;

} // namespace itk

#endif
