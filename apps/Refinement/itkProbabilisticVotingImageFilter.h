#ifndef itkProbabilisticVotingImageFilter_h
#define itkProbabilisticVotingImageFilter_h

#include "itkMaskedImageToImageFilter.h"

#include <itkImage.h>
#include <itkVectorImage.h>

namespace itk
{

/** \brief Votes a label map from several label-probability images: each voxel
 *  takes the label with the largest probability summed over the inputs.
 *
 *  Inputs 0 .. N-1: vector images on one grid, component l the probability of
 *  label l. NbLabels is the largest number of components over the inputs; an
 *  input with fewer components gives the labels it lacks probability 0.
 *  Output 0: the label numbers 0 .. NbLabels - 1 on input 0's grid. On a tie
 *  the lower label wins (a NaN sum never wins); where the computation mask is
 *  0, or with fewer than two labels, the label is 0.
 *
 *  Without a mask every voxel is voted (the base's default mask); only the
 *  mask's bounding box is walked, the voxels outside it keeping label 0.
 *  Refused with an itk::ExceptionObject: no input, inputs or a mask on another
 *  grid than input 0, a mask without any non-zero voxel. */
template<typename TInputImage, typename TOutputImage>
class ITK_TEMPLATE_EXPORT ProbabilisticVotingImageFilter : public MaskedImageToImageFilter<TInputImage, TOutputImage>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(ProbabilisticVotingImageFilter);

  using Self = ProbabilisticVotingImageFilter;
  using Superclass = MaskedImageToImageFilter<TInputImage, TOutputImage>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(ProbabilisticVotingImageFilter, MaskedImageToImageFilter);

  static constexpr unsigned int ImageDimension = TInputImage::ImageDimension;

  using InputImageType = TInputImage;
  using OutputImageType = TOutputImage;
  using RegionType = typename TOutputImage::RegionType;
  using MaskImageType = typename Superclass::MaskImageType;

  /** The number of labels of the last run. */
  itkGetConstMacro(NbLabels, unsigned int);

  /** Labels, the output (all 0), the mask, the computation region and the slabs. */
  void
  Initialize();

protected:
  ProbabilisticVotingImageFilter() = default;
  ~ProbabilisticVotingImageFilter() override = default;

  /** The inputs are used as they are, whole. */
  void
  GenerateInputRequestedRegion() override
  {
  }
  void
  EnlargeOutputRequestedRegion(DataObject * output) override;
  void
  VerifyInputInformation() ITKv5_CONST override;
  void
  GenerateData() override;

  /** The vote at every voxel of `slab`. */
  void
  VoteInSlab(const RegionType & slab);

private:
  unsigned int m_NbLabels{ 0 };
  unsigned int m_NumberOfInputs{ 0 };
};

extern template class ProbabilisticVotingImageFilter<VectorImage<double, 3>, Image<double, 3>>;

} // namespace itk

#endif
