#ifndef qelRobustMeanImageFilter_h
#define qelRobustMeanImageFilter_h

#include "qelRobustMeanCostFunction.h"

#include <itkImage.h>
#include <itkImageToImageFilter.h>

#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace qel
{

/** \brief The robust mean of the samples of one voxel: the minimiser of the
 *  logarithmic robust cost, with T estimated from the samples, found by a
 *  conjugate-gradient optimiser started from the ordinary mean.
 *
 *  Where the spread estimate T is 0 (all samples equal, or more than half of
 *  them equal to their mean) the cost has no finite value at the mean, and the
 *  mean is the answer: the samples that agree outnumber the others. The result
 *  always lies within the range of the samples. One object per thread. */
class RobustMeanEstimator
{
public:
  RobustMeanEstimator();
  ~RobustMeanEstimator();
  RobustMeanEstimator(const RobustMeanEstimator &) = delete;
  RobustMeanEstimator &
  operator=(const RobustMeanEstimator &) = delete;

  /** The samples of the next estimate; filled by the caller (at least one). */
  std::vector<double> &
  Samples()
  {
    return m_Cost->m_SampleValues;
  }

  /** The robust mean of the samples; `mean` receives their ordinary mean. */
  double
  Estimate(double & mean);

private:
  // The cost as the conjugate-gradient minimiser sees it, and the minimiser.
  struct Minimizer;

  RobustMeanCostFunction::Pointer m_Cost;
  std::unique_ptr<Minimizer>      m_Minimizer;
};

/** Plain numeric conversion of a value to a pixel type: truncation toward zero
 *  for integers, kept within the type's range (0 for a NaN). */
template<class T>
T
ConvertToPixel(double value)
{
  if constexpr (std::is_integral_v<T>)
  {
    constexpr double lowest = static_cast<double>(std::numeric_limits<T>::lowest());
    constexpr double highest = static_cast<double>(std::numeric_limits<T>::max());
    if (std::isnan(value))
    {
      return T(0);
    }
    if (value <= lowest)
    {
      return std::numeric_limits<T>::lowest();
    }
    if (value >= highest)
    {
      return std::numeric_limits<T>::max();
    }
  }
  return static_cast<T>(value);
}

/** \brief Voxel-wise robust mean of any number of images on one grid (inputs
 *  0, 1, 2, ...), on request with the ordinary mean and the absolute
 *  difference between the two.
 *
 *  Each voxel holds the minimiser of the logarithmic robust cost of its input
 *  values (RobustMeanEstimator), converted to the output pixel type by plain
 *  numeric conversion (truncation for integers). The work runs on exactly as
 *  many threads as set with SetNumberOfWorkUnits (by default ITK's
 *  default number of threads, at most as many as ITK's split of the
 *  region gives pieces), each with its console progress line; each thread
 *  takes every n-th block of image rows, so that uneven costs spread evenly.
 *  The result does not depend on the number of threads. */
template<class TInputImage, class TOutputImage>
class RobustMeanImageFilter : public itk::ImageToImageFilter<TInputImage, TOutputImage>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(RobustMeanImageFilter);

  using Self = RobustMeanImageFilter;
  using Superclass = itk::ImageToImageFilter<TInputImage, TOutputImage>;
  using Pointer = itk::SmartPointer<Self>;
  using ConstPointer = itk::SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(RobustMeanImageFilter, ImageToImageFilter);

  using OutputImageType = TOutputImage;
  using OutputImagePointer = typename OutputImageType::Pointer;
  using OutputImageRegionType = typename OutputImageType::RegionType;
  using OutputPixelType = typename OutputImageType::PixelType;

  itkSetMacro(OutputMeanImage, bool);
  itkGetConstMacro(OutputMeanImage, bool);
  itkSetMacro(OutputDiffImage, bool);
  itkGetConstMacro(OutputDiffImage, bool);
  itkSetMacro(ShowTaskProgress, bool);
  itkGetConstMacro(ShowTaskProgress, bool);

  /** The ordinary mean, valid after an update with OutputMeanImage on. */
  OutputImageType *
  GetMeanImage()
  {
    return m_MeanImage;
  }
  /** |robust - mean|, valid after an update with OutputDiffImage on. */
  OutputImageType *
  GetDiffImage()
  {
    return m_DiffImage;
  }

protected:
  RobustMeanImageFilter();
  ~RobustMeanImageFilter() override = default;

  /** Refuses to run without input, before ITK's own checks. */
  void
  VerifyPreconditions() ITKv5_CONST override;
  void
  BeforeThreadedGenerateData() override;
  void
  ThreadedGenerateData(const OutputImageRegionType & region, itk::ThreadIdType threadId) override;
  void
  PrintSelf(std::ostream & os, itk::Indent indent) const override;

private:
  OutputImagePointer m_MeanImage;
  OutputImagePointer m_DiffImage;
  // Threads that run ThreadedGenerateData, set before they start.
  unsigned int m_NumberOfPieces{ 1 };
  // About this many voxels (whole rows) go to a thread at a time.
  static constexpr itk::SizeValueType kVoxelsPerBlock = 1024;
  static constexpr itk::SizeValueType kBlocksPerThread = 16;
  bool                                m_OutputMeanImage{ false };
  bool                                m_OutputDiffImage{ false };
  bool                                m_ShowTaskProgress{ true };
};

} // namespace qel

#include "qelRobustMeanImageFilter.hxx"

// Instantiated in the library with the diffusion studies, for their sample types.
namespace qel
{
extern template class RobustMeanImageFilter<itk::Image<char, 3>, itk::Image<char, 3>>;
extern template class RobustMeanImageFilter<itk::Image<unsigned char, 3>, itk::Image<unsigned char, 3>>;
extern template class RobustMeanImageFilter<itk::Image<short, 3>, itk::Image<short, 3>>;
extern template class RobustMeanImageFilter<itk::Image<unsigned short, 3>, itk::Image<unsigned short, 3>>;
extern template class RobustMeanImageFilter<itk::Image<int, 3>, itk::Image<int, 3>>;
extern template class RobustMeanImageFilter<itk::Image<unsigned int, 3>, itk::Image<unsigned int, 3>>;
extern template class RobustMeanImageFilter<itk::Image<long, 3>, itk::Image<long, 3>>;
extern template class RobustMeanImageFilter<itk::Image<unsigned long, 3>, itk::Image<unsigned long, 3>>;
extern template class RobustMeanImageFilter<itk::Image<float, 3>, itk::Image<float, 3>>;
extern template class RobustMeanImageFilter<itk::Image<double, 3>, itk::Image<double, 3>>;
} // namespace qel

#endif
