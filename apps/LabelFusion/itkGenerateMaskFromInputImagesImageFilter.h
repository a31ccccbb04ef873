#ifndef itkGenerateMaskFromInputImagesImageFilter_h
#define itkGenerateMaskFromInputImagesImageFilter_h

#include "itkMaskedImageToImageFilter.h"

#include <itkImage.h>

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
 *  mask the filter uses the whole grid (the base's default mask). The box is
 *  cut into mask-balanced slabs, one work unit each. A mask without any voxel
 *  that is not 0 is refused. */
template<typename TInputImage, typename TOutputImage>
class ITK_TEMPLATE_EXPORT GenerateMaskFromInputImagesImageFilter
  : public MaskedImageToImageFilter<TInputImage, TOutputImage>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(GenerateMaskFromInputImagesImageFilter);

  using Self = GenerateMaskFromInputImagesImageFilter;
  using Superclass = MaskedImageToImageFilter<TInputImage, TOutputImage>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(GenerateMaskFromInputImagesImageFilter, MaskedImageToImageFilter);

  static constexpr unsigned int ImageDimension = TInputImage::ImageDimension;

  using InputImageType = TInputImage;
  using OutputImageType = TOutputImage;
  using RegionType = typename TOutputImage::RegionType;
  using MaskImageType = typename Superclass::MaskImageType;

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
  CompareLabelsOfSlab(const RegionType & slab);

private:
  unsigned int m_NumberOfInputs{ 0 };
};

extern template class GenerateMaskFromInputImagesImageFilter<Image<unsigned int, 3>, Image<unsigned char, 3>>;

} // namespace itk

#endif
