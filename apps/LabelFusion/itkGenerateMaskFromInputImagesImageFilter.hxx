/*
 * Compares several label maps voxel by voxel and writes 1 where they differ and 0 where they
 * agree. The inputs are checked to be present and on one grid before the run, and to be wholly in
 * memory at its start. GenerateData then takes the computation region from the mask, clears the
 * whole output, and has the slabs of that region compared in parallel. The slabs share the input
 * count, which is set before they start, and write to separate parts of the output.
 */
#ifndef itkGenerateMaskFromInputImagesImageFilter_hxx
#define itkGenerateMaskFromInputImagesImageFilter_hxx

#include "itkMaskedImageToImageFilter.hxx"
#include "itkGenerateMaskFromInputImagesImageFilter.h"
#include "qelLabelFusionImageUtils.h"

#include <algorithm>
#include <string>
#include <vector>

namespace itk
{

template<typename TInputImage, typename TOutputImage>
GenerateMaskFromInputImagesImageFilter<TInputImage, TOutputImage>::GenerateMaskFromInputImagesImageFilter()
{
  // One map is enough to run: it has nothing to disagree with, so the result is 0 everywhere.
  this->SetNumberOfRequiredInputs(1);
}

template<typename TInputImage, typename TOutputImage>
void
GenerateMaskFromInputImagesImageFilter<TInputImage, TOutputImage>::EnlargeOutputRequestedRegion(DataObject * output)
{
  Superclass::EnlargeOutputRequestedRegion(output);
  output->SetRequestedRegionToLargestPossibleRegion();
}

template<typename TInputImage, typename TOutputImage>
void
GenerateMaskFromInputImagesImageFilter<TInputImage, TOutputImage>::VerifyInputInformation() ITKv5_CONST
{
  const InputImageType * reference = this->GetInput(0);
  if (!reference)
  {
    throw ExceptionObject(__FILE__, __LINE__, "Label map 0 is missing: the filter has no input", ITK_LOCATION);
  }
  // The loop goes over the input positions, so a gap, such as inputs 0 and 2 set without 1, is
  // refused by number.
  for (unsigned int i = 1; i < this->GetNumberOfIndexedInputs(); ++i)
  {
    const std::string name = "Label map " + std::to_string(i);
    const auto *      input = this->GetInput(i);
    if (!input)
    {
      throw ExceptionObject(__FILE__, __LINE__, name + " is missing", ITK_LOCATION);
    }
    qel::CheckSameGrid<ImageDimension>(reference, "label map 0", input, name);
  }
}

template<typename TInputImage, typename TOutputImage>
void
GenerateMaskFromInputImagesImageFilter<TInputImage, TOutputImage>::GenerateData()
{
  m_NumberOfInputs = this->GetNumberOfIndexedInputs();
  for (unsigned int i = 0; i < m_NumberOfInputs; ++i)
  {
    // No region is requested from the inputs, so nothing else ensures that the raw offsets used
    // below stay inside their buffers.
    qel::CheckWholeImageBuffered<ImageDimension>(this->GetInput(i), "Label map " + std::to_string(i));
  }
  const InputImageType * reference = this->GetInput(0);
  if (const MaskImageType * mask = this->GetMaskInUse())
  {
    qel::CheckSameGrid<ImageDimension>(reference, "the label maps", mask, "The computation mask");
    qel::CheckWholeImageBuffered<ImageDimension>(mask, "The computation mask");
  }
  this->InitializeComputationRegionFromMask();

  // The whole grid is allocated, 0 outside the computation region.
  OutputImageType * output = this->GetOutput();
  // The allocation follows the buffered region, so it covers the whole grid although the requested
  // region is now the computation region.
  output->SetBufferedRegion(output->GetLargestPossibleRegion());
  output->Allocate();
  output->FillBuffer(0);

  // Cuts the requested region set above, so it has to come after the computation region is known.
  this->InitializeSplitRegionsFromMask();
  this->RunOnSlabs([this](const RegionType & slab, unsigned int) { this->CompareLabelsOfSlab(slab); });
}

template<typename TInputImage, typename TOutputImage>
void
GenerateMaskFromInputImagesImageFilter<TInputImage, TOutputImage>::CompareLabelsOfSlab(const RegionType & slab)
{
  using LabelType = typename InputImageType::PixelType;
  std::vector<const LabelType *> labels(m_NumberOfInputs);
  for (unsigned int i = 0; i < m_NumberOfInputs; ++i)
  {
    labels[i] = this->GetInput(i)->GetBufferPointer();
  }
  OutputImageType * output = this->GetOutput();
  auto *            disagree = output->GetBufferPointer();
  // The offset counts from the start of the output buffer and fits every input, because all of
  // them cover the same whole grid.
  qel::ForEachRow<ImageDimension>(output, slab,
                                  [&](OffsetValueType offset, SizeValueType length)
                                  {
                                    const LabelType * first = labels[0] + offset;
                                    auto *            out = disagree + offset;
                                    for (SizeValueType x = 0; x < length; ++x)
                                    {
                                      const LabelType label = first[x];
                                      bool            differs = false;
                                      // Comparing with map 0 alone is enough, since maps that all
                                      // equal it also equal each other. With labels 2, 2, 5, 2 the
                                      // loop stops after i = 2 and the voxel becomes 1.
                                      for (unsigned int i = 1; i < m_NumberOfInputs && !differs; ++i)
                                      {
                                        differs = labels[i][offset + x] != label;
                                      }
                                      out[x] = differs ? 1 : 0;
                                    }
                                  });
}

} // namespace itk

#endif
