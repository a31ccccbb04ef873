#ifndef itkProbabilisticSTAPLEImageFilter_h
#define itkProbabilisticSTAPLEImageFilter_h

#include "itkMaskedImageToImageFilter.h"

#include <itkImage.h>
#include <itkVectorImage.h>
#include <vnl/vnl_matrix.h>

#include <iosfwd>
#include <type_traits>
#include <limits>
#include <cstdint>
#include <vector>

namespace itk
{

/** \brief Fuses the class probability images of several raters into the
 *  posterior of the hidden true segmentation, and estimates every rater's
 *  performance, by expectation-maximisation (probabilistic STAPLE).
 *
 *  Inputs 0 .. R-1 are the raters: vector images with one probability per
 *  class (K components), all on the grid of input 0, held in their own
 *  component type `TImage` (a byte rater costs one byte per class and voxel)
 *  and read as doubles by every step. Output 0 is the posterior class
 *  probability image W, a vector image of doubles. The expert parameters are one K x K matrix per
 *  rater, theta_r[k][c] = P(rater r says k | true class c).
 *
 *  One iteration is a reference-standard step (posterior from the spatial
 *  prior and the raters weighted by their parameters, threaded over the
 *  mask-balanced slabs of the computation region) followed by a performance
 *  step (the parameters from the posterior: maximum likelihood, or a MAP
 *  estimate under Beta priors, threaded over ranges of raters), and, on
 *  request, an update of the spatial prior to the posterior. The run stops
 *  after `MaximumIterations` or when no parameter changed by more than
 *  `RelativeConvergenceThreshold`; parameters that stop being finite raise an
 *  error.
 *
 *  The computation mask selects the voxels to estimate. Without one the filter
 *  builds it from the raters: every voxel where some rater is not certain of
 *  class 0, less the voxels on which all raters agree with certainty on one
 *  class (the intersection mask, built from the raters with
 *  `ComputeIntersectionMask`, else all 0). Outside the computation mask the
 *  posterior is the unit vector of the intersection mask's class.
 *
 *  The spatial prior is the raters' mean (or a ground-truth prior image) mixed
 *  with the global class frequencies by `PriorWeighting`; the program sets it
 *  up with `InitializeExpertParameters` and `InitializePriorFromData` before
 *  `Update`, otherwise the run does so with an initial diagonal of 0.99.
 *
 *  Settings, masks, parameters and priors stay on the object from one run to
 *  the next; a two-class full MAP run is turned into a diagonal one on the
 *  object (`MAPUpdate` 1, `AlphaMAP` + `BetaMAPNonDiag` - 1, `BetaMAP` +
 *  `AlphaMAPNonDiag` - 1).
 *
 *  Results: `GetOutput()`, `GetClassificationAsLabelMap()`,
 *  `GetExpertParametersAsImage()` and the description printed by `PrintSelf`.
 *
 *  Events: `itk::IterationEvent` as each iteration starts (then
 *  `GetElapsedIterations()` is the number of iterations done before it), a
 *  `qel::TimedStepEvent` as each step ends ("Reference standard",
 *  "Performance parameters", "Prior parameters"), and the masked filter
 *  base's events.
 *
 *  Refused with an itk::ExceptionObject: raters of another grid, size or
 *  number of components than input 0, masks or a prior on another grid,
 *  intersection classes of K or more, K above 256 or above the raters'
 *  components, a computation mask without any voxel (unless the computation
 *  region is overridden), a ground-truth prior with another number of
 *  components than K (`ProbabilisticSTAPLEPriorClassesError`). */
template<typename TImage, typename TOutputImage = VectorImage<double, TImage::ImageDimension>>
class ITK_TEMPLATE_EXPORT ProbabilisticSTAPLEImageFilter : public MaskedImageToImageFilter<TImage, TOutputImage>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(ProbabilisticSTAPLEImageFilter);

  using Self = ProbabilisticSTAPLEImageFilter;
  using Superclass = MaskedImageToImageFilter<TImage, TOutputImage>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(ProbabilisticSTAPLEImageFilter, MaskedImageToImageFilter);

  static constexpr unsigned int ImageDimension = TImage::ImageDimension;

  using ImageType = TImage;
  using OutputImageType = TOutputImage;
  static_assert(std::is_same<typename TOutputImage::InternalPixelType, double>::value,
                "the posterior is computed and kept in double");
  using RegionType = typename TImage::RegionType;
  using MaskImageType = typename Superclass::MaskImageType;
  using MaskImagePointer = typename Superclass::MaskImagePointer;
  using GTPriorImageType = VectorImage<float, ImageDimension>;
  using GTPriorImagePointer = typename GTPriorImageType::Pointer;
  using SpatialPriorImageType = VectorImage<double, ImageDimension>;
  using LabelMapType = Image<unsigned short, ImageDimension>;
  using LabelMapPointer = typename LabelMapType::Pointer;
  using ParametersImageType = Image<double, ImageDimension>;
  using ParametersImagePointer = typename ParametersImageType::Pointer;
  using WeightImageType = Image<double, ImageDimension>;
  using WeightImagePointer = typename WeightImageType::Pointer;
  using MatrixType = vnl_matrix<double>;

  /** The performance step: 0 maximum likelihood, 1 diagonal MAP, 2 full MAP
   *  (any other value runs the maximum-likelihood step). */
  using MAP_TYPE = unsigned int;

  /** The most classes a run takes: the intersection mask stores classes in 8 bits. */
  static constexpr unsigned int MaximumNumberOfClasses = 256;

  itkSetObjectMacro(GTPriorImage, GTPriorImageType);
  virtual GTPriorImagePointer
  GetGTPriorImage() const
  {
    return m_GTPriorImage;
  }
  itkSetObjectMacro(IntersectionMask, MaskImageType);
  virtual MaskImagePointer
  GetIntersectionMask() const
  {
    return m_IntersectionMask;
  }
  itkGetConstMacro(ElapsedIterations, unsigned int);
  itkSetMacro(PriorUpdate, bool);
  itkSetMacro(OverrideComputationRegion, bool);
  itkGetConstMacro(AccountForMissingStructures, bool);
  itkSetMacro(AccountForMissingStructures, bool);
  itkSetMacro(MaximumIterations, unsigned int);
  itkGetConstMacro(MaximumIterations, unsigned int);
  itkSetMacro(RelativeConvergenceThreshold, double);
  itkGetConstMacro(RelativeConvergenceThreshold, double);
  itkSetMacro(MAPUpdate, MAP_TYPE);
  itkGetConstMacro(MAPUpdate, MAP_TYPE);
  itkSetMacro(AlphaMAP, double);
  itkGetConstMacro(AlphaMAP, double);
  itkSetMacro(BetaMAP, double);
  itkGetConstMacro(BetaMAP, double);
  itkSetMacro(nbClasses, unsigned int);
  itkGetConstMacro(nbClasses, unsigned int);
  itkSetMacro(AlphaMAPNonDiag, double);
  itkGetConstMacro(AlphaMAPNonDiag, double);
  itkSetMacro(BetaMAPNonDiag, double);
  itkGetConstMacro(BetaMAPNonDiag, double);
  itkSetMacro(MAPWeighting, double);
  itkGetConstMacro(MAPWeighting, double);
  itkSetMacro(PriorWeighting, double);
  itkGetConstMacro(PriorWeighting, double);
  itkSetMacro(UnderflowProtection, int);
  itkGetConstMacro(UnderflowProtection, int);
  itkSetMacro(EpsilonFixedPoint, double);
  itkGetConstMacro(EpsilonFixedPoint, double);
  itkSetMacro(MaxIterFixedPoint, unsigned int);
  itkGetConstMacro(MaxIterFixedPoint, unsigned int);
  itkSetMacro(ComputeIntersectionMask, bool);
  itkGetConstMacro(ComputeIntersectionMask, bool);

  /** Every rater's initial parameters: x on the diagonal (in row 0 for a class
   *  the rater misses), (1 - x) / (K - 1) elsewhere. */
  void
  InitializeExpertParameters(double x);

  /** The missing-structure flags: for each rater, which classes it gives
   *  inside the computation mask (all set unless `AccountForMissingStructures`). */
  void
  InitializeMissingStructures();

  /** The global prior and the spatial prior image. With raters of one byte
   *  per class, and neither a ground-truth prior nor the prior update, the
   *  spatial prior is not kept: every step computes it where it needs it,
   *  from the raters, the mask and the prior weighting of this call, with the
   *  same arithmetic in the same order (the same values), which spares K
   *  doubles per voxel. */
  void
  InitializePriorFromData();

  /** The default computation and intersection masks, when no computation
   *  mask is set: every voxel where some rater is not certain of class 0,
   *  less the intersection mask's voxels. */
  void
  CheckComputationMask() override;

  /** The reference-standard step over all slabs. */
  void
  EstimateReferenceStandard();

  /** The performance step over all raters (maximum likelihood or MAP). */
  void
  EstimatePerformanceParameters();

  /** The spatial prior takes the posterior's values at every mask voxel. */
  void
  EstimatePriorParameters();

  /** The class of largest posterior at every mask voxel (the lowest on ties),
   *  the intersection mask's class elsewhere. Rebuilt by every call. */
  LabelMapType *
  GetClassificationAsLabelMap();

  /** A new image of size (R, K, K) whose pixel (r, k, c) is theta_r[k][c]. */
  ParametersImagePointer
  GetExpertParametersAsImage() const;

  /** Stores a weight image; the estimate does not use it. */
  void
  AddWeightImage(WeightImageType * image);

  /** The expert parameters of every rater, in input order. */
  const std::vector<MatrixType> &
  GetExpertParameters() const
  {
    return m_ExpertParameters;
  }

  /** The global class prior. */
  const std::vector<double> &
  GetGlobalPrior() const
  {
    return m_GlobalPrior;
  }

  /** The spatial prior image (null until built). Raters of one byte per
   *  class do not keep it (see InitializePriorFromData): it is then computed
   *  here, on the first call. */
  const SpatialPriorImageType *
  GetSpatialPrior() const;

  /** The expert parameters and, without a ground-truth prior, the global prior. */
  void
  PrintSelf(std::ostream & os, Indent indent) const override;

protected:
  ProbabilisticSTAPLEImageFilter();
  ~ProbabilisticSTAPLEImageFilter() override = default;

  void
  GenerateOutputInformation() override;
  void
  GenerateInputRequestedRegion() override;
  void
  EnlargeOutputRequestedRegion(DataObject * output) override;
  void
  VerifyInputInformation() ITKv5_CONST override;
  void
  GenerateData() override;

  /** Per-slab work of the reference-standard step and of the prior update. */
  void
  EstimateReferenceStandard(const RegionType & slab);
  void
  EstimatePriorParameters(const RegionType & slab);

  /** Maximum-likelihood, diagonal MAP and full MAP updates of raters first .. end - 1. */
  void
  EstimatePerformanceParameters(unsigned int first, unsigned int end);
  void
  EstimateMAPPerformanceParameters(unsigned int first, unsigned int end);
  void
  EstimateFullMAPPerformanceParameters(unsigned int first, unsigned int end);

  /** Fixed point of column c of rater r's full MAP estimate from the
   *  co-occurrences `row` (A[c][.]) and the normaliser. */
  void
  ComputeFixedPointMAPEstimates(unsigned int r, unsigned int c, const std::vector<long double> & row,
                                long double & normalizer);

private:
  /** Takes K from input 0 when it is 0 and checks the raters, the masks and
   *  the prior against input 0 (grid, buffer, components, K). */
  void
  PrepareInputs();
  void
  CheckInformation() const;
  /** PrepareInputs, and the default masks when no computation mask is set. */
  void
  PrepareMasks();
  /** PrepareMasks, and the missing-structure flags unless there are flags for
   *  these raters and classes. */
  void
  PrepareFlags();
  void
  BuildIntersectionMask();
  /** The co-occurrences A[c][k] of the posterior and each rater r of first ..
   *  end - 1 over the computation region, in tables[((r - first) K + c) K + k]. */
  void
  AccumulateCooccurrences(unsigned int first, unsigned int end, std::vector<long double> & tables) const;
  /** The two steps' voxel loops, for VK classes (0: any number, read at run
   *  time; 2 to 4: fixed, so that the class loops unroll). */
  template<unsigned int VK>
  void
  ReferenceStandardOfSlab(const RegionType & slab, bool withRowSums);
  template<unsigned int VK>
  void
  AccumulateCooccurrencesOfRaters(unsigned int first, unsigned int end, std::vector<long double> & tables) const;
  /** The reference-standard step of one slab; with `withRowSums` it also
   *  keeps each row's co-occurrence sums (see m_RowSums). */
  void
  ReferenceStandardOfRegion(const RegionType & slab, bool withRowSums);
  /** Whether the rows' co-occurrence sums take no more memory than the
   *  posterior over the computation region. */
  bool
  RowSumsFit() const;
  /** Within a run: the columns of each row's mask voxels (see m_MaskColumns). */
  void
  ListMaskColumns();
  /** The spatial prior at voxel i into `prior` (K values) while it is not
   *  kept (m_PriorFromRaters). */
  void
  ComputePriorFromRaters(SizeValueType i, double * prior) const;
  /** Keeps the spatial prior image when it is computed where needed. */
  void
  KeepSpatialPrior() const;
  /** Raises when an expert parameter is not finite. */
  void
  CheckExpertParametersFinite(unsigned int iteration) const;
  unsigned int
  GetNumberOfRaters() const
  {
    return this->GetNumberOfIndexedInputs();
  }
  unsigned int
  GetRaterComponents() const;

  MaskImagePointer                                m_IntersectionMask;
  GTPriorImagePointer                             m_GTPriorImage;
  mutable typename SpatialPriorImageType::Pointer m_SpatialPrior;
  /** While the spatial prior is not kept: the raters, the mask and the prior
   *  weighting it comes from (those of InitializePriorFromData), and
   *  m_PriorTerms[v - lowest] = v / R for every value v of the raters' type. */
  bool                                                       m_PriorFromRaters{ false };
  std::vector<typename ImageType::ConstPointer>              m_PriorRaters;
  typename MaskImageType::ConstPointer                       m_PriorMask;
  std::vector<const typename ImageType::InternalPixelType *> m_PriorRaterData;
  const unsigned char *                                      m_PriorMaskData{ nullptr };
  double                                                     m_PriorWeightingOfPrior{ 0.0 };
  std::vector<double>                                        m_PriorTerms;
  LabelMapPointer                                            m_LabelMap;
  std::vector<WeightImagePointer>                            m_WeightImages;

  std::vector<MatrixType>                m_ExpertParameters;
  std::vector<MatrixType>                m_PreviousExpertParameters;
  std::vector<std::vector<unsigned int>> m_MissingStructures;
  std::vector<double>                    m_GlobalPrior;

  /** Within a run the reference-standard step also sums, row by row of the
   *  computation region, each rater's co-occurrences with the posterior just
   *  computed (while the row's rater values are still in the cache); the
   *  performance step that follows adds these row sums in row order, as its
   *  own walk would. m_RowSums[((row R) + r) K K + c K + k]. */
  bool                m_RowSumsWanted{ false };
  bool                m_RowSumsReady{ false };
  std::vector<double> m_RowSums;
  /** Within a run: the mask voxels of row n of the computation region are
   *  its columns m_MaskColumns[m_MaskRowStarts[n] .. m_MaskRowStarts[n + 1] - 1]. */
  std::vector<std::uint64_t> m_MaskRowStarts;
  std::vector<std::uint32_t> m_MaskColumns;

  unsigned int m_ElapsedIterations{ 0 };
  bool         m_PriorUpdate{ false };
  bool         m_OverrideComputationRegion{ false };
  bool         m_AccountForMissingStructures{ false };
  unsigned int m_MaximumIterations{ std::numeric_limits<unsigned int>::max() };
  double       m_RelativeConvergenceThreshold{ 0.0 };
  MAP_TYPE     m_MAPUpdate{ 0 };
  double       m_AlphaMAP{ 5.0 };
  double       m_BetaMAP{ 1.5 };
  double       m_AlphaMAPNonDiag{ 1.5 };
  double       m_BetaMAPNonDiag{ 5.0 };
  double       m_MAPWeighting{ 1.0 };
  double       m_PriorWeighting{ 0.01 };
  int          m_UnderflowProtection{ 0 };
  double       m_EpsilonFixedPoint{ 1e-16 };
  unsigned int m_MaxIterFixedPoint{ 50 };
  bool         m_ComputeIntersectionMask{ false };
  unsigned int m_nbClasses{ 0 };
};

/** \brief Raised when the ground-truth prior image has another number of
 *  components than there are classes; the program ends with status -1. */
class ProbabilisticSTAPLEPriorClassesError : public ExceptionObject
{
public:
  using ExceptionObject::ExceptionObject;
  itkTypeMacro(ProbabilisticSTAPLEPriorClassesError, ExceptionObject);
};

// The raters' component types the programs read them in (one unit each).
extern template class ProbabilisticSTAPLEImageFilter<VectorImage<double, 3>>;
extern template class ProbabilisticSTAPLEImageFilter<VectorImage<float, 3>>;
extern template class ProbabilisticSTAPLEImageFilter<VectorImage<unsigned char, 3>>;
extern template class ProbabilisticSTAPLEImageFilter<VectorImage<char, 3>>;
extern template class ProbabilisticSTAPLEImageFilter<VectorImage<unsigned short, 3>>;
extern template class ProbabilisticSTAPLEImageFilter<VectorImage<short, 3>>;
extern template class ProbabilisticSTAPLEImageFilter<VectorImage<unsigned int, 3>>;
extern template class ProbabilisticSTAPLEImageFilter<VectorImage<int, 3>>;

} // namespace itk

#endif
