#ifndef qelRobustMeanImageFilter_hxx
#define qelRobustMeanImageFilter_hxx

#include "qelRobustMeanImageFilter.h"
#include "qelTaskProgress.h"

#include <itkImageRegionConstIterator.h>
#include <itkImageRegionIterator.h>
#include <itkPlatformMultiThreader.h>

#include <algorithm>
#include <cmath>

namespace qel
{

template<class TInputImage, class TOutputImage>
RobustMeanImageFilter<TInputImage, TOutputImage>::RobustMeanImageFilter()
{
  this->SetNumberOfIndexedInputs(1);
  this->SetNumberOfRequiredInputs(1);
  // One call of ThreadedGenerateData per thread, each with its own optimiser
  // and progress line: exactly as many threads as work units (by default
  // ITK's default number of threads).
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
  // The threads that will run: as many as ITK's split of the region
  // gives pieces.
  OutputImageRegionType unused;
  m_NumberOfPieces = std::max(1u, this->SplitRequestedRegion(0, this->GetNumberOfWorkUnits(), unused));
  m_MeanImage = makeExtra(m_OutputMeanImage);
  m_DiffImage = makeExtra(m_OutputDiffImage);
  if (m_ShowTaskProgress)
  {
    TaskProgress::InitTaskProgress();
  }
}

template<class TInputImage, class TOutputImage>
void
RobustMeanImageFilter<TInputImage, TOutputImage>::ThreadedGenerateData(const OutputImageRegionType &,
                                                                       itk::ThreadIdType threadId)
{
  // The cost of a voxel varies widely (agreeing samples need no optimisation,
  // outliers need many steps), and it varies smoothly in space: slabs of
  // whole slices leave some threads with far more work than others. Each
  // thread instead takes every n-th block of a few image rows of the whole
  // region, n the number of threads that run, so that every thread gets a
  // share of every part of the image. Voxels are independent: the result does
  // not depend on the split.
  const OutputImageRegionType whole = this->GetOutput()->GetRequestedRegion();
  const itk::SizeValueType    rowLength = whole.GetSize(0);
  const itk::SizeValueType    rows = rowLength > 0 ? whole.GetNumberOfPixels() / rowLength : 0;
  const itk::SizeValueType    pieces = m_NumberOfPieces;
  // Blocks of about kVoxelsPerBlock voxels, but at least kBlocksPerThread
  // blocks per thread where the image has the rows for them.
  const itk::SizeValueType blockRows = std::max<itk::SizeValueType>(
    1, std::min((kVoxelsPerBlock + rowLength - 1) / std::max<itk::SizeValueType>(1, rowLength),
                rows / (kBlocksPerThread * pieces)));
  const itk::SizeValueType blocks = (rows + blockRows - 1) / blockRows;

  itk::SizeValueType mine = 0;
  for (itk::SizeValueType b = threadId; b < blocks; b += pieces)
  {
    mine += std::min(blockRows, rows - b * blockRows);
  }
  TaskProgress progress(threadId, static_cast<unsigned int>(pieces), mine * rowLength, true, m_ShowTaskProgress);
  progress.SetLinePrefix("     ");

  std::vector<const TInputImage *> inputs;
  for (unsigned int i = 0; i < this->GetNumberOfIndexedInputs(); ++i)
  {
    if (const TInputImage * input = this->GetInput(i))
    {
      inputs.push_back(input);
    }
  }
  using InputIterator = itk::ImageRegionConstIterator<TInputImage>;
  using OutputIterator = itk::ImageRegionIterator<OutputImageType>;
  std::vector<InputIterator> inputIts(inputs.size());

  RobustMeanEstimator   estimator;
  std::vector<double> & samples = estimator.Samples();
  for (itk::SizeValueType b = threadId; b < blocks; b += pieces)
  {
    const itk::SizeValueType last = std::min(rows, (b + 1) * blockRows);
    for (itk::SizeValueType row = b * blockRows; row < last; ++row)
    {
      // The row's region: full length along the first axis, one voxel along
      // the others, at the row's position in raster order.
      OutputImageRegionType rowRegion = whole;
      itk::SizeValueType    rest = row;
      for (unsigned int d = 1; d < OutputImageRegionType::ImageDimension; ++d)
      {
        rowRegion.SetIndex(d, whole.GetIndex(d) + static_cast<itk::IndexValueType>(rest % whole.GetSize(d)));
        rowRegion.SetSize(d, 1);
        rest /= whole.GetSize(d);
      }
      for (size_t i = 0; i < inputs.size(); ++i)
      {
        inputIts[i] = InputIterator(inputs[i], rowRegion);
      }
      OutputIterator robustIt(this->GetOutput(), rowRegion);
      OutputIterator meanIt, diffIt;
      if (m_OutputMeanImage)
      {
        meanIt = OutputIterator(m_MeanImage, rowRegion);
      }
      if (m_OutputDiffImage)
      {
        diffIt = OutputIterator(m_DiffImage, rowRegion);
      }
      for (; !robustIt.IsAtEnd(); ++robustIt)
      {
        if (m_ShowTaskProgress)
        {
          progress.Update();
        }
        samples.clear();
        for (InputIterator & it : inputIts)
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
