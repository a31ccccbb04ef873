/*
 * Limits a filter's work to the region of a computation mask and splits that region for the
 * threads. The helper m_Masked holds the mask, the region and the split; the methods here feed it
 * from the filter's settings and copy its region to the outputs. BeforeThreadedGenerateData runs
 * the sequence: allocate, find or build the mask, fix the region, then split. The split reads the
 * requested region that UseComputationRegion has just set, so the region must be settled first.
 */
#ifndef itkMaskedImageToImageFilter_hxx
#define itkMaskedImageToImageFilter_hxx

#include "itkMaskedImageToImageFilter.h"

namespace itk
{

template<typename TInputImage, typename TOutputImage, class TSlabPolicy>
MaskedImageToImageFilter<TInputImage, TOutputImage, TSlabPolicy>::MaskedImageToImageFilter()
{
  // ITK calls BeforeThreadedGenerateData and ThreadedGenerateData of
  // derived filters only in its classic threading mode.
  this->DynamicMultiThreadingOff();
  // Index and size are zeroed explicitly, so the comparison in SetComputationRegion starts from
  // defined values.
  RegionType none;
  none.SetIndex(typename RegionType::IndexType{});
  none.SetSize(typename RegionType::SizeType{});
  m_ComputationRegion = none;
}

template<typename TInputImage, typename TOutputImage, class TSlabPolicy>
void
MaskedImageToImageFilter<TInputImage, TOutputImage, TSlabPolicy>::SetComputationMask(MaskImagePointer mask)
{
  // Modified() is called only when SetMask returns true; otherwise the filter's time stamp stays
  // put and the pipeline has no reason to rerun it.
  if (m_Masked.SetMask(mask.GetPointer()))
  {
    this->Modified();
  }
}

template<typename TInputImage, typename TOutputImage, class TSlabPolicy>
void
MaskedImageToImageFilter<TInputImage, TOutputImage, TSlabPolicy>::SetComputationRegion(RegionType region)
{
  if (region.GetIndex() != m_ComputationRegion.GetIndex() || region.GetSize() != m_ComputationRegion.GetSize())
  {
    m_ComputationRegion = region;
    this->Modified();
  }
}

template<typename TInputImage, typename TOutputImage, class TSlabPolicy>
auto
MaskedImageToImageFilter<TInputImage, TOutputImage, TSlabPolicy>::GetComputationRegion() const -> RegionType
{
  return this->IsComputationRegionSet() ? m_ComputationRegion : m_Masked.GetRegion();
}

template<typename TInputImage, typename TOutputImage, class TSlabPolicy>
void
MaskedImageToImageFilter<TInputImage, TOutputImage, TSlabPolicy>::CheckComputationMask()
{
  if (m_Masked.GetMask())
  {
    return;
  }
  const TInputImage * input = this->GetInput();
  if (!input)
  {
    itkExceptionMacro("No input image: the default computation mask is built on the grid of input 0");
  }
  this->AnnounceDefaultMask();
  // The default mask holds 1 everywhere on the grid of input 0, so the whole image is computed.
  this->StoreDefaultMask(qel::CreateFilledMask<ImageDimension>(input, 1, this->GetNumberOfWorkUnits()));
}

template<typename TInputImage, typename TOutputImage, class TSlabPolicy>
void
MaskedImageToImageFilter<TInputImage, TOutputImage, TSlabPolicy>::UseComputationRegion(const RegionType & region)
{
  m_Masked.SetRegion(region);
  for (unsigned int i = 0; i < this->GetNumberOfOutputs(); ++i)
  {
    // An output that is not an image of this dimension gives a null cast and keeps its requested
    // region.
    auto * output = dynamic_cast<ImageBase<ImageDimension> *>(this->ProcessObject::GetOutput(i));
    if (output)
    {
      output->SetRequestedRegion(region);
    }
  }
  this->InvokeEvent(qel::ComputationRegionEvent());
}

template<typename TInputImage, typename TOutputImage, class TSlabPolicy>
void
MaskedImageToImageFilter<TInputImage, TOutputImage, TSlabPolicy>::InitializeComputationRegionFromMask()
{
  this->CheckComputationMask();
  this->UseComputationRegion(m_Masked.InitializeRegionFromMask(this->GetNumberOfWorkUnits()));
}

template<typename TInputImage, typename TOutputImage, class TSlabPolicy>
void
MaskedImageToImageFilter<TInputImage, TOutputImage, TSlabPolicy>::InitializeSplitRegionsFromMask()
{
  this->CheckComputationMask();
  m_Masked.InitializeSplit(this->GetOutput()->GetRequestedRegion(), this->GetNumberOfWorkUnits());
}

template<typename TInputImage, typename TOutputImage, class TSlabPolicy>
void
MaskedImageToImageFilter<TInputImage, TOutputImage, TSlabPolicy>::BeforeThreadedGenerateData()
{
  // ITK sizes the output buffers from the requested regions, so they are allocated before
  // UseComputationRegion replaces those regions with the computation region.
  this->AllocateOutputs();
  if (this->IsComputationRegionSet())
  {
    this->CheckComputationMask();
    this->UseComputationRegion(m_ComputationRegion);
  }
  else
  {
    this->InitializeComputationRegionFromMask();
  }
  this->InitializeSplitRegionsFromMask();
}

} // namespace itk

#endif
