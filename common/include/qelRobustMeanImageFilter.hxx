#ifndef qelRobustMeanImageFilter_hxx
#define qelRobustMeanImageFilter_hxx

#include "qelRobustMeanImageFilter.h"
#include "qelTaskProgress.h"

#include <itkImageRegionConstIterator.h>
#include <itkImageRegionIterator.h>
#include <itkPlatformMultiThreader.h>

#include <cmath>

namespace qel
{

template<class TInputImage, class TOutputImage>
RobustMeanImageFilter<TInputImage, TOutputImage>::RobustMeanImageFilter()
{
  this->SetNumberOfIndexedInputs(1);
  this->SetNumberOfRequiredInputs(1);
  // One region per thread, each with its own optimiser and progress line: the
  // classic split, with exactly as many threads as work units (by default the
  // toolkit's default number of threads).
  this->DynamicMultiThreadingOff();
  this->SetMultiThreader(itk::PlatformMultiThreader::New());
}

template<class TInputImage, class TOutputImage>
void
RobustMeanImageFilter<TInputImage, TOutputImage>::VerifyPreconditions() ITKv5_CONST
{
  if (this->GetNumberOfIndexedInputs() == 0 || this->GetInput(0) == nullptr)
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, "No images were added to compute the robust mean.",
                               "RobustMeanImageFilter");
  }
  Superclass::VerifyPreconditions();
}

template<class TInputImage, class TOutputImage>
void
RobustMeanImageFilter<TInputImage, TOutputImage>::BeforeThreadedGenerateData()
{
  const OutputImageType * output = this->GetOutput();
  auto                    makeExtra = [output](bool wanted)
  {
    auto image = OutputImageType::New();
    if (wanted)
    {
      image->CopyInformation(output);
      image->SetRegions(output->GetLargestPossibleRegion());
      image->Allocate();
    }
    return image;
  };
  m_MeanImage = makeExtra(m_OutputMeanImage);
  m_DiffImage = makeExtra(m_OutputDiffImage);
  if (m_ShowTaskProgress)
  {
    TaskProgress::InitTaskProgress();
  }
}

template<class TInputImage, class TOutputImage>
void
RobustMeanImageFilter<TInputImage, TOutputImage>::ThreadedGenerateData(const OutputImageRegionType & region,
                                                                       itk::ThreadIdType             threadId)
{
  TaskProgress progress(threadId, this->GetNumberOfWorkUnits(), region.GetNumberOfPixels(), true, m_ShowTaskProgress);
  progress.SetLinePrefix("     ");

  using InputIterator = itk::ImageRegionConstIterator<TInputImage>;
  using OutputIterator = itk::ImageRegionIterator<OutputImageType>;
  std::vector<InputIterator> inputs;
  for (unsigned int i = 0; i < this->GetNumberOfIndexedInputs(); ++i)
  {
    if (const TInputImage * input = this->GetInput(i))
    {
      inputs.emplace_back(input, region);
    }
  }
  OutputIterator robustIt(this->GetOutput(), region);
  OutputIterator meanIt, diffIt;
  if (m_OutputMeanImage)
  {
    meanIt = OutputIterator(m_MeanImage, region);
  }
  if (m_OutputDiffImage)
  {
    diffIt = OutputIterator(m_DiffImage, region);
  }

  RobustMeanEstimator   estimator;
  std::vector<double> & samples = estimator.Samples();
  for (; !robustIt.IsAtEnd(); ++robustIt)
  {
    if (m_ShowTaskProgress)
    {
      progress.Update();
    }
    samples.clear();
    for (InputIterator & it : inputs)
    {
      samples.push_back(static_cast<double>(it.Get()));
      ++it;
    }
    double       mean = 0.0;
    const double robust = estimator.Estimate(mean);
    robustIt.Set(ConvertToPixel<OutputPixelType>(robust));
    if (m_OutputMeanImage)
    {
      meanIt.Set(ConvertToPixel<OutputPixelType>(mean));
      ++meanIt;
    }
    if (m_OutputDiffImage)
    {
      diffIt.Set(ConvertToPixel<OutputPixelType>(std::abs(robust - mean)));
      ++diffIt;
    }
  }
}

template<class TInputImage, class TOutputImage>
void
RobustMeanImageFilter<TInputImage, TOutputImage>::PrintSelf(std::ostream & os, itk::Indent indent) const
{
  Superclass::PrintSelf(os, indent);
  os << indent << "TO DO " << std::endl;
}

} // namespace qel

#endif
