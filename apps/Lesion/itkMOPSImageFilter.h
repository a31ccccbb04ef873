#ifndef itkMOPSImageFilter_h
#define itkMOPSImageFilter_h

#include "itkMaskedImageToImageFilter.h"
#include "itkPopulationModelImageFilter.h"
#include "qelLesionGraphCut.h"
#include "qelMOPSModel.h"

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageToImageFilter.h>
#include <itkVectorImage.h>

#include <string>
#include <vector>

namespace qel
{
namespace mops
{

/** \brief Raised when an image list file cannot be opened; the program ends
 *  with the list status (-1, 255 for the shell). */
class ImageListMissingError : public itk::ExceptionObject
{
public:
  using itk::ExceptionObject::ExceptionObject;
  const char *
  GetNameOfClass() const override
  {
    return "ImageListMissingError";
  }
};

} // namespace mops
} // namespace qel

namespace itk
{

/** \brief Lesion segmentation of a multi-modal subject image against a
 *  population model of normal tissue.
 *
 *  Input 0 holds the subject's N co-registered modalities as components.
 *  The filter reads the population scans and their tissue label images
 *  from two image list files, builds the local population model
 *  (`PopulationModelImageFilter`), fits a global Gaussian model of every
 *  tissue class by expectation-maximisation (optionally trimmed: only the
 *  best-explained voxels drive the M-step), classifies every voxel, derives
 *  a lesion probability from how badly the model explains it, restricts it
 *  by a tissue constraint and segments the lesions by a graph cut.
 *
 *  Output 0 holds the tissue class posteriors of the last E-step (one
 *  component per class). `GetClassifiedImage` (most probable class 1 .. K,
 *  0 outside the mask), `GetLesionProbabilityImage` and
 *  `GetLesionSegmentationImage` (1 lesion, 0 not) hold the other results.
 *
 *  Events (the filter prints nothing): `qel::ReadingImageListEvent` and
 *  `qel::ReadingImageEvent` as it reads the population lists,
 *  `qel::DefaultComputationMaskEvent` before it builds its default mask,
 *  `qel::TimedStepEvent` as its steps end ("Initialize Reference Population
 *  Model", "Expectation", "Trimming", "Maximization"; and the population
 *  model's "Computing Reference Population Model", begun with a
 *  `qel::StepStartEvent`), `itk::IterationEvent` as each iteration of the EM
 *  loop starts (then `GetNumberOfIterationsRun()` is its number from 0) and
 *  `qel::StepSkippedEvent` ("Maximization") when the M-step has no voxel to
 *  estimate from and keeps the previous parameters.
 *
 *  Each class's mean and covariance are divided by that class's own weight
 *  (label mixture in the initial model, posteriors in the M-step), the class
 *  weights by the total label mixture. */
template<class TComponent, unsigned int VDimension>
class ITK_TEMPLATE_EXPORT MOPSImageFilter
  : public MaskedImageToImageFilter<VectorImage<TComponent, VDimension>, VectorImage<TComponent, VDimension>,
                                    qel::LesionSlabPolicy>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(MOPSImageFilter);

  using VectorImageType = VectorImage<TComponent, VDimension>;
  using Self = MOPSImageFilter;
  using Superclass = MaskedImageToImageFilter<VectorImageType, VectorImageType, qel::LesionSlabPolicy>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(MOPSImageFilter, MaskedImageToImageFilter);

  using ComponentType = TComponent;
  using ScalarImageType = Image<TComponent, VDimension>;
  using LabelImageType = VectorImage<unsigned char, VDimension>;
  using MaskImageType = Image<unsigned char, VDimension>;
  using NodeImageType = Image<long, VDimension>;
  using RegionType = ImageRegion<VDimension>;
  using PopulationModelType = PopulationModelImageFilter<TComponent, VDimension>;
  using FeatureImageVectorType = typename PopulationModelType::FeatureImageVectorType;
  using LabelImageVectorType = typename PopulationModelType::LabelImageVectorType;

  itkSetMacro(MaxIteration, unsigned int);
  itkGetConstMacro(MaxIteration, unsigned int);
  /** The EM loop stops when the change of the summed terms is not above the
   *  natural logarithm of this threshold. */
  itkSetMacro(ConvergenceThreshold, double);
  itkGetConstMacro(ConvergenceThreshold, double);
  itkSetMacro(PopulationFeatureRadius, unsigned int);
  itkGetConstMacro(PopulationFeatureRadius, unsigned int);
  itkSetMacro(PopulationLabelRadius, unsigned int);
  itkGetConstMacro(PopulationLabelRadius, unsigned int);
  /** Stored; no computation depends on it. */
  itkSetMacro(PolynomialOrder, unsigned int);
  itkGetConstMacro(PolynomialOrder, unsigned int);

  itkSetObjectMacro(CompleteLogLikelihoodImage, VectorImageType);
  itkGetModifiableObjectMacro(CompleteLogLikelihoodImage, VectorImageType);
  itkSetObjectMacro(LesionProbabilityImage, VectorImageType);
  itkGetModifiableObjectMacro(LesionProbabilityImage, VectorImageType);
  itkSetObjectMacro(LesionSegmentationImage, ScalarImageType);
  itkGetModifiableObjectMacro(LesionSegmentationImage, ScalarImageType);
  itkSetObjectMacro(ClassifiedImage, ScalarImageType);
  itkGetModifiableObjectMacro(ClassifiedImage, ScalarImageType);

  virtual void
  SetLesionThreshold(float threshold)
  {
    if (m_LesionThreshold != static_cast<double>(threshold))
    {
      m_LesionThreshold = threshold;
      this->Modified();
    }
  }
  virtual float
  GetLesionThreshold() const
  {
    return static_cast<float>(m_LesionThreshold);
  }

  /** The modality (component of input 0, from 0) thresholded by the lesion
   *  stage. Unless set, the last modality. */
  virtual void
  SetModalityConstrain(unsigned int modality)
  {
    if (!m_ModalityConstrainSet || m_ModalityConstrain != modality)
    {
      m_ModalityConstrain = modality;
      m_ModalityConstrainSet = true;
      this->Modified();
    }
  }
  virtual unsigned int
  GetModalityConstrain() const
  {
    return m_ModalityConstrain;
  }
  /** Whether a modality was set (otherwise the last one is used). */
  bool
  GetModalityConstrainSet() const
  {
    return m_ModalityConstrainSet;
  }

  /** Tissue classes (from 0) whose posteriors must sum to more than 0.9 for
   *  a voxel to keep its lesion probability, and to at least 0.9 for a
   *  lesion label. Empty: no constraint. */
  virtual void
  SetTissueConstrain(std::vector<unsigned int> classes)
  {
    if (classes != m_TissueConstrain)
    {
      m_TissueConstrain = std::move(classes);
      this->Modified();
    }
  }
  virtual std::vector<unsigned int>
  GetTissueConstrain() const
  {
    return m_TissueConstrain;
  }

  /** The image list file of the population scans. */
  itkSetMacro(PopulationFeatureList, std::string);
  itkGetConstMacro(PopulationFeatureList, std::string);
  /** The image list file of their tissue label images. */
  itkSetMacro(PopulationLabelList, std::string);
  itkGetConstMacro(PopulationLabelList, std::string);
  /** Trimmed likelihood: the M-step uses only the voxels whose summed terms
   *  lie above the value of rank floor(n TrimmingProportion). */
  itkSetMacro(UseTrimming, bool);
  itkGetConstMacro(UseTrimming, bool);
  itkSetMacro(TrimmingProportion, double);
  itkGetConstMacro(TrimmingProportion, double);

  /** The global class model after the run. */
  const qel::mops::SubjectModel &
  GetSubjectModel() const
  {
    return m_Model;
  }
  /** The two-class intensity model of the lesion stage (0 non-lesion, 1 lesion). */
  const qel::mops::SubjectModel &
  GetLesionModel() const
  {
    return m_LesionModel;
  }
  /** The Otsu thresholds of the lesion stage. */
  const std::vector<double> &
  GetOtsuThresholds() const
  {
    return m_OtsuThresholds;
  }
  /** Number of EM passes run. */
  unsigned int
  GetNumberOfIterationsRun() const
  {
    return m_Iteration;
  }
  /** The population model images (filled by the run). */
  typename VectorImageType::Pointer
  GetPopulationLabelMixtureImage() const
  {
    return m_PopulationLabelMixtureImage;
  }
  FeatureImageVectorType
  GetPopulationFeatureMeanImage() const
  {
    return m_PopulationFeatureMeanImages;
  }
  FeatureImageVectorType
  GetPopulationFeatureCovarianceImage() const
  {
    return m_PopulationFeatureCovarianceImages;
  }

  typename PopulationModelType::Pointer
  GetPopulationModel() const
  {
    return m_PopulationModel;
  }

  /** Fills the global class weights, means and covariances from the label
   *  mixture over the computation mask. */
  void
  InitializeGlobalSubjectModelParameters();
  /** The threaded E-step over the slabs. */
  void
  MOPSExpectation();
  /** The E-step over one slab. */
  void
  MOPSExpectation(const RegionType & slab, unsigned int k);
  /** The trimming step: the cut and the threaded trimming-mask update. */
  void
  MOPSTrimming();
  /** The trimming-mask update over one slab. */
  void
  MOPSTrimming(const RegionType & slab, unsigned int k);
  /** The M-step. */
  void
  MOPSMaximization();
  /** Labels and lesion probability; returns 0. */
  int
  ImageClassification();
  /** The lesion segmentation by a graph cut. */
  void
  GraphCutsLesionSegmentation();

protected:
  MOPSImageFilter();
  ~MOPSImageFilter() override = default;

  void
  PrintSelf(std::ostream &, Indent) const override
  {
  }
  void
  GenerateInputRequestedRegion() override;
  void
  EnlargeOutputRequestedRegion(DataObject * output) override;
  void
  GenerateData() override;

private:
  /** Reads the list file and the images it names into `images`. */
  template<class TImage>
  void
  ReadImageList(const std::string & listFile, const char * openingLine, std::vector<typename TImage::Pointer> & images);
  void
  ReadPopulation();
  void
  CheckSettings(unsigned int modalities, unsigned int classes) const;
  void
  BuildPopulationGaussians();

  // Settings.
  unsigned int              m_MaxIteration = 4294967295u;
  double                    m_ConvergenceThreshold = 0.0;
  unsigned int              m_PopulationFeatureRadius = 0;
  unsigned int              m_PopulationLabelRadius = 0;
  unsigned int              m_PolynomialOrder = 4;
  double                    m_LesionThreshold = 0.82;
  unsigned int              m_ModalityConstrain = 0;
  bool                      m_ModalityConstrainSet = false;
  std::vector<unsigned int> m_TissueConstrain;
  std::string               m_PopulationFeatureList;
  std::string               m_PopulationLabelList;
  bool                      m_UseTrimming = false;
  double                    m_TrimmingProportion = 0.0;
  const TComponent          m_TissueConstrainThreshold = TComponent(0.9);
  double                    m_DeterminantFloor = 0.0;

  // Images.
  typename VectorImageType::Pointer     m_CompleteLogLikelihoodImage;
  typename VectorImageType::Pointer     m_LesionProbabilityImage;
  typename ScalarImageType::Pointer     m_LesionSegmentationImage;
  typename ScalarImageType::Pointer     m_ClassifiedImage;
  typename MaskImageType::Pointer       m_TrimmingMask;
  typename NodeImageType::Pointer       m_NodeNumberImage;
  FeatureImageVectorType                m_PopulationFeatureImages;
  LabelImageVectorType                  m_PopulationLabelImages;
  typename VectorImageType::Pointer     m_PopulationLabelMixtureImage;
  FeatureImageVectorType                m_PopulationFeatureMeanImages;
  FeatureImageVectorType                m_PopulationFeatureCovarianceImages;
  typename PopulationModelType::Pointer m_PopulationModel;

  // Model and iteration state.
  unsigned int                     m_NumberOfClasses = 0;
  qel::mops::SubjectModel          m_Model;
  qel::mops::SubjectModel          m_LesionModel;
  std::vector<double>              m_OtsuThresholds;
  std::vector<qel::mops::Gaussian> m_GlobalGaussians;
  std::vector<double>              m_PopulationGaussians;       // per mask voxel and class: inverse, denominator
  std::vector<std::size_t>         m_SliceMaskOffset;           // mask voxels before each slice
  std::vector<double>              m_SliceLogLikelihood;        // per slice, summed in slice order
  std::vector<std::vector<double>> m_TrimmingValues;            // per slab
  bool                             m_BackgroundWritten = false; // the E-step has written the voxels outside the mask
  double                           m_TrimmingCut = 0.0;
  unsigned int                     m_Iteration = 0;
};

extern template class PopulationModelImageFilter<float, 2>;
extern template class PopulationModelImageFilter<float, 3>;
extern template class PopulationModelImageFilter<double, 2>;
extern template class PopulationModelImageFilter<double, 3>;
extern template class MOPSImageFilter<float, 2>;
extern template class MOPSImageFilter<float, 3>;
extern template class MOPSImageFilter<double, 2>;
extern template class MOPSImageFilter<double, 3>;

} // namespace itk

#endif
