/*
 * Estimates one vector image from several raters' images, with each rater's bias and covariance,
 * by alternating two steps until the parameters settle. GenerateData first fixes the mask, the
 * region and the output buffer, then the optional prior and the start parameters, and only then
 * iterates. EstimateReferenceStandard reads the bias and covariance members and writes the output
 * and m_ReferenceCovariance; EstimatePerformanceParameters reads those two and writes the bias and
 * covariance members, so neither step can be moved or skipped alone. Walks over the mask go
 * through ForEachMaskVoxel, which pairs offsets in the raters' buffers with offsets in the
 * output's own buffer.
 */
#include "itkContinuousSTAPLEImageFilter.h"

#include "qelHugePages.h"
#include "qelLabelFusionImageUtils.h"
#include "qelOutputFile.h"

#include <itkTimeProbe.h>
#include <vnl/algo/vnl_svd.h>

#include <cmath>
#include <iostream>
#include <sstream>

namespace itk
{

namespace
{

using ImageType = ContinuousSTAPLEImageFilter::ImageType;
using MaskImageType = ContinuousSTAPLEImageFilter::MaskImageType;

/** The upper triangle (diagonal included) copied onto the lower one. */
void
Symmetrize(vnl_matrix<double> & m)
{
  for (unsigned int j = 0; j < m.rows(); ++j)
  {
    for (unsigned int k = j + 1; k < m.cols(); ++k)
    {
      m(k, j) = m(j, k);
    }
  }
}

/** Calls voxel(inputOffset, outputOffset) for every voxel of `region` whose
 *  mask value is not 0; the mask is on the grid of `grid`, the output's buffer
 *  holds the region. */
template<class TVoxel>
void
ForEachMaskVoxel(const ImageType * grid, const MaskImageType * mask, const ImageType * output,
                 const ImageRegion<3> & region, TVoxel && voxel)
{
  // The mask shares the grid of `grid`, so one offset serves both buffers. Offsets count voxels,
  // not floats: callers multiply them by the component count of the image they index.
  const unsigned char * m = mask->GetBufferPointer();
  qel::ForEachRow<3>(grid, region,
                     [&](OffsetValueType offset, SizeValueType length)
                     {
                       // The output may cover only part of the grid, so its offset is worked out
                       // anew for each row and then advances in step with x. On a grid 10 voxels
                       // wide starting at index 0, with an output starting at index (3, 0, 0), the
                       // first row pairs input offset 3 with output offset 0.
                       const OffsetValueType out = output->ComputeOffset(grid->ComputeIndex(offset));
                       for (SizeValueType x = 0; x < length; ++x)
                       {
                         if (m[offset + x] != 0)
                         {
                           voxel(offset + x, out + x);
                         }
                       }
                     });
}

// The file and line stored in the exception are those of this helper, so the message alone has to
// tell which check failed.
[[noreturn]] void
Fail(const std::string & message)
{
  throw ExceptionObject(__FILE__, __LINE__, message, "ContinuousSTAPLEImageFilter");
}

// Raters are counted from 0 here, as the filter's inputs are; the report of PrintSelf counts them
// from 1.
std::string
RaterName(unsigned int r)
{
  return "Rater image " + std::to_string(r);
}

} // namespace

vnl_matrix<double>
PseudoInverse(const vnl_matrix<double> & matrix)
{
  // A zero-out tolerance of 0 keeps every singular value above 0; pinverse
  // inverts those and drops the zero ones.
  vnl_svd<double> svd(matrix, 0.0);
  // The largest unsigned value as the rank asks for no truncation beyond the zero singular values
  // already dropped.
  return svd.pinverse(~0u);
}

unsigned int
getVectorMedian(const std::vector<VariableLengthVector<float>> & vectors, std::vector<float> & scratch)
{
  // Each pair is visited once and its L1 distance added to both members' sums. For the
  // one-component vectors 0, 1 and 5 the sums are 1 + 5 = 6, 1 + 4 = 5 and 5 + 4 = 9, so index 1
  // is returned. The work grows with the square of the number of vectors.
  const std::size_t  n = vectors.size();
  const unsigned int length = vectors.empty() ? 0 : vectors[0].GetSize();
  scratch.assign(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i)
  {
    for (std::size_t l = i + 1; l < n; ++l)
    {
      // Shorter vectors than the first are compared on their own length.
      const unsigned int common = std::min({ length, vectors[i].GetSize(), vectors[l].GetSize() });
      double             d = 0.0;
      for (unsigned int m = 0; m < common; ++m)
      {
        d += std::abs(vectors[i][m] - vectors[l][m]);
      }
      scratch[i] = static_cast<float>(scratch[i] + d);
      scratch[l] = static_cast<float>(scratch[l] + d);
    }
  }
  unsigned int best = 0;
  for (unsigned int i = 1; i < n; ++i)
  {
    // The strict comparison keeps the lowest index among equal sums. Two vectors have the same
    // distance to each other, so for a pair the result is 0.
    if (scratch[i] < scratch[best])
    {
      best = i;
    }
  }
  return best;
}

// Sizes the vectors by the inputs and NDim set at the time of the call, so both have to be set
// before. If either changes afterwards, GenerateData finds that the sizes no longer fit and starts
// again from bias 0.
void
ContinuousSTAPLEImageFilter::InitializeExpertBias(double v)
{
  const unsigned int R = this->GetNumberOfRaters();
  m_ExpertBias.assign(R, VectorType(m_NDim, v));
  m_PreviousExpertBias = m_ExpertBias;
}

// Like InitializeExpertBias, it depends on the inputs and NDim already set. The inverses receive
// the same start matrix only to have their size: the reference-standard step computes each one
// from its covariance before its voxel walk reads them.
void
ContinuousSTAPLEImageFilter::InitializeExpertCovariance(double v)
{
  const unsigned int R = this->GetNumberOfRaters();
  MatrixType         start(m_NDim, m_NDim, 0.0);
  start.set_identity();
  start *= v;
  m_ExpertCovariance.assign(R, start);
  m_InverseCovariance.assign(R, start);
  m_PreviousExpertCovariance.assign(R, start);
}

void
ContinuousSTAPLEImageFilter::GenerateOutputInformation()
{
  Superclass::GenerateOutputInformation();
  // Set after the superclass call, because ITK's default copies the information of input 0, its
  // component count included, and a rater may have more components than the estimate.
  this->GetOutput()->SetNumberOfComponentsPerPixel(m_NDim);
}

// Establishes what the voxel loops rely on without checking again: at least one rater, no gap
// among the inputs, one common grid, and at least NDim components in each vector. Further
// components are allowed; the loops step over them by using each rater's own component count as
// the stride.
void
ContinuousSTAPLEImageFilter::VerifyInputInformation() ITKv5_CONST
{
  const unsigned int R = this->GetNumberOfRaters();
  const ImageType *  rater0 = this->GetInput(0);
  if (R == 0 || !rater0)
  {
    Fail("No rater image: input 0 is not set");
  }
  if (m_NDim == 0)
  {
    Fail("NDim is 0: the raters' vectors need at least one component");
  }
  for (unsigned int r = 0; r < R; ++r)
  {
    const ImageType * rater = this->GetInput(r);
    if (!rater)
    {
      Fail(RaterName(r) + " is not set");
    }
    if (r > 0)
    {
      qel::CheckSameGrid<3>(rater0, RaterName(0), rater, RaterName(r));
    }
    if (rater->GetNumberOfComponentsPerPixel() < m_NDim)
    {
      std::ostringstream os;
      os << RaterName(r) << " has " << rater->GetNumberOfComponentsPerPixel()
         << " components per voxel, fewer than the " << m_NDim << " of the estimate";
      Fail(os.str());
    }
  }
}

void
ContinuousSTAPLEImageFilter::CheckComputationMask()
{
  // A mask that is already set is kept as it is; GenerateData checks its grid and buffer
  // afterwards.
  if (this->GetComputationMask())
  {
    return;
  }
  // Needed before the scan below, which takes the voxel count from rater 0 and reads NDim
  // components at each of those offsets in the other raters too.
  this->VerifyInputInformation();
  for (unsigned int r = 0; r < this->GetNumberOfRaters(); ++r)
  {
    qel::CheckWholeImageBuffered<3>(this->GetInput(r), RaterName(r));
  }
  this->AnnounceDefaultMask();
  const ImageType *            rater0 = this->GetInput(0);
  const MaskImageType::Pointer mask = qel::CreateFilledMask<3>(rater0, 1);
  unsigned char *              m = mask->GetBufferPointer();
  const SizeValueType          n = rater0->GetLargestPossibleRegion().GetNumberOfPixels();
  for (unsigned int r = 0; r < this->GetNumberOfRaters(); ++r)
  {
    const float *      data = this->GetInput(r)->GetBufferPointer();
    const unsigned int components = this->GetInput(r)->GetNumberOfComponentsPerPixel();
    for (SizeValueType i = 0; i < n; ++i)
    {
      // A voxel cleared by an earlier rater stays cleared, so one rater is enough to exclude it.
      // With NDim 2, a voxel with (0, 0) in rater 0 and (3, 4) in rater 1 is dropped, while (0, 5)
      // and (3, 4) keep it.
      if (m[i] != 1)
      {
        continue;
      }
      bool allZero = true;
      for (unsigned int k = 0; k < m_NDim && allZero; ++k)
      {
        // A NaN component is not 0.
        allZero = data[i * components + k] == 0.0f;
      }
      if (allZero)
      {
        m[i] = 0;
      }
    }
  }
  this->SetComputationMask(mask);
}

// Walks the same voxels as the reference-standard step will, so that an empty selection is refused
// before the parameter step would have to divide by a voxel count of 0. It needs the allocated
// output, whose buffered region gives the output offsets.
std::size_t
ContinuousSTAPLEImageFilter::CheckMaskInRegion() const
{
  const MaskImageType * mask = this->GetComputationMask();
  std::size_t           count = 0;
  ForEachMaskVoxel(this->GetInput(0), mask, this->GetOutput(), this->GetOutput()->GetRequestedRegion(),
                   [&count](OffsetValueType, OffsetValueType) { ++count; });
  if (count == 0)
  {
    Fail("The computation mask has no voxel to compute in the computation region");
  }
  return count;
}

void
ContinuousSTAPLEImageFilter::GenerateData()
{
  // The mask, checked against the raters' grid before any walk uses it.
  this->CheckComputationMask();
  const ImageType *  rater0 = this->GetInput(0);
  const unsigned int R = this->GetNumberOfRaters();
  for (unsigned int r = 0; r < R; ++r)
  {
    qel::CheckWholeImageBuffered<3>(this->GetInput(r), RaterName(r));
  }
  // From here on one offset indexes the mask and the raters alike, which holds only on a common
  // grid with every buffer holding its whole image.
  qel::CheckSameGrid<3>(rater0, RaterName(0), this->GetComputationMask(), "The computation mask");
  qel::CheckWholeImageBuffered<3>(this->GetComputationMask(), "The computation mask");

  // Region and slabs.
  ImageType * output = this->GetOutput();
  // With the override the output's requested region is set as well, because the mask check and the
  // prior walk that region. Otherwise the region of an earlier run is cleared before a new one is
  // taken from the mask.
  if (m_OverrideComputationRegion)
  {
    this->SetComputationRegion(rater0->GetLargestPossibleRegion());
    output->SetRequestedRegion(rater0->GetLargestPossibleRegion());
  }
  else
  {
    this->SetComputationRegion(RegionType());
    this->InitializeComputationRegionFromMask();
  }
  this->InitializeSplitRegionsFromMask();

  // The output over the computation region; voxels outside the mask stay 0.
  output->SetNumberOfComponentsPerPixel(m_NDim);
  this->AllocateOutputs();
  float * T = output->GetBufferPointer();
  // Advised ahead of the fill, since the fill is this function's first write to the buffer and
  // memory pages are handed out when first written.
  qel::AdviseHugePages(T, output->GetBufferedRegion().GetNumberOfPixels() * m_NDim * sizeof(float));
  std::fill(T, T + output->GetBufferedRegion().GetNumberOfPixels() * m_NDim, 0.0f);
  this->CheckMaskInRegion();

  // Prior, parameters kept when they fit these raters, reference covariance.
  if (m_UseGaussianPrior)
  {
    // Has to follow the allocation, because the walk translates offsets through the output, and to
    // precede the iterations, which read the prior's mean and precision.
    this->InitializeTruthPriorFromData();
  }
  // Parameters of the right size are kept, whether set by InitializeExpertBias and
  // InitializeExpertCovariance or left by an earlier run, which this run then continues. The sizes
  // are compared first, so the loop never indexes past the shorter list.
  bool biasFits = m_ExpertBias.size() == R && m_PreviousExpertBias.size() == R;
  for (unsigned int r = 0; r < m_ExpertBias.size() && biasFits; ++r)
  {
    biasFits = m_ExpertBias[r].size() == m_NDim && m_PreviousExpertBias[r].size() == m_NDim;
  }
  if (!biasFits)
  {
    this->InitializeExpertBias(0.0);
  }
  bool covarianceFits = m_ExpertCovariance.size() == R && m_PreviousExpertCovariance.size() == R;
  for (unsigned int r = 0; r < m_ExpertCovariance.size() && covarianceFits; ++r)
  {
    covarianceFits = m_ExpertCovariance[r].rows() == m_NDim && m_ExpertCovariance[r].cols() == m_NDim &&
                     m_PreviousExpertCovariance[r].rows() == m_NDim && m_PreviousExpertCovariance[r].cols() == m_NDim;
  }
  if (!covarianceFits)
  {
    this->InitializeExpertCovariance(1.0);
  }
  // With MaximumIterations 0 the loop below does not run, and these zeros are what the report and
  // the getter then show.
  m_InverseCovariance.resize(R);
  m_ReferenceCovariance.set_size(m_NDim, m_NDim);
  m_ReferenceCovariance.fill(0.0);

  // Iterations.
  unsigned int iteration = 0;
  bool         stop = false;
  m_ElapsedIterations = 0;
  while (iteration < m_MaximumIterations && !stop)
  {
    m_ElapsedIterations = iteration;
    this->InvokeEvent(IterationEvent());
    ++iteration;
    this->EstimateReferenceStandard();
    this->EstimatePerformanceParameters();
    // Has to come before the convergence test: std::max(change, NaN) returns `change`, so a NaN
    // parameter would count as unchanged there.
    this->CheckParametersFinite(iteration);
    // The first iteration is compared with nothing, as its predecessor is only the start value;
    // the earliest stop is after the second.
    if (iteration >= 2 && this->endConditionReached())
    {
      stop = true;
    }
    else
    {
      // Skipped on convergence, so the previous parameters then remain those of the iteration
      // before the last. When the loop ends at MaximumIterations instead, previous and current
      // parameters are equal.
      m_PreviousExpertBias = m_ExpertBias;
      m_PreviousExpertCovariance = m_ExpertCovariance;
    }
  }
  m_ElapsedIterations = iteration;
}

// The rater named is the first one found, not necessarily the one holding the bad value: a NaN in
// one rater enters the estimate at that voxel, and through it the bias of every rater.
void
ContinuousSTAPLEImageFilter::CheckParametersFinite(unsigned int iteration) const
{
  for (unsigned int r = 0; r < m_ExpertBias.size(); ++r)
  {
    bool finite = true;
    for (unsigned int j = 0; j < m_NDim; ++j)
    {
      finite = finite && std::isfinite(m_ExpertBias[r][j]);
      for (unsigned int k = 0; k < m_NDim; ++k)
      {
        finite = finite && std::isfinite(m_ExpertCovariance[r](j, k));
      }
    }
    if (!finite)
    {
      std::ostringstream os;
      os << "The bias or covariance of rater " << r << " is not finite after iteration " << iteration
         << ": a rater holds values that are not finite numbers";
      Fail(os.str());
    }
  }
}

void
ContinuousSTAPLEImageFilter::EstimateReferenceStandard()
{
  TimeProbe probe;
  probe.Start();
  const unsigned int R = this->GetNumberOfRaters();
  if (m_UseGaussianPrior)
  {
    // The matrix serves as the accumulator of the precisions first, starting from the prior's or
    // from 0, and becomes a covariance only by the inversion below.
    m_ReferenceCovariance = m_PriorPrecision;
  }
  else
  {
    m_ReferenceCovariance.set_size(m_NDim, m_NDim);
    m_ReferenceCovariance.fill(0.0);
  }
  m_InverseCovariance.resize(R);
  for (unsigned int r = 0; r < R; ++r)
  {
    m_InverseCovariance[r] = PseudoInverse(m_ExpertCovariance[r]);
    for (unsigned int j = 0; j < m_NDim; ++j)
    {
      for (unsigned int k = j; k < m_NDim; ++k)
      {
        // Only the upper triangle is summed; Symmetrize completes it before the inversion. With
        // one component, no prior and rater covariances 1 and 4, the sum is 1 + 0.25 = 1.25 and
        // its inverse 0.8.
        m_ReferenceCovariance(j, k) += m_InverseCovariance[r](j, k);
      }
    }
  }
  Symmetrize(m_ReferenceCovariance);
  m_ReferenceCovariance = PseudoInverse(m_ReferenceCovariance);
  // Repeated because rounding in the inversion can leave the two triangles slightly different.
  Symmetrize(m_ReferenceCovariance);

  // Slice by slice in turn: every voxel's estimate depends on its position alone.
  this->RunSliceBySlice([this](const RegionType & slice, unsigned int) { this->EstimateReferenceStandard(slice); });
  probe.Stop();
  this->InvokeEvent(qel::TimedStepEvent("Reference standard", probe.GetTotal()));
}

// Reads the inverses and m_ReferenceCovariance as the overload without arguments has just set
// them, and writes the output only at the slab's mask voxels. Its work arrays are local, so calls
// for different slabs share nothing they write to.
void
ContinuousSTAPLEImageFilter::EstimateReferenceStandard(const ImageRegion<3> & slab)
{
  const unsigned int         R = this->GetNumberOfRaters();
  const unsigned int         D = m_NDim;
  std::vector<const float *> data(R);
  std::vector<unsigned int>  components(R);
  // The matrices row by row and the biases as plain arrays for the voxel loop.
  std::vector<double> inverse(R * D * D);
  std::vector<double> bias(R * D);
  for (unsigned int r = 0; r < R; ++r)
  {
    data[r] = this->GetInput(r)->GetBufferPointer();
    components[r] = this->GetInput(r)->GetNumberOfComponentsPerPixel();
    for (unsigned int j = 0; j < D; ++j)
    {
      bias[r * D + j] = m_ExpertBias[r][j];
      for (unsigned int k = 0; k < D; ++k)
      {
        // Rater first, then row, then column: with D = 6, the entry (2, 3) of rater 1 is at (1 * 6
        // + 2) * 6 + 3 = 51.
        inverse[(r * D + j) * D + k] = m_InverseCovariance[r](j, k);
      }
    }
  }
  // The prior's share of the weighted sum, precision times mean, is the same at each voxel and
  // therefore computed once; without a prior it is 0.
  std::vector<double> start(D, 0.0);
  if (m_UseGaussianPrior)
  {
    for (unsigned int j = 0; j < D; ++j)
    {
      for (unsigned int k = 0; k < D; ++k)
      {
        start[j] += m_PriorPrecision(j, k) * m_PriorMean[k];
      }
    }
  }
  std::vector<double> reference(D * D);
  for (unsigned int j = 0; j < D; ++j)
  {
    for (unsigned int k = 0; k < D; ++k)
    {
      reference[j * D + k] = m_ReferenceCovariance(j, k);
    }
  }

  ImageType *         output = this->GetOutput();
  float *             T = output->GetBufferPointer();
  std::vector<double> a(D);
  std::vector<double> d(D);
  ForEachMaskVoxel(this->GetInput(0), this->GetComputationMask(), output, slab,
                   [&](OffsetValueType in, OffsetValueType out)
                   {
                     // Starts the voxel's sum from the prior's share, then adds each rater's
                     // bias-corrected vector weighted by its inverse covariance. With one
                     // component, no prior, biases 0, covariances 1 and 4 and values 10 and 20,
                     // the sum is 10 + 5 = 15, and the reference covariance 0.8 turns it into the
                     // estimate 12.
                     a = start;
                     for (unsigned int r = 0; r < R; ++r)
                     {
                       // The strides differ: for a rater with 7 components and D = 6, voxel 10
                       // starts at float 70 in the rater and at float 60 in the output.
                       const float *  v = data[r] + in * components[r];
                       const double * b = &bias[r * D];
                       for (unsigned int k = 0; k < D; ++k)
                       {
                         d[k] = static_cast<double>(v[k]) - b[k];
                       }
                       const double * inv = &inverse[r * D * D];
                       for (unsigned int j = 0; j < D; ++j)
                       {
                         double sum = 0.0;
                         for (unsigned int k = 0; k < D; ++k)
                         {
                           sum += inv[j * D + k] * d[k];
                         }
                         a[j] += sum;
                       }
                     }
                     float * t = T + out * D;
                     for (unsigned int j = 0; j < D; ++j)
                     {
                       // Summed in single precision: each partial sum rounded to float.
                       float sum = 0.0f;
                       for (unsigned int k = 0; k < D; ++k)
                       {
                         sum = static_cast<float>(sum + reference[j * D + k] * a[k]);
                       }
                       t[j] = sum;
                     }
                   });
}

void
ContinuousSTAPLEImageFilter::EstimatePerformanceParameters()
{
  TimeProbe probe;
  probe.Start();
  // The ranges can be worked on side by side, because each rater's result goes into its own bias
  // and covariance, while the estimate and m_ReferenceCovariance are only read.
  qel::RunOnRaterRanges(this->GetNumberOfWorkUnits(), this->GetNumberOfRaters(),
                        [this](unsigned int first, unsigned int end)
                        { this->EstimatePerformanceParameters(first, end); });
  probe.Stop();
  this->InvokeEvent(qel::TimedStepEvent("Performance parameters", probe.GetTotal()));
}

void
ContinuousSTAPLEImageFilter::EstimatePerformanceParameters(unsigned int first, unsigned int end)
{
  for (unsigned int r = first; r < end; ++r)
  {
    this->EstimateParametersOf(this->GetInput(r), m_ExpertBias[r], m_ExpertCovariance[r]);
  }
}

void
ContinuousSTAPLEImageFilter::EstimateParametersOf(const ImageType * image, VectorType & bias,
                                                  MatrixType & covariance) const
{
  const unsigned int D = m_NDim;
  const ImageType *  output = this->GetOutput();
  const float *      T = output->GetBufferPointer();
  const float *      data = image->GetBufferPointer();
  const unsigned int components = image->GetNumberOfComponentsPerPixel();
  const RegionType & region = output->GetBufferedRegion();

  // Pass 1: the bias, the differences formed in single precision.
  std::vector<double> sum(D, 0.0);
  std::size_t         N = 0;
  ForEachMaskVoxel(this->GetInput(0), this->GetComputationMask(), output, region,
                   [&](OffsetValueType in, OffsetValueType out)
                   {
                     const float * v = data + in * components;
                     const float * t = T + out * D;
                     for (unsigned int k = 0; k < D; ++k)
                     {
                       sum[k] += static_cast<double>(v[k] - t[k]);
                     }
                     ++N;
                   });
  // Raised before `bias` and `covariance` are touched, and before the division by N.
  if (N == 0)
  {
    Fail("The computation mask has no voxel to compute in the computation region");
  }
  bias.assign(D, 0.0);
  for (unsigned int k = 0; k < D; ++k)
  {
    bias[k] = sum[k] / static_cast<double>(N);
  }

  // Pass 2: the residuals' second moments, upper triangle.
  std::vector<double> acc(D * D, 0.0);
  std::vector<double> e(D);
  ForEachMaskVoxel(this->GetInput(0), this->GetComputationMask(), output, region,
                   [&](OffsetValueType in, OffsetValueType out)
                   {
                     const float * v = data + in * components;
                     const float * t = T + out * D;
                     for (unsigned int k = 0; k < D; ++k)
                     {
                       e[k] = static_cast<double>(v[k]) - bias[k] - static_cast<double>(t[k]);
                     }
                     for (unsigned int j = 0; j < D; ++j)
                     {
                       for (unsigned int k = j; k < D; ++k)
                       {
                         acc[j * D + k] += e[j] * e[k];
                       }
                     }
                   });

  // Pass 3: plus the covariance of the estimate.
  covariance.set_size(D, D);
  for (unsigned int j = 0; j < D; ++j)
  {
    for (unsigned int k = j; k < D; ++k)
    {
      // Divides by N, not N - 1, and writes both triangles with one value. The result is therefore
      // exactly symmetric, which lets endConditionReached compare the upper triangle alone.
      covariance(j, k) = covariance(k, j) = acc[j * D + k] / static_cast<double>(N) + m_ReferenceCovariance(j, k);
    }
  }
}

void
ContinuousSTAPLEImageFilter::ComputeExternalPerformanceParameters(const ImageType * image, VectorType & bias,
                                                                  MatrixType & covariance) const
{
  const ImageType * rater0 = this->GetInput(0);
  const ImageType * output = this->GetOutput();
  // The reference covariance has no rows until a run sizes it, and afterwards keeps that run's
  // NDim. Comparing the two also refuses a call after NDim was changed, when the output would be
  // read with the wrong stride.
  if (!image || !rater0 || !this->GetComputationMask() || output->GetBufferedRegion().GetNumberOfPixels() == 0 ||
      m_ReferenceCovariance.rows() != m_NDim)
  {
    Fail("External performance parameters need an image and a finished run of the filter");
  }
  // The grid and buffer checks stand in for those GenerateData makes for the inputs, since this
  // image did not pass through them.
  qel::CheckSameGrid<3>(rater0, RaterName(0), image, "The external image");
  qel::CheckWholeImageBuffered<3>(image, "The external image");
  if (image->GetNumberOfComponentsPerPixel() < m_NDim)
  {
    Fail("The external image has fewer components per voxel than the estimate");
  }
  this->EstimateParametersOf(image, bias, covariance);
}

// Takes two walks over the mask: the first finds the mean, the second the spread around it, for
// which the mean must be finished. The output serves only for its region and offsets; its values
// are not read.
void
ContinuousSTAPLEImageFilter::InitializeTruthPriorFromData()
{
  const unsigned int    R = this->GetNumberOfRaters();
  const unsigned int    D = m_NDim;
  const ImageType *     rater0 = this->GetInput(0);
  const ImageType *     output = this->GetOutput();
  const RegionType &    region = output->GetRequestedRegion();
  const MaskImageType * mask = this->GetComputationMask();
  if (!mask)
  {
    Fail("The Gaussian prior needs the computation mask");
  }

  std::vector<const float *> data(R);
  std::vector<unsigned int>  components(R);
  for (unsigned int r = 0; r < R; ++r)
  {
    data[r] = this->GetInput(r)->GetBufferPointer();
    components[r] = this->GetInput(r)->GetNumberOfComponentsPerPixel();
  }

  // The mean of the medoid rater vectors.
  m_PriorMean.assign(D, 0.0);
  std::size_t                              N = 0;
  std::vector<VariableLengthVector<float>> vectors(R);
  std::vector<float>                       scratch;
  ForEachMaskVoxel(rater0, mask, output, region,
                   [&](OffsetValueType in, OffsetValueType)
                   {
                     for (unsigned int r = 0; r < R; ++r)
                     {
                       // The vectors are views into the raters' buffers: `false` keeps them from
                       // owning the memory, so nothing is copied or freed per voxel. The
                       // const_cast only satisfies SetData; getVectorMedian takes the vectors as
                       // const.
                       vectors[r].SetData(const_cast<float *>(data[r] + in * components[r]), components[r], false);
                     }
                     const unsigned int m = getVectorMedian(vectors, scratch);
                     for (unsigned int k = 0; k < D; ++k)
                     {
                       m_PriorMean[k] += data[m][in * components[m] + k];
                     }
                     ++N;
                   });
  const double samples = static_cast<double>(R) * static_cast<double>(N);
  // Keeps both divisions below valid: no mask voxel gives 0 samples, and one rater at one voxel
  // gives 1, for which samples - 1 would be 0. Three raters at 100 voxels give 300 samples and the
  // divisor 299.
  if (!(samples > 1.0))
  {
    Fail("The Gaussian prior needs more than one rater vector in the computation mask");
  }
  for (unsigned int k = 0; k < D; ++k)
  {
    m_PriorMean[k] /= static_cast<double>(N);
  }

  // The raters' spread around that mean.
  std::vector<double> acc(D * D, 0.0);
  std::vector<double> e(D);
  for (unsigned int r = 0; r < R; ++r)
  {
    ForEachMaskVoxel(rater0, mask, output, region,
                     [&](OffsetValueType in, OffsetValueType)
                     {
                       const float * v = data[r] + in * components[r];
                       for (unsigned int k = 0; k < D; ++k)
                       {
                         // The sign of the difference does not matter, since only products of two
                         // such differences are summed.
                         e[k] = m_PriorMean[k] - static_cast<double>(v[k]);
                       }
                       for (unsigned int j = 0; j < D; ++j)
                       {
                         for (unsigned int k = j; k < D; ++k)
                         {
                           acc[j * D + k] += e[j] * e[k];
                         }
                       }
                     });
  }
  m_PriorCovariance.set_size(D, D);
  for (unsigned int j = 0; j < D; ++j)
  {
    for (unsigned int k = j; k < D; ++k)
    {
      m_PriorCovariance(j, k) = m_PriorCovariance(k, j) = acc[j * D + k] / (samples - 1.0);
    }
  }
  // Its precision.
  m_PriorPrecision = PseudoInverse(m_PriorCovariance);
}

// Looks for the largest absolute change among all bias components and covariance entries. With the
// threshold at its default 0, the run stops only when an iteration reproduces the parameters
// exactly. Changes of 0.01 in a bias and 0.2 in a covariance entry give 0.2, which a threshold of
// 0.1 does not accept.
bool
ContinuousSTAPLEImageFilter::endConditionReached() const
{
  double change = 0.0;
  for (unsigned int r = 0; r < m_ExpertBias.size(); ++r)
  {
    for (unsigned int j = 0; j < m_NDim; ++j)
    {
      change = std::max(change, std::abs(m_ExpertBias[r][j] - m_PreviousExpertBias[r][j]));
      for (unsigned int k = j; k < m_NDim; ++k)
      {
        change = std::max(change, std::abs(m_ExpertCovariance[r](j, k) - m_PreviousExpertCovariance[r](j, k)));
      }
    }
  }
  return change <= m_RelativeConvergenceThreshold;
}

// Does not call the superclass's PrintSelf, so the stream receives nothing but the script. For two
// raters, NDim 6 and indent 0 the first line is "covParams = zeros(2,6,6);".
void
ContinuousSTAPLEImageFilter::PrintSelf(std::ostream & os, Indent indent) const
{
  const unsigned int R = static_cast<unsigned int>(m_ExpertBias.size());
  os << indent << "covParams = zeros(" << indent << R << "," << indent << m_NDim << "," << indent << m_NDim << ");"
     << indent << std::endl;
  // Writes one matrix row per line and closes the bracket opened by the caller after the last row.
  // A matrix without rows gets its closing bracket from the separate branch, so the assignment
  // stays complete.
  auto rows = [&os, indent](const MatrixType & m)
  {
    for (unsigned int j = 0; j < m.rows(); ++j)
    {
      for (unsigned int k = 0; k < m.cols(); ++k)
      {
        os << indent << m(j, k) << " ";
      }
      if (j + 1 == m.rows())
      {
        os << indent << "];";
      }
      os << indent << std::endl;
    }
    if (m.rows() == 0)
    {
      os << indent << "];" << indent << std::endl;
    }
  };
  for (unsigned int r = 0; r < R; ++r)
  {
    os << indent << "biasParams(" << indent << r + 1 << ",:) = [";
    for (const double b : m_ExpertBias[r])
    {
      os << indent << b << " ";
    }
    os << indent << "];" << indent << std::endl;
    os << indent << "covParams(" << indent << r + 1 << ",:,:) = [";
    // An empty matrix stands in when there are fewer covariances than biases, as after
    // InitializeExpertBias alone.
    rows(r < m_ExpertCovariance.size() ? m_ExpertCovariance[r] : MatrixType());
    os << indent << std::endl;
  }
  os << indent << "classifSigma = [";
  rows(m_ReferenceCovariance);
}

void
ContinuousSTAPLEImageFilter::PrintPerformanceParameters(const std::string & path) const
{
  if (path.empty())
  {
    this->PrintSelf(std::cout, Indent(0));
    return;
  }
  qel::OutputStream out(path);
  this->PrintSelf(out, Indent(0));
  // Called last, once the whole report has gone into the stream.
  out.Commit();
}

} // namespace itk
