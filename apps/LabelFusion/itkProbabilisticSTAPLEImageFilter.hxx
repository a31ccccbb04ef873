/*
 * Estimates a hidden segmentation and the raters' error matrices by alternating two steps over the
 * masked voxels. GenerateData drives the run: it settles masks, flags, priors and starting
 * parameters, writes the fixed posterior outside the mask, then loops over the reference-standard
 * and performance steps until the parameters settle. The steps communicate through the output
 * buffer, which the first writes and the second reads, and through m_ExpertParameters, which goes
 * the other way. Within a run the first step can also leave row sums in m_RowSums, valid just for
 * the performance step that follows. The Prepare methods build on one another (inputs, masks,
 * flags), so the public Initialize methods can be called before Update.
 */
#ifndef itkProbabilisticSTAPLEImageFilter_hxx
#define itkProbabilisticSTAPLEImageFilter_hxx

#include "itkMaskedImageToImageFilter.hxx"
#include "itkProbabilisticSTAPLEImageFilter.h"
#include "qelHugePages.h"
#include "qelLabelFusionImageUtils.h"

#include <itkTimeProbe.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <sstream>

namespace itk
{

namespace ProbabilisticSTAPLEDetail
{

/** The fewest row sums a thread of the performance step adds (about 10 ms
 *  of work) when the step is split between threads. */
constexpr double SumsPerThread = 4194304.0;

/** Whether the spatial prior's terms v / R of raters of type T are looked up
 *  in a table of every value of T (one-byte integers), so that the prior
 *  can be computed where it is needed instead of kept. */
template<class T>
constexpr bool PriorTermsTabled = sizeof(T) == 1 && std::is_integral<T>::value;

/** The number of voxels of an image's largest possible region. */
template<class TImageBase>
SizeValueType
VoxelCount(const TImageBase * image)
{
  // Loops over voxels 0 to n - 1 use this count as the length of a flat buffer. That holds only
  // while the whole largest region is buffered, which PrepareInputs checks for the raters, masks
  // and prior.
  return image->GetLargestPossibleRegion().GetNumberOfPixels();
}

/** S_c = sum_k A[c][k], in order of k. */
inline long double
RowSum(const long double * row, unsigned int K)
{
  // The sum runs over what the rater said for one true class c, so it is the posterior mass of
  // class c and serves as the denominator of column c of theta.
  long double sum = 0;
  for (unsigned int k = 0; k < K; ++k)
  {
    sum += row[k];
  }
  return sum;
}

/** Builds the text of an error. */
class Message
{
public:
  template<class T>
  Message &
  operator<<(const T & value)
  {
    m_Stream << value;
    return *this;
  }
  std::string
  str() const
  {
    return m_Stream.str();
  }

private:
  std::ostringstream m_Stream;
};

/** Raises the filter's error with a plain description, without the object
 *  address that ITK's error macro puts before it. */
[[noreturn]] inline void
Fail(const Message & message)
{
  // The recorded file and line are those of this helper, whichever caller failed, so the message
  // itself has to say which rater, mask or class is concerned.
  throw ExceptionObject(__FILE__, __LINE__, message.str(), "ProbabilisticSTAPLEImageFilter");
}

/** The co-occurrence sums of one row and one rater: out[c K + k] = sum over
 *  the row's mask voxels x, in order, of w[x K + c] d[x stride + k], summed
 *  in double from 0 (VK classes, or K when VK is 0). forEachVoxel(f) calls
 *  f(x) for the row's mask voxels x in increasing order. */
template<unsigned int VK, class TRaterValue, class TVoxels>
inline void
RowCooccurrencesOf(const double * w, const TRaterValue * d, unsigned int K, unsigned int stride, double * out,
                   TVoxels && forEachVoxel)
{
  // VK is a template constant, so one of the two branches is dead in each instantiation. Both
  // still have to compile, which is why the local array gets size 1 when VK is 0.
  if (VK != 0)
  {
    // Local sums that no buffer can alias, so that they stay in registers.
    double row[VK ? VK * VK : 1];
    for (unsigned int i = 0; i < VK * VK; ++i)
    {
      row[i] = 0.0;
    }
    forEachVoxel(
      [&](std::size_t x)
      {
        const double *      wx = w + x * VK;
        const TRaterValue * dx = d + x * stride;
        for (unsigned int c = 0; c < VK; ++c)
        {
          for (unsigned int k = 0; k < VK; ++k)
          {
            // The true class selects the row of the table and the rater's class the column. With
            // two classes, w = (0.9, 0.1) and d = (1, 0) add 0.9 to entry 0 and 0.1 to entry 2.
            row[c * VK + k] += wx[c] * dx[k];
          }
        }
      });
    for (unsigned int i = 0; i < VK * VK; ++i)
    {
      // Assigned, not added: whatever the caller's buffer held before is replaced, so neither
      // m_RowSums nor the fallback's row buffer needs clearing between uses.
      out[i] = row[i];
    }
    return;
  }
  for (unsigned int i = 0; i < K * K; ++i)
  {
    // The caller's buffer is zeroed here because this branch accumulates straight into it.
    out[i] = 0.0;
  }
  forEachVoxel(
    [&](std::size_t x)
    {
      const double *      wx = w + x * K;
      const TRaterValue * dx = d + x * stride;
      for (unsigned int c = 0; c < K; ++c)
      {
        for (unsigned int k = 0; k < K; ++k)
        {
          out[c * K + k] += wx[c] * dx[k];
        }
      }
    });
}

/** RowCooccurrencesOf over the voxels of a row of `length` whose mask `m` is
 *  not 0. */
template<unsigned int VK, class TRaterValue>
inline void
RowCooccurrences(const double * w, const TRaterValue * d, const unsigned char * m, SizeValueType length, unsigned int K,
                 unsigned int stride, double * out)
{
  RowCooccurrencesOf<VK>(w, d, K, stride, out,
                         [m, length](auto && add)
                         {
                           for (SizeValueType x = 0; x < length; ++x)
                           {
                             if (m[x] != 0)
                             {
                               add(x);
                             }
                           }
                         });
}

/** RowCooccurrencesOf over the row's mask voxels listed by their columns
 *  (relative to the row's first voxel, in increasing order): the same sums in
 *  the same order, without a branch per voxel. */
template<unsigned int VK, class TRaterValue>
inline void
RowCooccurrencesAt(const double * w, const TRaterValue * d, const std::uint32_t * columns, std::size_t count,
                   unsigned int K, unsigned int stride, double * out)
{
  RowCooccurrencesOf<VK>(w, d, K, stride, out,
                         [columns, count](auto && add)
                         {
                           for (std::size_t j = 0; j < count; ++j)
                           {
                             // With a count of 0 nothing is added and the row's sums come out as
                             // 0.
                             add(columns[j]);
                           }
                         });
}

/** The posterior at voxel i by direct products in extended precision, for VK
 *  classes: weight_c = prior_c prod_r s_r(c) with s_r(c) = sum_k D_r[k]
 *  theta_r[k][c] summed in order of k, divided by the sum of the weights (0
 *  when that sum is not above 0). Every value in a local, so that the class
 *  loops stay in registers. */
template<unsigned int VK, class TRaterValue>
inline void
DirectPosterior(const double * prior, const TRaterValue * const * raters, SizeValueType i, unsigned int stride,
                const double * const * theta, unsigned int R, double * posterior)
{
  // Long double gives the product over many raters a wider exponent range than double, so it
  // underflows later. Example: prior (0.5, 0.5), one rater saying (1, 0), theta 0.99 on the
  // diagonal and 0.01 off it. Then s = (0.99, 0.01), the weights are 0.495 and 0.005, and the
  // posterior is (0.99, 0.01).
  long double weight[VK];
  for (unsigned int c = 0; c < VK; ++c)
  {
    weight[c] = prior[c];
  }
  for (unsigned int r = 0; r < R; ++r)
  {
    const TRaterValue * d = raters[r] + i * stride;
    const double *      t = theta[r];
    double              s[VK];
    for (unsigned int c = 0; c < VK; ++c)
    {
      s[c] = 0.0;
    }
    for (unsigned int k = 0; k < VK; ++k)
    {
      const double dk = d[k];
      for (unsigned int c = 0; c < VK; ++c)
      {
        // theta is stored row by row, so with k outside and c inside the loop walks memory in
        // order. The order of k also fixes the rounding of s, and raterTerms in
        // ReferenceStandardOfSlab sums the same way.
        s[c] += dk * t[k * VK + c];
      }
    }
    for (unsigned int c = 0; c < VK; ++c)
    {
      weight[c] *= s[c];
    }
  }
  long double sum = 0;
  for (unsigned int c = 0; c < VK; ++c)
  {
    sum += weight[c];
  }
  // Written as a negation so that a NaN sum takes this branch too. The voxel then gets a posterior
  // of 0 in all classes and adds nothing to the co-occurrences.
  if (!(sum > 0))
  {
    for (unsigned int c = 0; c < VK; ++c)
    {
      posterior[c] = 0.0;
    }
    return;
  }
  for (unsigned int c = 0; c < VK; ++c)
  {
    posterior[c] = static_cast<double>(weight[c] / sum);
  }
}

/** The number of a row of `region` (rows along axis 0, numbered with axis 1
 *  fastest) from the index of its first voxel. */
template<unsigned int VDimension>
SizeValueType
RowNumber(const ImageRegion<VDimension> & region, const Index<VDimension> & index)
{
  // Example: a region starting at (10, 5, 2) with size (100, 20, 8) and a row starting at (10, 7,
  // 4) give (7 - 5) * 1 + (4 - 2) * 20 = 42. ListMaskColumns numbers rows by the order in which
  // ForEachRow visits them, and this formula has to give the same numbers.
  SizeValueType row = 0;
  SizeValueType stride = 1;
  for (unsigned int a = 1; a < VDimension; ++a)
  {
    row += static_cast<SizeValueType>(index[a] - region.GetIndex(a)) * stride;
    stride *= region.GetSize(a);
  }
  return row;
}

} // namespace ProbabilisticSTAPLEDetail

template<typename TImage, typename TOutputImage>
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::ProbabilisticSTAPLEImageFilter()
{
  // Rater 0 alone is mandatory, since it defines the grid. The number of raters is the number of
  // indexed inputs, and CheckInformation refuses a gap among them.
  this->SetNumberOfRequiredInputs(1);
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::AddWeightImage(WeightImageType * image)
{
  m_WeightImages.push_back(image);
}

template<typename TImage, typename TOutputImage>
unsigned int
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::GetRaterComponents() const
{
  // Input 0 must exist; PrepareInputs runs CheckInformation before it asks for this. The result is
  // the step between voxels in a rater buffer and can be larger than the number of classes K.
  return this->GetInput(0)->GetNumberOfComponentsPerPixel();
}

// Looks at grids and component counts, not at pixel data, because the pipeline calls it through
// VerifyInputInformation before the raters need to be buffered. Checks on the buffers are left to
// PrepareInputs.
template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::CheckInformation() const
{
  const ImageType * reference = this->GetInput(0);
  if (!reference)
  {
    ProbabilisticSTAPLEDetail::Fail(ProbabilisticSTAPLEDetail::Message()
                                    << "Rater 0 is missing: the filter has no input");
  }
  const unsigned int components = reference->GetNumberOfComponentsPerPixel();
  for (unsigned int r = 1; r < this->GetNumberOfRaters(); ++r)
  {
    const ImageType * rater = this->GetInput(r);
    if (!rater)
    {
      ProbabilisticSTAPLEDetail::Fail(ProbabilisticSTAPLEDetail::Message() << "Rater " << r << " is missing");
    }
    std::ostringstream name;
    name << "Rater " << r;
    qel::CheckSameGrid<ImageDimension>(reference, "rater 0", rater, name.str());
    if (rater->GetNumberOfComponentsPerPixel() != components)
    {
      ProbabilisticSTAPLEDetail::Fail(ProbabilisticSTAPLEDetail::Message()
                                      << "Rater " << r << " holds " << rater->GetNumberOfComponentsPerPixel()
                                      << " components per voxel, rater 0 holds " << components
                                      << ": every rater gives one probability per class");
    }
  }
}

// Settles K before anything is sized by it. The value taken from the raters stays in m_nbClasses,
// so a later run on the same object starts from that number and no longer from 0.
template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::PrepareInputs()
{
  this->CheckInformation();
  const ImageType *  reference = this->GetInput(0);
  const unsigned int components = this->GetRaterComponents();
  if (m_nbClasses == 0)
  {
    m_nbClasses = components;
  }
  // Fewer classes than components is accepted: with 4 components and K = 3 the loops read
  // components 0 to 2 and still step by 4 from voxel to voxel.
  if (m_nbClasses == 0 || m_nbClasses > components)
  {
    ProbabilisticSTAPLEDetail::Fail(ProbabilisticSTAPLEDetail::Message()
                                    << "The filter is set to " << m_nbClasses << " classes, but the raters hold "
                                    << components << " components per voxel");
  }
  // The intersection mask keeps a class number in an unsigned char, so the highest class it can
  // name is 255.
  if (m_nbClasses > MaximumNumberOfClasses)
  {
    ProbabilisticSTAPLEDetail::Fail(ProbabilisticSTAPLEDetail::Message()
                                    << "The raters give " << m_nbClasses << " classes; at most "
                                    << MaximumNumberOfClasses << " classes can be fused");
  }
  // The later loops index the raw buffers from 0 over the whole image, so a partly buffered rater
  // would be read out of place.
  for (unsigned int r = 0; r < this->GetNumberOfRaters(); ++r)
  {
    std::ostringstream name;
    name << "Rater " << r;
    qel::CheckWholeImageBuffered<ImageDimension>(this->GetInput(r), name.str());
  }
  // A missing mask is no error at this point: CheckComputationMask calls this method before it
  // builds the default one.
  if (const MaskImageType * mask = this->GetMaskInUse())
  {
    qel::CheckSameGrid<ImageDimension>(reference, "the raters", mask, "The computation mask");
    qel::CheckWholeImageBuffered<ImageDimension>(mask, "The computation mask");
  }
  if (m_IntersectionMask)
  {
    qel::CheckSameGrid<ImageDimension>(reference, "the raters", m_IntersectionMask.GetPointer(),
                                       "The intersection mask");
    qel::CheckWholeImageBuffered<ImageDimension>(m_IntersectionMask.GetPointer(), "The intersection mask");
  }
  // The number of components of this image is not compared here; InitializePriorFromData does that
  // and raises its own exception type.
  if (m_GTPriorImage)
  {
    qel::CheckSameGrid<ImageDimension>(reference, "the raters", m_GTPriorImage.GetPointer(),
                                       "The ground-truth prior image");
    qel::CheckWholeImageBuffered<ImageDimension>(m_GTPriorImage.GetPointer(), "The ground-truth prior image");
  }
}

// Finds the consensus in two passes: rater 0 proposes a class per voxel, then the other raters can
// knock it back to 0. A 0 in the result therefore means either agreement on class 0 or no
// agreement, and CheckComputationMask treats the two alike when it removes voxels. Without
// m_ComputeIntersectionMask the image stays 0 throughout.
template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::BuildIntersectionMask()
{
  const ImageType *      rater0 = this->GetInput(0);
  const MaskImagePointer intersection = qel::CreateFilledMask<ImageDimension>(rater0, 0);
  if (m_ComputeIntersectionMask)
  {
    const SizeValueType n = ProbabilisticSTAPLEDetail::VoxelCount(rater0);
    const unsigned int  K = m_nbClasses;
    const unsigned int  stride = this->GetRaterComponents();
    unsigned char *     agreed = intersection->GetBufferPointer();
    const auto *        d0 = rater0->GetBufferPointer();
    for (SizeValueType i = 0; i < n; ++i)
    {
      for (unsigned int k = 0; k < K; ++k)
      {
        // Certainty means exactly 1.0, so 0.999 does not propose a class. If several components of
        // a voxel are 1, the last of them stands.
        if (d0[i * stride + k] == 1.0)
        {
          agreed[i] = static_cast<unsigned char>(k);
        }
      }
    }
    for (unsigned int r = 1; r < this->GetNumberOfRaters(); ++r)
    {
      const auto * d = this->GetInput(r)->GetBufferPointer();
      for (SizeValueType i = 0; i < n; ++i)
      {
        // Example: rater 0 proposes class 2 and rater 1 holds 1.0 for class 1. Component 2 of
        // rater 1 is not 1.0, so the voxel falls to 0. Later raters are then tested on class 0,
        // and whatever they hold the value stays 0.
        if (d[i * stride + agreed[i]] != 1.0)
        {
          agreed[i] = 0;
        }
      }
    }
  }
  m_IntersectionMask = intersection;
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::CheckComputationMask()
{
  // A mask that is already in use is left as it is, even if an intersection mask exists. The early
  // return also makes repeated calls through PrepareMasks cheap.
  if (this->GetMaskInUse())
  {
    return;
  }
  this->PrepareInputs();
  this->AnnounceDefaultMask();
  // An intersection mask supplied through the setter is used unchanged; building one is the
  // fallback.
  if (!m_IntersectionMask)
  {
    this->BuildIntersectionMask();
  }
  const ImageType *      rater0 = this->GetInput(0);
  const MaskImagePointer mask = qel::CreateFilledMask<ImageDimension>(rater0, 0);
  const SizeValueType    n = ProbabilisticSTAPLEDetail::VoxelCount(rater0);
  const unsigned int     stride = this->GetRaterComponents();
  unsigned char *        computed = mask->GetBufferPointer();
  for (unsigned int r = 0; r < this->GetNumberOfRaters(); ++r)
  {
    const auto * d = this->GetInput(r)->GetBufferPointer();
    for (SizeValueType i = 0; i < n; ++i)
    {
      // Component 0 is the probability of class 0, so one rater below or above exactly 1.0 is
      // enough to select the voxel. Voxels that all raters give to class 0 with certainty stay 0.
      if (d[i * stride] != 1.0)
      {
        computed[i] = 1;
      }
    }
  }
  const unsigned char * agreed = m_IntersectionMask->GetBufferPointer();
  for (SizeValueType i = 0; i < n; ++i)
  {
    // Removes the voxels agreed on a class above 0. For example, where all raters are certain of
    // class 2 the loop above has set 1, agreed holds 2, and the voxel goes back to 0; GenerateData
    // then writes class 2 there directly.
    if (agreed[i] != 0)
    {
      computed[i] = 0;
    }
  }
  this->StoreDefaultMask(mask);
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::PrepareMasks()
{
  // Called here as well because CheckComputationMask returns before checking the inputs when a
  // mask is already set.
  this->PrepareInputs();
  this->CheckComputationMask();
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::PrepareFlags()
{
  this->PrepareMasks();
  // Existing flags are judged by their dimensions alone: one list per rater, K entries in each. An
  // object that has no flags yet has size 0 and fails the test, so they are built.
  bool flagsFit = m_MissingStructures.size() == this->GetNumberOfRaters();
  for (const auto & flags : m_MissingStructures)
  {
    flagsFit = flagsFit && flags.size() == m_nbClasses;
  }
  if (!flagsFit)
  {
    this->InitializeMissingStructures();
  }
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::InitializeMissingStructures()
{
  this->PrepareMasks();
  const unsigned int R = this->GetNumberOfRaters();
  const unsigned int K = m_nbClasses;
  m_MissingStructures.assign(R, std::vector<unsigned int>(K, 1));
  // Without the option the flags stay at 1, so the diagonal rows and the prior's divisors are
  // those of raters that give all classes.
  if (!m_AccountForMissingStructures)
  {
    return;
  }
  const SizeValueType   n = ProbabilisticSTAPLEDetail::VoxelCount(this->GetInput(0));
  const unsigned int    stride = this->GetRaterComponents();
  const unsigned char * mask = this->GetMaskInUse()->GetBufferPointer();
  for (unsigned int r = 0; r < R; ++r)
  {
    std::vector<unsigned int> & present = m_MissingStructures[r];
    std::fill(present.begin(), present.end(), 0u);
    unsigned int found = 0;
    const auto * d = this->GetInput(r)->GetBufferPointer();
    // found counts the distinct classes seen so far; once it reaches K the rest of the image
    // cannot change the flags and the scan stops.
    for (SizeValueType i = 0; i < n && found < K; ++i)
    {
      if (mask[i] == 0)
      {
        continue;
      }
      for (unsigned int k = 0; k < K; ++k)
      {
        // The test on present[k] counts a class once, which the stop condition relies on. With K =
        // 3 and a rater that gives just classes 0 and 2 inside the mask, the flags end as (1, 0,
        // 1) and the scan runs to the end.
        if (d[i * stride + k] != 0 && !present[k])
        {
          present[k] = 1;
          ++found;
        }
      }
    }
  }
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::InitializeExpertParameters(double x)
{
  // The flags decide where x goes in a column, so they have to exist before the matrices are
  // filled; this call also settles K.
  this->PrepareFlags();
  const unsigned int R = this->GetNumberOfRaters();
  const unsigned int K = m_nbClasses;
  // Chosen so that each column sums to 1: with K = 4 and x = 0.97 the other three entries are 0.01
  // each. With K = 1 the division is by zero, but the single entry is the diagonal one, so this
  // value goes unused.
  const double       off = (1.0 - x) / (K - 1.0);
  m_ExpertParameters.assign(R, MatrixType(K, K));
  for (unsigned int r = 0; r < R; ++r)
  {
    MatrixType & theta = m_ExpertParameters[r];
    for (unsigned int c = 0; c < K; ++c)
    {
      // A rater that lacks class c is expected to label such voxels as class 0, so the large entry
      // of column c moves to row 0.
      const unsigned int diagonalRow = m_MissingStructures[r][c] ? c : 0;
      for (unsigned int k = 0; k < K; ++k)
      {
        theta(k, c) = k == diagonalRow ? x : off;
      }
    }
  }
  // Gives the convergence test a matrix of matching size to compare with.
  m_PreviousExpertParameters = m_ExpertParameters;
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::InitializePriorFromData()
{
  this->PrepareFlags();
  const unsigned int R = this->GetNumberOfRaters();
  const unsigned int K = m_nbClasses;

  const ImageType * rater0 = this->GetInput(0);
  // State from an earlier call is dropped first. m_PriorFromRaters and m_SpatialPrior decide
  // together where the prior is read from, so a leftover of either would select old data.
  m_SpatialPrior = nullptr;
  m_PriorFromRaters = false;
  m_PriorRaters.clear();
  m_PriorRaterData.clear();
  m_PriorMask = nullptr;
  m_PriorMaskData = nullptr;
  m_PriorTerms.clear();
  // Raters of one byte per class: the prior is computed where it is needed.
  using RaterValueType = typename ImageType::InternalPixelType;
  // Computing on demand works only if the prior is a function of the raters. A ground-truth image
  // is another source, and the prior update overwrites the prior after each iteration, so both
  // need a stored image.
  const bool fromRaters =
    ProbabilisticSTAPLEDetail::PriorTermsTabled<RaterValueType> && !m_GTPriorImage && !m_PriorUpdate;
  typename SpatialPriorImageType::Pointer prior;
  double *                                P = nullptr;
  if (!fromRaters)
  {
    prior = SpatialPriorImageType::New();
    prior->CopyInformation(rater0);
    prior->SetRegions(rater0->GetLargestPossibleRegion());
    prior->SetNumberOfComponentsPerPixel(K);
    qel::AllocateWithHugePages(prior.GetPointer());
    P = prior->GetBufferPointer();
    // The mean is accumulated rater by rater, so it has to start from 0. Voxels outside the mask
    // are not touched again in this method and keep that 0.
    std::fill(P, P + ProbabilisticSTAPLEDetail::VoxelCount(rater0) * K, 0.0);
  }

  const SizeValueType   n = ProbabilisticSTAPLEDetail::VoxelCount(rater0);
  const unsigned int    stride = this->GetRaterComponents();
  const unsigned char * mask = this->GetMaskInUse()->GetBufferPointer();

  if (m_GTPriorImage)
  {
    if (m_GTPriorImage->GetNumberOfComponentsPerPixel() != K)
    {
      throw ProbabilisticSTAPLEPriorClassesError(
        __FILE__, __LINE__,
        "Number of classes in ground truth prior image is not the same as in the images... Exiting...", ITK_LOCATION);
    }
    const float * gt = m_GTPriorImage->GetBufferPointer();
    for (SizeValueType i = 0; i < n; ++i)
    {
      if (mask[i] != 0)
      {
        for (unsigned int c = 0; c < K; ++c)
        {
          // The component count was just checked to be K, so the ground-truth buffer is indexed
          // with K and not with the raters' stride.
          P[i * K + c] = gt[i * K + c];
        }
      }
    }
  }

  // The raters' mean (without a ground-truth prior) and the global class
  // frequencies, in one walk per rater; a rater whose vector sums to 0 counts
  // as saying class 0.
  m_GlobalPrior.assign(K, 0.0);
  double count = 0.0;
  for (unsigned int r = 0; r < R; ++r)
  {
    const auto * d = this->GetInput(r)->GetBufferPointer();
    for (SizeValueType i = 0; i < n; ++i)
    {
      if (mask[i] == 0)
      {
        continue;
      }
      const auto * v = d + i * stride;
      double       sum = 0.0;
      for (unsigned int k = 0; k < K; ++k)
      {
        sum += v[k];
      }
      // Sums to 0 covers a voxel the rater left empty. It is counted as a full vote for class 0,
      // so the rater still contributes one unit to the frequencies.
      if (sum != 0)
      {
        for (unsigned int c = 0; c < K; ++c)
        {
          m_GlobalPrior[c] += v[c];
        }
        // P is null when the prior is computed on demand; the global frequencies above are needed
        // in that case too. With a ground-truth prior P already holds its values, and the raters
        // must not be added to them.
        if (P && !m_GTPriorImage)
        {
          for (unsigned int c = 0; c < K; ++c)
          {
            // Builds the mean one rater at a time. Two raters with (1, 0) and (0.5, 0.5) give 0.5
            // + 0.25 = 0.75 for class 0 and 0 + 0.25 = 0.25 for class 1.
            P[i * K + c] += static_cast<double>(v[c]) / R;
          }
        }
      }
      else
      {
        m_GlobalPrior[0] += 1.0;
        if (P && !m_GTPriorImage)
        {
          P[i * K] += 1.0 / R;
        }
      }
      // Mask voxels are counted during the first rater's walk alone, so count is the number of
      // voxels and not voxels times raters.
      if (r == 0)
      {
        count += 1.0;
      }
    }
  }
  // A class that no rater gives (missing-structure flags) and an empty mask
  // leave nothing to divide: such classes get 0.
  double total = 0.0;
  for (unsigned int c = 0; c < K; ++c)
  {
    unsigned int present = 0;
    for (unsigned int r = 0; r < R; ++r)
    {
      present += m_MissingStructures[r][c] != 0;
    }
    // The frequency is averaged over the raters that give the class, so one that lacks it does not
    // pull it down. Example: 100 mask voxels and a sum of 40 for a class that 2 of 3 raters give
    // yield 40 / (100 * 2) = 0.2.
    m_GlobalPrior[c] = present > 0 && count > 0 ? m_GlobalPrior[c] / (count * present) : 0.0;
    total += m_GlobalPrior[c];
  }
  // The divisors differ from class to class, so the frequencies need not add up to 1 until they
  // are rescaled here. With an empty mask the total is 0 and the zeros are left alone.
  if (total > 0)
  {
    for (unsigned int c = 0; c < K; ++c)
    {
      m_GlobalPrior[c] /= total;
    }
  }

  if (fromRaters)
  {
    m_PriorFromRaters = true;
    // The smart pointers keep the rater images alive while the raw data pointers beside them are
    // used for speed. Both lists are in rater order, which ComputePriorFromRaters needs to repeat
    // the additions in the same order.
    for (unsigned int r = 0; r < R; ++r)
    {
      m_PriorRaters.push_back(this->GetInput(r));
      m_PriorRaterData.push_back(this->GetInput(r)->GetBufferPointer());
    }
    m_PriorMask = this->GetMaskInUse();
    m_PriorMaskData = m_PriorMask->GetBufferPointer();
    // Copied so that a later change of m_PriorWeighting does not alter a prior that has already
    // been set up.
    m_PriorWeightingOfPrior = m_PriorWeighting;
    // Has to be decided at compile time: the limits of wider or floating types do not fit the int
    // constants below, and this block is discarded for them.
    if constexpr (ProbabilisticSTAPLEDetail::PriorTermsTabled<RaterValueType>)
    {
      constexpr int lowest = std::numeric_limits<RaterValueType>::lowest();
      constexpr int highest = std::numeric_limits<RaterValueType>::max();
      // An int counter can step past the highest byte value and end the loop; a counter of the
      // raters' own type could not. An unsigned byte type gives 256 entries with value 1 at
      // position 1, and with R = 4 that entry is 0.25.
      for (int v = lowest; v <= highest; ++v)
      {
        m_PriorTerms.push_back(static_cast<double>(static_cast<RaterValueType>(v)) / R);
      }
    }
    return;
  }
  for (SizeValueType i = 0; i < n; ++i)
  {
    if (mask[i] != 0)
    {
      for (unsigned int c = 0; c < K; ++c)
      {
        // Mixes in the global frequency, so a class absent from the raters at this voxel can still
        // get a prior above 0. With weighting 0.01, a mean of 0.75 and a global prior of 0.2 the
        // result is 0.7425 + 0.002 = 0.7445.
        P[i * K + c] = (1.0 - m_PriorWeighting) * P[i * K + c] + m_PriorWeighting * m_GlobalPrior[c];
      }
    }
  }
  // Published last, so an exception earlier in the method leaves no half-built prior on the
  // object.
  m_SpatialPrior = prior;
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::ComputePriorFromRaters(SizeValueType i, double * prior) const
{
  // The sums and the mixture of InitializePriorFromData, voxel by voxel: the
  // raters in order, each adding v / R (its terms looked up), or 1 / R to
  // class 0 when its vector sums to 0; 0 outside that call's mask.
  using RaterValueType = typename ImageType::InternalPixelType;
  const unsigned int K = m_nbClasses;
  for (unsigned int c = 0; c < K; ++c)
  {
    prior[c] = 0.0;
  }
  // Raters of other types keep their prior and never come here.
  if constexpr (ProbabilisticSTAPLEDetail::PriorTermsTabled<RaterValueType>)
  {
    // The mask of the set-up call is used, not the one in use now, so the values stay those of
    // that call.
    if (m_PriorMaskData[i] == 0)
    {
      return;
    }
    constexpr int      lowest = std::numeric_limits<RaterValueType>::lowest();
    const unsigned int R = static_cast<unsigned int>(m_PriorRaterData.size());
    const unsigned int stride = m_PriorRaters[0]->GetNumberOfComponentsPerPixel();
    for (unsigned int r = 0; r < R; ++r)
    {
      const RaterValueType * v = m_PriorRaterData[r] + i * stride;
      // The sum in integers: for one-byte values it is exact, as the sum in
      // double is, so it is 0 just when that one is.
      int sum = 0;
      for (unsigned int k = 0; k < K; ++k)
      {
        // Sums at most 256 classes of one byte each: 256 * 255 = 65280, far below the limit of
        // int.
        sum += v[k];
      }
      if (sum != 0)
      {
        for (unsigned int c = 0; c < K; ++c)
        {
          // Subtracting the lowest value turns a signed byte into an index from 0. The entry was
          // produced by the same division that InitializePriorFromData applies, so adding it gives
          // the same double.
          prior[c] += m_PriorTerms[static_cast<int>(v[c]) - lowest];
        }
      }
      else
      {
        prior[0] += 1.0 / R;
      }
    }
    for (unsigned int c = 0; c < K; ++c)
    {
      // This expression and the one at the end of InitializePriorFromData must stay identical, or
      // the prior would change depending on whether it is stored.
      prior[c] = (1.0 - m_PriorWeightingOfPrior) * prior[c] + m_PriorWeightingOfPrior * m_GlobalPrior[c];
    }
  }
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::KeepSpatialPrior() const
{
  // Nothing is done if an image already exists or if no on-demand prior has been set up. In the
  // second case GetSpatialPrior returns null when no image is stored.
  if (!m_PriorFromRaters || m_SpatialPrior)
  {
    return;
  }
  const ImageType *  rater0 = m_PriorRaters[0];
  const unsigned int K = m_nbClasses;
  auto               prior = SpatialPriorImageType::New();
  prior->CopyInformation(rater0);
  prior->SetRegions(rater0->GetLargestPossibleRegion());
  prior->SetNumberOfComponentsPerPixel(K);
  qel::AllocateWithHugePages(prior.GetPointer());
  double *            P = prior->GetBufferPointer();
  const SizeValueType n = ProbabilisticSTAPLEDetail::VoxelCount(rater0);
  for (SizeValueType i = 0; i < n; ++i)
  {
    this->ComputePriorFromRaters(i, P + i * K);
  }
  // The image is a cache in a mutable member, which lets const callers fill it. m_PriorFromRaters
  // stays true, but from now on the reference-standard step reads the image, because it looks at
  // m_SpatialPrior first.
  m_SpatialPrior = prior;
}

template<typename TImage, typename TOutputImage>
auto
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::GetSpatialPrior() const -> const SpatialPriorImageType *
{
  this->KeepSpatialPrior();
  return m_SpatialPrior.GetPointer();
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::GenerateOutputInformation()
{
  Superclass::GenerateOutputInformation();
  const ImageType * rater0 = this->GetInput(0);
  if (rater0)
  {
    // The pipeline asks for this before PrepareInputs has settled K, so a K of 0 is replaced here
    // by the same component count that PrepareInputs will take.
    this->GetOutput()->SetNumberOfComponentsPerPixel(m_nbClasses ? m_nbClasses
                                                                 : rater0->GetNumberOfComponentsPerPixel());
  }
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::GenerateInputRequestedRegion()
{
  // Whole raters are requested whatever region is wanted downstream, because masks, flags and
  // priors are computed from all voxels. The cast is needed since ITK hands out inputs as const
  // although the requested region is pipeline state.
  Superclass::GenerateInputRequestedRegion();
  for (unsigned int r = 0; r < this->GetNumberOfRaters(); ++r)
  {
    if (auto * rater = const_cast<ImageType *>(this->GetInput(r)))
    {
      rater->SetRequestedRegionToLargestPossibleRegion();
    }
  }
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::EnlargeOutputRequestedRegion(DataObject * output)
{
  Superclass::EnlargeOutputRequestedRegion(output);
  // The posterior is written over the entire image, one-hot values outside the mask included, so a
  // smaller requested region cannot be served.
  output->SetRequestedRegionToLargestPossibleRegion();
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::VerifyInputInformation() ITKv5_CONST
{
  // The superclass check is not called; this one also compares component counts and names the
  // rater that does not fit.
  this->CheckInformation();
}

// The order of the set-up matters: masks fix K and the voxels, flags depend on the mask, the prior
// and the starting parameters depend on the flags, and the slabs depend on the region. Results of
// earlier Initialize calls are reused where their dimensions fit, so a caller can prepare them
// before Update.
template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::GenerateData()
{
  // Masks and the number of classes.
  this->PrepareMasks();
  if (!m_IntersectionMask)
  {
    // A computation mask given from outside: outside it the posterior is the
    // class the raters agree on with certainty (with ComputeIntersectionMask),
    // else class 0. The given mask itself is never reduced.
    this->BuildIntersectionMask();
  }
  const unsigned int    R = this->GetNumberOfRaters();
  const unsigned int    K = m_nbClasses;
  const ImageType *     rater0 = this->GetInput(0);
  const SizeValueType   n = ProbabilisticSTAPLEDetail::VoxelCount(rater0);
  const unsigned char * agreed = m_IntersectionMask->GetBufferPointer();
  // These values are used below as an offset into the K posterior values of a voxel. A class of K
  // or more would write into the next voxel, or past the end of the buffer at the last one.
  for (SizeValueType i = 0; i < n; ++i)
  {
    if (agreed[i] >= K)
    {
      ProbabilisticSTAPLEDetail::Fail(ProbabilisticSTAPLEDetail::Message()
                                      << "The intersection mask holds class " << static_cast<unsigned int>(agreed[i])
                                      << ", but the raters give " << K << " classes");
    }
  }

  // Missing structures (never with the diagonal MAP step).
  if (m_MAPUpdate == 1)
  {
    this->SetAccountForMissingStructures(false);
  }
  // Recomputed on each run, unlike the reuse in PrepareFlags: the mask, the raters or the option
  // may have changed while the dimensions stayed the same.
  this->InitializeMissingStructures();

  // Priors, unless set up for these classes and this grid.
  const bool priorHeld = m_SpatialPrior || m_PriorFromRaters;
  // The order of the tests protects the pointers: m_PriorMask is dereferenced only when a prior is
  // held and no image is stored, which means m_PriorFromRaters is set and the mask with it.
  if (m_GlobalPrior.size() != K || !priorHeld ||
      (m_SpatialPrior ? m_SpatialPrior->GetLargestPossibleRegion() : m_PriorMask->GetLargestPossibleRegion()) !=
        rater0->GetLargestPossibleRegion())
  {
    this->InitializePriorFromData();
  }

  // The MAP choice.
  if (K == 2 && m_MAPUpdate == 2)
  {
    // With two classes the off-diagonal entry is 1 minus the diagonal one, so its Beta prior is a
    // Beta prior on the diagonal with the parameters swapped, and the two multiply into one. The
    // header's defaults give alpha 5 + 5 - 1 = 9 and beta 1.5 + 1.5 - 1 = 2. MAPUpdate is then 1,
    // so a second run does not add them again.
    this->SetMAPUpdate(1);
    this->SetAlphaMAP(m_AlphaMAP + m_BetaMAPNonDiag - 1.0);
    this->SetBetaMAP(m_BetaMAP + m_AlphaMAPNonDiag - 1.0);
  }
  else if (K != 2 && m_MAPUpdate == 2 && m_AlphaMAPNonDiag == 1.0 && m_BetaMAPNonDiag == 1.0)
  {
    // A Beta(1, 1) prior is flat: its terms a - 1 and b - 1 are 0. The off-diagonal entries then
    // carry no prior, and the closed form of the diagonal step replaces the fixed-point iteration.
    this->SetMAPUpdate(1);
  }

  // The prior update rewrites the spatial prior: it is kept from here on.
  if (m_PriorUpdate)
  {
    // EstimatePriorParameters writes through m_SpatialPrior without creating it, so the image has
    // to exist before the loop starts.
    this->KeepSpatialPrior();
  }

  // Initial parameters, unless set up for these raters and classes.
  bool parametersFit = m_ExpertParameters.size() == R;
  for (const MatrixType & theta : m_ExpertParameters)
  {
    parametersFit = parametersFit && theta.rows() == K && theta.cols() == K;
  }
  // Parameters that fit are kept as the starting point, so a second run continues from the first
  // one's result unless they are set up again.
  if (!parametersFit)
  {
    this->InitializeExpertParameters(0.99);
  }

  // The posterior: 0 inside the mask, the agreed class outside.
  OutputImageType * output = this->GetOutput();
  output->SetNumberOfComponentsPerPixel(K);
  // Allocation comes before UseComputationRegion narrows the output's requested region; the flat
  // loops over n voxels below need a buffer for the whole image.
  this->AllocateOutputs();
  qel::CheckWholeImageBuffered<ImageDimension>(output, "The posterior");
  qel::AdviseHugePages(output->GetBufferPointer(), n * K * sizeof(double));
  double * W = output->GetBufferPointer();
  std::fill(W, W + n * K, 0.0);
  const unsigned char * mask = this->GetMaskInUse()->GetBufferPointer();
  for (SizeValueType i = 0; i < n; ++i)
  {
    if (mask[i] == 0)
    {
      // These voxels are skipped by both steps, so the value written here is final.
      W[i * K + agreed[i]] = 1.0;
    }
  }

  // Region and slabs.
  if (m_OverrideComputationRegion)
  {
    this->UseComputationRegion(output->GetLargestPossibleRegion());
  }
  else
  {
    this->InitializeComputationRegionFromMask();
  }
  // Comes after the region has been chosen, because the split is made from the requested region
  // that was just set on the output.
  this->InitializeSplitRegionsFromMask();

  // Iterations.
  auto timedStep = [this](const char * name, const auto & step)
  {
    TimeProbe probe;
    probe.Start();
    step();
    probe.Stop();
    this->InvokeEvent(qel::TimedStepEvent(name, probe.GetTotal()));
  };
  // The steps of this loop always run in the order reference standard,
  // performance: the second may take the first's row sums.
  struct RowSumsWithinRun
  {
    ProbabilisticSTAPLEImageFilter * filter;
    // The destructor also runs when an error or an observer throws out of the loop, so a later
    // direct call of a step cannot pick up sums from this run. Swapping with an empty vector gives
    // the memory back, which clear() would not do.
    ~RowSumsWithinRun()
    {
      filter->m_RowSumsWanted = false;
      filter->m_RowSumsReady = false;
      std::vector<double>().swap(filter->m_RowSums);
      std::vector<std::uint64_t>().swap(filter->m_MaskRowStarts);
      std::vector<std::uint32_t>().swap(filter->m_MaskColumns);
    }
  } rowSumsWithinRun{ this };
  m_RowSumsWanted = true;
  // Listed once for the run: neither the mask nor the region changes between iterations.
  this->ListMaskColumns();
  unsigned int iteration = 0;
  bool         carryOn = true;
  m_ElapsedIterations = 0;
  // With a maximum of 0 the loop is skipped and the posterior inside the mask stays 0.
  while (iteration < m_MaximumIterations && carryOn)
  {
    this->InvokeEvent(IterationEvent());
    timedStep("Reference standard", [this] { this->EstimateReferenceStandard(); });
    timedStep("Performance parameters", [this] { this->EstimatePerformanceParameters(); });
    // Checked before the convergence test, which would be fooled by NaN: d > change is false for
    // NaN, so the change would look like 0 and the run would stop as converged.
    this->CheckExpertParametersFinite(iteration + 1);
    if (m_PriorUpdate)
    {
      timedStep("Prior parameters", [this] { this->EstimatePriorParameters(); });
    }
    ++iteration;
    m_ElapsedIterations = iteration;

    bool converged = false;
    // After the first iteration the previous matrices are the starting guess and not an estimate,
    // so the comparison begins with the second.
    if (iteration >= 2)
    {
      double change = 0.0;
      for (unsigned int r = 0; r < R; ++r)
      {
        for (unsigned int k = 0; k < K; ++k)
        {
          for (unsigned int c = 0; c < K; ++c)
          {
            const double d = std::abs(m_ExpertParameters[r](k, c) - m_PreviousExpertParameters[r](k, c));
            if (d > change)
            {
              change = d;
            }
          }
        }
      }
      // The largest absolute change of an entry decides, and a change equal to the threshold
      // counts as converged. With the default threshold of 0 the run stops when no entry moves at
      // all.
      converged = !(change > m_RelativeConvergenceThreshold);
    }
    if (converged)
    {
      carryOn = false;
    }
    else
    {
      m_PreviousExpertParameters = m_ExpertParameters;
    }
  }
  m_ElapsedIterations = iteration;
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::CheckExpertParametersFinite(unsigned int iteration) const
{
  const unsigned int K = m_nbClasses;
  for (unsigned int r = 0; r < m_ExpertParameters.size(); ++r)
  {
    for (unsigned int c = 0; c < K; ++c)
    {
      for (unsigned int k = 0; k < K; ++k)
      {
        const double value = m_ExpertParameters[r](k, c);
        if (!std::isfinite(value))
        {
          ProbabilisticSTAPLEDetail::Fail(
            ProbabilisticSTAPLEDetail::Message()
            << "The performance parameters of rater " << r << " for class " << c << " are not finite (" << value
            << " for class " << k << ") after iteration " << iteration
            << ": a rater holds values that are not probabilities, or the estimate diverged");
        }
      }
    }
  }
}

// Lists the mask voxels in compressed form. Two rows, the first with mask columns 2 and 5 and the
// second with none, give row starts (0, 2, 2) and columns (2, 5). When the row sums do not fit,
// both lists stay empty, and EstimateReferenceStandard takes the empty row starts as the sign to
// work without them.
template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::ListMaskColumns()
{
  m_MaskRowStarts.clear();
  m_MaskColumns.clear();
  if (!this->RowSumsFit())
  {
    return;
  }
  const unsigned char * mask = this->GetMaskInUse()->GetBufferPointer();
  m_MaskRowStarts.push_back(0);
  qel::ForEachRow<ImageDimension>(this->GetOutput(), this->GetComputationRegionInUse(),
                                  [&](OffsetValueType offset, SizeValueType length)
                                  {
                                    for (SizeValueType x = 0; x < length; ++x)
                                    {
                                      if (mask[offset + x] != 0)
                                      {
                                        // The narrowing cannot lose anything, since RowSumsFit
                                        // refuses rows longer than 32 bits can count.
                                        m_MaskColumns.push_back(static_cast<std::uint32_t>(x));
                                      }
                                    }
                                    // Pushed for rows without mask voxels too, so the difference
                                    // between entries n and n + 1 is the count of row n.
                                    m_MaskRowStarts.push_back(m_MaskColumns.size());
                                  });
}

template<typename TImage, typename TOutputImage>
bool
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::RowSumsFit() const
{
  const RegionType & region = this->GetComputationRegionInUse();
  // The sums are indexed by rows of the computation region, so the slabs must have been split from
  // that same region. An empty region is refused here because the row count below divides by the
  // row length.
  if (this->GetSlabs().Region != region || region.GetNumberOfPixels() == 0)
  {
    return false;
  }
  if (region.GetSize(0) > std::numeric_limits<std::uint32_t>::max())
  {
    return false;
  }
  const double rows = static_cast<double>(region.GetNumberOfPixels() / region.GetSize(0));
  const double K = m_nbClasses;
  // Both sides share the factors rows and K, so this amounts to R * K being at most the row
  // length: 5 raters and 4 classes need rows of 20 voxels or more. The products are formed in
  // double because they could overflow an integer.
  return rows * this->GetNumberOfRaters() * K * K <= static_cast<double>(region.GetNumberOfPixels()) * K;
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::EstimateReferenceStandard()
{
  // Cleared first, so that if this step throws, the sums of an earlier iteration are not taken for
  // current ones.
  m_RowSumsReady = false;
  const bool withRowSums = m_RowSumsWanted && this->RowSumsFit() && !m_MaskRowStarts.empty();
  if (withRowSums)
  {
    const RegionType & region = this->GetComputationRegionInUse();
    // Resizing does not clear old entries. That is fine because the row sums are assigned, not
    // added to, when each row is done.
    m_RowSums.resize(region.GetNumberOfPixels() / region.GetSize(0) * this->GetNumberOfRaters() * m_nbClasses *
                     m_nbClasses);
  }
  // Slice by slice in turn: every voxel's posterior and every row's sums
  // depend on its position alone.
  this->RunSliceBySlice([this, withRowSums](const RegionType & slice, unsigned int)
                        { this->ReferenceStandardOfRegion(slice, withRowSums); });
  // Set after the last slice: from here on the performance step may read the sums in place of
  // walking the voxels again.
  m_RowSumsReady = withRowSums;
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::EstimateReferenceStandard(const RegionType & slab)
{
  this->ReferenceStandardOfRegion(slab, false);
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::ReferenceStandardOfRegion(const RegionType & slab,
                                                                                bool               withRowSums)
{
  // Fixing K at compile time lets the short class loops unroll. One class, or five and more, take
  // the version that reads K at run time.
  switch (m_nbClasses)
  {
    case 2:
      this->ReferenceStandardOfSlab<2>(slab, withRowSums);
      break;
    case 3:
      this->ReferenceStandardOfSlab<3>(slab, withRowSums);
      break;
    case 4:
      this->ReferenceStandardOfSlab<4>(slab, withRowSums);
      break;
    default:
      this->ReferenceStandardOfSlab<0>(slab, withRowSums);
  }
}

// Computes the posterior of one slab from the current parameters and prior. Mask voxels are the
// only ones written, so the one-hot values outside the mask survive each iteration. Parameters,
// prior and raters are just read, and the working values are local to the call, so calls on
// separate slabs do not interfere.
template<typename TImage, typename TOutputImage>
template<unsigned int VK>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::ReferenceStandardOfSlab(const RegionType & slab, bool withRowSums)
{
  using RaterValueType = typename ImageType::InternalPixelType;
  const unsigned int R = this->GetNumberOfRaters();
  const unsigned int K = VK ? VK : m_nbClasses;
  const unsigned int stride = this->GetRaterComponents();

  std::vector<const RaterValueType *> raters(R);
  std::vector<const double *>         theta(R); // theta_r[k][c] at theta[r][k K + c]
  for (unsigned int r = 0; r < R; ++r)
  {
    raters[r] = this->GetInput(r)->GetBufferPointer();
    // vnl_matrix keeps its elements in one block, row after row, which is what the index k K + c
    // assumes.
    theta[r] = m_ExpertParameters[r].data_block();
  }
  OutputImageType *     output = this->GetOutput();
  double *              W = output->GetBufferPointer();
  // A null P makes priorAt below compute the prior of each voxel from the raters.
  const double *        P = m_SpatialPrior ? m_SpatialPrior->GetBufferPointer() : nullptr;
  const unsigned char * mask = this->GetMaskInUse()->GetBufferPointer();
  const int             mode = m_UnderflowProtection;
  const RegionType &    region = this->GetComputationRegionInUse();

  // Per-class working values: fixed arrays for a fixed number of classes.
  constexpr unsigned int   fixed = VK ? VK : 1;
  long double              weightFixed[fixed];
  double                   termFixed[fixed];
  double                   mantissaFixed[fixed];
  int                      exponentFixed[fixed];
  // With a fixed number of classes these vectors are empty and the arrays above are used;
  // otherwise the arrays have one unused element and the vectors hold K values.
  std::vector<long double> weightStorage(VK ? 0 : K);
  std::vector<double>      termStorage(VK ? 0 : K), mantissaStorage(VK ? 0 : K);
  std::vector<int>         exponentStorage(VK ? 0 : K);
  long double * const      weight = VK ? weightFixed : weightStorage.data();
  double * const           s = VK ? termFixed : termStorage.data();
  // The spatial prior at voxel i: held, or computed into priorHere.
  double              priorFixed[fixed];
  std::vector<double> priorStorage(VK ? 0 : K);
  double * const      priorHere = VK ? priorFixed : priorStorage.data();
  // The pointer returned may refer to priorHere, which the next call overwrites, so it is good for
  // one voxel at a time.
  auto                priorAt = [&](SizeValueType i) -> const double *
  {
    if (P)
    {
      return P + i * K;
    }
    this->ComputePriorFromRaters(i, priorHere);
    return priorHere;
  };
  double * const mantissa = VK ? mantissaFixed : mantissaStorage.data();
  int * const    exponent = VK ? exponentFixed : exponentStorage.data();

  // s_r(c) = sum_k D_r[k] theta_r[k][c] for every class c, summed in order of k.
  auto raterTerms = [&](SizeValueType i, unsigned int r)
  {
    const RaterValueType * d = raters[r] + i * stride;
    const double *         t = theta[r];
    for (unsigned int c = 0; c < K; ++c)
    {
      s[c] = 0.0;
    }
    for (unsigned int k = 0; k < K; ++k)
    {
      const double dk = d[k];
      for (unsigned int c = 0; c < K; ++c)
      {
        s[c] += dk * t[k * K + c];
      }
    }
  };

  const RaterValueType * const * raterData = raters.data();
  const double * const *         thetaData = theta.data();
  qel::ForEachRow<ImageDimension>(
    output, slab,
    [&](OffsetValueType offset, SizeValueType length)
    {
      // Within a run the row's mask voxels are listed: no branch per voxel.
      const SizeValueType   row = withRowSums ? ProbabilisticSTAPLEDetail::RowNumber<ImageDimension>(
                                                region, output->ComputeIndex(static_cast<OffsetValueType>(offset)))
                                              : 0;
      // Columns are counted from the first voxel of the region's row, so the rows of a slab must
      // start where the region's rows start for offset plus column to hit the right voxel.
      const std::uint32_t * columns = withRowSums ? m_MaskColumns.data() + m_MaskRowStarts[row] : nullptr;
      const std::size_t     count = withRowSums ? m_MaskRowStarts[row + 1] - m_MaskRowStarts[row] : 0;
      // The three loops exclude one another: this one for 2 to 4 classes in direct mode with
      // listed voxels, the next for the same case without a list, and the last for the run-time K
      // or another underflow mode.
      if (VK != 0 && mode == 0 && withRowSums)
      {
        for (std::size_t j = 0; j < count; ++j)
        {
          const SizeValueType i = offset + columns[j];
          ProbabilisticSTAPLEDetail::DirectPosterior<fixed>(priorAt(i), raterData, i, stride, thetaData, R, W + i * K);
        }
      }
      for (SizeValueType i = offset; i < offset + length && VK != 0 && mode == 0 && !withRowSums; ++i)
      {
        if (mask[i] != 0)
        {
          ProbabilisticSTAPLEDetail::DirectPosterior<fixed>(priorAt(i), raterData, i, stride, thetaData, R, W + i * K);
        }
      }
      for (SizeValueType i = offset; i < offset + length && !(VK != 0 && mode == 0); ++i)
      {
        if (mask[i] == 0)
        {
          continue;
        }
        const double * prior = priorAt(i);
        long double    sum = 0;
        if (mode == 1)
        {
          // Logarithms, shifted by the largest so that the largest weight is 1.
          for (unsigned int c = 0; c < K; ++c)
          {
            weight[c] = std::log(static_cast<long double>(prior[c]));
          }
          for (unsigned int r = 0; r < R; ++r)
          {
            // raterTerms leaves its result in s and overwrites it for the next rater, so s has to
            // be folded into the weights straight away.
            raterTerms(i, r);
            for (unsigned int c = 0; c < K; ++c)
            {
              weight[c] += std::log(static_cast<long double>(s[c]));
            }
          }
          long double largest = -std::numeric_limits<long double>::infinity();
          for (unsigned int c = 0; c < K; ++c)
          {
            if (weight[c] > largest)
            {
              largest = weight[c];
            }
          }
          const long double normfactor = -largest;
          // If all logarithms are minus infinity, the shift would be plus infinity and the sum of
          // the two NaN; such a voxel gets zero weights explicitly.
          const bool        allZero = largest == -std::numeric_limits<long double>::infinity();
          for (unsigned int c = 0; c < K; ++c)
          {
            // Example: logarithms of -1000 and -1002 give a shift of 1000 and weights 1 and 0.135,
            // so the posterior is about 0.881 and 0.119. Taken directly, both exponentials would
            // be 0 in double.
            weight[c] = allZero ? 0.0L : std::exp(normfactor + weight[c]);
            sum += weight[c];
          }
          if (!(sum > 0))
          {
            // Reached when no class has a positive weight, or when the sum is NaN. The run goes on
            // with a posterior of 0 for this voxel; the text is assembled first and written to the
            // stream in one piece.
            std::ostringstream block;
            block << "underflow has occured - please recalculate using extreme underflow protection." << std::endl
                  << "sum of weights is " << sum << std::endl
                  << "sumweights is now " << sum << std::endl
                  << "normfactor is " << normfactor << std::endl
                  << "log maxcondprob is " << largest << std::endl
                  << "maxcondprob is " << std::exp(largest) << std::endl;
            std::cout << block.str() << std::flush;
          }
        }
        else if (mode == 2)
        {
          // Mantissas and exponents; the weights are scaled by the largest
          // exponent of the classes whose product is not 0.
          for (unsigned int c = 0; c < K; ++c)
          {
            // frexp splits a number into a mantissa from 0.5 up to 1 and a power of two. The
            // exponents add up as integers, while the mantissa loses at most half its size per
            // nonzero factor. Example: 0.25 * 0.375 is 0.5 * 0.75 with exponents -1 and -1, that
            // is 0.375 * 2^-2 = 0.09375.
            mantissa[c] = std::frexp(prior[c], &exponent[c]);
          }
          for (unsigned int r = 0; r < R; ++r)
          {
            raterTerms(i, r);
            for (unsigned int c = 0; c < K; ++c)
            {
              int e;
              mantissa[c] *= std::frexp(s[c], &e);
              exponent[c] += e;
            }
          }
          int largest = INT_MIN;
          for (unsigned int c = 0; c < K; ++c)
          {
            // A product of 0 has no meaningful exponent: frexp reports 0 for it, which could
            // exceed the true exponents and push the other weights towards 0.
            if (mantissa[c] != 0 && exponent[c] > largest)
            {
              largest = exponent[c];
            }
          }
          for (unsigned int c = 0; c < K; ++c)
          {
            // Scaling by a common power of two cancels in the division by the sum. Mantissas of
            // 0.5 with exponents -2000 and -2003 become 0.5 and 0.0625, a posterior of about 0.889
            // and 0.111. When all products are 0, largest stays INT_MIN and is not used.
            weight[c] = mantissa[c] != 0 ? std::ldexp(mantissa[c], exponent[c] - largest) : 0.0;
            sum += weight[c];
          }
        }
        else
        {
          // Direct products in extended precision.
          for (unsigned int c = 0; c < K; ++c)
          {
            weight[c] = prior[c];
          }
          for (unsigned int r = 0; r < R; ++r)
          {
            raterTerms(i, r);
            for (unsigned int c = 0; c < K; ++c)
            {
              weight[c] *= s[c];
            }
          }
          for (unsigned int c = 0; c < K; ++c)
          {
            sum += weight[c];
          }
        }
        double * posterior = W + i * K;
        // As in DirectPosterior, a sum of 0 or NaN yields a zero posterior, which takes the voxel
        // out of the following performance step.
        if (!(sum > 0))
        {
          std::fill(posterior, posterior + K, 0.0);
        }
        else
        {
          for (unsigned int c = 0; c < K; ++c)
          {
            posterior[c] = static_cast<double>(weight[c] / sum);
          }
        }
      }
      // Done after the whole row's posterior is written, since the sums multiply that new
      // posterior with the rater values.
      if (withRowSums)
      {
        // The sums of a row lie together, one K by K table per rater;
        // AccumulateCooccurrencesOfRaters steps through them with the same layout.
        double * sums = m_RowSums.data() + row * R * K * K;
        for (unsigned int r = 0; r < R; ++r, sums += K * K)
        {
          ProbabilisticSTAPLEDetail::RowCooccurrencesAt<VK>(W + offset * K, raters[r] + offset * stride, columns, count,
                                                            K, stride, sums);
        }
      }
    });
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::EstimatePerformanceParameters()
{
  // With the reference-standard step's row sums the step only adds R K K sums
  // per row: a few milliseconds, less than waking the other threads costs on
  // a busy machine, so it stays on one thread unless every thread gets a
  // share of at least ProbabilisticSTAPLEDetail::SumsPerThread. Each rater's
  // parameters come from its own sums alone: the thread count never changes
  // them.
  unsigned int threads = this->GetNumberOfWorkUnits();
  if (m_RowSumsReady)
  {
    const RegionType & region = this->GetComputationRegionInUse();
    const double       sums = static_cast<double>(region.GetNumberOfPixels() / region.GetSize(0)) *
                        this->GetNumberOfRaters() * m_nbClasses * m_nbClasses;
    // Example: 153600 rows, 5 raters and 4 classes make 12288000 additions, which is 2.93 shares
    // of 4194304, so two threads are used if there are that many work units. The lower bound of 1
    // covers small regions.
    threads = static_cast<unsigned int>(
      std::max(1.0, std::min<double>(threads, std::floor(sums / ProbabilisticSTAPLEDetail::SumsPerThread))));
  }
  // A range of raters writes just its own matrices in m_ExpertParameters, so the ranges need no
  // locking between them.
  qel::RunOnRaterRanges(threads, this->GetNumberOfRaters(),
                        [this](unsigned int first, unsigned int end)
                        {
                          switch (this->GetMAPUpdate())
                          {
                            case 1:
                              this->EstimateMAPPerformanceParameters(first, end);
                              break;
                            case 2:
                              this->EstimateFullMAPPerformanceParameters(first, end);
                              break;
                            default:
                              this->EstimatePerformanceParameters(first, end);
                          }
                        });
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::AccumulateCooccurrences(unsigned int first, unsigned int end,
                                                                              std::vector<long double> & tables) const
{
  switch (m_nbClasses)
  {
    case 2:
      this->AccumulateCooccurrencesOfRaters<2>(first, end, tables);
      break;
    case 3:
      this->AccumulateCooccurrencesOfRaters<3>(first, end, tables);
      break;
    case 4:
      this->AccumulateCooccurrencesOfRaters<4>(first, end, tables);
      break;
    default:
      this->AccumulateCooccurrencesOfRaters<0>(first, end, tables);
  }
}

template<typename TImage, typename TOutputImage>
template<unsigned int VK>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::AccumulateCooccurrencesOfRaters(
  unsigned int first, unsigned int end, std::vector<long double> & tables) const
{
  using RaterValueType = typename ImageType::InternalPixelType;
  const unsigned int K = VK ? VK : m_nbClasses;
  const unsigned int stride = this->GetRaterComponents();
  // Sized for the raters of this range, so rater r is found at r - first in the result. The zeros
  // are what the fallback below adds to.
  tables.assign(static_cast<std::size_t>(end - first) * K * K, 0.0L);
  const unsigned int R = this->GetNumberOfRaters();
  if (m_RowSumsWanted && m_RowSumsReady)
  {
    // The row sums of the reference-standard step just run, added in row
    // order. Each entry's extended sum stays in a register over the rows,
    // four entries at a time, instead of going through memory at every row.
    const std::size_t    stride = static_cast<std::size_t>(R) * K * K;
    // Derived from the size that EstimateReferenceStandard gave the vector: one table per rater
    // for each row of the region.
    const std::size_t    rows = m_RowSums.size() / stride;
    const std::size_t    n = tables.size();
    const double * const sums = m_RowSums.data() + static_cast<std::size_t>(first) * K * K;
    std::size_t          i = 0;
    for (; i + 4 <= n; i += 4)
    {
      long double    a0 = 0.0L;
      long double    a1 = 0.0L;
      long double    a2 = 0.0L;
      long double    a3 = 0.0L;
      // Starts at this entry of the first row's table and jumps by one whole row of tables at a
      // time, so it meets the same entry and rater in each row.
      const double * s = sums + i;
      for (std::size_t row = 0; row < rows; ++row, s += stride)
      {
        a0 += s[0];
        a1 += s[1];
        a2 += s[2];
        a3 += s[3];
      }
      tables[i] = a0;
      tables[i + 1] = a1;
      tables[i + 2] = a2;
      tables[i + 3] = a3;
    }
    // Takes the entries that do not fill a group of four: one rater with 3 classes has 9 entries,
    // two groups and one left over.
    for (; i < n; ++i)
    {
      long double    a = 0.0L;
      const double * s = sums + i;
      for (std::size_t row = 0; row < rows; ++row, s += stride)
      {
        a += *s;
      }
      tables[i] = a;
    }
    return;
  }
  std::vector<const RaterValueType *> raters;
  for (unsigned int r = first; r < end; ++r)
  {
    raters.push_back(this->GetInput(r)->GetBufferPointer());
  }
  // One walk for all raters of the range, row by row: the posterior of a row
  // is read from memory once. The products of one row and rater are summed in
  // double, the row sums in extended precision: as accurate as one extended
  // sum over the region, at the speed of double arithmetic.
  std::vector<double>         row(static_cast<std::size_t>(K) * K);
  const OutputImageType *     output = this->GetOutput();
  const double * const        W = output->GetBufferPointer();
  const unsigned char * const mask = this->GetMaskInUse()->GetBufferPointer();
  qel::ForEachRow<ImageDimension>(output, this->GetComputationRegionInUse(),
                                  [&](OffsetValueType offset, SizeValueType length)
                                  {
                                    for (unsigned int j = 0; j < raters.size(); ++j)
                                    {
                                      // The row buffer is assigned afresh by each call, so the
                                      // previous rater's sums do not leak into the next.
                                      ProbabilisticSTAPLEDetail::RowCooccurrences<VK>(
                                        W + offset * K, raters[j] + offset * stride, mask + offset, length, K, stride,
                                        row.data());
                                      long double * A = tables.data() + static_cast<std::size_t>(j) * K * K;
                                      for (unsigned int i = 0; i < K * K; ++i)
                                      {
                                        A[i] += row[i];
                                      }
                                    }
                                  });
}

// Maximum likelihood: an entry is the share of class c's posterior mass for which the rater gave
// class k. If row c of the co-occurrences is (3, 1), the column becomes 0.75 and 0.25.
template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::EstimatePerformanceParameters(unsigned int first,
                                                                                    unsigned int end)
{
  const unsigned int       K = m_nbClasses;
  std::vector<long double> tables;
  this->AccumulateCooccurrences(first, end, tables);
  for (unsigned int r = first; r < end; ++r)
  {
    const long double * A = tables.data() + static_cast<std::size_t>(r - first) * K * K;
    MatrixType &        theta = m_ExpertParameters[r];
    for (unsigned int c = 0; c < K; ++c)
    {
      const long double S = ProbabilisticSTAPLEDetail::RowSum(A + c * K, K);
      for (unsigned int k = 0; k < K; ++k)
      {
        // A class without posterior mass gets a column of zeros in place of 0 / 0. In the next
        // reference-standard step this rater then gives the class a term of 0, so its weight is 0
        // as well.
        theta(k, c) = S == 0 ? 0.0 : static_cast<double>(A[c * K + k] / S);
      }
    }
  }
}

// The diagonal entry is the mode of its Beta posterior, and the rest of the column is shared among
// the other classes. Example with alpha 5, beta 1.5 and weight 1: S = 100 and a diagonal of 90
// give den = 104.5 and 94 / 104.5 = 0.8995. An off-diagonal count of 4 out of 10 gets 4 * 10.5 /
// (10 * 104.5) = 0.0402.
template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::EstimateMAPPerformanceParameters(unsigned int first,
                                                                                       unsigned int end)
{
  const unsigned int       K = m_nbClasses;
  const long double        w = m_MAPWeighting;
  const long double        alpha = m_AlphaMAP;
  const long double        beta = m_BetaMAP;
  std::vector<long double> tables;
  this->AccumulateCooccurrences(first, end, tables);
  for (unsigned int r = first; r < end; ++r)
  {
    const long double * A = tables.data() + static_cast<std::size_t>(r - first) * K * K;
    MatrixType &        theta = m_ExpertParameters[r];
    for (unsigned int c = 0; c < K; ++c)
    {
      const long double S = ProbabilisticSTAPLEDetail::RowSum(A + c * K, K);
      const long double diagonal = A[c * K + c];
      const long double den = S + (alpha + beta - 2) * w;
      theta(c, c) = static_cast<double>((diagonal + (alpha - 1) * w) / den);
      for (unsigned int k = 0; k < K; ++k)
      {
        if (k == c)
        {
          continue;
        }
        long double value;
        // Guards the division by S - diagonal, which is 0 when the rater made no observed error on
        // class c.
        if (S != diagonal)
        {
          // The rest of the column shared in proportion to the observed
          // off-diagonal co-occurrences.
          value = A[c * K + k] * (S - diagonal + (beta - 1) * w) / ((S - diagonal) * den);
        }
        else if (K == 2)
        {
          // With two classes the one other entry takes the whole remainder, (beta - 1) w / den, so
          // the column still sums to 1.
          value = (S - diagonal + (beta - 1) * w) / den;
        }
        else
        {
          // With more classes and no observed errors there are no proportions to share the
          // remainder by, so the entries are 0.
          value = 0;
        }
        theta(k, c) = static_cast<double>(value);
      }
    }
  }
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::EstimateFullMAPPerformanceParameters(unsigned int first,
                                                                                           unsigned int end)
{
  const unsigned int       K = m_nbClasses;
  const long double        w = m_MAPWeighting;
  std::vector<long double> tables;
  std::vector<long double> row(K);
  this->AccumulateCooccurrences(first, end, tables);
  for (unsigned int r = first; r < end; ++r)
  {
    const long double * A = tables.data() + static_cast<std::size_t>(r - first) * K * K;
    for (unsigned int c = 0; c < K; ++c)
    {
      // Collects the prior's part of the denominator: one diagonal and K - 1 off-diagonal Beta
      // priors. With the header's defaults, weight 1 and K = 3 this is 4.5 + 2 * 4.5 = 13.5, to
      // which the loop adds the co-occurrences of the row.
      long double normalizer = w * ((static_cast<long double>(m_AlphaMAP) + m_BetaMAP - 2) +
                                    (K - 1.0L) * (static_cast<long double>(m_AlphaMAPNonDiag) + m_BetaMAPNonDiag - 2));
      for (unsigned int k = 0; k < K; ++k)
      {
        row[k] = A[c * K + k];
        normalizer += row[k];
      }
      this->ComputeFixedPointMAPEstimates(r, c, row, normalizer);
    }
  }
}

// Setting the derivative of the log posterior to zero, with the column held to a sum of 1, gives
// an equation in which entry k depends on the other entries. It has no closed form here, so it is
// applied repeatedly from the current column until the entries settle. Column c of rater r is the
// only thing changed.
template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::ComputeFixedPointMAPEstimates(
  unsigned int r, unsigned int c, const std::vector<long double> & row, long double & normalizer)
{
  const unsigned int K = m_nbClasses;
  const long double  w = m_MAPWeighting;
  MatrixType &       theta = m_ExpertParameters[r];
  // A missing structure is expected to be labelled 0.
  const unsigned int       g = m_MissingStructures[r][c] ? c : 0;
  std::vector<long double> a(K), b(K), estimate(K), next(K);
  for (unsigned int k = 0; k < K; ++k)
  {
    // Row g, the one the rater is expected to use for class c, gets the diagonal prior; the other
    // rows get the off-diagonal one.
    a[k] = k == g ? m_AlphaMAP : m_AlphaMAPNonDiag;
    b[k] = k == g ? m_BetaMAP : m_BetaMAPNonDiag;
    estimate[k] = theta(k, c);
  }
  // An estimate of exactly 1 would divide by zero; it is taken as the largest
  // value below 1.
  const long double belowOne = std::nextafter(1.0, 0.0);
  double            change = 10;
  unsigned int      i = 0;
  do
  {
    for (unsigned int k = 0; k < K; ++k)
    {
      long double term = 0;
      for (unsigned int m = 0; m < K; ++m)
      {
        if (m != k)
        {
          // e - 1 is a divisor, so an entry of exactly 1 is moved just below it. Smaller entries
          // pass unchanged.
          const long double e = estimate[m] == 1 ? belowOne : estimate[m];
          term += (b[m] - 1) / (e - 1);
        }
      }
      // All entries are computed from the old estimate, so the order of k does not matter. Example
      // with the header's defaults, weight 1, row (8, 1, 1) and estimate (0.8, 0.1, 0.1): the
      // normaliser is 23.5, term for k = 0 is 2 * 4 / (0.1 - 1) = -8.889, and the new value is (8
      // + 4 + 7.111) / 23.5 = 0.813.
      next[k] = (row[k] + (a[k] - 1) * w - w * estimate[k] * term) / normalizer;
    }
    change = 0;
    for (unsigned int k = 0; k < K; ++k)
    {
      const double d = std::abs(static_cast<double>(next[k] - estimate[k]));
      if (d > change)
      {
        change = d;
      }
    }
    if (change > m_EpsilonFixedPoint)
    {
      estimate = next;
    }
    // The limit is tested after the pass, so at least one update is made even when the maximum is
    // 0.
    ++i;
  } while (i < m_MaxIterFixedPoint && change > m_EpsilonFixedPoint);
  for (unsigned int k = 0; k < K; ++k)
  {
    // next holds the latest pass whether the loop converged or ran out of iterations; estimate may
    // be one pass behind.
    theta(k, c) = static_cast<double>(next[k]);
  }
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::EstimatePriorParameters()
{
  // Needs a stored prior image, which GenerateData ensures before its loop. The slabs write
  // separate voxels of it.
  this->RunOnSlabs([this](const RegionType & slab, unsigned int) { this->EstimatePriorParameters(slab); });
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::EstimatePriorParameters(const RegionType & slab)
{
  const unsigned int      K = m_nbClasses;
  const OutputImageType * output = this->GetOutput();
  const double *          W = output->GetBufferPointer();
  double *                P = m_SpatialPrior->GetBufferPointer();
  const unsigned char *   mask = this->GetMaskInUse()->GetBufferPointer();
  qel::ForEachRow<ImageDimension>(output, slab,
                                  [&](OffsetValueType offset, SizeValueType length)
                                  {
                                    for (SizeValueType x = 0; x < length; ++x)
                                    {
                                      const SizeValueType i = offset + x;
                                      if (mask[i] != 0)
                                      {
                                        // The posterior replaces the prior outright; the mixture
                                        // with the global frequencies is not applied again. Voxels
                                        // outside the mask keep their old prior, which the
                                        // reference-standard step does not read.
                                        std::copy(W + i * K, W + (i + 1) * K, P + i * K);
                                      }
                                    }
                                  });
}

template<typename TImage, typename TOutputImage>
auto
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::GetClassificationAsLabelMap() -> LabelMapType *
{
  // The filter owns the label map and returns a plain pointer. The next call releases the previous
  // map, so a caller who wants to keep it has to hold a smart pointer to it.
  m_LabelMap = nullptr;
  const OutputImageType * output = this->GetOutput();
  const ImageType *       rater0 = this->GetInput(0);
  const unsigned int      K = output->GetNumberOfComponentsPerPixel();
  // Before a run the output has no buffer matching rater 0, so the region test refuses the call
  // instead of reading past the end.
  if (!rater0 || !this->GetMaskInUse() || K == 0 || output->GetBufferedRegion() != rater0->GetLargestPossibleRegion())
  {
    ProbabilisticSTAPLEDetail::Fail(ProbabilisticSTAPLEDetail::Message()
                                    << "The label map needs the posterior of a completed run");
  }
  auto labels = LabelMapType::New();
  labels->CopyInformation(rater0);
  labels->SetRegions(rater0->GetLargestPossibleRegion());
  labels->Allocate();
  const SizeValueType   n = ProbabilisticSTAPLEDetail::VoxelCount(rater0);
  const double *        W = output->GetBufferPointer();
  const unsigned char * mask = this->GetMaskInUse()->GetBufferPointer();
  const unsigned char * agreed = m_IntersectionMask ? m_IntersectionMask->GetBufferPointer() : nullptr;
  unsigned short *      label = labels->GetBufferPointer();
  for (SizeValueType i = 0; i < n; ++i)
  {
    if (mask[i] == 0)
    {
      // Uses the class that GenerateData wrote as a one-hot posterior, without searching the K
      // values.
      label[i] = agreed ? agreed[i] : 0;
      continue;
    }
    const double * w = W + i * K;
    unsigned int   best = 0;
    double         bestValue = w[0];
    for (unsigned int c = 0; c < K; ++c)
    {
      // The strict comparison keeps the lowest class on ties. It also gives class 0 to a voxel
      // whose posterior is 0 throughout.
      if (w[c] > bestValue)
      {
        best = c;
        bestValue = w[c];
      }
    }
    label[i] = static_cast<unsigned short>(best);
  }
  m_LabelMap = labels;
  return m_LabelMap.GetPointer();
}

template<typename TImage, typename TOutputImage>
auto
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::GetExpertParametersAsImage() const -> ParametersImagePointer
{
  const unsigned int                     R = static_cast<unsigned int>(m_ExpertParameters.size());
  // Taken from the matrices and not from m_nbClasses, so the image matches the parameters held.
  // Without parameters R and K are 0, the image is empty and the loops below do not run.
  const unsigned int                     K = R ? static_cast<unsigned int>(m_ExpertParameters[0].rows()) : 0;
  auto                                   image = ParametersImageType::New();
  typename ParametersImageType::SizeType size;
  // Axes beyond the third keep size 1, and their index stays 0 in the loops.
  size.Fill(1);
  size[0] = R;
  size[1] = K;
  size[2] = K;
  image->SetRegions(typename ParametersImageType::RegionType(size));
  image->Allocate();
  typename ParametersImageType::IndexType index;
  index.Fill(0);
  for (unsigned int r = 0; r < R; ++r)
  {
    for (unsigned int k = 0; k < K; ++k)
    {
      for (unsigned int c = 0; c < K; ++c)
      {
        index[0] = r;
        index[1] = k;
        index[2] = c;
        image->SetPixel(index, m_ExpertParameters[r](k, c));
      }
    }
  }
  return image;
}

template<typename TImage, typename TOutputImage>
void
ProbabilisticSTAPLEImageFilter<TImage, TOutputImage>::PrintSelf(std::ostream & os, Indent indent) const
{
  os << indent << "Expert parameters:" << std::endl;
  for (unsigned int r = 0; r < m_ExpertParameters.size(); ++r)
  {
    const MatrixType & theta = m_ExpertParameters[r];
    os << indent << "Expert " << r << " : " << std::endl;
    // Printed lines are the rater's answers k and the positions within a line the true classes c,
    // so the printed columns are the ones that the estimates normalise.
    for (unsigned int k = 0; k < theta.rows(); ++k)
    {
      for (unsigned int c = 0; c < theta.cols(); ++c)
      {
        os << indent << theta(k, c) << " ";
      }
      os << indent << std::endl;
    }
    os << indent << std::endl;
  }
  os << indent << std::endl;
  // With a ground-truth prior the global frequencies are still computed and used in the mixture,
  // but they are left out of the printout.
  if (!m_GTPriorImage)
  {
    os << indent << "Prior values:" << std::endl;
    for (const double g : m_GlobalPrior)
    {
      os << indent << g << " ";
    }
    os << indent << std::endl;
  }
}

} // namespace itk

#endif
