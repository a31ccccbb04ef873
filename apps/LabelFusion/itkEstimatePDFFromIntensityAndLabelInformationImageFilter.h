#ifndef itkEstimatePDFFromIntensityAndLabelInformationImageFilter_h
#define itkEstimatePDFFromIntensityAndLabelInformationImageFilter_h

#include "itkMaskedImageToImageFilter.h"
#include "qelHugePages.h"
#include "qelTemplateLabelProbabilityRule.h"

#include <itkImage.h>
#include <itkVectorImage.h>

#include <cstdint>
#include <vector>

namespace itk
{

/** \brief Turns one template registered to a target (its label map and
 *  intensity image on the target's grid) into label probabilities for the
 *  target.
 *
 *  Inputs: 0 the target intensity image, 1 the template's label map (labels
 *  stored as non-negative integral values), 2 the template's intensity image,
 *  all on one grid and read whole. Output 0: a vector image on that grid with
 *  NbLabels = (highest label + 1) components; component l is the probability
 *  of label l.
 *
 *  At every voxel of the computation mask the probabilities follow the rule of
 *  qelTemplateLabelProbabilityRule.h: candidate labels from `TCandidates`
 *  (default: the labels of the search window, weighted by physical distance),
 *  scored by how well the target's standardised intensity fits each label's
 *  standardised intensities in the template block around the voxel. At every
 *  other voxel the output is the template's own label, one-hot. Without a mask
 *  every voxel is estimated (the base's default mask); a mask without any
 *  voxel to compute leaves the one-hot labels everywhere.
 *
 *  Variants with another choice of candidates derive from this class with
 *  their policy as `TCandidates` (see `qel::EveryLabelCandidates`).
 *
 *  Refused with an itk::ExceptionObject: a missing input, inputs or a mask
 *  on another grid than input 0, labels that are negative, not integral, not
 *  finite or above 4294967294, negative half sizes. */
template<typename TInputImage, typename TOutputImage, class TCandidates = qel::SearchWindowCandidates>
class ITK_TEMPLATE_EXPORT EstimatePDFFromIntensityAndLabelInformationImageFilter
  : public MaskedImageToImageFilter<TInputImage, TOutputImage>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(EstimatePDFFromIntensityAndLabelInformationImageFilter);

  using Self = EstimatePDFFromIntensityAndLabelInformationImageFilter;
  using Superclass = MaskedImageToImageFilter<TInputImage, TOutputImage>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(EstimatePDFFromIntensityAndLabelInformationImageFilter, MaskedImageToImageFilter);

  static constexpr unsigned int ImageDimension = TInputImage::ImageDimension;
  static_assert(ImageDimension == 3, "the rule works on three-dimensional images");

  using InputImageType = TInputImage;
  using OutputImageType = TOutputImage;
  using RegionType = typename TOutputImage::RegionType;
  using MaskImageType = typename Superclass::MaskImageType;
  using CandidatePolicyType = TCandidates;

  itkSetMacro(BlockHalfSizeX, int);
  itkGetConstMacro(BlockHalfSizeX, int);
  itkSetMacro(BlockHalfSizeY, int);
  itkGetConstMacro(BlockHalfSizeY, int);
  itkSetMacro(BlockHalfSizeZ, int);
  itkGetConstMacro(BlockHalfSizeZ, int);
  itkSetMacro(SearchHalfSizeX, int);
  itkGetConstMacro(SearchHalfSizeX, int);
  itkSetMacro(SearchHalfSizeY, int);
  itkGetConstMacro(SearchHalfSizeY, int);
  itkSetMacro(SearchHalfSizeZ, int);
  itkGetConstMacro(SearchHalfSizeZ, int);
  /** Replaced by every run with the count from input 1. */
  itkSetMacro(NbLabels, unsigned int);
  itkGetConstMacro(NbLabels, unsigned int);
  itkGetConstMacro(Threshold, double);
  itkSetMacro(Threshold, double);
  itkSetMacro(Var, double);
  itkGetConstMacro(Var, double);

  /** NbLabels = highest label of input 1 + 1, with the labels checked and
   *  kept as unsigned integers for the run. */
  void
  InitializeNumberOfLabels();

  /** Labels, the output (one-hot labels), the mask, the computation region
   *  and the slabs. */
  void
  Initialize();

protected:
  EstimatePDFFromIntensityAndLabelInformationImageFilter();
  ~EstimatePDFFromIntensityAndLabelInformationImageFilter() override = default;

  void
  GenerateInputRequestedRegion() override;
  void
  EnlargeOutputRequestedRegion(DataObject * output) override;
  void
  VerifyInputInformation() ITKv5_CONST override;
  void
  GenerateData() override;

  /** The rule at every mask voxel of `slice`, with one thread's scratch. */
  void
  ComputeProbabilitiesOfSlice(const RegionType & slice, qel::LabelProbabilityScratch & scratch);

private:
  /** The settings and grid the rule reads. */
  qel::TemplateLabelProbabilitySettings
  GetRuleSettings() const;

  bool                                                                           m_HasMaskVoxels{ false };
  std::vector<std::uint32_t, qel::UninitializedHugePageAllocator<std::uint32_t>> m_Labels;
  std::vector<std::int32_t>                                                      m_LabelSlots;
  std::uint32_t                                                                  m_SlotCount{ 0 };
  TCandidates                                                                    m_Candidates;

  int          m_BlockHalfSizeX{ 2 };
  int          m_BlockHalfSizeY{ 2 };
  int          m_BlockHalfSizeZ{ 2 };
  int          m_SearchHalfSizeX{ 2 };
  int          m_SearchHalfSizeY{ 2 };
  int          m_SearchHalfSizeZ{ 2 };
  double       m_Threshold{ 4.0 };
  double       m_Var{ 1.0 };
  unsigned int m_NbLabels{ 0 };
};

extern template class EstimatePDFFromIntensityAndLabelInformationImageFilter<Image<double, 3>, VectorImage<double, 3>>;

} // namespace itk

#endif
