#ifndef itkGenerateMaskFromInputImagesImageFilter_h
#define itkGenerateMaskFromInputImagesImageFilter_h

#include "qelMaskedSlabSplit.h"

#include <itkImage.h>
#include <itkImageToImageFilter.h>

namespace itk
{

/** \brief Marks the voxels at which several label maps disagree: 1 where some
 *  input carries another label than input 0, 0 where all carry the same.
 *
 *  Inputs 0 .. N-1 are label maps on one grid (checked against input 0: size,
 *  start, origin, spacing, direction), used as they are: the filter requests
 *  no region of them, so callers hand it images read whole. The output covers
 *  input 0's whole grid.
 *
 *  Only the computation mask's bounding box is computed, every voxel of it
 *  whatever the mask holds there; voxels outside the box are 0. Without a
 *  mask the filter uses the whole grid (and says so when verbose). The box is
 *  cut into mask-balanced slabs, one work unit each. A mask without any voxel
 *  that is not 0 is refused. */
template<typename TInputImage, typename TOutputImage>
class ITK_TEMPLATE_EXPORT GenerateMaskFromInputImagesImageFilter : public ImageToImageFilter<TInputImage, TOutputImage>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(GenerateMaskFromInputImagesImageFilter);

  using Self = GenerateMaskFromInputImagesImageFilter;
  using Superclass = ImageToImageFilter<TInputImage, TOutputImage>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(GenerateMaskFromInputImagesImageFilter, ImageToImageFilter);

  static constexpr unsigned int ImageDimension = TInputImage::ImageDimension;

  using InputImageType = TInputImage;
  using OutputImageType = TOutputImage;
  using RegionType = typename TOutputImage::RegionType;
  using MaskImageType = qel::MaskImage<ImageDimension>;
  using MaskImagePointer = typename MaskImageType::Pointer;

  virtual void
  SetComputationMask(MaskImageType * mask)
  {
    if (m_Masked.SetMask(mask))
    {
      this->Modified();
    }
  }
  /** The mask in use: after a run without one, the default mask it built. */
  virtual MaskImagePointer
  GetComputationMask() const
  {
    return m_Masked.GetMask();
  }
  itkSetMacro(Verbose, bool);
  itkGetConstMacro(Verbose, bool);

  /** The default mask (1 on input 0's grid) when none is set. */
  void
  CreateComputationMaskFromInputs();

  /** Computation region = bounding box of the mask, made the requested region
   *  of the output. */
  void
  InitializeComputationRegionFromMask();

  /** The mask-balanced slabs of the output's requested region. */
  void
  InitializeSplitRegionsFromMask();

  /** The driver: the per-slab comparison on every slab, in parallel. */
  void
  ThreadOnRegions();

protected:
  GenerateMaskFromInputImagesImageFilter();
  ~GenerateMaskFromInputImagesImageFilter() override = default;

  /** Requests nothing: the inputs are used as they are. */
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

  /** Compares the inputs at every voxel of `slab`. */
  void
  ThreadOnRegions(const RegionType & slab);

private:
  qel::MaskedComputation<ImageDimension> m_Masked;
  unsigned int                           m_NumberOfInputs{ 0 };
  bool                                   m_Verbose{ true };
};

extern template class GenerateMaskFromInputImagesImageFilter<Image<unsigned int, 3>, Image<unsigned char, 3>>;

} // namespace itk

#endif
