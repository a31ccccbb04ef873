#ifndef itkContinuousSTAPLEImageFilter_h
#define itkContinuousSTAPLEImageFilter_h

#include "itkMaskedImageToImageFilter.h"

#include <itkVariableLengthVector.h>
#include <itkVectorImage.h>
#include <vnl/vnl_matrix.h>

#include <iosfwd>
#include <limits>
#include <string>
#include <vector>

namespace itk
{

/** \brief Fuses several continuous-valued vector images of one subject (the
 *  raters) into an estimate of the true vector image and of every rater's
 *  bias vector and noise covariance, by expectation-maximisation
 *  (continuous STAPLE).
 *
 *  Model: at every voxel rater r reports T + b_r + noise of covariance S_r,
 *  on the first NDim components of its vector. One iteration is a
 *  reference-standard step, T = (P0 + sum_r S_r^+)^-1 (P0 m0 + sum_r S_r^+
 *  (D_r - b_r)) at every mask voxel (threaded over the mask-balanced slabs;
 *  P0, m0 the optional Gaussian prior, ^+ a pseudo-inverse), followed by a
 *  parameter step, b_r = mean(D_r - T) and S_r = cov(D_r - b_r - T) + the
 *  covariance of T (threaded over ranges of raters). The run stops after
 *  `MaximumIterations` or when no bias component or covariance entry changed
 *  by more than `RelativeConvergenceThreshold` (an absolute change).
 *
 *  The Gaussian prior (`UseGaussianPrior`) is estimated from the raters: its
 *  mean is the mean of the medoid rater vector of every mask voxel, its
 *  covariance the raters' spread around that mean.
 *
 *  Without a computation mask the filter keeps the voxels at which every
 *  rater's first NDim components are not all 0. The output covers the
 *  computation region (the mask's bounding box, or input 0's grid with
 *  `OverrideComputationRegion`); its voxels outside the mask are 0.
 *
 *  Events: `itk::IterationEvent` as each iteration starts (then
 *  `GetElapsedIterations()` is the number of iterations done before it), a
 *  `qel::TimedStepEvent` as each step ends ("Reference standard",
 *  "Performance parameters"), and the masked filter base's events.
 *
 *  Refused with an itk::ExceptionObject: raters on another grid than input 0
 *  or with fewer than NDim components, a mask on another grid, a computation
 *  region without mask voxels, a prior from fewer than two rater vectors, and
 *  estimates that stop being finite. */
class ContinuousSTAPLEImageFilter : public MaskedImageToImageFilter<VectorImage<float, 3>, VectorImage<float, 3>>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(ContinuousSTAPLEImageFilter);

  using Self = ContinuousSTAPLEImageFilter;
  using Superclass = MaskedImageToImageFilter<VectorImage<float, 3>, VectorImage<float, 3>>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(ContinuousSTAPLEImageFilter, MaskedImageToImageFilter);

  using ImageType = VectorImage<float, 3>;
  using MatrixType = vnl_matrix<double>;
  using VectorType = std::vector<double>;

  itkSetMacro(MaximumIterations, unsigned int);
  itkGetConstMacro(MaximumIterations, unsigned int);
  itkSetMacro(NDim, unsigned int);
  itkGetConstMacro(NDim, unsigned int);
  itkSetMacro(RelativeConvergenceThreshold, double);
  itkGetConstMacro(RelativeConvergenceThreshold, double);
  itkSetMacro(OverrideComputationRegion, bool);
  itkGetConstMacro(ElapsedIterations, unsigned int);
  itkSetMacro(UseGaussianPrior, bool);

  /** Every rater (one per input) starts with the bias vector (v, ..., v). */
  void
  InitializeExpertBias(double v);

  /** Every rater starts with the covariance v times the identity. */
  void
  InitializeExpertCovariance(double v);

  /** The Gaussian prior's mean, covariance and precision from the raters
   *  over the computation region (called by the run with UseGaussianPrior). */
  void
  InitializeTruthPriorFromData();

  /** The reference-standard step over all slabs. */
  void
  EstimateReferenceStandard();

  /** The reference standard of one slab. */
  void
  EstimateReferenceStandard(const ImageRegion<3> & slab);

  /** The parameter step over all raters. */
  void
  EstimatePerformanceParameters();

  /** The parameters of raters first .. end - 1. */
  void
  EstimatePerformanceParameters(unsigned int first, unsigned int end);

  /** True when no parameter changed by more than the threshold since the
   *  previous iteration. */
  bool
  endConditionReached() const;

  /** The parameter step for `image` (which need not be an input) against the
   *  current output; changes nothing in the filter. */
  void
  ComputeExternalPerformanceParameters(const ImageType * image, VectorType & bias, MatrixType & covariance) const;

  /** Writes the parameter report (a MATLAB script) to `path`, or to standard
   *  output when it is empty. Raises "Could not write <path>: ..." when the
   *  file cannot be written; nothing is left at `path` then. */
  void
  PrintPerformanceParameters(const std::string & path) const;

  /** The parameter report: bias vectors, covariance matrices and the
   *  covariance of the estimate, as MATLAB assignments. */
  void
  PrintSelf(std::ostream & os, Indent indent) const override;

  /** The default mask: the voxels of input 0's grid where every rater's first
   *  NDim components are not all 0. */
  void
  CheckComputationMask() override;

  const std::vector<VectorType> &
  GetExpertBias() const
  {
    return m_ExpertBias;
  }
  const std::vector<MatrixType> &
  GetExpertCovariance() const
  {
    return m_ExpertCovariance;
  }
  const std::vector<VectorType> &
  GetPreviousExpertBias() const
  {
    return m_PreviousExpertBias;
  }
  const std::vector<MatrixType> &
  GetPreviousExpertCovariance() const
  {
    return m_PreviousExpertCovariance;
  }
  const MatrixType &
  GetReferenceCovariance() const
  {
    return m_ReferenceCovariance;
  }
  const VectorType &
  GetPriorMean() const
  {
    return m_PriorMean;
  }
  const MatrixType &
  GetPriorCovariance() const
  {
    return m_PriorCovariance;
  }

protected:
  ContinuousSTAPLEImageFilter() = default;
  ~ContinuousSTAPLEImageFilter() override = default;

  void
  GenerateOutputInformation() override;
  void
  VerifyInputInformation() ITKv5_CONST override;
  void
  GenerateData() override;

private:
  unsigned int
  GetNumberOfRaters() const
  {
    return this->GetNumberOfIndexedInputs();
  }
  /** Raises unless the mask is on input 0's grid and holds voxels to compute
   *  in the computation region; returns their number. */
  std::size_t
  CheckMaskInRegion() const;
  /** Passes 1 to 3 of the parameter step for one image. */
  void
  EstimateParametersOf(const ImageType * image, VectorType & bias, MatrixType & covariance) const;
  void
  CheckParametersFinite(unsigned int iteration) const;

  unsigned int m_ElapsedIterations{ 0 };
  unsigned int m_MaximumIterations{ std::numeric_limits<unsigned int>::max() };
  unsigned int m_NDim{ 6 };
  double       m_RelativeConvergenceThreshold{ 0.0 };
  bool         m_OverrideComputationRegion{ false };

  std::vector<VectorType> m_ExpertBias;
  std::vector<MatrixType> m_ExpertCovariance;
  std::vector<MatrixType> m_InverseCovariance;
  std::vector<VectorType> m_PreviousExpertBias;
  std::vector<MatrixType> m_PreviousExpertCovariance;
  MatrixType              m_ReferenceCovariance;

  bool       m_UseGaussianPrior{ false };
  VectorType m_PriorMean;
  MatrixType m_PriorCovariance;
  MatrixType m_PriorPrecision;
};

/** The index of the medoid of `vectors` (at least one, all as long as the
 *  first): the vector whose summed L1 distance to the others is smallest, the
 *  first of equal ones. `scratch` receives the summed distances. */
unsigned int
getVectorMedian(const std::vector<VariableLengthVector<float>> & vectors, std::vector<float> & scratch);

/** The pseudo-inverse of a symmetric matrix: singular values above 0 are
 *  inverted, the others dropped (a zero matrix gives a zero matrix). */
vnl_matrix<double>
PseudoInverse(const vnl_matrix<double> & matrix);

} // namespace itk

#endif
