#ifndef itkGenerateMaskFromInputImagesImageFilter_hxx
#define itkGenerateMaskFromInputImagesImageFilter_hxx

#include "itkGenerateMaskFromInputImagesImageFilter.h"
#include "qelLabelFusionImageUtils.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

namespace itk
{

template<typename TInputImage, typename TOutputImage>
GenerateMaskFromInputImagesImageFilter<TInputImage, TOutputImage>::GenerateMaskFromInputImagesImageFilter()
{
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
GenerateMaskFromInputImagesImageFilter<TInputImage, TOutputImage>::CreateComputationMaskFromInputs()
{
  qel::UseWholeImageMaskUnlessSet(m_Masked, this->GetInput(0), m_Verbose, this->GetNumberOfWorkUnits());
}

template<typename TInputImage, typename TOutputImage>
void
GenerateMaskFromInputImagesImageFilter<TInputImage, TOutputImage>::InitializeComputationRegionFromMask()
{
  this->CreateComputationMaskFromInputs();
  this->GetOutput()->SetRequestedRegion(m_Masked.InitializeRegionFromMask(this->GetNumberOfWorkUnits()));
}

template<typename TInputImage, typename TOutputImage>
void
GenerateMaskFromInputImagesImageFilter<TInputImage, TOutputImage>::InitializeSplitRegionsFromMask()
{
  this->CreateComputationMaskFromInputs();
  m_Masked.InitializeSplit(this->GetOutput()->GetRequestedRegion(), this->GetNumberOfWorkUnits());
}

template<typename TInputImage, typename TOutputImage>
void
GenerateMaskFromInputImagesImageFilter<TInputImage, TOutputImage>::ThreadOnRegions()
{
  m_Masked.Run(this->GetNumberOfWorkUnits(),
               [this](const RegionType & slab, unsigned int) { this->ThreadOnRegions(slab); });
}

template<typename TInputImage, typename TOutputImage>
void
GenerateMaskFromInputImagesImageFilter<TInputImage, TOutputImage>::GenerateData()
{
  m_NumberOfInputs = this->GetNumberOfIndexedInputs();
  for (unsigned int i = 0; i < m_NumberOfInputs; ++i)
  {
    qel::CheckWholeImageBuffered<ImageDimension>(this->GetInput(i), "Label map " + std::to_string(i));
  }
  const InputImageType * reference = this->GetInput(0);
  if (const MaskImageType * mask = m_Masked.GetMask())
  {
    qel::CheckSameGrid<ImageDimension>(reference, "the label maps", mask, "The computation mask");
    qel::CheckWholeImageBuffered<ImageDimension>(mask, "The computation mask");
  }
  this->CreateComputationMaskFromInputs();
  this->InitializeComputationRegionFromMask();

  // The whole grid is allocated, 0 outside the computation region.
  OutputImageType * output = this->GetOutput();
  output->SetBufferedRegion(output->GetLargestPossibleRegion());
  output->Allocate();
  output->FillBuffer(0);

  this->InitializeSplitRegionsFromMask();
  this->ThreadOnRegions();
}

template<typename TInputImage, typename TOutputImage>
void
GenerateMaskFromInputImagesImageFilter<TInputImage, TOutputImage>::ThreadOnRegions(const RegionType & slab)
{
  using LabelType = typename InputImageType::PixelType;
  std::vector<const LabelType *> labels(m_NumberOfInputs);
  for (unsigned int i = 0; i < m_NumberOfInputs; ++i)
  {
    labels[i] = this->GetInput(i)->GetBufferPointer();
  }
  OutputImageType * output = this->GetOutput();
  auto *            disagree = output->GetBufferPointer();
  qel::ForEachRow<ImageDimension>(output, slab,
                                  [&](OffsetValueType offset, SizeValueType length)
                                  {
                                    const LabelType * first = labels[0] + offset;
                                    auto *            out = disagree + offset;
                                    for (SizeValueType x = 0; x < length; ++x)
                                    {
                                      const LabelType label = first[x];
                                      bool            differs = false;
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
